// One attempt of a request and its wait, against trm_devserver in another
// process, on a fast clock that the server shares (its ClockFactor): the
// silent first second, the hourglass, the window's turns and time-out, an
// intermediate answer lifting the time-out, the user's stops, a cut and its
// reconnection, nested marks on the wire, the other threads' path, server
// requests to the host's window, and the disconnection notice.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "base/wait_cursor.h"
#include "base/wait_dialog.h"
#include "client/call_slots.h"
#include "client/library_state.h"
#include "client/long_operation.h"
#include "client/net_work_client.h"
#include "client/reply_wait.h"
#include "client/server_requests.h"
#include "client/testing/devserver_child.h"
#include "platform/clock.h"
#include "platform/dialog_box.h"
#include "platform/message_queue.h"
#include "platform/msgbox.h"
#include "platform/process_exit.h"
#include "platform/text.h"
#include "platform/text_literal.h"
#include "platform/window.h"
#include "testing/child_program.h"
#include "testing/fast_clock.h"
#include "testing/temp_folder.h"

using namespace platform::literals;

namespace {

// Class 2, so no login; the server sends the input back as the reply.
constexpr uint32_t kEcho = 0x20001;
constexpr uint32_t kUserMessage = 0x0400;  // WM_USER: the clicker's tick
constexpr int32_t kYesButton = 6;

// -1 means that no exit was asked for. The handler only records the code, so the test process
// lives on.
std::atomic<int32_t> exitCode{-1};
void RecordExit(int32_t code) { exitCode = code; }

// Each test runs its own server process and client, but the ini path, the long-operation window,
// the exit handler and the message queue belong to the whole test process. Start sets these up and
// TearDown puts them back, also after a failed assertion in the middle of a test.
class CallOnceProcess : public ::testing::Test {
 protected:
  // The order matters: the ticker stops before the window it posts to is destroyed, the client
  // goes before its server is killed, and the queue is emptied last so that no message reaches the
  // next test.
  void TearDown() override {
    StopClicker();
    // Pairs with the RaiseCallDepth at the end of Start.
    if (client_) client_->LowerCallDepth();
    while (IsLongOperation()) ReleaseLongOperation(0);
    client_.reset();
    if (server_) {
      server_->Signal(SIGKILL);
      server_->Wait();
    }
    if (window_ != 0) platform::DestroyWindow(window_);
    platform::Message m;
    while (platform::PeekMessage(m)) {
    }
    platform::SetProcessExitHandler(nullptr);
    szINIFILE[0] = '\0';
  }

  // The server with `factor`, then the client on a clock `factor` times
  // faster, connected by address, at call depth 1.
  void Start(uint32_t factor, const std::string& netCall = "") {
    // Both sides count with the same factor: at 20, a scripted delay of 5000 ms takes about 250 ms
    // of real time.
    clock_.emplace(factor);
    // Port 0 lets the system choose a free port; the address really used comes back in started.url
    // and goes into the client's ini.
    testing_support::StartedDevServer started = testing_support::StartDevServer(
        serverFolder_, "tcp://127.0.0.1:0", "DiscoveryPort=0\nClockFactor=" + std::to_string(factor) + "\n");
    server_ = std::move(started.program);
    ASSERT_FALSE(started.url.empty());
    const std::string ini = clientFolder_.Windows("HOST.INI");
    // The extra byte is the terminating NUL.
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    std::ofstream(clientFolder_.Native("HOST.INI"))
        << "[NetCall]\r\nChannelName=GV17\r\nLogLevel=" << logLevel_ << "\r\nConnectUrls=" << started.url
        << "\r\n" << netCall << "\r\n";
    NetWorkClient::Options options;
    options.discovery.target = {platform::kLoopbackAddress, 9};  // nobody: connections go by address
    client_ = NetWorkClient::Create(options);
    client_->Init();
    ASSERT_EQ(client_->Connect(), 0) << client_->GetLastMessage();
    // While this flag is set, CallFromOtherThread returns -4 without sending anything.
    client_->SetSelfUpdatePending(false);
    // At depth 1 a call counts as the outermost one: it carries no nested mark and may show boxes.
    // Tests that need a nested call raise the depth once more and lower it themselves.
    client_->RaiseCallDepth();
  }
  // Waits for the server's acknowledgement, so a script is in place before the next request
  // leaves. For "script 20001 delay=5000" the answer is "ok script".
  void Command(const std::string& line) {
    ASSERT_TRUE(server_->Write(line));
    EXPECT_EQ(server_->ReadLine(), "ok " + line.substr(0, line.find(' '))) << line;
  }
  // Read afresh at each call because the client goes on writing. Binary mode keeps the
  // Windows-1252 bytes as they are, for comparison with _w1252 texts.
  std::string Log() {
    std::ifstream in(clientFolder_.Native("HOST.log"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Milliseconds of the fast clock, so differences compare directly with the delays in the scripts
  // and not with real time.
  uint32_t Tick() { return platform::Clock().Tick32(); }

  // While the wait pumps messages, `step` runs on this thread every few
  // milliseconds (a window of ours gets a message posted by another thread).
  void StartClicker(std::function<void()> step) {
    step_ = std::move(step);
    // The procedure runs when the waiting call dispatches the message, so `step` acts from inside
    // CallOnce, on the same thread as the wait window, and may touch the test's locals without a
    // lock.
    window_ = platform::CreateWindowObject({.text = {}, .rect = {}, .procedure = [this](platform::WindowHandle, uint32_t message,
                                                                uintptr_t, intptr_t) -> intptr_t {
      if (message == kUserMessage && step_) step_();
      return 0;
    }});
    ticking_ = true;
    ticker_ = std::thread([this] {
      // The bound ends the thread by itself after 20000 posts, at least 40 seconds, if nobody
      // stops it.
      for (int i = 0; ticking_ && i < 20000; ++i) {
        platform::PostMessage(window_, kUserMessage, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  // Also called by TearDown when no clicker was started, or a second time: joinable() is false
  // then.
  void StopClicker() {
    ticking_ = false;
    if (ticker_.joinable()) ticker_.join();
  }
  // Presses the window's cancel button once.
  static bool PressCancel() {
    // Before the window opens there is nothing to press; false lets the caller try again at the
    // next tick.
    TLongOperationWait* wait = LongOperationWindow();
    if (wait == nullptr) return false;
    return platform::ClickButton(platform::GetDlgItem(wait->Dialog(), platform::kIdCancelCommand));
  }

  // The server cuts and turns the client away for long; the user stops the
  // wait for the reconnection. Returns the exit code the seam got (-1: none).
  int32_t StopWhileReconnecting(uint32_t code) {
    // With the recording handler in place, a request to end the process comes back as a number and
    // the test can go on.
    platform::SetProcessExitHandler(&RecordExit);
    char script[64];
    // The server reads codes in hexadecimal: 0x40001 gives "script 40001 cut=600000 delay=600000".
    std::snprintf(script, sizeof script, "script %X cut=600000 delay=600000", code);
    Command(script);
    exitCode = -1;
    bool pressed = false;
    StartClicker([&] {
      // The connection-error texts hide the cancel button: the user quits
      // (Alt+F4) instead.
      if (!pressed && LongOperationWindow() && client_->GetLastMessage().find("perdu") != std::string::npos) {
        // The step runs on the thread that waits, so the quit message lands in the queue which
        // that wait is pumping.
        platform::PostQuitMessage(0);
        pressed = true;
      }
    });
    EXPECT_EQ(client_->CallOnce(code, nullptr, 0, nullptr, 0), -2);
    StopClicker();
    EXPECT_TRUE(pressed);
    // rfind with position 0 finds the text only at the very start, so this is a "starts with"
    // test; the message number and server name may follow.
    EXPECT_EQ(client_->GetLastMessage().rfind("?Arrêt de l'utilisateur."_w1252, 0), 0u) << client_->GetLastMessage();
    return exitCode;
  }

  // Start writes it into the ini, so a test that wants another level sets it before Start. 0x10
  // logs the data sent and received.
  uint32_t logLevel_ = 3;
  // Members are destroyed in reverse order: the clock and both folders outlive the client and the
  // server that use them.
  std::optional<testing_support::FastClock> clock_;
  testing_support::TempFolder serverFolder_{"trmcosrv"};
  testing_support::TempFolder clientFolder_{"trmcocli"};
  std::unique_ptr<testing_support::ChildProgram> server_;
  std::shared_ptr<NetWorkClient> client_;
  platform::WindowHandle window_ = 0;
  std::function<void()> step_;
  std::atomic<bool> ticking_{false};
  std::thread ticker_;
};

TEST_F(CallOnceProcess, AQuickReplyLeavesNoTrace) {
  Start(1);
  char output[8] = {};
  EXPECT_EQ(client_->CallOnce(kEcho, "abc", 3, output, sizeof output), 0);
  EXPECT_STREQ(output, "abc");
  // No flag at all: the reply came within the silent first second, so neither hourglass nor window
  // was needed.
  EXPECT_EQ(client_->LastWaitFlags(), 0u);
  EXPECT_EQ(LongOperationWindow(), nullptr);
  EXPECT_EQ(TWaitCursor::nCount, 0);
  EXPECT_EQ(Log().find("trop longue"), std::string::npos);
}

TEST_F(CallOnceProcess, FiveSecondsShowTheHourglassOnly) {
  // Five seconds lie between the first second, after which the hourglass shows, and the tenth,
  // when the window opens.
  Start(20);
  Command("script 20001 delay=5000");
  char output[8] = {};
  EXPECT_EQ(client_->CallOnce(kEcho, "abc", 3, output, sizeof output), 0);
  EXPECT_STREQ(output, "abc");
  EXPECT_EQ(client_->LastWaitFlags(), kWaitHourglass);
  EXPECT_EQ(LongOperationWindow(), nullptr);
  EXPECT_EQ(Log().find("trop longue"), std::string::npos);
}

TEST_F(CallOnceProcess, TheTimeOutComesAfterTheWindowsTurns) {
  Start(20);
  // The time-out is looked at when the window opens at 10000 ms and after each turn of 360 ms.
  // 3000 has passed at once; 10150 needs one turn (10360); 10510 is still ahead at 10360 and needs
  // a second one (10720).
  const struct {
    uint32_t timeoutMs;
    uint32_t turns;
  } cases[] = {{3000, 0}, {10150, 1}, {10510, 2}};
  for (const auto& c : cases) {
    Command("script 20001 delay=600000");
    client_->SetTimeoutMs(c.timeoutMs);
    const uint32_t start = Tick();
    EXPECT_EQ(client_->CallOnce(kEcho, "abc", 3, nullptr, 0), -4) << c.timeoutMs;
    // A lower bound only: a loaded machine may take longer, but the call must not give up before
    // its turns are done.
    EXPECT_GE(Tick() - start, 10000 + c.turns * 360) << c.timeoutMs;
    EXPECT_EQ(client_->LastWaitFlags(), kWaitHourglass | kWaitInWindow);
    EXPECT_EQ(client_->GetLastMessage().rfind("?Opération non terminée : délai d’attente dépassé."_w1252, 0), 0u)
        << client_->GetLastMessage();
    while (IsLongOperation()) ReleaseLongOperation(0);  // the request call's part
  }
  EXPECT_NE(Log().find("La requête à exécuter est trop longue : MsgID="_w1252), std::string::npos);
}

// A time-out of 20 s, an answer at 15 s, the reply at 300 s (the fast
// clock keeps the connection's liveness checks within reach of a loaded
// machine only up to a factor of about 100).
TEST_F(CallOnceProcess, AnIntermediateAnswerLiftsTheTimeOut) {
  Start(100, "Timeout=20");
  // The ini gives the time-out in seconds, the client keeps it in milliseconds.
  ASSERT_EQ(client_->GetTimeoutMs(), 20000u);
  Command("script 20001 interim=15000 interimresult=80000011 interimtext=Calcul delay=300000 result=7");
  const uint32_t start = Tick();
  EXPECT_EQ(client_->CallOnce(kEcho, "abc", 3, nullptr, 0), 7);
  // Fifteen times the time-out has passed, so the answer at 15000 ms did lift it and not merely
  // start it again.
  EXPECT_GE(Tick() - start, 300000u);
  EXPECT_EQ(client_->LastWaitFlags(), kWaitHourglass | kWaitInWindow | kWaitAfterAnswer);
  // The interim result 80000011 is shown by its low digits, and the text stays stored after the
  // call succeeds.
  EXPECT_EQ(client_->GetLastMessage(), "Calcul\n(message 11, serveur GV17)");
  EXPECT_EQ(Log().find("trop longue"), std::string::npos) << "not logged after an answer";
}

// Once the server has answered, a stop needs no question: the cancellation goes to the server, the
// call keeps waiting, and the script's result 7 arrives before its hour is over.
TEST_F(CallOnceProcess, AStopAfterAnIntermediateAnswerCancelsAtTheServer) {
  Start(100);
  Command("script 20001 interim=2000 interimresult=80000011 interimtext=Calcul delay=3600000 result=7");
  bool pressed = false;
  StartClicker([&] {
    // Repeats at each tick until the window exists and the click succeeds, then never again, so
    // exactly one stop is counted.
    if (!pressed) pressed = PressCancel();
  });
  const uint32_t start = Tick();
  EXPECT_EQ(client_->CallOnce(kEcho, "abc", 3, nullptr, 0), 7) << "the final answer still comes";
  EXPECT_TRUE(pressed);
  EXPECT_LT(Tick() - start, 3600000u) << "the server ended the script early";
  EXPECT_EQ(client_->Statistics().m_UserCancel.Get(), 1);
}

TEST_F(CallOnceProcess, AStopBeforeAnyAnswerAsksFirst) {
  // An hour of time-out, so that the call can end only by the user's answer and not by itself.
  Start(100, "Timeout=3600");
  Command("script 20001 delay=3600000");
  bool pressed = false;
  bool asked = false;
  // Two steps on separate ticks: first the cancel button, then, once the question box exists, its
  // Yes button. The box is not there yet when the first click returns.
  StartClicker([&] {
    if (!pressed) {
      pressed = PressCancel();
    } else if (!asked && LongOperationWindow() && LongOperationWindow()->StopQueryBox() != 0) {
      asked = platform::ClickButton(platform::GetDlgItem(LongOperationWindow()->StopQueryBox(), kYesButton));
    }
  });
  EXPECT_EQ(client_->CallOnce(kEcho, "abc", 3, nullptr, 0), -2);
  EXPECT_TRUE(asked) << "the question came before the stop";
  EXPECT_EQ(client_->GetLastMessage().rfind("?Arrêt de l'utilisateur."_w1252, 0), 0u) << client_->GetLastMessage();
  EXPECT_EQ(client_->Statistics().m_UserCancel.Get(), 1);
}

TEST_F(CallOnceProcess, ACutMidWaitReconnectsAndTheResentRequestCompletes) {
  Start(20);
  // The connection is cut at 3000 ms, before the reply due at 4000 ms, so the output can only come
  // from the request sent again after the reconnection.
  Command("script 20001 cut=3000 delay=4000");
  char output[8] = {};
  EXPECT_EQ(client_->CallOnce(kEcho, "abc", 3, output, sizeof output), 0) << client_->GetLastMessage();
  EXPECT_STREQ(output, "abc");
  // Tested as a bit because the other flags depend on how long the reconnection takes.
  EXPECT_TRUE(client_->LastWaitFlags() & kWaitLost) << client_->LastWaitFlags();
  // The notice of the loss remains the last message although the call itself succeeded.
  EXPECT_EQ(client_->GetLastMessage().rfind("?Serveur \"GV17\" perdu", 0), 0u) << client_->GetLastMessage();
}

TEST_F(CallOnceProcess, AStopWhileReconnectingGivesUpALogin) {
  Start(20);
  // 0x0000A is of class 0, a login: the call gives up with -2 and the exit handler is not called.
  EXPECT_EQ(StopWhileReconnecting(0x0000A), -1);
}

TEST_F(CallOnceProcess, AStopWhileReconnectingEndsTheProcessForOtherClasses) {
  Start(20);
  // Class 4 is no login: the same stop asks for the end of the process with code 3. CallOnce still
  // returns here because the handler only records it.
  EXPECT_EQ(StopWhileReconnecting(0x40001), 3);
}

TEST_F(CallOnceProcess, NestedCallsCarryTheMarkButLoginsNever) {
  Start(1);
  client_->RaiseCallDepth();  // depth 2
  // From here on the server prints a line for each request with the code it received, in
  // hexadecimal.
  Command("trace on");
  // At depth 2 bit 31 is added to 20001 and 40001, giving 80020001 and 80040001, while the login
  // goes out as A.
  for (const uint32_t code : {0x20001u, 0x40001u, 0x0000Au}) client_->CallOnce(code, nullptr, 0, nullptr, 0);
  EXPECT_EQ(server_->ReadLine().rfind("request 80020001 ", 0), 0u);
  EXPECT_EQ(server_->ReadLine().rfind("request 80040001 ", 0), 0u);
  EXPECT_EQ(server_->ReadLine().rfind("request A ", 0), 0u);
  // These are the flags of the last call, the login: it waits as a nested call although its code
  // carries no mark.
  EXPECT_EQ(client_->LastWaitFlags(), kWaitNested);
  client_->LowerCallDepth();
}

// The same delay of 15 s against a time-out of 3 s is run at two depths. At depth 2 the call waits
// for the reply with no hourglass and no window; at depth 1 it returns -4.
TEST_F(CallOnceProcess, ANestedRequestHasNoTimeOut) {
  Start(20, "Timeout=3");
  client_->RaiseCallDepth();  // depth 2
  Command("script 20001 delay=15000");
  EXPECT_EQ(client_->CallOnce(kEcho, "abc", 3, nullptr, 0), 0) << client_->GetLastMessage();
  EXPECT_EQ(client_->LastWaitFlags(), kWaitNested);
  client_->LowerCallDepth();
  Command("script 20001 delay=15000");
  EXPECT_EQ(client_->CallOnce(kEcho, "abc", 3, nullptr, 0), -4) << "the outermost one times out";
}

TEST_F(CallOnceProcess, TheDataLogDumpsWhatWasSentAndReceived) {
  logLevel_ = 0x10;
  Start(1);
  EXPECT_EQ(client_->CallOnce(kEcho, "abc", 3, nullptr, 0), 0);
  const std::string log = Log();
  // YWJj is "abc" in Base64.
  EXPECT_NE(log.find(", CallType=20001, InBuf={Size=3, Data=\"YWJj\"}"), std::string::npos) << log;
  // The 35 bytes are the 3 echoed ones and a trailer of 32; the zeros after YWJj are the start of
  // that trailer.
  EXPECT_NE(log.find(", retCode=0, OutMsg={+{Size=35, Data=\"YWJjAAAA"),
            std::string::npos)
      << log;
}

TEST_F(CallOnceProcess, OtherThreadsSendOnceAndShowNothing) {
  Start(1);
  client_->SetSelfUpdatePending(true);
  int32_t result = 0;
  // join() comes before `result` is read, so the plain variable needs no lock.
  std::thread([&] { result = client_->CallFromOtherThread(kEcho, "abc", 3, nullptr, 0); }).join();
  EXPECT_EQ(result, -4) << "the self-update is due";
  client_->SetSelfUpdatePending(false);
  char output[8] = {};
  std::thread([&] { result = client_->CallFromOtherThread(kEcho, "abc", 3, output, sizeof output); }).join();
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(output, "abc");
  // A request that this server fails: the thread gets the server's code unchanged, where CallOnce
  // would also have stored a message and shown a box.
  std::thread([&] { result = client_->CallFromOtherThread(0x20099, "abc", 3, output, sizeof output); }).join();
  EXPECT_EQ(static_cast<uint32_t>(result), 0x80000101u) << "the server's failure, returned as it is";
  EXPECT_EQ(client_->GetLastMessage(), "") << "nothing stored";
  EXPECT_EQ(LongOperationWindow(), nullptr);

  Command("script 20001 delay=600000");
  std::thread waiting([&] { result = client_->CallFromOtherThread(kEcho, "abc", 3, nullptr, 0); });
  // The refused call returned before the counter, so the echo and the failed request make 2. A
  // count of 3 shows that the waiting thread has entered its call.
  for (int i = 0; i < 2000 && client_->Statistics().m_Request.Get() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The counter rises before Send, so a short pause gives the request time to leave before the
  // session is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  client_->Stop();  // the session's requests end with an error other than 8
  waiting.join();
  EXPECT_EQ(result, -2);
  EXPECT_EQ(client_->GetLastMessage(), "") << "nothing stored";

  auto fresh = NetWorkClient::Create({});
  fresh->Init();
  EXPECT_EQ(fresh->CallFromOtherThread(kEcho, "abc", 3, nullptr, 0), -5) << "never connected";
}

TEST_F(CallOnceProcess, ServerRequestsReachTheRegisteredWindowInOrder) {
  std::vector<NetCallRequest*> received;
  window_ = platform::CreateWindowObject({.text = {}, .rect = {}, .procedure = [&](platform::WindowHandle, uint32_t message,
                                                           uintptr_t, intptr_t lParam) -> intptr_t {
    // The message carries a pointer whose request now belongs to the receiver; it stays alive
    // until NetCall_FreeRequest below.
    if (message == kWmServerRequest) received.push_back(reinterpret_cast<NetCallRequest*>(lParam));
    return 0;
  }});
  SetAsyncWindow(0x12, window_);
  Start(1);
  EXPECT_EQ(client_->CallOnce(kEcho, "abc", 3, nullptr, 0), 0);  // the server knows this client
  Command("push 3 2A0001");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  platform::Message m;
  // The requests arrive as window messages, so this thread must dispatch them itself. The limit is
  // real time, to end the test if one is lost.
  while (received.size() < 3 && std::chrono::steady_clock::now() < until) {
    while (platform::PeekMessage(m)) platform::DispatchMessage(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(received.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> bytes(received[i]->message.GetLength());
    received[i]->message.CopyOut(bytes.data(), 0, static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(bytes.size(), 36u);
    // The first byte is the request's index in the push, from 0 to 2.
    EXPECT_EQ(bytes[0], i) << "in order";
    if (i > 0) {
      EXPECT_GT(received[i]->number, received[i - 1]->number);
    }
  }
  for (NetCallRequest* request : received) NetCall_FreeRequest(request);
  EXPECT_EQ(NetCallRequest::LiveCount(), 0u);
  EXPECT_EQ(client_->Statistics().m_ServerRequest.Get(), 3);

  // With no window registered there is no receiver to free the requests: the client logs a line
  // for each and releases them itself.
  SetAsyncWindow(0, 0);
  Command("push 2 2A0001");
  // The three requests from before are still counted, so two more make 5.
  for (int i = 0; i < 2000 && client_->Statistics().m_ServerRequest.Get() < 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(client_->Statistics().m_ServerRequest.Get(), 5);
  EXPECT_EQ(NetCallRequest::LiveCount(), 0u) << "released";
  const std::string log = Log();
  const size_t first = log.find("No AsyncWindow = 0");
  ASSERT_NE(first, std::string::npos) << log;
  // The search starts one character after the first hit, so it succeeds only if the line stands
  // there twice.
  EXPECT_NE(log.find("No AsyncWindow = 0", first + 1), std::string::npos) << "one line each";
}

TEST_F(CallOnceProcess, TheDisconnectNoticeWaitsAtMostASecond) {
  logLevel_ = 0x10;
  Start(1);
  // In the first case the server answers at once. In the second its script holds the answer back
  // for 60 s, and the client gives up and logs a cancelled request.
  const struct {
    const char* script;
    const char* line;
  } cases[] = {{nullptr, "Données envoyées : CALLTYPE_DISCONNECT"}, {"script FFFFFFFF delay=60000", "Annulé la requête : CALLTYPE_DISCONNECT"}};
  for (const auto& c : cases) {
    if (c.script) Command(c.script);
    // At factor 1 real time and the clock in force agree. The second case must take the full
    // second; the limit of five leaves room for a slow machine.
    const auto start = std::chrono::steady_clock::now();
    client_->SendDisconnectNotice();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));
    if (c.script) {
      EXPECT_GE(took, std::chrono::milliseconds(1000));
    }
    // The log is Windows-1252 and these literals are UTF-8, so the accents would not match without
    // the conversion.
    EXPECT_NE(Log().find(platform::Utf8ToW1252(c.line)), std::string::npos) << c.line;
  }
  client_->Disconnect();
  EXPECT_EQ(client_->GetClient()->GetSession(client_->GetSessionId()), nullptr) << "the session ended";
}

TEST_F(CallOnceProcess, StopEndsTheConnectionAndANewOneServesAgain) {
  Start(1);
  EXPECT_EQ(client_->CallOnce(kEcho, "abc", 3, nullptr, 0), 0);
  // Afterwards the client is as if never connected: no session number, no call slots, and the
  // self-update flag set, which keeps other threads from sending.
  client_->Stop();
  EXPECT_FALSE(client_->IsConnected());
  EXPECT_TRUE(client_->IsSelfUpdatePending());
  EXPECT_EQ(client_->GetSessionId(), 0u);
  EXPECT_EQ(client_->CallSlotCount(), 0u);
  ASSERT_EQ(client_->Connect(), 0);
  char output[8] = {};
  // The server may still keep this client's old channel, which cannot
  // resume a new session: the first request then ends with code 8 (-4),
  // which the request call's retries (five attempts, pauses from 100 ms)
  // cover.
  int32_t result = -4;
  // Only -4 is tried again, after pauses of 100, 200, 300 and 400 ms; any other result ends the
  // loop and is judged below.
  for (int attempt = 1; attempt <= 5 && result == -4; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(std::chrono::milliseconds(100 * (attempt - 1)));
    result = client_->CallOnce(kEcho, "xyz", 3, output, sizeof output);
  }
  EXPECT_EQ(result, 0) << client_->Statistics().m_LastError.Get();
  EXPECT_STREQ(output, "xyz");

  auto never = NetWorkClient::Create({});
  never->Init();
  // Stopping a client that never connected must simply return.
  never->Stop();
  EXPECT_FALSE(never->IsConnected());
}

TEST_F(CallOnceProcess, ServerMessagesGoToBoxesOnlyAtTheOutermostLevelOutsideLogins) {
  Start(1);
  struct Box {
    std::string text;
    uint32_t flags;
  };
  std::vector<Box> boxes;
  // Boxes go into the list and are answered with OK at once; a real one would block the test. The
  // sink is process-wide and is taken out again at the end.
  platform::SetMessageBoxSink([&](std::string_view, std::string_view text, uint32_t flags) {
    boxes.push_back({std::string(text), flags});
    return platform::kIdOk;
  });
  // The order of the cases matters: the last one relies on the text stored by the login before it.
  // Bit 28 in 90000012 selects the information box, which quiet mode suppresses. 8103F006 differs
  // from 8003F006 in bit 24 and still posts the notice. 0x10030 is the warning icon with "set
  // foreground".
  const struct {
    uint32_t code;
    const char* script;
    bool quiet;
    uint32_t depth;
    const char* box;  // null: none
    uint32_t flags;
    bool envoyer;
    bool zeroed;
  } cases[] = {
      {kEcho, "result=8003F001 text=Stock", false, 1, "Stock\n(message 3F001, serveur GV17)", 0x10030, true, true},
      {kEcho, "result=8103F006 text=Stock", false, 1, "Stock\n(message 3F006, serveur GV17)", 0x10030, true, true},
      {kEcho, "result=90000012 text=Info", false, 1, "Info", 0x10040, false, true},
      {kEcho, "result=90000012 text=Info", true, 1, nullptr, 0, false, true},
      {kEcho, "result=8003F001 text=Stock", false, 2, nullptr, 0, false, true},
      {0x0000A, "result=80000012 text=Refus", false, 1, nullptr, 0, false, true},
      // No text: the box shows the last one, the login's, which was stored.
      {kEcho, "result=80000013", false, 1, "Refus\n(message 12, serveur GV17)", 0x10030, false, false},
  };
  for (const auto& c : cases) {
    char script[96];
    std::snprintf(script, sizeof script, "script %X %s", c.code, c.script);
    Command(script);
    boxes.clear();
    SetQuietMode(c.quiet);
    // Start has already raised the depth to 1, so a case of depth 2 adds one level.
    for (uint32_t i = 1; i < c.depth; ++i) client_->RaiseCallDepth();
    // Filled with a visible letter, so that an output set to zero can be told from one left alone,
    // as happens when the server sends no text.
    char output[4] = {'z', 'z', 'z', 'z'};
    const int32_t result = client_->CallOnce(c.code, "abc", 3, output, sizeof output);
    for (uint32_t i = 1; i < c.depth; ++i) client_->LowerCallDepth();
    SetQuietMode(false);
    EXPECT_LT(result, 0) << c.script;
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u) << c.script;
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].flags, c.flags) << std::hex << boxes[0].flags;
    } else {
      EXPECT_TRUE(boxes.empty()) << c.script;
    }
    EXPECT_EQ(output[0], c.zeroed ? 0 : 'z') << c.script;
    bool envoyer = false;
    platform::Message m;
    // The queue is emptied to the end even after a match, so that no notice is counted for the
    // next case.
    while (platform::PeekMessage(m))
      if (m.message == WM_SendEnvoyer && m.wParam == 1 && m.lParam == 0) envoyer = true;
    EXPECT_EQ(envoyer, c.envoyer) << c.script;
    while (IsLongOperation()) ReleaseLongOperation(0);
  }
  platform::SetMessageBoxSink({});
}

TEST_F(CallOnceProcess, AUserStopCancelsAtTheServerAsksOrQuits) {
  Start(1);
  platform::SetProcessExitHandler(&RecordExit);
  std::vector<std::string> boxes;
  int32_t answer = platform::kIdNo;
  // Takes `answer` by reference: each case sets the reply that the quit question will get.
  platform::SetMessageBoxSink([&](std::string_view, std::string_view text, uint32_t) {
    boxes.emplace_back(text);
    return answer;
  });
  const auto serverLog = [&] {
    std::ifstream in(serverFolder_.Native("trm_devserver.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // With bit 27 the request's code decides: class 1E and index 133 of class F are cancelled at the
  // server, class 1 and index 132 of class F ask first. Without the bit class 1 is cancelled
  // directly. Bit 25 or a held Control key means quitting instead: a question, then exit code 3 on
  // Yes; in quiet mode the exit comes without a question.
  const struct {
    uint32_t code;
    uint32_t flags;
    bool control;
    bool quiet;
    int32_t answer;
    bool cancelSent;
    bool stopQuestion;
    bool quitQuestion;
    int32_t exit;
  } cases[] = {
      {0x1E0001, 1u << 27, false, false, 0, true, false, false, -1},
      {0x010001, 1u << 27, false, false, 0, false, true, false, -1},
      {0x0F0084, 1u << 27, false, false, 0, false, true, false, -1},  // index 132
      {0x0F0085, 1u << 27, false, false, 0, true, false, false, -1},  // index 133
      {0x010001, 0, false, false, 0, true, false, false, -1},
      {0x010001, 1u << 25, false, false, platform::kIdNo, false, false, true, -1},
      {0x010001, 0, true, false, platform::kIdYes, false, false, true, 3},
      {0x010001, 0, true, true, 0, false, false, false, 3},
  };
  // Raised before use, so case i carries the number 101 + i, which the check at the end relies on.
  uint32_t number = 100;
  for (const auto& c : cases) {
    const std::string context = "code " + std::to_string(c.code) + " flags " + std::to_string(c.flags);
    TLongOperationWait& window = OpenLongOperationWindow(5000);
    boxes.clear();
    answer = c.answer;
    exitCode = -1;
    // 0x11 is the virtual key code of Control. It is released right after the stop, as the key
    // state would otherwise reach the following cases.
    platform::SetKeyDown(0x11, c.control);
    SetQuietMode(c.quiet);
    // A waiter made by hand, with no request behind it: the server finds nothing to cancel and
    // logs the number with "no script runs", which is enough to see that the cancellation arrived.
    const auto waiter = CallWaiter::Create();
    waiter->requestNumber = ++number;
    client_->OnUserCancel(waiter, static_cast<int32_t>(c.flags), c.code);
    platform::SetKeyDown(0x11, false);
    SetQuietMode(false);
    if (c.stopQuestion) {
      // The question box does not have to be up when OnUserCancel returns, so its appearance is
      // awaited, for about two seconds of pauses at least.
      for (int i = 0; i < 2000 && window.StopQueryBox() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(window.StopQueryBox() != 0, c.stopQuestion) << context;
    EXPECT_EQ(boxes.size(), c.quitQuestion ? 1u : 0u) << context;
    if (c.quitQuestion && !boxes.empty()) {
      EXPECT_EQ(boxes[0], "Etes-vous sûr de vouloir quitter l'application ?"_w1252);
    }
    EXPECT_EQ(exitCode, c.exit) << context;
    ReleaseLongOperation(0);
    const std::string line = "cancel of " + std::to_string(number) + ": no script runs";
    if (c.cancelSent) {
      std::string log;
      // The server writes its log in another process, so the file is read again until the line
      // appears.
      for (int i = 0; i < 2000 && (log = serverLog()).find(line) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_NE(log.find(line), std::string::npos) << context;
    }
  }
  // A last cancellation, once seen, shows that those the table does not
  // expect never went out (one connection keeps the order).
  const auto last = CallWaiter::Create();
  last->requestNumber = 999;
  client_->OnUserCancel(last, 0, 0x1E0001);
  std::string log;
  for (int i = 0; i < 2000 && (log = serverLog()).find("cancel of 999:") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(log.find("cancel of 999:"), std::string::npos);
  // Cases 2, 3, 6, 7 and 8 of the table sent nothing, so the numbers 102, 103, 106, 107 and 108
  // must be absent from the log.
  for (size_t i = 0; i < std::size(cases); ++i)
    if (!cases[i].cancelSent) {
      EXPECT_EQ(log.find("cancel of " + std::to_string(101 + i) + ":"), std::string::npos) << i;
    }
  platform::SetMessageBoxSink({});
}

}  // namespace

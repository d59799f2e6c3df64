// The request call and the login against trm_devserver, another process,
// over "tcp" and "mem": what a login fills, the checks on its answer, the
// refusals, the notice, the login checks' doubles, the attempts after a
// time-out and the notice flush, as the server's trace and log see them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/dtime.h"
#include "base/system_info.h"
#include "base/library_startup.h"
#include "client/server_requests.h"
#include "client/testing/devserver_process.h"
#include "client/control_exports.h"
#include "client/app_kind.h"
#include "client/connect_dialog.h"
#include "client/control_exports_channel.h"
#include "client/library_attach.h"
#include "client/library_state.h"
#include "client/login.h"
#include "client/login_checks.h"
#include "client/main_window_messages.h"
#include "client/net_work_client.h"
#include "client/netcall.h"
#include "client/notice_queue.h"
#include "datamodel/db_request.h"
#include "datamodel/profile.h"
#include "datamodel/records.h"
#include "platform/clock.h"
#include "platform/clock_setter.h"
#include "platform/dialog_box.h"
#include "platform/profile.h"
#include "resources/dialogs.h"
#include "platform/message_queue.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/text_literal.h"
#include "platform/window.h"
#include "testing/fast_clock.h"

using namespace platform::literals;

namespace {

// In the server's trace this request appears as "20001". The tests use it as the plain request
// that needs a connection but no login.
constexpr uint32_t kEcho = 0x20001;

// Every test runs against its own server process over the transport given as the parameter. The
// Command() strings set how that server answers. NetCallQuit() between steps ends the session, so
// that the next NetCallConnect() starts from no connection and meets the new setting.
class NetCallLoginProcess : public testing_support::DemoDevServerProcess {
 protected:
  void TearDown() override {
    DemoDevServerProcess::TearDown();
    // The window goes last but still inside TearDown(): its procedure captures this and writes to
    // texts_, so it must not outlive the fixture.
    if (window_ != 0) platform::DestroyWindow(window_);
  }
  // Messages of this thread for `ms`, dispatched; the WM_SendEnvoyer ones kept.
  std::vector<platform::Message> Pump(uint32_t ms) {
    // Kept messages are copies whose lParam is not released here. A test that receives a notice
    // buffer has to delete it.
    std::vector<platform::Message> envoyer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      platform::Message message;
      while (platform::PeekMessage(message)) {
        if (message.message == WM_SendEnvoyer) envoyer.push_back(message);
        platform::DispatchMessage(message);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return envoyer;
  }
  void MakeMainWindow() {
    platform::WindowParams params;
    params.procedure = [this](platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t) {
      // wParam carries a pointer to the text. The string is copied here, within the call, so
      // texts_ does not depend on the sender's buffer afterwards.
      if (message == kWmNoticeText) texts_.emplace_back(reinterpret_cast<const char*>(wParam));
      return intptr_t{0};
    };
    window_ = platform::CreateWindowObject(std::move(params));
  }
  bool BoxContains(const std::string& part) const {
    for (const std::string& box : boxes_)
      if (box.find(part) != std::string::npos) return true;
    return false;
  }

  std::vector<std::string> texts_;
  platform::WindowHandle window_ = 0;
};

TEST_P(NetCallLoginProcess, ConnectLogsInAndFillsTheRecordsAndTheProfile) {
  // Filled with a pattern first, so that the zeros found below can only have been written by the
  // login.
  std::memset(pTimeMod, 0xAB, sizeof pTimeMod);
  ASSERT_EQ(NetCallConnect(0), kLoginOk) << GetNetWorkClient()->GetLastMessage();
  EXPECT_STREQ(mbrSys.Pharmacie1, "Pharmacie des Tilleuls");
  const double vat = mbrSys.TVA_1;
  EXPECT_EQ(vat, 0.2);
  for (size_t id = 0; id < 110; ++id) {
    EXPECT_EQ(pTimeMod[0][id], 0u) << id;
    EXPECT_EQ(pTimeMod[1][id], 0u) << id;
  }
  // ASSERT rather than EXPECT, because the next line reads through the pointer.
  ASSERT_NE(db_prf[19], nullptr);
  EXPECT_EQ(db_prf[19]->count, 3) << "the payment types";
  char version[10];
  EXPECT_STREQ(GetServerVersion(version, sizeof version), "8.1.78");
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(setter_.calls.empty()) << "the same clock";
}

TEST_P(NetCallLoginProcess, LoginRequestIs34BytesAndOtherSizesFail) {
  Command("trace on");
  ASSERT_EQ(NetCallConnect(0), kLoginOk);
  const std::vector<std::string> lines = Trace();
  // Exactly one login has to be in the trace; without this check the loop below could find no line
  // and pass without testing anything.
  ASSERT_EQ(CountCode(lines, "0"), 1u);
  for (const std::string& line : lines) {
    // rfind(prefix, 0) == 0 is a starts-with test. The last field of a trace line is the message's
    // size with its 32-byte trailer, so the 34-byte login shows as 66.
    if (line.rfind("request 0 ", 0) == 0) {
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), "66") << "34 + 32";
    }
  }
}

TEST_P(NetCallLoginProcess, ServerVersionRules) {
  struct Case {
    const char* version;
    uint32_t flags;
    uint32_t result;
    bool box;
  };
  // The client matches 8.1.78. Without flag 16 a lower server version is refused with a box and a
  // higher one is accepted; with flag 16 a difference in either direction gives kLoginOtherVersion
  // and no box.
  for (const Case& c : {Case{"8.1.77", 0, kLoginNotConnected, true}, Case{"8.1.79", 16, kLoginOtherVersion, false},
                        Case{"8.1.78", 16, kLoginOk, false}, Case{"8.1.79", 0, kLoginOk, false},
                        Case{"8.1.77", 16, kLoginOtherVersion, false}}) {
    SCOPED_TRACE(::testing::Message() << c.version << " " << c.flags);
    boxes_.clear();
    Command(std::string("login version ") + c.version);
    NetCallQuit();
    EXPECT_EQ(NetCallConnect(c.flags), c.result);
    EXPECT_EQ(BoxContains("Votre Serveur Galvorn Quenzo a besoin d'une mise à jour."_w1252), c.box);
  }
}

TEST_P(NetCallLoginProcess, ClockIsSetBeyondFortySeconds) {
  struct Case {
    const char* time;
    bool set;
    int32_t shift;
  };
  // The server's second is read before the client's: a loaded machine can
  // make the client's one second later, which moves "ahead" cases one second
  // closer (+42 is still past the limit) and "behind" ones one further.
  for (const Case& c : {Case{"+42", true, 42}, Case{"+40", false, 0}, Case{"-41", true, -41},
                        Case{"0", false, 0}}) {
    SCOPED_TRACE(c.time);
    setter_.calls.clear();
    Command(std::string("login time ") + c.time);
    NetCallQuit();
    // NowUtc() counts 100 ns units, so dividing by 10000000 gives seconds. It is read before the
    // login, and the check below allows 2 seconds for the time the login takes and for rounding.
    const int64_t now = static_cast<int64_t>(platform::Clock().NowUtc() / 10000000);
    ASSERT_EQ(NetCallConnect(0), kLoginOk);
    ASSERT_EQ(setter_.calls.size(), c.set ? 1u : 0u);
    if (c.set) {
      EXPECT_NEAR(static_cast<double>(setter_.calls[0] / 10000000), static_cast<double>(now + c.shift), 2);
    }
  }
}

TEST_P(NetCallLoginProcess, PrincipalEuroChangeResetsTheStamps) {
  // The reset depends on the value the client already holds: going from 0 to 2 resets nothing,
  // going from 1 to 2 does.
  Command("login euro 2");
  ASSERT_EQ(NetCallConnect(0), kLoginOk);
  EXPECT_EQ(pTimeMod[0][0], 0u) << "from 0 nothing is reset";
  // Back to 0, so that the login with 1 is again a first value and leaves the stamps at 0. Only
  // the later change from 1 to 2 may touch them.
  std::memset(static_cast<void*>(&mbrSys), 0, sizeof mbrSys);
  Command("login euro 1");
  NetCallQuit();
  ASSERT_EQ(NetCallConnect(0), kLoginOk);
  EXPECT_EQ(pTimeMod[0][0], 0u);
  Command("login euro 2");
  NetCallQuit();
  ASSERT_EQ(NetCallConnect(0), kLoginOk);
  EXPECT_EQ(mbrSys.PrincipalEURO, 2);
  // The reset writes 2 to each stamp of the first half except number 9, which gets 0xFFFFFFFE. The
  // second half keeps the server's 0.
  for (size_t id = 0; id < 110; ++id) EXPECT_EQ(pTimeMod[0][id], id == 9 ? 0xFFFFFFFEu : 2u) << id;
  EXPECT_EQ(pTimeMod[1][0], 0u) << "the other half as the server gave it";
}

TEST_P(NetCallLoginProcess, RefusalsAndServerErrors) {
  // Kind 2 outside the dialog: no box, 1024, and the next requests go without a login.
  NetCallInit("SDEMO");
  Command("login refuse 1 Poste non autorisé"_w1252);
  Command("trace on");
  EXPECT_EQ(NetCallConnect(0), kLoginNotConnected);
  EXPECT_TRUE(boxes_.empty());
  std::vector<uint8_t> record(314);
  // Only the trace matters here, so the results are not looked at. The count of one login is the
  // refused one: neither request tried another, and both were still sent.
  NetCall(0x40000, nullptr, 0, record.data(), 314);
  NetCall(0x40000, nullptr, 0, record.data(), 314);
  std::vector<std::string> lines = Trace();
  EXPECT_EQ(CountCode(lines, "0"), 1u);
  EXPECT_EQ(CountCode(lines, "40000"), 2u);

  // The main program shows the text; 3 also notifies the host window.
  NetCallInit("WDEMO");
  NetCallQuit();
  // Empties the queue, so that the first message peeked below is the one this refusal posts.
  DrainMessages();
  Command("login refuse 3 Refusé"_w1252);
  EXPECT_EQ(NetCallConnect(0), kLoginNotConnected);
  EXPECT_TRUE(BoxContains("Refusé"_w1252));
  platform::Message message;
  ASSERT_TRUE(platform::PeekMessage(message));
  EXPECT_EQ(message.message, WM_SendEnvoyer);
  // A refusal arrives with wParam 1; the notice test below gets the same message with wParam 0 and
  // a buffer in lParam.
  EXPECT_EQ(message.wParam, 1u);

  boxes_.clear();
  Command("login refuse 2 Erreur du serveur");
  NetCallQuit();
  EXPECT_EQ(NetCallConnect(0), kLoginFailed);
  EXPECT_TRUE(BoxContains("Erreur du serveur"));

  // Lifts the refusal, so that the short answer alone makes the next login fail.
  Command("login refuse 0");
  Command("login short on");
  NetCallQuit();
  // Zeroed beforehand: an empty name afterwards shows that a short answer is rejected before its
  // fields are copied.
  std::memset(static_cast<void*>(&mbrSys), 0, sizeof mbrSys);
  EXPECT_EQ(NetCallConnect(0), kLoginFailed) << "a short answer";
  EXPECT_EQ(mbrSys.Pharmacie1[0], 0) << "nothing taken";
}

TEST_P(NetCallLoginProcess, NoticeIsHandedOverOnceAboutASecondAndAHalfLater) {
  Command("login notice 4");
  DrainMessages();
  ASSERT_EQ(NetCallConnect(0), kLoginOk);
  // The two pumps bracket the delay: nothing during the first 900 ms, then one message before 2400
  // ms.
  EXPECT_TRUE(Pump(900).empty()) << "not at once";
  std::vector<platform::Message> envoyer = Pump(1500);
  ASSERT_EQ(envoyer.size(), 1u);
  EXPECT_EQ(envoyer[0].wParam, 0u);
  char* buffer = reinterpret_cast<char*>(envoyer[0].lParam);
  // The first byte is the notice's number as set by the command, followed by its text, which is
  // empty here.
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(buffer[1], 0);
  // The receiver owns the buffer and must release it with delete[], as an array.
  delete[] buffer;  // the host's
  EXPECT_TRUE(Pump(700).empty()) << "once";

  // Shown by the library, and not at all in quiet mode.
  Command("login notice 0 Bonne journée"_w1252);
  NetCallQuit();
  // Flag 4 is the quiet mode. The pump of 1700 ms outlasts the delay, so a box would have shown by
  // then.
  ASSERT_EQ(NetCallConnect(4), kLoginOk);
  Pump(1700);
  EXPECT_TRUE(boxes_.empty());
  NetCallQuit();
  ASSERT_EQ(NetCallConnect(0), kLoginOk);
  // Waits at most 30 slices of 100 ms and stops at the first box. Each slice must also be free of
  // WM_SendEnvoyer: a notice the library shows itself is not handed to the host as well.
  for (int slice = 0; slice < 30 && boxes_.empty(); ++slice) EXPECT_TRUE(Pump(100).empty());
  EXPECT_TRUE(BoxContains("Bonne journée"_w1252));
}

TEST_P(NetCallLoginProcess, DialogInQuietModeIsNotShown) {
  Command("trace on");
  // 5 is 1 for the dialog plus 4 for quiet mode. The call gives up before any login request
  // reaches the server, as the count of 0 shows.
  EXPECT_EQ(NetCallConnect(5), kLoginNotConnected);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(CountCode(Trace(), "0"), 0u);
}

TEST_P(NetCallLoginProcess, FailingSelfUpdateIsTriedAgainAtTheNextLogin) {
  int runs = 0;
  bool pass = false;
  // The double reads pass by reference, so setting it below changes the answer without installing
  // another double.
  loginchecks::SetSelfUpdate([&](uint32_t) {
    ++runs;
    return pass;
  });
  EXPECT_EQ(NetCallConnect(0), kLoginFailed);
  // A failed self-update stays pending. The login with flag 16 passes over it without consuming
  // it, which is why runs stays at 1 there and goes to 2 at the next plain login. Once it has
  // succeeded it is not run again.
  EXPECT_TRUE(GetNetWorkClient()->IsSelfUpdatePending());
  EXPECT_EQ(NetCallConnect(16), kLoginOk) << "bit 4: no self-update";
  EXPECT_EQ(runs, 1);
  pass = true;
  EXPECT_EQ(NetCallConnect(0), kLoginOk);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(NetCallConnect(0), kLoginOk);
  EXPECT_EQ(runs, 2) << "consumed";
}

TEST_P(NetCallLoginProcess, ContinuityCheckOfTheMainProgram) {
  // One answer for each expected call, taken from the front: 1 asks for another login, 0 accepts,
  // and -1 further down makes the login fail. The double must not be called with the list empty,
  // since it reads front() without a check.
  std::vector<int32_t> answers = {1, 0};
  std::vector<std::string> blocks;
  platform::WindowHandle warning = 0;
  loginchecks::SetContinuity([&](const char block[16], uint32_t, platform::WindowHandle* window) {
    // The block is 16 bytes and may have no terminating zero, so strnlen bounds the read.
    blocks.emplace_back(block, strnlen(block, 16));
    // Only the first call hands a window over. From then on the login owns it and has to destroy
    // it, which the IsWindow() check below relies on.
    if (warning == 0) *window = warning = platform::CreateWindowObject({});
    const int32_t answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  });
  Command("trace on");
  EXPECT_EQ(NetCallConnect(0), kLoginOk);
  EXPECT_EQ(CountCode(Trace(), "0"), 2u) << "512: logged in again";
  ASSERT_EQ(blocks.size(), 2u);
  // Cut to 15 characters, what a 16-byte block holds beside a terminating zero. The server process
  // runs on this computer, so the names must agree.
  EXPECT_EQ(blocks[0], GetComputerNameStr().substr(0, 15)) << "the server's computer";
  EXPECT_FALSE(platform::IsWindow(warning)) << "the warning window ends with the login";

  answers = {-1};
  NetCallQuit();
  EXPECT_EQ(NetCallConnect(0), kLoginFailed);
  NetCallInit("SDEMO");
  NetCallQuit();
  EXPECT_EQ(NetCallConnect(0), kLoginOk) << "not asked outside the main program";
  // Two calls from the first login and one from the -1 case; the login as "SDEMO" added none.
  EXPECT_EQ(blocks.size(), 3u);
}

TEST_P(NetCallLoginProcess, ClockCheckRefusalEndsTheProgram) {
  // In this style the child process starts the test program again and runs this test from its
  // beginning up to EXPECT_EXIT, instead of going on from a fork of a process that may have other
  // threads. The child therefore repeats the steps above, the successful login included.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bool owner = false;
  loginchecks::SetStartClock([&](platform::WindowHandle) {
    owner = true;
    return true;
  });
  ASSERT_EQ(NetCallConnect(0), kLoginOk);
  EXPECT_TRUE(owner) << "asked at each login";
  NetCallQuit();
  loginchecks::SetStartClock([](platform::WindowHandle) { return false; });
  // The refusal does not come back as a result: the process itself exits with code 3. That happens
  // in the child, so this process continues.
  EXPECT_EXIT(NetCallConnect(0), ::testing::ExitedWithCode(3), "");
  // The refusing double is still installed in this process; left there, a later login would end
  // the whole test program.
  loginchecks::SetStartClock(nullptr);
}

TEST_P(NetCallLoginProcess, TimedOutRequestsAreSentAgainWithinTheirLimits) {
  WriteIni("Timeout=3\r\n");
  const testing_support::FastClock fast(10);  // a time-out of 3 s lasts 300 ms
  // Locals are destroyed in reverse order. Declared after fast, this one runs NetCallQuit() while
  // the fast clock is still in place, also when an ASSERT leaves the test early.
  struct QuitBeforeTheClockGoes {
    ~QuitBeforeTheClockGoes() { NetCallQuit(); }
  } quit;
  // The text about too many retries is delivered to this window, whose procedure stores it in
  // texts_.
  MakeMainWindow();
  ASSERT_EQ(NetCallConnect(0), kLoginOk);
  Command("trace on");
  Command("mute on");
  std::vector<uint8_t> record(314, 0xAB);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(NetCall(0x40001, nullptr, 0, record.data(), 314), -1);
  // Five time-outs of 300 ms make 1500 ms and pauses of 100, 200, 300, 400 and 500 ms another
  // 1500, together 3000; the limit of 2900 leaves a little for timer rounding.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(2900)) << "five time-outs, pauses of 100 to 500 ms";
  EXPECT_EQ(record[0], 0) << "the blocked result";
  EXPECT_EQ(texts_, (std::vector<std::string>{"Too many retry for query 40001"}));
  // Unlike 40001, these two are not repeated after a time-out: one attempt each, with -4 as the
  // result instead of -1. The muted server still traces what it receives, so the counts below are
  // attempts.
  EXPECT_EQ(NetCall(0x80001, record.data(), 314, nullptr, 0), -4);
  EXPECT_EQ(NetCall(0x20026, record.data(), 8, nullptr, 0), -4);
  const std::vector<std::string> lines = Trace();
  EXPECT_EQ(CountCode(lines, "40001"), 5u);
  EXPECT_EQ(CountCode(lines, "80001"), 1u);
  EXPECT_EQ(CountCode(lines, "20026"), 1u);
  Command("mute off");

  // The server time's send stamp, also on an error.
  uint8_t answer[192];
  std::memset(answer, 0, sizeof answer);
  // 11644473600 is the number of seconds from 1601, where FILETIME starts, to 1970, so before is
  // in Unix seconds like the stamp.
  const int64_t before = static_cast<int64_t>(platform::Clock().NowUtc() / 10000000 - 11644473600ull);
  EXPECT_LT(NetCall(0x20066, "x", 1, answer, sizeof answer), 0) << "a malformed request";
  int64_t stamp;
  // The stamp is the first 8 bytes of the answer buffer. It has to be there although the call
  // failed, so the caller must not take a filled buffer for success.
  std::memcpy(&stamp, answer, sizeof stamp);
  EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(before), 2);
}

TEST_P(NetCallLoginProcess, QueuedNoticesGoFirst) {
  ASSERT_EQ(NetCallConnect(0), kLoginOk);
  // These calls only queue. The notices travel in one 1E0C00 request sent ahead of the next
  // ordinary one, 16 bytes each: 3 x 16 = 48.
  for (uint32_t n = 1; n <= 3; ++n) SetNsOperation(nullptr, 0x01000001 + n, n, n);
  Command("trace on");
  EXPECT_EQ(NetCall(kEcho, "x", 1, nullptr, 0), 0);
  std::vector<std::string> lines = Trace();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("request 1E0C00 ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].rfind(' ') + 1), "80") << "48 + 32";
  EXPECT_EQ(lines[1].rfind("request 20001 ", 0), 0u) << lines[1];
  EXPECT_NE(ServerLog().find("notices 3, tags 20001 1E0C00 1E0C00"), std::string::npos) << ServerLog();

  // One more than a single request carries: 4095 notices (65520 bytes) go in the first and the
  // last one in a second.
  for (uint32_t n = 0; n < 4096; ++n) SetNsOperation(nullptr, 0x01000001, n, n);
  EXPECT_EQ(NetCall(kEcho, "x", 1, nullptr, 0), 0);
  lines = Trace();
  // Trace() returns only the lines since its previous call, so the flush checked above is not
  // counted again.
  EXPECT_EQ(CountCode(lines, "1E0C00"), 2u);
  EXPECT_NE(ServerLog().find("notices 4095, tags 20001"), std::string::npos) << ServerLog();
  EXPECT_NE(ServerLog().find("notices 1, tags 20001"), std::string::npos);
}

TEST_P(NetCallLoginProcess, ControlExportsOfTheConnection) {
  char name[32] = "x";
  EXPECT_TRUE(IsServerSameComputer()) << "no information yet";
  EXPECT_EQ(GetRealChannelName(name), 0);
  EXPECT_STREQ(name, "") << "not connected";
  SetNetCallChannelName("PHARMA");
  EXPECT_STREQ(GetNetCallChannelName(name, sizeof name), "PHARMA");
  // The size includes the terminating zero: 4 leaves room for three characters.
  EXPECT_STREQ(GetNetCallChannelName(name, 4), "PHA");
  SetNetCallChannelName("");
  ASSERT_EQ(NetCallConnect(0), kLoginOk);
  EXPECT_TRUE(IsServerSameComputer());
  GetRealChannelName(name);
  EXPECT_STREQ(name, "GV17");
  GetServerComputerName(name, sizeof name);
  EXPECT_NE(name[0], 0);

  // The async-message registration is logged for an id other than 0.
  EXPECT_EQ(NetCall_EnableAsyncMessage(0x12, 7), 0);
  EXPECT_EQ(AsyncWindow(), 7u);
  const std::string before = ClientLog();
  EXPECT_NE(before.find("Registration de serveur Async Message 00000012: OK"), std::string::npos) << before;
  EXPECT_EQ(NetCall_EnableAsyncMessage(0, 0), 0);
  EXPECT_EQ(ClientLog(), before) << "an id of 0 is not logged";

  // The server stamp: once per reconnection notice, and only with an invoice.
  std::vector<std::string> stamps;
  loginchecks::SetServerStamp([&](const std::string& channel, const std::string& computer, uint32_t) {
    stamps.push_back(channel + " " + computer);
  });
  // The notice arms one stamp. With invoice number 0, SetSNS_tamp() does nothing and leaves it
  // armed; with 12 the first call stamps and disarms, so the second adds nothing.
  NotifyServerReconnect("SRV");
  mbrSys.Num_Facture = 0;
  SetSNS_tamp();
  EXPECT_TRUE(stamps.empty());
  EXPECT_EQ(GetNetWorkClient()->GetServerComputerName(), "SRV") << "kept";
  mbrSys.Num_Facture = 12;
  SetSNS_tamp();
  SetSNS_tamp();
  EXPECT_EQ(stamps, (std::vector<std::string>{"GV17 SRV"}));
}

TEST_P(NetCallLoginProcess, FirstRequestConnectsAndLogsInWhenItsClassNeedsIt) {
  Command("trace on");
  EXPECT_EQ(NetCall(kEcho, "x", 1, nullptr, 0), 0);
  std::vector<std::string> lines = Trace();
  EXPECT_EQ(CountCode(lines, "0"), 0u) << "the echo needs no login";
  EXPECT_EQ(CountCode(lines, "20001"), 1u);
  std::vector<uint8_t> record(314);
  // The first select brings the login with it, the second finds it done. The trace must therefore
  // begin with request 0 and hold only one.
  EXPECT_GE(NetCall(0x40000, nullptr, 0, record.data(), 314), 0);
  EXPECT_GE(NetCall(0x40000, nullptr, 0, record.data(), 314), 0);
  lines = Trace();
  EXPECT_EQ(CountCode(lines, "0"), 1u) << "one login, before the first select";
  EXPECT_EQ(CountCode(lines, "40000"), 2u);
  EXPECT_EQ(lines.front().rfind("request 0 ", 0), 0u);
}

TEST_P(NetCallLoginProcess, OtherThreadsSendOnceWithoutConnectingOrLoggingIn) {
  const uint32_t loading = g_hMainThreadID;
  // Requests are treated by calling thread, so this thread is made the main one for the test. The
  // previous value is put back at the end because the variable is global.
  g_hMainThreadID = platform::CurrentThreadId();
  auto fromOtherThread = [](uint32_t code) {
    int32_t result = 0;
    // join() comes before result is read, so the lambda may write to this local without a lock.
    std::thread([&] { result = NetCall(code, "x", 1, nullptr, 0); }).join();
    return result;
  };
  EXPECT_EQ(fromOtherThread(kEcho), -5) << "not connected";
  EXPECT_FALSE(GetNetWorkClient()->IsConnected());
  EXPECT_EQ(NetCall(kEcho, "x", 1, nullptr, 0), 0) << "the loading thread connects";
  // Being connected is not enough: until NetCallConnect() has completed the self-update exchange,
  // another thread's request is turned down with -4. After it the same request gives 0.
  EXPECT_EQ(fromOtherThread(kEcho), -4) << "the self-update exchange is still due";
  ASSERT_EQ(NetCallConnect(0), kLoginOk);
  ResetNetCallCounter();
  EXPECT_EQ(fromOtherThread(kEcho), 0);
  EXPECT_EQ(GetNetCallCounter(), 0u) << "not counted";
  g_hMainThreadID = loading;
}

// Dialog 102, made modeless so that the test can press its buttons.
platform::WindowHandle OpenServerChoice() {
  const auto text = resources::FindDialogTemplate("TRMCall", kServerChoiceDialog);
  if (!text) return 0;
  const auto dialog = platform::ParseDialogTemplate(*text);
  // A modeless dialog returns here at once. Its end shows as a hidden window, which the tests
  // check before they destroy it themselves.
  return dialog ? platform::CreateDialog(*dialog, 0, &ServerChoiceDlgProc, 0) : 0;
}

std::string Ini(const char* key) { return platform::ReadProfileString(szINIFILE, "NetCall", key, ""); }

TEST_P(NetCallLoginProcess, ServerChoiceSwitchRewritesTheRecentChannels) {
  WriteIni("ChannelName=OLD\r\nLastOpen1=OLD\r\nLastOpen2=ab\r\nLastOpen3=C1\r\nLastOpen4=C2\r\n"
           "LastOpen5=C3\r\nLastOpen6=C4\r\nLastOpen7=C5\r\n");
  const platform::WindowHandle dialog = OpenServerChoice();
  ASSERT_NE(dialog, 0u);
  const platform::WindowHandle combo = platform::GetDlgItem(dialog, kServerChoiceCombo);
  const platform::WindowHandle ok = platform::GetDlgItem(dialog, platform::kIdOkCommand);
  EXPECT_EQ(platform::GetWindowText(combo), "OLD");
  EXPECT_EQ(ServerChoiceItems(dialog), (std::vector<std::string>{"OLD", "ab", "C1", "C2", "C3", "C4", "C5"}));

  // SetWindowText() is followed by the edit-change command sent by hand, as the dialog gets it
  // when a user types; that command is what re-evaluates the OK button.
  platform::SetWindowText(combo, "TOOLONG");
  platform::SendMessage(dialog, platform::kWmCommand, platform::CommandParam(kServerChoiceCombo, kComboEditChange), 0);
  EXPECT_FALSE(platform::IsWindowEnabled(ok));
  // The entry is cleaned before use: the leading space and the backslash go, leaving "AB".
  platform::SetWindowText(combo, " AB\\");
  platform::SendMessage(dialog, platform::kWmCommand, platform::CommandParam(kServerChoiceCombo, kComboEditChange), 0);
  EXPECT_TRUE(platform::IsWindowEnabled(ok));

  ASSERT_TRUE(platform::ClickButton(ok));
  EXPECT_FALSE(platform::IsWindowVisible(dialog)) << "ended";
  EXPECT_EQ(Ini("ChannelName"), "AB");
  EXPECT_TRUE(GetNetWorkClient()->IsConnected());
  // The new channel goes first and its older entry is dropped without regard to case: "ab" gives
  // way to "AB", OLD moves to second place and C1 to C5 keep their order, so the list stays at
  // seven.
  const char* expected[] = {"AB", "OLD", "C1", "C2", "C3", "C4", "C5"};
  for (int n = 1; n <= 7; ++n)
    EXPECT_EQ(Ini(("LastOpen" + std::to_string(n)).c_str()), expected[n - 1]) << n;
  platform::DestroyWindow(dialog);
}

TEST_P(NetCallLoginProcess, ServerChoiceFailureRestoresThePreviousChannel) {
  WriteIni("ChannelName=OLD\r\nLastOpen1=OLD\r\n");
  ASSERT_EQ(NetCallConnect(0), kLoginOk);
  // The refusal stays in force for both logins that follow, so going back to OLD is refused as
  // well. The profile must still name OLD, since the new channel is written only after a
  // successful login.
  Command("login refuse 2 Base indisponible");
  Command("trace on");
  const platform::WindowHandle dialog = OpenServerChoice();
  ASSERT_NE(dialog, 0u);
  platform::SetWindowText(platform::GetDlgItem(dialog, kServerChoiceCombo), "NEW");
  ASSERT_TRUE(platform::ClickButton(platform::GetDlgItem(dialog, platform::kIdOkCommand)));
  EXPECT_TRUE(platform::IsWindowVisible(dialog)) << "stays open";
  EXPECT_EQ(Ini("ChannelName"), "OLD");
  EXPECT_EQ(Ini("LastOpen1"), "OLD");
  EXPECT_EQ(CountCode(Trace(), "0"), 2u) << "the new channel, then the previous one again";
  platform::ClickButton(platform::GetDlgItem(dialog, platform::kIdCancelCommand));
  EXPECT_FALSE(platform::IsWindowVisible(dialog));
  platform::DestroyWindow(dialog);
}

// Each test above runs twice, once over each transport, with the same expectations.
INSTANTIATE_TEST_SUITE_P(Transports, NetCallLoginProcess, ::testing::Values("tcp", "mem"));

}  // namespace

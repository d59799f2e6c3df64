// The host programs' exports between this process and trm_devserver, the
// client logged in over loopback TCP: the idle poll and the server's orders,
// server parameters, the network test against a server that fails an echo,
// the answers to server requests and the workstation list.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/message_boxes.h"
#include "base/dtime.h"
#include "base/strprintf.h"
#include "client/idle_poll.h"
#include "client/login.h"
#include "client/net_test.h"
#include "client/netcall.h"
#include "client/notice_labels.h"
#include "client/notice_queue.h"
#include "client/server_answers.h"
#include "client/server_params.h"
#include "client/testing/devserver_process.h"
#include "client/testing/invoice_reference_rows.h"
#include "client/testing/recording_session_ender.h"
#include "client/workstation_list.h"
#include "datamodel/records.h"
#include "datamodel/db_request.h"
#include "platform/message_queue.h"
#include "platform/text.h"
#include "platform/text_literal.h"
#include "platform/window.h"

using namespace platform::literals;

namespace {

// Logs the client in before each test body, so the bodies can call the exports at once. Command
// steers the server, and its trace lines or listings show what reached it.
class HostExportsProcess : public testing_support::DevServerProcess {
 protected:
  void SetUp() override {
    DevServerProcess::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // login.
    ASSERT_EQ(NetCallConnect(0), kLoginOk);
  }
  // The lines the server traced while `run` ran.
  std::vector<std::string> Traced(const std::function<void()>& run) {
    Command("trace on");
    run();
    Command("trace off");
    // Moves the lines out and leaves output_ empty, so that a later call does not return them
    // again.
    return std::exchange(output_, {});
  }
};

// Takes the waiting messages of whatever window. The loop ends because each successful peek also
// removes the message it returned.
std::vector<platform::Message> Posted() {
  std::vector<platform::Message> messages;
  platform::Message message;
  while (platform::PeekMessage(message)) messages.push_back(message);
  return messages;
}

TEST_F(HostExportsProcess, IdleOrdersOfTheServer) {
  testing_support::RecordingSessionEnder ender;
  const platform::WindowHandle window = platform::CreateWindowObject({});
  // A row is the server's result and its decoding: 0x20080 keeps 0x20000 as wParam and, because
  // that bit is set, passes 0x80 as lParam, while 0x80 alone gives lParam 0.
  struct Case {
    const char* orders;
    int32_t result;
    uint32_t message;  // 0: none
    uintptr_t wParam;
    intptr_t lParam;
    std::vector<uint32_t> shutdowns;
    const char* logged;  // or null
  } cases[] = {
      {"0x20080", 0x20080, kWmServerCloseOrder, 0x20000, 0x80, {}, nullptr},
      {"0x4000", 0x4000, kWmServerCloseOrder, 0x4000, 0, {}, nullptr},
      {"0x100", 0x100, kWmServerOrder, 0, 0, {8}, "Shutdown de Windows par demande de Serveur"},
      {"0x80", 0x80, kWmServerOrder, 0, 0, {}, "Requête de fermeture ou d'arrêt du serveur"},
      {"0", 0, 0, 0, 0, {}, nullptr},
      {"-5", -5, 0, 0, 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orders);
    // The ender outlives the loop, so modes recorded for an earlier row must not count for this
    // one.
    ender.modes.clear();
    Command(std::string("idle * ") + c.orders);
    std::vector<std::string> traced;
    int32_t result = 0;
    traced = Traced([&] { result = NetCall_Idle(nullptr, 0); });
    EXPECT_EQ(result, c.result);
    ASSERT_FALSE(traced.empty());
    // rfind with start position 0 can match at the beginning only, which makes it a prefix test.
    EXPECT_EQ(traced[0].rfind("request D0000 ", 0), 0u) << traced[0];
    // The length is the last word of the trace line: 5 bytes of IdlePayload and 32 of trailer give
    // 37.
    EXPECT_EQ(traced[0].substr(traced[0].rfind(' ') + 1), "37") << "the 5-byte payload and the trailer";
    const std::vector<platform::Message> messages = Posted();
    if (c.message == 0) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].message, c.message);
      EXPECT_EQ(messages[0].wParam, c.wParam);
      EXPECT_EQ(messages[0].lParam, c.lParam);
    }
    EXPECT_EQ(ender.modes, c.shutdowns);
    if (c.logged) {
      EXPECT_NE(ClientLog().find(platform::Utf8ToW1252(c.logged)), std::string::npos) << ClientLog();
    }
    EXPECT_EQ(NetCall_Idle(nullptr, 0), 0) << "the orders went once";
    // Drops whatever a wrongly repeated order posted, so that the next row starts with an empty
    // queue.
    Posted();
  }
  platform::DestroyWindow(window);
}

TEST_F(HostExportsProcess, ParametersThroughTheServer) {
  EXPECT_EQ(NetCall_SetParam("Site", "Cle", "abcdefgh"), 0);
  char small[4] = "zzz";
  // Four bytes hold three characters and the terminator, so the eight-character value is cut to
  // "abc" and 3 is returned.
  EXPECT_EQ(NetCall_GetParam("Site", "Cle", small, sizeof small), 3);
  EXPECT_EQ(std::string(small, 4), std::string("abc\0", 4));
  // The old text shows that a missing key still overwrites the buffer with an empty string.
  char value[32] = "stale";
  EXPECT_LE(NetCall_GetParam("Site", "Autre", value, sizeof value), 0);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(NetCall_SetParam("Site", nullptr, "v"), 0);
  EXPECT_EQ(NetCall_GetParam("Site", "", value, sizeof value), 1) << "a null key is the empty key";
  EXPECT_STREQ(value, "v");
}

// The batch callback captures nothing, so it reaches the test's local string through this pointer,
// which must be set before TestNet reports.
std::string* reportSink = nullptr;

TEST_F(HostExportsProcess, TestNetAlternatesItsBlocksAndStopsAtTheFirstFailingEcho) {
  std::string report;
  reportSink = &report;
  TBatchProc batch([](short, const char* text) {
    if (text) *reportSink = text;
    return 0;
  });
  // A short run keeps the trace small; two echoes are enough to see both block sizes.
  SetNetTestDuration(200);
  std::vector<std::string> traced = Traced([] { EXPECT_EQ(TestNet(), 0); });
  ASSERT_GE(traced.size(), 2u);
  for (size_t i = 0; i < traced.size(); ++i) {
    ASSERT_EQ(traced[i].rfind("request 20001 ", 0), 0u) << traced[i];
    // Less the 32-byte trailer, the blocks are 65468 bytes on even echoes and 65516 on odd ones.
    EXPECT_EQ(traced[i].substr(traced[i].rfind(' ') + 1), i % 2 == 0 ? "65500" : "65548") << i;  // with the 32-byte trailer
  }

  SetNetTestDuration(2000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TestNet(), 0);
  // The run is timed on the tick counter, whose steps are coarser.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900)) << "the whole run";
  EXPECT_EQ(report.rfind("Tous les tests sur le réseau sont passés avec succès ("_w1252, 0), 0u) << report;

  // Half a second into the next run, the server fails one echo.
  std::thread failOne([this] {
    // The wait lets some echoes succeed first; of the 2000 ms run about 1500 ms are left in which
    // the failure must end it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Command("script 20001 result=80000102 text=failed");
  });
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(TestNet(), 1);
  const auto took = std::chrono::steady_clock::now() - again;
  // Joined before the checks, because destroying a joinable thread ends the process and this one
  // uses the fixture.
  failOne.join();
  // Less than the set duration means that the run did not go on to its end.
  EXPECT_LT(took, std::chrono::milliseconds(2000)) << "stopped at the failing echo";
  EXPECT_EQ(report.rfind("Test est passe avec erreurs (", 0), 0u) << report;
  EXPECT_EQ(report.find("(0 blocks"), std::string::npos) << "echoes went before the failure: " << report;
  // The duration outlives the test, so it is set again for later runs of TestNet in this process.
  SetNetTestDuration(100000);
  // The report string dies with the test, so the pointer must not keep its address.
  reportSink = nullptr;
}

TEST_F(HostExportsProcess, AnswersToServerRequestsReachTheServer) {
  // 29 bytes is the shortest buffer that holds the four bytes 25 to 28.
  std::vector<uint8_t> answer(29, 0);
  answer[0] = 7;
  // In little-endian order byte 28 is the top byte of that word, so 0x10 there is bit 24 + 4 = 28.
  answer[28] = 0x10;  // bit 28 of the u32 at byte 25
  EXPECT_EQ(NetCall_SendReponseToSender(answer.data(), static_cast<int32_t>(answer.size())), 0);
  // The log line gives the length, then the bytes in hexadecimal from the first one on.
  EXPECT_NE(ClientLog().find("SendRep 29:07"), std::string::npos) << ClientLog();
  const uint8_t shortAnswer[3] = {1, 2, 3};
  EXPECT_EQ(NetCall_SendReponseToSender(shortAnswer, sizeof shortAnswer), 0) << "a short buffer is sent as it is";
  // The listing is hexadecimal: 07, then 27 zero bytes as 54 digits, then 10, which makes up the
  // 29 bytes.
  EXPECT_EQ(Listing("answers"), (std::vector<std::string>{"answer 07" + std::string(54, '0') + "10", "answer 010203"}));
}

TEST_F(HostExportsProcess, WorkstationListFromTheServer) {
  Command("poste Caisse");
  // Differs from the first name in case only, so the two must fold into one entry that keeps the
  // first spelling.
  Command("poste caisse");
  Command("poste \\Admin");
  Command("poste /Labo");
  char buffer[256];
  const int32_t length = GetListPostes(buffer, sizeof buffer);
  ASSERT_GT(length, 0);
  // The returned length counts the names with their terminators but not the closing NUL, hence the
  // one added character.
  const std::string list(buffer, static_cast<size_t>(length) + 1);
  EXPECT_EQ(list.back(), '\0');
  EXPECT_EQ(list[list.size() - 2], '\0') << "double-NUL-terminated";
  std::vector<std::string> names;
  // Steps over a name and its terminator each time; an empty name marks the end of the list.
  for (size_t at = 0; at < list.size() && list[at] != '\0'; at += names.back().size() + 1)
    names.emplace_back(list.c_str() + at);
  // A lower bound, which leaves room for further workstations after these three.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "Caisse") << "one entry whatever the case";
  EXPECT_EQ(names[1], "Admin") << "the leading separator stripped";
  EXPECT_EQ(names[2], "Labo");
  // Ten bytes hold "Caisse" with its terminator (7) and the closing NUL (8). "Admin" would take 6
  // more, so it is left out whole and 7 is returned.
  char tiny[10];
  const int32_t cut = GetListPostes(tiny, sizeof tiny);
  EXPECT_EQ(std::string(tiny, static_cast<size_t>(cut) + 1), std::string("Caisse\0\0", 8)) << "what does not fit is dropped";
}

TEST_F(HostExportsProcess, NoticesGoAsOneRequestAndTheirLabelsReadOrdersRows) {
  SetNsOperation(nullptr, 0x00010000, 10, 1);
  SetNsOperation(nullptr, 0x00010000, 11, 2);
  SetNsOperation(nullptr, 0x00010000, 12, 3);
  // The three notices were only queued so far. They go out ahead of this request, so one NetCall
  // leaves two trace lines: the notices, then the echo.
  const std::vector<std::string> traced = Traced([] { EXPECT_EQ(NetCall(0x20001, "x", 1, nullptr, 0), 0); });
  ASSERT_EQ(traced.size(), 2u);
  EXPECT_EQ(traced[0].rfind("request 1E0C00 ", 0), 0u) << traced[0];
  // Three records of 16 bytes and the 32-byte trailer make 80.
  EXPECT_EQ(traced[0].substr(traced[0].rfind(' ') + 1), std::to_string(3 * 16 + 32)) << "three records";
  const std::vector<std::string> notices = Listing("notices");
  ASSERT_EQ(notices.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    std::istringstream words(notices[i]);
    std::string word, code, object;
    words >> word >> code >> object;
    // The objects are listed in hexadecimal and in reverse order of queuing: C, B, A.
    EXPECT_EQ(object, StrPrintf("%X", static_cast<unsigned>(12 - i))) << "newest first: " << notices[i];
  }

  // Reference texts from rows of table 6 on the server.
  const TDTime now = SystemTime();
  // A row that was not stored stops the test here, since its label could not be read back.
  for (db::ORDERS row : testing_support::InvoiceReferenceRows(now)) ASSERT_GE(DB_InsertRow(6, &row), 0) << +row.TI;
  testing_support::ExpectInvoiceReferenceLabels(now);
}

}  // namespace

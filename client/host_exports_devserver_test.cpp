// The host programs' exports against the development server's answers, in
// this process (client/testing/devserver_net_call.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/idle_poll.h"
#include "client/message_boxes.h"
#include "client/net_test.h"
#include "client/notice_labels.h"
#include "client/server_answers.h"
#include "client/server_params.h"
#include "client/testing/devserver_net_call.h"
#include "client/testing/ini_folder.h"
#include "client/testing/invoice_reference_rows.h"
#include "client/testing/recording_session_ender.h"
#include "client/workstation_list.h"
#include "datamodel/records.h"
#include "platform/message_queue.h"

namespace {

using namespace testing_support;

// ini_ is declared first, so it is made before server_ and destroyed after it.
class AgainstDevServer : public ::testing::Test {
 protected:
  IniFolder ini_;
  DevServerNetCall server_;
};

TEST_F(AgainstDevServer, ParametersRoundTrip) {
  EXPECT_EQ(NetCall_SetParam("Site", "Cle", "abcdefgh"), 0);
  // Four bytes hold three characters and the terminator, so "abcdefgh" is cut to "abc" and the
  // result is the length copied, not the length stored.
  char small[4];
  EXPECT_EQ(NetCall_GetParam("Site", "Cle", small, sizeof small), 3);
  EXPECT_STREQ(small, "abc");
  // Filled beforehand to show that a missing parameter empties the buffer instead of leaving old
  // text in it.
  char value[32] = "stale";
  EXPECT_LE(NetCall_GetParam("Site", "Autre", value, sizeof value), 0);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(NetCall_SetParam("Site", nullptr, "v"), 0);
  EXPECT_EQ(NetCall_GetParam("Site", nullptr, value, sizeof value), 1);
  EXPECT_STREQ(value, "v");
  EXPECT_EQ(NetCall_GetParam("Site", "", value, sizeof value), 1);  // a null key is the empty key
}

TEST_F(AgainstDevServer, WorkstationList) {
  SetConnectedCheck([] { return true; });
  // The same station comes from two sources as \\ADMIN and Admin. It must be listed once, without
  // the backslashes, so the comparison ignores case.
  SetNeighbourhoodSource([] { return std::vector<std::string>{"\\\\ADMIN"}; });
  server_.Host().AddWorkstation("Admin");
  server_.Host().AddWorkstation("Caisse");
  char buffer[64];
  const int32_t length = GetListPostes(buffer, sizeof buffer);
  SetConnectedCheck(nullptr);
  SetNeighbourhoodSource(nullptr);
  // Each name ends with a zero and one more zero ends the list: 6 + 7 + 11 + 1 = 25 bytes. The
  // returned length, 24, leaves out the final zero, and the explicit 25 keeps the zeros inside the
  // expected string.
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(length) + 1), std::string("ADMIN\0Caisse\0POSTE-TEST\0\0", 25));
}

TEST_F(AgainstDevServer, IdleOrdersOfTheServer) {
  RecordingSessionEnder ender;
  const platform::WindowHandle window = platform::CreateWindowObject({});
  // Empties the queue into a list, so each check sees only the messages posted since the previous
  // one.
  auto posted = [] {
    std::vector<platform::Message> messages;
    platform::Message message;
    while (platform::PeekMessage(message)) messages.push_back(message);
    return messages;
  };
  // The two parts of the order word arrive separately in message 1522: 0x20000 in wParam and 0x80
  // in lParam. The call itself returns the whole word, 0x20080.
  server_.Host().SetIdleOrders("POSTE-TEST", 0x20000 | 0x80);
  EXPECT_EQ(NetCall_Idle(nullptr, 0), 0x20080);
  auto messages = posted();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, 1522u);
  EXPECT_EQ(messages[0].wParam, 0x20000u);
  EXPECT_EQ(messages[0].lParam, 0x80);
  EXPECT_EQ(NetCall_Idle(nullptr, 0), 0);  // the orders went once
  EXPECT_TRUE(posted().empty());
  // Orders given to "*" reach this station as well, without naming it.
  server_.Host().SetIdleOrders("*", 0x100);
  EXPECT_EQ(NetCall_Idle(nullptr, 0), 0x100);
  messages = posted();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, 1523u);
  // Order 0x100 goes further than its message 1523: the session ender is called once, with mode 8,
  // and the log records the shutdown.
  EXPECT_EQ(ender.modes, std::vector<uint32_t>{8});
  EXPECT_NE(ini_.Log().find("Shutdown de Windows par demande de Serveur"), std::string::npos);
  platform::DestroyWindow(window);
}

TEST_F(AgainstDevServer, AnswersToServerRequestsRecorded) {
  std::vector<uint8_t> answer(29, 0);
  answer[0] = 7;
  answer[28] = 0x10;  // bit 28 of the u32 at byte 25
  EXPECT_EQ(NetCall_SendReponseToSender(answer.data(), static_cast<int32_t>(answer.size())), 0);
  EXPECT_EQ(server_.Host().HostRequestAnswers(), std::vector<devserver::Bytes>{answer});
  // The log line gives the length of the answer and its first byte as two digits.
  EXPECT_NE(ini_.Log().find("SendRep 29:07"), std::string::npos);
}

TEST_F(AgainstDevServer, TestNetEchoes) {
  std::string report;
  // The callback lambda captures nothing, so it reaches the local report through a static pointer,
  // which is assigned again on each run.
  static std::string* sink;
  sink = &report;
  TBatchProc batch([](short, const char* text) {
    // Calls without text are skipped, so report keeps the last text given.
    if (text) *sink = text;
    return 0;
  });
  // Shortens the run for this test; the duration is set to 100000 again after the call.
  SetNetTestDuration(300);
  EXPECT_EQ(TestNet(), 0);
  SetNetTestDuration(100000);
  EXPECT_EQ(report.rfind("Tous les tests", 0), 0u) << report;
}

TEST_F(AgainstDevServer, InvoiceReferencesFromOrdersRows) {
  // A fixed time used both for the rows and for the expected labels, so the result does not depend
  // on the day of the run.
  const TDTime now = 1'000'000;
  // The row is a copy because the insert takes a non-const pointer. The unary plus makes a failure
  // message print TI as a number.
  for (db::ORDERS row : testing_support::InvoiceReferenceRows(now)) ASSERT_EQ(DB_InsertRow(6, &row), 0) << +row.TI;
  testing_support::ExpectInvoiceReferenceLabels(now);
}

}  // namespace

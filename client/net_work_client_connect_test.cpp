// The connection step's configuration and its error reports, without a
// server; net_client_connect_process_test.cpp connects to one.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "Network/client.h"
#include "Network/testing/udp.h"
#include "base/error_texts.h"
#include "client/app_kind.h"
#include "client/library_state.h"
#include "client/local_server.h"
#include "client/net_work_client.h"
#include "client/server_report.h"
#include "client/testing/shifted_tick.h"
#include "platform/errors.h"
#include "platform/text_literal.h"
#include "testing/temp_folder.h"

using namespace platform::literals;
using namespace std::string_literals;

namespace {

// Ends the stored message of each kind that returns -2. Kind 0 returns -3 and goes without it.
const std::string kSearching =
    "\nGalvorn Quenzo est en train de rechercher le serveur de nouveau. Veuillez patienter ou "
    "cliquez sur Alt+F4 pour quitter l'application.";

// Gives each test its own ini and log folder, and puts back the process-wide state that the
// reports depend on: app kind, local server control, ini path and report count.
class ConnectReports : public ::testing::Test {
 protected:
  ConnectReports() {
    const std::string ini = folder_.Windows("HOST.INI");
    // The extra byte copies the terminator, since szINIFILE is read as a C string.
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    // Discovery is aimed at a free loopback port, so a server on the network cannot influence a
    // test.
    options_.discovery.target = {platform::kLoopbackAddress, nettest::FreeUdpPort()};
    ResetConnectReportCounter();
  }
  ~ConnectReports() override {
    ResetAppKind();
    SetLocalServerControl(nullptr);
    szINIFILE[0] = '\0';
  }
  std::shared_ptr<NetWorkClient> Make(const std::string& netCall) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Init. Each call replaces the previous ini, and ChannelName=TEST is the name the expected
    // texts contain.
    std::ofstream(folder_.Native("HOST.INI")) << "[NetCall]\r\nChannelName=TEST\r\n" << netCall << "\r\n";
    auto client = NetWorkClient::Create(options_);
    client->Init();
    return client;
  }
  // The "Erreur réseau" lines of the client log.
  int ReportLines() {
    std::ifstream in(folder_.Native("HOST.log"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The mark is converted to Windows-1252 because the log is compared byte by byte in that
    // encoding.
    const std::string log = text.str(), mark = "Erreur réseau"_w1252;
    int count = 0;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++count;
    return count;
  }
  // One millisecond past the period, so that the reports which follow are no longer silenced. The
  // clock is shifted and the test does not wait.
  void PastGrace() { tick_.Advance(NetWorkClient::kGracePeriodMs + 1); }

  testing_support::ShiftedTick tick_;
  testing_support::TempFolder folder_{"trmcon"};
  NetWorkClient::Options options_;
};

// Checks both sides of each limit: 2 falls back to 1200 s and 3 is kept, 1000000 is kept and
// 1000001 falls back. A missing entry and a negative one also give the default.
TEST_F(ConnectReports, TimeoutSeconds) {
  struct Case {
    const char* line;
    uint32_t ms;
  } cases[] = {{"", 1200000},           {"Timeout=2", 1200000},        {"Timeout=3", 3000},
               {"Timeout=1000000", 1000000000}, {"Timeout=1000001", 1200000}, {"Timeout=-5", 1200000}};
  for (const Case& c : cases) {
    Make(c.line);
    EXPECT_EQ(NetWorkClient::ReadTimeoutMs(), c.ms) << c.line;
  }
}

TEST_F(ConnectReports, ConnectUrlsKeepEmptyParts) {
  Make("ConnectUrls=tcp://127.0.0.1:4001|tcp://127.0.0.1:4002|");
  const std::vector<CUrl> urls = NetWorkClient::ReadConnectUrls();
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[0].ToString(), u"tcp://127.0.0.1:4001");
  EXPECT_EQ(urls[1].ToString(), u"tcp://127.0.0.1:4002");
  // The bar at the end opens a third, empty part. Only a wholly empty entry gives no URLs, as the
  // last check shows.
  EXPECT_EQ(urls[2].ToString(), u"");
  Make("");
  EXPECT_TRUE(NetWorkClient::ReadConnectUrls().empty());
}

TEST_F(ConnectReports, KindTexts) {
  auto client = Make("");
  // The number only has to be the same in the call and in the expected texts. Both take it from
  // this string.
  const std::string line = std::to_string(__LINE__ + 1);
  const auto report = [&](int32_t kind, const char* text) {
    return client->ReportConnectError("f.cpp", std::stoi(line), kind, text);
  };
  struct Case {
    int32_t kind;
    const char* text;
    std::string shown;
  } cases[] = {
      {1, nullptr, "?"s + "Opération non terminée : délai d’attente dépassé."_w1252 +
                       " (serveur TEST, ligne " + line + ")"},
      {2, "Plusieurs serveurs %s %d", "?Plusieurs serveurs %s %d"},  // data, never a format
      {3, nullptr, "?"s + "Arrêt de l'utilisateur."_w1252 + " (serveur TEST, ligne " + line + ")"},
      {4, nullptr, "?Connexion impossible au serveur \"TEST\""},
      {5, nullptr, "?Serveur \"TEST\" perdu"},
      {6, nullptr, "?Serveur local Galvorn Quenzo avec le nom 'TEST' introuvable. (ligne "s + line + ")"},
      {9, nullptr, "?"},
  };
  // Kind 9 has no case of its own, so just the "?" remains before the common ending.
  for (const Case& c : cases) {
    EXPECT_EQ(report(c.kind, c.text), -2) << c.kind;
    EXPECT_EQ(client->GetLastMessage(), c.shown + kSearching) << c.kind;
  }
  EXPECT_EQ(client->ReportConnectionLost("f.cpp", 1, 1, nullptr), -4);
}

TEST_F(ConnectReports, LocalServerStartErrorHasTheSystemText) {
  struct Path final : LocalServerControl {
    bool EnsureLocalServer() override { return false; }
    std::string ProgramPath() override { return "/opt/gv/GVSERVER"; }
  };
  SetLocalServerControl(std::make_shared<Path>());
  auto client = Make("");
  // Set directly before the report, because creating the client may change the last error.
  // ReportConnectError reads it before doing anything else.
  platform::SetLastError(2);
  EXPECT_EQ(client->ReportConnectError("f.cpp", 12, 0, nullptr), -3);
  char expected[1024];
  std::strcpy(expected, "Erreur de démarrage du serveur local /opt/gv/GVSERVER ( Ligne 12 )"_w1252);
  const size_t used = std::strlen(expected);
  // The expected text is built with the same buffer size and the same remaining room as in
  // ReportConnectError, so a cut would fall at the same place.
  AppendOsError(expected + used, static_cast<int32_t>(sizeof expected - used), 2);
  EXPECT_EQ(client->GetLastMessage(), expected);
  EXPECT_NE(client->GetLastMessage().find("(0x"), std::string::npos);
}

// A new client starts inside the grace period, which outweighs bit 0x4. Past it, three reports
// give three lines, since this bit ignores the limit of two.
TEST_F(ConnectReports, NoLineInTheGracePeriodEvenWithBit4) {
  auto client = Make("LogLevel=4");
  client->ReportConnectError("f.cpp", 1, 4, nullptr);
  EXPECT_EQ(ReportLines(), 0);
  PastGrace();
  client->ReportConnectError("f.cpp", 1, 4, nullptr);
  client->ReportConnectError("f.cpp", 1, 4, nullptr);
  client->ReportConnectError("f.cpp", 1, 4, nullptr);
  EXPECT_EQ(ReportLines(), 3) << "bit 0x4 logs every report";
}

TEST_F(ConnectReports, Bit1AloneLogsTheFirstTwoReports) {
  auto client = Make("LogLevel=1");
  PastGrace();
  // The first two reports use up the count and the other two log nothing. After the reset one more
  // gets through, which makes three lines in the file.
  for (int i = 0; i < 4; ++i) client->ReportConnectError("f.cpp", 1, 4, nullptr);
  EXPECT_EQ(ReportLines(), 2);
  ResetConnectReportCounter();
  client->ReportConnectError("f.cpp", 1, 4, nullptr);
  EXPECT_EQ(ReportLines(), 3) << "the request path starts the count again";
}

TEST_F(ConnectReports, KindOProgramNeverLogs) {
  NetCallInit("OOUTIL");
  // Level 5 sets both report bits, 1 and 4, and the grace period is over, so only the app kind can
  // keep the log empty.
  auto client = Make("LogLevel=5");
  PastGrace();
  client->ReportConnectError("f.cpp", 1, 4, nullptr);
  EXPECT_EQ(ReportLines(), 0);
}

TEST_F(ConnectReports, TextWhileDisconnectedCarriesTheServerReport) {
  auto client = Make("");
  client->ReportConnectError("f.cpp", 1, 4, nullptr);
  const std::string last = client->GetLastMessage();
  // No reconnection has failed yet, so the text is the last message, unchanged by the short form.
  EXPECT_EQ(client->GetConnectErrorText(true), last);
  PeerInfo one, two;
  one.name = two.name = u"TEST";
  // Both servers carry the name TEST and differ by computer. The expected text comes from the same
  // formatter, so this checks which source is chosen and that shortForm is passed on, not the
  // wording.
  one.computerName = u"B";
  two.computerName = u"A";
  const std::vector<PeerInfo> servers = {one, two};
  client->OnReconnectFailed(
      std::make_shared<const CSeveralServersError>(CSourceLocation(__FILE__, __LINE__), servers));
  EXPECT_EQ(client->GetConnectErrorText(true), std::string("?").append(FormatDuplicateServerReport(servers, true)));
  EXPECT_EQ(client->GetConnectErrorText(false),
            std::string("?").append(FormatDuplicateServerReport(servers, false)));
}

}  // namespace

/*
 * Runs NetWorkClient::ShowUserMessage and LongOperationTextGuard against a real client, with a
 * clock that moves only when a test moves it. The fixture writes an ini file in a temporary
 * folder, creates and initialises a client that reads its log level from there, and its destructor
 * undoes the global state. The tests then look at the window's text, its cancel button and the log
 * file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "Network/testing/udp.h"
#include "client/library_state.h"
#include "client/long_operation.h"
#include "client/net_work_client.h"
#include "platform/clock.h"
#include "platform/dialog_box.h"
#include "platform/message_queue.h"
#include "platform/text.h"
#include "testing/temp_folder.h"

namespace {

// The system's clock with a tick counter the test moves.
class TickClock final : public platform::ClockSource {
 public:
  // base_ is declared first and so bound before SetClockSource installs this object. In the other
  // order Clock() could return this object, and NowUtc would call itself.
  TickClock() : base_(platform::Clock()), previous_(platform::SetClockSource(this)) {}
  ~TickClock() override { platform::SetClockSource(previous_); }
  uint64_t NowUtc() override { return base_.NowUtc(); }
  platform::TimeZoneState ReadTimeZone(platform::TimeZone& zone) override {
    return base_.ReadTimeZone(zone);
  }
  uint32_t Tick32() override { return tick; }
  std::optional<uint64_t> Tick64() override { return tick; }
  uint32_t tick = 1000;

 private:
  platform::ClockSource& base_;
  platform::ClockSource* previous_;
};

class UserMessage : public ::testing::Test {
 protected:
  UserMessage() {
    const std::string ini = folder_.Windows("HOST.INI");
    // The added 1 copies the terminating null too, as szINIFILE is read as a C string.
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    std::ofstream(folder_.Native("HOST.INI")) << "[NetCall]\r\nLogLevel=64\r\n";
    NetWorkClient::Options options;
    options.discovery.target = {platform::kLoopbackAddress, nettest::FreeUdpPort()};
    options.callLogFolder = folder_.Windows("");
    client_ = NetWorkClient::Create(options);
    client_->Init();
    client_->ReadLogLevel();
  }
  ~UserMessage() override {
    while (IsLongOperation()) ReleaseLongOperation(0);
    client_.reset();
    szINIFILE[0] = '\0';
    platform::Message m;
    while (platform::PeekMessage(m)) {
    }
  }
  // A log that was never written reads as an empty string, so a search in it finds nothing.
  std::string Log() {
    std::ifstream in(folder_.Native("HOST.log"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return platform::W1252ToUtf8(text.str());
  }

  // Built before the constructor's body runs, so the client is created under this clock, at tick
  // 1000.
  TickClock clock_;
  testing_support::TempFolder folder_{"trmusm"};
  std::shared_ptr<NetWorkClient> client_;
};

TEST_F(UserMessage, GracePeriodOpensTheWindowButShowsAndLogsNothing) {
  client_->ShowUserMessage(5000, "Recherche", 12, 0);
  ASSERT_NE(LongOperationWindow(), nullptr);
  EXPECT_TRUE(IsLongOperation());
  // Starts as true so that the false expected below can only come from GetText.
  bool given = true;
  LongOperationWindow()->GetText(given);
  EXPECT_FALSE(given);
  EXPECT_EQ(Log().find("Message d’utilisateur"), std::string::npos);
}

TEST_F(UserMessage, AfterTheGracePeriodShowsLogsAndSetsTheCancelMode) {
  // Exactly kGracePeriodMs later already counts as after the period.
  clock_.tick += NetWorkClient::kGracePeriodMs;
  // The percent signs must come out unchanged in the window and in the log, which shows that the
  // text is passed as data and not as a format.
  client_->ShowUserMessage(5000, "%s%n Recherche", 12, 0);
  TLongOperationWait& wait = *LongOperationWindow();
  EXPECT_STREQ(wait.Text(), "%s%n Recherche");
  EXPECT_NE(Log().find("Message d’utilisateur : Msg=\"%s%n Recherche\", Line=12"),
            std::string::npos)
      << Log();
  const auto cancel = [&] { return platform::GetDlgItem(wait.Dialog(), platform::kIdCancelCommand); };
  client_->ShowUserMessage(0xFFFFFFFF, "Attente", 13,
                           NetWorkClient::kSetCancelMode | NetWorkClient::kForbidCancel);
  EXPECT_FALSE(platform::IsWindowVisible(cancel()));
  client_->ShowUserMessage(0xFFFFFFFF, "?Attente", 14, NetWorkClient::kForbidCancel);
  EXPECT_FALSE(platform::IsWindowVisible(cancel())) << "bit 29 alone changes nothing";
  client_->ShowUserMessage(0xFFFFFFFF, "?Attente", 15, NetWorkClient::kSetCancelMode);
  // The last two texts began with a question mark, yet the window's text has none.
  EXPECT_STREQ(wait.Text(), "Attente");
  EXPECT_TRUE(platform::IsWindowVisible(cancel())) << "bit 24 without bit 29 allows it";
  EXPECT_EQ(LongOperationWindow(), &wait) << "one window";
}

TEST_F(UserMessage, TextGuardPutsBackTheTextOrTheDefault) {
  { LongOperationTextGuard noWindow; }
  EXPECT_EQ(LongOperationWindow(), nullptr);
  TLongOperationWait& wait = OpenLongOperationWindow(5000);
  {
    // The guard is made while the window has no text of its own, so its end must bring back that
    // state and not leave "Connexion perdue" as a given text.
    LongOperationTextGuard guard;  // no text set yet
    wait.SetStr("Connexion perdue");
  }
  bool given = true;
  wait.GetText(given);
  EXPECT_FALSE(given);
  wait.SetStr("Requête");
  {
    LongOperationTextGuard guard;
    wait.SetStr("Reconnexion");
  }
  EXPECT_EQ(wait.GetText(given), "Requête");
  EXPECT_TRUE(given);
  EXPECT_STREQ(wait.Text(), "Requête");
}

}  // namespace

// The login's checks as the library installs them, between this process and
// trm_devserver: the server continuity check with the server's computer name
// and invoice counters, and the workstation clock check against the
// server's clock and zone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/dtime.h"
#include "base/system_info.h"
#include "base/system_time.h"
#include "client/control_exports_channel.h"
#include "client/local_server_start.h"
#include "client/login.h"
#include "client/testing/devserver_process.h"
#include "client/testing/fake_system_clock.h"
#include "client/server_place.h"
#include "client/time_validator.h"
#include "datamodel/records.h"
#include "platform/clock.h"
#include "platform/dialog_box.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

// The wall clock at a moment the test sets, in Paris winter time; the tick
// counters run as the system's, so that time-outs keep their length.
class WallClockAt final : public platform::ClockSource {
 public:
  // The order matters: base_ must take the current clock before this object is installed. Taken
  // afterwards it would be this object, and Tick32 would call itself without end.
  WallClockAt() : base_(platform::Clock()), previous_(platform::SetClockSource(this)) {}
  ~WallClockAt() override { platform::SetClockSource(previous_); }
  WallClockAt(const WallClockAt&) = delete;
  WallClockAt& operator=(const WallClockAt&) = delete;
  // Now is the local time `local` (seconds since 1980).
  void SetLocal(TDTime local) {
    const FILETIME utc = TDTimeToFileTime(UTCTime(local));
    // A FILETIME comes as two 32-bit halves; the high one is widened to 64 bits before the shift,
    // as shifting a 32-bit value by 32 is undefined.
    now_ = (static_cast<uint64_t>(utc.high) << 32) | utc.low;
  }
  uint64_t NowUtc() override { return now_.load(); }
  platform::TimeZoneState ReadTimeZone(platform::TimeZone& zone) override {
    // Standard time is answered whatever the date, so the May days used here keep the one-hour
    // bias: 08:00 local is 07:00 UTC.
    zone = platform::TimeZone{-60, 0, -60, u"Paris", u"Paris été"};
    return platform::kTimeZoneStandard;
  }
  uint32_t Tick32() override { return base_.Tick32(); }
  std::optional<uint64_t> Tick64() override { return base_.Tick64(); }

 private:
  platform::ClockSource& base_;
  platform::ClockSource* previous_;
  std::atomic<uint64_t> now_{0};
};

// Local seconds since 1980 on a day of May 2026 (the 8th is a Friday).
TDTime At(int day, int hour) {
  SYSTEMTIME st{};
  st.wYear = 2026;
  st.wMonth = 5;
  st.wDay = static_cast<uint16_t>(day);
  st.wHour = static_cast<uint16_t>(hour);
  return Seconds(st);
}

class LoginChecksProcess : public testing_support::DevServerProcess {
 protected:
  void SetUp() override {
    DevServerProcess::SetUp();
    clock_.SetLocal(At(11, 8));
  }
  // The channel the client meets the server on (a login, then the quit).
  std::string MeetChannel() {
    EXPECT_EQ(NetCallConnect(0), kLoginOk);
    char channel[5] = {};
    GetRealChannelName(channel);
    EXPECT_NE(channel[0], '\0');
    NetCallQuit();
    return channel;
  }
  std::string Stamp() { return platform::ReadProfileString(szINIFILE, "NetCall", "OrdinateurServeur", ""); }
  // The server's log lines of the continuity check's texts (0x20033).
  size_t ServerLogTexts() {
    // The log grows over the whole test, so callers compare the counts before and after a login.
    // Each search resumes one character past the last hit.
    const std::string log = ServerLog();
    size_t n = 0;
    for (size_t at = log.find(": SNS Ack poste "); at != std::string::npos; at = log.find(": SNS Ack poste ", at + 1))
      ++n;
    for (size_t at = log.find("Continue execution"); at != std::string::npos;
         at = log.find("Continue execution", at + 1))
      ++n;
    return n;
  }

  WallClockAt clock_;
};

TEST_F(LoginChecksProcess, TheClientObjectStartsTheLocalServer) {
  SetLocalServerControl(nullptr);
  // Kept alive to the end: were the old object freed, the new one could get the same address and
  // the comparison would fail for no reason.
  const std::shared_ptr<NetWorkClient> before = DetachNetWorkClient();
  const std::shared_ptr<NetWorkClient> client = GetNetWorkClient();
  ASSERT_NE(client, before);
  EXPECT_NE(dynamic_cast<LocalServerStart*>(&CurrentLocalServerControl()), nullptr);
}

TEST_F(LoginChecksProcess, ContinuityCasesAgainstTheServer) {
  const std::string self = GetComputerNameStr().substr(0, 15);
  const std::string last = std::to_string(At(9, 17));
  // The counters' time carries a fraction, .75, which the stamp drops: the stamp expected below
  // ends in the whole seconds of 9 May 17:00.
  Command("counters 1000 " + std::to_string(At(9, 17)) + ".75");
  // A stamp reads channel, server computer, time of the login, invoice counter and the counters'
  // time. The idle rows span 62 hours (Friday 18:00 to Monday 08:00), 68 hours and 12 hours; the
  // first two warn, the last doesn't. The AUTR row has 2000 invoices against the server's 1000,
  // yet passes, its channel not being the one met.
  struct Case {
    const char* what;
    std::string stamp;  // {C}: the channel
    const char* server;  // the server's computer; "" this machine
    TDTime now;
    bool quiet;
    const char* box;  // the start of the one box shown, or null: none
    size_t serverLines;
  } cases[] = {
      {"first login", "", "SRV1", At(11, 8), false, nullptr, 0},
      {"Friday 18:00 to Monday 08:00", "{C},{S}," + std::to_string(At(8, 18)) + ",990,0", "", At(11, 8), false,
       "ATTENTION !\nLors de votre précédente session de travail", 0},
      {"Saturday 12:00 to Tuesday 08:00", "{C},{S}," + std::to_string(At(9, 12)) + ",990,0", "", At(12, 8), false,
       "ATTENTION !\nLors de votre précédente session de travail", 0},
      {"Sunday 20:00 to Monday 08:00", "{C},{S}," + std::to_string(At(10, 20)) + ",990,0", "", At(11, 8), false,
       nullptr, 0},
      {"quiet mode: no idle warning", "{C},{S}," + std::to_string(At(8, 18)) + ",990,0", "", At(11, 8), true,
       nullptr, 0},
      {"another channel", "AUTR,SRV0," + std::to_string(At(8, 18)) + ",2000,5", "SRV1", At(11, 8), false, nullptr, 0},
      {"moved, 1001 against 1000 is no lack", "{C},SRV0," + std::to_string(At(8, 18)) + ",1001,5", "SRV1",
       At(11, 8), false, "ATTENTION !\nLa dernière fois le serveur Galvorn Quenzo", 2},
      {"moved, quiet", "{C},SRV0," + std::to_string(At(8, 18)) + ",1001,5", "SRV1", At(11, 8), true, nullptr, 2},
  };
  const std::string channel = MeetChannel();
  const auto fill = [&](std::string text, const std::string& server) {
    // Each search restarts at the beginning of the text, so a value that contained its own mark
    // would never let the loop end.
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{C}", channel}, {"{S}", server}})
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), value);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string server = *c.server != '\0' ? std::string(c.server) : self;
    // The stamp's entry comes before the [TimeSync] header because Stamp looks for it in section
    // NetCall.
    WriteIni("OrdinateurServeur=" + fill(c.stamp, server) + "\r\n[TimeSync]\r\nMode=off\r\n");
    Command("computer " + server);
    clock_.SetLocal(c.now);
    boxes_.clear();
    const size_t linesBefore = ServerLogTexts();
    EXPECT_EQ(NetCallConnect(c.quiet ? kConnectQuiet : 0), kLoginOk);
    ASSERT_EQ(boxes_.size(), c.box ? 1u : 0u) << (boxes_.empty() ? "" : boxes_[0]);
    if (c.box) {
      // rfind at position 0 tests a prefix. The expected text is converted because the boxes hold
      // Windows-1252 while the table is UTF-8.
      EXPECT_EQ(boxes_[0].rfind(platform::Utf8ToW1252(c.box), 0), 0u) << boxes_[0];
    }
    EXPECT_EQ(ServerLogTexts() - linesBefore, c.serverLines) << ServerLog();
    // In each row, warned, moved or quiet, the login passes and replaces the old stamp: the server
    // met, the time now, and the server's own counter 1000 in place of 990, 1001 or 2000.
    EXPECT_EQ(Stamp(), std::string(channel) + "," + server + "," + std::to_string(c.now) + ",1000," + last);
    EXPECT_EQ(GetNetWorkClient()->GetServerComputerName(), server) << "the host is told where the server is";
    NetCallQuit();
  }
}

// The installed continuity check, watched: each result and the warning
// window it hands out; `before` runs ahead of each check.
struct WatchedContinuity {
  WatchedContinuity() {
    // The lambda reads `installed` through this when it runs, not when it is made, so it finds the
    // function that SetContinuity is about to return. A copy or move of the object would leave the
    // slot pointing at the old one.
    installed = loginchecks::SetContinuity([this](const char block[16], uint32_t now, platform::WindowHandle* window) {
      // The count is taken before the push, so `before` gets the number of checks already
      // finished: 0 ahead of the first.
      if (before) before(results.size());
      results.push_back(installed(block, now, window));
      windows.push_back(*window);
      return results.back();
    });
  }
  // Puts the real check back; the slot would otherwise keep a lambda whose object is gone.
  ~WatchedContinuity() { loginchecks::SetContinuity(installed); }
  loginchecks::ContinuityFunction installed;
  std::function<void(size_t checks)> before;
  std::vector<int32_t> results;
  std::vector<platform::WindowHandle> windows;
};

TEST_F(LoginChecksProcess, ALackingServerRefusesUntilItsCountersCatchUpAndCancelEndsTheLogin) {
  const std::string channel = MeetChannel();
  const std::string last = std::to_string(At(9, 17));
  // The stamp knows 1005 invoices where the server has 1000. Five short is a lack, unlike the 1001
  // against 1000 of the table test.
  const std::string lacking = channel + ",SRV0," + std::to_string(At(8, 18)) + ",1005," + std::to_string(At(8, 17));
  Command("computer SRV1");
  Command("counters 1000 " + last + ".75");
  WriteIni("OrdinateurServeur=" + lacking + "\r\n[TimeSync]\r\nMode=off\r\n");
  {
    // The inner scope ends the first watch before the second one is made, which then wraps the
    // real check and not this one.
    WatchedContinuity watch;
    // The databases are synchronised while the login repeats: the answer of
    // the login after that check carries the new counters.
    watch.before = [&](size_t checks) {
      if (checks == 3) Command("counters 1004 " + last + ".75");
    };
    EXPECT_EQ(NetCallConnect(kConnectQuiet), kLoginOk) << "the dialog shows in quiet mode too";
    // The counters change ahead of the fourth check, but its block has already arrived, so it
    // still answers 1. The fifth sees 1005 against 1004, one short, and passes.
    EXPECT_EQ(watch.results, (std::vector<int32_t>{1, 1, 1, 1, 0}));
    ASSERT_EQ(watch.windows.size(), 5u);
    EXPECT_NE(watch.windows[0], 0u);
    EXPECT_EQ(watch.windows[1], watch.windows[0]) << "dialog 104 once";
    EXPECT_EQ(watch.windows[4], watch.windows[0]);
    EXPECT_FALSE(platform::IsWindow(watch.windows[0])) << "destroyed when the login ends";
    // One acknowledgement for each of the four checks that asked for another login; the fifth
    // lacks nothing and adds none.
    EXPECT_NE(ServerLog().find("invoices lacking acknowledged (4)"), std::string::npos) << ServerLog();
    EXPECT_EQ(ServerLog().find("invoices lacking acknowledged (5)"), std::string::npos);
    EXPECT_EQ(Stamp(), channel + ",SRV1," + std::to_string(At(11, 8)) + ",1004," + last);
    EXPECT_EQ(GetNetWorkClient()->GetServerComputerName(), "SRV1");
    NetCallQuit();
  }
  // The first half left the server at 1004 and a new stamp on disk, so both are put back to the
  // lacking state.
  Command("counters 1000 " + last + ".75");
  WriteIni("OrdinateurServeur=" + lacking + "\r\n[TimeSync]\r\nMode=off\r\n");
  WatchedContinuity watch;
  watch.before = [&](size_t checks) {
    // Two checks are finished here, so windows[0] is filled. Control 2 is Windows' IDCANCEL, and
    // the click makes the third check answer -1, which refuses the login.
    if (checks == 2) {
      EXPECT_TRUE(platform::ClickButton(platform::GetDlgItem(watch.windows[0], 2)));
    }
  };
  EXPECT_EQ(NetCallConnect(0), kLoginFailed);
  EXPECT_EQ(watch.results, (std::vector<int32_t>{1, 1, -1}));
  EXPECT_EQ(Stamp(), lacking) << "untouched";
  EXPECT_EQ(GetNetWorkClient()->GetServerComputerName(), "") << "the host is not told";
}

// A confirmation dialog that records what the check hands it and ends at
// once, the operator neither confirming nor leaving.
struct RecordedDialog final : TTimeDialog {
  void Run() override {}
  bool IsOpen() const override { return false; }
  void TakeSnapshot(const TClockSnapshot&) override {}
  bool Result() const override { return false; }
  bool UserExit() const override { return false; }
};

// The clock check at login with a validator on a fake TSystemClock: the
// server's clock and zone come from the server over the connection, its
// offset measured against this machine's clock (whole seconds on both
// sides: one second more at most). The development server runs here, so
// the check is told it is elsewhere.
class ClockCheckProcess : public testing_support::DevServerProcess {
 protected:
  void SetUp() override {
    DevServerProcess::SetUp();
    // The same zone as the server's "-60 -60 2" in the table below, so in those rows the offset
    // alone decides.
    clockState_->zone = testing_support::MakeZone(-60, -60, 2);
    TTimeValidator::SetDialogFactory(
        [this](TTimeValidator&, const TClockSnapshot& snapshot, platform::WindowHandle, bool atStart) {
          EXPECT_TRUE(atStart);
          opened_.push_back(snapshot);
          return std::make_unique<RecordedDialog>();
        });
    platform::WindowParams params;
    params.procedure = [this](platform::WindowHandle, uint32_t message, uintptr_t, intptr_t lParam) {
      if (message == kTimeDialogMessage) around_.push_back(lParam);
      return intptr_t{0};
    };
    window_ = platform::CreateWindowObject(std::move(params));
  }
  void TearDown() override {
    // The factory captures this fixture and the place query a local of the test body, so both are
    // cleared before anything else ends.
    TTimeValidator::SetDialogFactory({});
    SetServerPlaceQuery({});
    platform::DestroyWindow(window_);
    DevServerProcess::TearDown();
  }

  std::shared_ptr<testing_support::FakeClockState> clockState_ = std::make_shared<testing_support::FakeClockState>();
  std::vector<TClockSnapshot> opened_;
  std::vector<intptr_t> around_;
  platform::WindowHandle window_ = 0;
};

TEST_F(ClockCheckProcess, OffsetsAndZonesOfTheServerTakeTheirPaths) {
  const std::string channel = [] {
    EXPECT_EQ(NetCallConnect(0), kLoginOk);
    char name[5] = {};
    GetRealChannelName(name);
    NetCallQuit();
    return std::string(name);
  }();
  SetServerPlaceQuery([&] { return ServerPlace{false, channel}; });
  constexpr int64_t kWorkstationUtc = 1778580000;  // the fake clock's
  // Up to 58 seconds nothing happens, from 61 the clock is set without asking, from 1802 the
  // dialog opens, and a differing zone opens it even at 5 seconds. The offsets stay clear of the
  // limits because a measurement can gain a second: 58 may read 59, and 1798 may read 1799.
  enum Path { kNothing, kSilent, kDialog };
  struct Case {
    int64_t offset;
    const char* zone;  // BIAS DAYLIGHTBIAS ID
    Path path;
  } cases[] = {
      {30, "-60 -60 2", kNothing},   {58, "-60 -60 2", kNothing},    {-59, "-60 -60 2", kNothing},
      {61, "-60 -60 2", kSilent},    {1798, "-60 -60 2", kSilent},   {-1800, "-60 -60 2", kSilent},
      {1802, "-60 -60 2", kDialog},  {5, "-60 -120 2", kDialog},     {5, "0 -60 2", kDialog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + c.zone);
    Command("clock " + std::to_string(c.offset));
    Command(std::string("zone ") + c.zone);
    clockState_->utc = kWorkstationUtc;
    clockState_->utcSets.clear();
    opened_.clear();
    around_.clear();
    // Removed so that the searches below see the lines of this case alone.
    std::remove(client_folder_.Native("HOST.log").c_str());
    TTimeValidator validator(std::make_unique<testing_support::FakeSystemClock>(clockState_));
    // The hook refers to this round's validator, so it is emptied again before the validator goes
    // out of scope.
    loginchecks::SetStartClock([&](platform::WindowHandle) { return validator.OnStartClient(window_); });
    ASSERT_EQ(NetCallConnect(0), kLoginOk);
    NetCallQuit();
    loginchecks::SetStartClock(nullptr);
    const std::string log = ClientLog();
    const bool logged = log.find("Il existe le decalage entre les horloges: Serveur:") != std::string::npos;
    EXPECT_EQ(logged, c.path != kNothing) << log;
    EXPECT_EQ(clockState_->utcSets.size(), c.path == kSilent ? 1u : 0u);
    if (c.path == kSilent && !clockState_->utcSets.empty()) {
      // For an offset of 61 the time written lies 61 or 62 seconds after the workstation's.
      EXPECT_GE(clockState_->utcSets[0], kWorkstationUtc + c.offset);
      EXPECT_LE(clockState_->utcSets[0], kWorkstationUtc + c.offset + 1);
      EXPECT_NE(log.find("La date et l'heure sont modifiés: "_w1252), std::string::npos) << log;
    }
    ASSERT_EQ(opened_.size(), c.path == kDialog ? 1u : 0u);
    if (c.path == kDialog) {
      EXPECT_GE(opened_[0].serverOffset, static_cast<double>(c.offset));
      EXPECT_LE(opened_[0].serverOffset, static_cast<double>(c.offset + 1));
      EXPECT_EQ(around_, (std::vector<intptr_t>{0, 1})) << "message 1532 before and after the dialog";
    } else {
      EXPECT_TRUE(around_.empty());
    }
  }
}

}  // namespace

/*
 * Runs the clock check, its clock state and the zone text helpers against a fake clock, a scripted
 * server and recording dialogs. The ClockCheck fixture points the client at a temporary HOST.INI
 * and replaces two process-wide hooks, the server place query and the dialog factory. A typical
 * test writes settings, builds a validator, queues a reply with ServerAnswers and runs a check,
 * then looks at the recorded clock sets, the opened dialogs and HOST.log. Replies are used up in
 * order, one for each check that reaches the server, so they must be queued in the order of the
 * calls.
 */
#include "client/time_validator.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "base/strprintf.h"
#include "client/library_state.h"
#include "client/server_place.h"
#include "client/testing/fake_system_clock.h"
#include "datamodel/testing/fake_net_call.h"
#include "platform/message_queue.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/text_literal.h"
#include "client/testing/french_intl.h"
#include "testing/temp_folder.h"

using namespace platform::literals;
using testing_support::FakeClockState;
using testing_support::FakeSystemClock;
using testing_support::MakeZone;
using testing_support::TempFolder;

namespace {

// The arguments are Bias, DaylightBias and the zone id. Bias is UTC minus local time in minutes,
// and id 2 adds the daylight part: -60 - 60 = -120, shown as GMT+02:00.
const TimeZoneRecord kParisSummer = MakeZone(-60, -60, 2);

// A dialog that records what the check hands it.
struct FakeDialog final : TTimeDialog {
  // Returns at once instead of looping, so result and userExit must hold their final values before
  // the check gets the dialog.
  void Run() override { ++runs; }
  bool IsOpen() const override { return open; }
  void TakeSnapshot(const TClockSnapshot& snapshot) override { taken.push_back(snapshot); }
  bool Result() const override { return result; }
  bool UserExit() const override { return userExit; }
  int runs = 0;
  bool open = true;
  bool result = false;
  bool userExit = false;
  std::vector<TClockSnapshot> taken;
};

class ClockCheck : public ::testing::Test {
 protected:
  ClockCheck() {
    const std::string ini = folder_.Windows("HOST.INI");
    // szINIFILE is a character buffer shared by the process; the + 1 copies the terminating null.
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    clock_->zone = kParisSummer;
    // place_ is read at each query, so a test can move or disconnect the server between two checks
    // by assigning it.
    SetServerPlaceQuery([this] { return place_; });
    TTimeValidator::SetDialogFactory([this](TTimeValidator&, const TClockSnapshot& snapshot,
                                            platform::WindowHandle window, bool atStart) {
      opened_.push_back({snapshot, window, atStart});
      auto dialog = std::make_unique<FakeDialog>();
      // The answers are copied when the check asks for a dialog, so a test sets dialogResult_ and
      // dialogExit_ before the call.
      dialog->result = dialogResult_;
      dialog->userExit = dialogExit_;
      return dialog;
    });
  }
  // Both hooks captured this fixture; left installed, they would reach a destroyed object in a
  // later test.
  ~ClockCheck() override {
    TTimeValidator::SetDialogFactory({});
    SetServerPlaceQuery({});
    szINIFILE[0] = '\0';
  }
  void Ini(const std::string& text) { folder_.Write("HOST.INI", text); }
  // The validator's clock shares clock_, so a test can still change the time or the errors
  // afterwards and read what was set. Mode is read in the constructor, so Ini must be called
  // before this to have an effect on it.
  std::unique_ptr<TTimeValidator> Validator() {
    return std::make_unique<TTimeValidator>(std::make_unique<FakeSystemClock>(clock_));
  }
  // The server's answer: its clock `offset` seconds from the workstation's
  // reading, in `zone`.
  void ServerAnswers(int64_t offset, const TimeZoneRecord& zone = kParisSummer) {
    ServerTimeReply reply{};
    // Taken from the fake clock at this moment, so a test that wants another time sets clock_->utc
    // first.
    reply.workstationTime = clock_->utc;
    reply.serverTime = clock_->utc + offset;
    reply.zone = zone;
    server_.Script(0, &reply, sizeof reply);
  }
  std::string Log() {
    // A missing file gives an empty string, which is how the tests see that nothing was logged.
    std::ifstream in(folder_.Native("HOST.log"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  struct Opened {
    TClockSnapshot snapshot;
    platform::WindowHandle window;
    bool atStart;
  };
  testing_support::FrenchIntl intl_;
  TempFolder folder_{"trmclock"};
  std::shared_ptr<FakeClockState> clock_ = std::make_shared<FakeClockState>();
  ServerPlace place_{false, "TEST"};
  testing_support::FakeNetCall server_;
  std::vector<Opened> opened_;
  bool dialogResult_ = false;
  bool dialogExit_ = false;
};

// The offsets sit on both sides of each limit: 59 does nothing, 60 and 1800 are set silently, 1801
// asks. The last two cases differ by just 5 s but have another DaylightBias or Bias, which is
// enough for the dialog.
TEST_F(ClockCheck, ThresholdsAtStart) {
  enum Path { kNothing, kSilent, kDialog };
  struct Case {
    int64_t offset;
    TimeZoneRecord zone;
    Path path;
  } cases[] = {
      {30, kParisSummer, kNothing},   {59, kParisSummer, kNothing},   {-59, kParisSummer, kNothing},
      {60, kParisSummer, kSilent},    {1800, kParisSummer, kSilent},  {-1800, kParisSummer, kSilent},
      {1801, kParisSummer, kDialog},  {5, MakeZone(-60, -120, 2), kDialog},
      {5, MakeZone(0, -60, 2), kDialog},
  };
  for (const Case& c : cases) {
    Ini("");
    clock_->utc = 1778580000;
    clock_->utcSets.clear();
    opened_.clear();
    const auto validator = Validator();
    ServerAnswers(c.offset, c.zone);
    // Starts as true so that the check itself has to clear it.
    bool userExit = true;
    const bool result = validator->ClientValidation(0, true, true, 1800, &userExit);
    EXPECT_FALSE(userExit) << c.offset;
    const std::string log = Log();
    const bool logged = log.find("Il existe le decalage entre les horloges: Serveur:") != std::string::npos;
    switch (c.path) {
      case kNothing:
        EXPECT_FALSE(result) << c.offset;
        EXPECT_TRUE(log.empty()) << c.offset;
        EXPECT_TRUE(clock_->utcSets.empty());
        EXPECT_TRUE(opened_.empty());
        break;
      case kSilent:
        EXPECT_TRUE(result) << c.offset;
        EXPECT_TRUE(logged) << c.offset;
        ASSERT_EQ(clock_->utcSets.size(), 1u) << c.offset;
        // One set, at the captured time plus the offset: 1778581800 for the case of 1800.
        EXPECT_EQ(clock_->utcSets[0], 1778580000 + c.offset);
        EXPECT_NE(log.find("La date et l'heure sont modifiés: "_w1252), std::string::npos);
        EXPECT_NE(log.find(StrPrintf("TIMEVALID: ShiftTime %f", static_cast<double>(c.offset))),
                  std::string::npos);
        EXPECT_TRUE(opened_.empty());
        break;
      case kDialog:
        EXPECT_FALSE(result) << c.offset;
        EXPECT_TRUE(logged) << c.offset;
        EXPECT_TRUE(clock_->utcSets.empty());
        ASSERT_EQ(opened_.size(), 1u) << c.offset;
        EXPECT_EQ(opened_[0].snapshot.serverOffset, static_cast<double>(c.offset));
        EXPECT_EQ(opened_[0].snapshot.serverZone.Bias, c.zone.Bias);
        EXPECT_TRUE(opened_[0].atStart);
        break;
    }
    // The log is appended to, so a line left by one case would satisfy the searches of the next.
    std::remove(folder_.Native("HOST.log").c_str());
  }
  // No reply is left over, so the cases that changed nothing asked the server too.
  EXPECT_EQ(server_.Pending(), 0u);
}

TEST_F(ClockCheck, TheLogLinesNameBothClocksInTheirZones) {
  const auto validator = Validator();
  // The offset changes hours, minutes and seconds at once. Its 10861 s and the other zone lead to
  // the dialog, but the line is written before that path is chosen.
  ServerAnswers(3 * 3600 + 61, MakeZone(0, 0, 1));
  validator->ClientValidation(0, false, false, 600, nullptr);
  // 10:00:00 UTC is 12:00:00 in Paris summer time; the server says 13:01:01 UTC.
  EXPECT_NE(Log().find("Il existe le decalage entre les horloges: Serveur:12/05/2026 13:01:01 GMT-00:00 Paris, "
                       "Poste:12/05/2026 12:00:00 GMT+02:00 Paris été"_w1252),
            std::string::npos)
      << Log();
}

TEST_F(ClockCheck, TheSilentPathSaysWhenTheClockCouldNotBeSet) {
  // The fake refuses the set with this code, which the check picks up through LastError for its
  // log line.
  clock_->utcError = 1314;
  const auto validator = Validator();
  ServerAnswers(120);
  EXPECT_TRUE(validator->ClientValidation(0, true, true, 1800, nullptr));  // the login goes on
  // The failure text has "pas" between the two words, so this search matches the success line
  // alone.
  EXPECT_EQ(Log().find("sont modifiés: "_w1252), std::string::npos);
  EXPECT_NE(Log().find("La date et l'heure ne sont pas modifiés: 12/05/2026 12:00:00 GMT+02:00 Paris été, "
                       "code erreur 1314"_w1252),
            std::string::npos)
      << Log();
  // The reference time starts at 0 and moves when a set succeeds, so a refused one leaves it
  // there.
  EXPECT_EQ(validator->State().ReferenceTime(), 0);
}

TEST_F(ClockCheck, DialogResultsAndTheHostWindowMessages) {
  std::vector<intptr_t> received;
  platform::WindowParams params;
  params.procedure = [&](platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
    if (message == kTimeDialogMessage && wParam == 0) received.push_back(lParam);
    return 0;
  };
  const platform::WindowHandle host = platform::CreateWindowObject(params);
  dialogResult_ = true;
  const auto validator = Validator();
  // 4000 s is above the 600 passed here, the 1800 of OnStartClient and the 600 that
  // ReadSilentOffset falls back to, so all three checks reach the dialog.
  ServerAnswers(4000);
  EXPECT_TRUE(validator->ClientValidation(host, false, false, 600, nullptr));
  EXPECT_EQ(received, (std::vector<intptr_t>{0, 1}));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].window, host);

  dialogResult_ = false;
  dialogExit_ = true;
  ServerAnswers(4000);
  EXPECT_FALSE(validator->OnStartClient(host));  // the operator left
  ServerAnswers(4000);
  bool userExit = false;
  // The check does run, so the result comes from the dialog and not from the true passed for a
  // skipped check.
  EXPECT_FALSE(validator->OnClientTimeChanged(&userExit, host, true));
  EXPECT_TRUE(userExit);
  platform::DestroyWindow(host);
}

TEST_F(ClockCheck, ARevalidationWhileTheDialogIsOpenGoesToIt) {
  const auto validator = Validator();
  std::vector<TClockSnapshot> taken;
  // A dialog in whose modal loop the system time changes.
  struct Reentered final : TTimeDialog {
    Reentered(TTimeValidator& v, std::vector<TClockSnapshot>& taken) : validator(v), taken(taken) {}
    // Runs inside the outer check's Run, with dialog_ pointing here. The second reply, 10 s in the
    // same zone, would end at the 60 s test if no dialog were open; here it goes to TakeSnapshot
    // and the inner check returns false.
    void Run() override { EXPECT_FALSE(validator.ClientValidation(0, true, false, 0, nullptr)); }
    bool IsOpen() const override { return true; }
    void TakeSnapshot(const TClockSnapshot& s) override { taken.push_back(s); }
    bool Result() const override { return false; }
    bool UserExit() const override { return false; }
    // Both are references, so the validator and the vector must outlive the dialog, which the
    // outer check destroys before it returns.
    TTimeValidator& validator;
    std::vector<TClockSnapshot>& taken;
  };
  // Replaces the fixture's factory. It captures a local vector, and the fixture's destructor
  // removes it before another test can call it.
  TTimeValidator::SetDialogFactory([&](TTimeValidator& v, const TClockSnapshot&, platform::WindowHandle, bool) {
    return std::make_unique<Reentered>(v, taken);
  });
  ServerAnswers(4000);
  ServerAnswers(10);  // within 60 s: an open dialog is told all the same
  EXPECT_FALSE(validator->ClientValidation(0, true, true, 1800, nullptr));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].serverOffset, 10);
  EXPECT_EQ(server_.Calls().size(), 2u);
}

TEST_F(ClockCheck, SkippedChecksAndAFailedRequest) {
  Ini("[TimeSync]\r\nMode=OFF\r\n");
  auto validator = Validator();
  EXPECT_FALSE(validator->Enabled());
  EXPECT_TRUE(validator->OnStartClient(0));
  bool userExit = true;
  // False although true is passed: that argument counts for a check skipped inside
  // ClientValidation, while a disabled one returns before it.
  EXPECT_FALSE(validator->OnClientTimeChanged(&userExit, 0, true));
  EXPECT_FALSE(userExit);
  EXPECT_TRUE(server_.Calls().empty());

  Ini("[TimeSync]\r\nMode=on\r\n");
  // The mode is fixed at construction, so the changed file needs a new validator.
  validator = Validator();
  place_ = {true, "TEST"};  // the server runs here
  EXPECT_TRUE(validator->OnStartClient(0));
  EXPECT_TRUE(validator->OnClientTimeChanged(&userExit, 0, true));
  place_ = {false, ""};  // no server connected
  EXPECT_TRUE(validator->OnStartClient(0));
  EXPECT_TRUE(server_.Calls().empty());

  place_ = {false, "TEST"};
  ServerTimeReply wild{};
  wild.workstationTime = clock_->utc;
  wild.serverTime = INT64_MIN;  // peer data: never computed with
  server_.Script(0, &wild, sizeof wild);
  EXPECT_FALSE(validator->ClientValidation(0, true, true, 1800, nullptr));
  wild.serverTime = clock_->utc;
  // INT32_MIN has no positive counterpart in 32 bits, so turning the bias into an offset could
  // overflow; the range check stops before the zone text is built.
  wild.zone.Bias = INT32_MIN;
  server_.Script(0, &wild, sizeof wild);
  EXPECT_FALSE(validator->ClientValidation(0, true, true, 1800, nullptr));
  EXPECT_NE(Log().find("TIMEVALID: server time reply out of range"), std::string::npos);
  EXPECT_TRUE(clock_->utcSets.empty());
  // Any non-zero code ends the check before the reply is looked at.
  server_.Script(-4);
  EXPECT_FALSE(validator->ClientValidation(0, true, true, 1800, nullptr));
  ASSERT_EQ(server_.Calls().size(), 3u);
  EXPECT_EQ(server_.Calls()[2].code, 0x20066u);
  EXPECT_TRUE(server_.Calls()[2].input.empty());
  // Two 8-byte times and a zone record of 176 bytes.
  EXPECT_EQ(server_.Calls()[2].outputSize, 192u);
}

TEST_F(ClockCheck, SilentOffsetSetting) {
  // `after` is what the file holds once the setting was read: refused values become 600, while
  // accepted text stays whole, second field included.
  struct Case {
    const char* stored;  // null: no key
    int32_t value;
    const char* after;
  } cases[] = {
      {"60", 600, "600"},         {"-5", 600, "600"},        {"0", 600, "600"},
      {nullptr, 600, "600"},      {"900,12", 900, "900,12"}, {"61", 61, "61"},
  };
  for (const Case& c : cases) {
    Ini(c.stored ? std::string("[TimeSync]\r\nSilentOffset=") + c.stored + "\r\n" : "");
    EXPECT_EQ(TTimeValidator::ReadSilentOffset(), c.value) << (c.stored ? c.stored : "(none)");
    // The "?" would show up if the missing key had not been written back.
    EXPECT_EQ(platform::ReadProfileString(szINIFILE, "TimeSync", "SilentOffset", "?"), c.after);
  }
}

TEST_F(ClockCheck, ShiftTimeSetsTheZoneFirstAndTheTimeEvenWhenTheZoneFails) {
  const auto validator = Validator();
  TClockState& state = validator->State();
  state.ReadZone();
  TClockSnapshot snapshot = state.Capture();
  clock_->tick += 2500;     // 2.5 s later: now is 2 s on (whole seconds)
  clock_->utc += 86400;     // a jump of the clock does not move the snapshot's now
  EXPECT_EQ(snapshot.Now(), 1778580002);
  clock_->zoneError = 5;
  const TimeZoneRecord london = MakeZone(0, -60, 2);
  // 1778580002 + 10.7 is 1778580012.7, and the fraction is dropped. The refused zone does not make
  // the call fail, since the result follows the time.
  EXPECT_TRUE(state.ShiftTime(10.7, london, snapshot));
  ASSERT_EQ(clock_->zoneSets.size(), 1u);
  EXPECT_EQ(clock_->zoneSets[0].Bias, 0);
  EXPECT_EQ(clock_->utcSets, (std::vector<int64_t>{1778580012}));
  EXPECT_EQ(state.ReferenceTime(), 1778580012);
  // The tick at the moment of the set: 1000 at the start plus the 2500 added above.
  EXPECT_EQ(state.ReferenceTick(), 3500u);
  EXPECT_EQ(state.Zone().Bias, -60);  // the zone was refused
  EXPECT_NE(Log().find("TIMEVALID: SetTimeZone error 5"), std::string::npos);

  clock_->zoneError = 0;
  clock_->utcError = 1314;
  EXPECT_FALSE(state.ShiftTime(-10.7, london, snapshot));
  EXPECT_EQ(state.ReferenceTime(), 1778580012);  // unchanged on failure
  // The zone was accepted before the time was refused, and it is not put back.
  EXPECT_EQ(state.Zone().Bias, 0);
  EXPECT_EQ(clock_->utcSets.back(), 1778579991);  // the integer part of 1778579991.3
  EXPECT_NE(Log().find("TIMEVALID: ShiftTime -10.700000"), std::string::npos);
}

TEST(ZoneTexts, OffsetsNamesAndShifts) {
  testing_support::FrenchIntl intl;
  // The shift is minus the bias in seconds, with DaylightBias added for id 2: 300 - 60 = 240
  // minutes gives -14400, and -330 gives 19800.
  struct Case {
    TimeZoneRecord zone;
    int64_t shifted;  // of 0
    const char* name;
  } cases[] = {
      {MakeZone(-60, -60, 2), 7200, " GMT+02:00 Paris été"},
      {MakeZone(-60, -60, 1), 3600, " GMT+01:00 Paris"},
      {MakeZone(-60, -60, 0), 3600, " GMT+01:00 Paris"},
      {MakeZone(0, -60, 1), 0, " GMT-00:00 Paris"},  // '-' for a bias of 0
      {MakeZone(300, -60, 2), -14400, " GMT-04:00 Paris été"},
      {MakeZone(-330, 0, 1), 19800, " GMT+05:30 Paris"},
      {MakeZone(-60, -60, 0xFFFFFFFF), 0, " GMT+01:00 Paris"},  // invalid: unshifted
  };
  for (const Case& c : cases) {
    TimeZoneRecord zone = c.zone;
    // Were it added, the rows with id 1 would be off by 999 minutes.
    zone.StandardBias = 999;  // never counted
    EXPECT_EQ(UtcToZoneTime(zone, 0), c.shifted) << c.name;
    EXPECT_EQ(FormatZoneName(zone), platform::Utf8ToW1252(c.name));
  }
  EXPECT_EQ(FormatZoneTime(1778580000, MakeZone(-60, -60, 2)), "12/05/2026 12:00:00");
}

TEST(ZoneTexts, GVTimeToCRTTimeWrapsIn32Bits) {
  EXPECT_EQ(GVTimeToCRTTime(0), 315532800);
  EXPECT_EQ(GVTimeToCRTTime(-315532800), 0);
  // 2147483647 + 315532800 = 2463016447, which is above the signed range; less 4294967296 it
  // becomes -1831950849.
  EXPECT_EQ(GVTimeToCRTTime(0x7FFFFFFF), -1831950849);  // 0x92CEA5FF as a signed value
}

TEST(ServerTimeLayout, BytesAsTheyTravel) {
  ServerTimeReply reply;
  std::memset(&reply, 0, sizeof reply);
  // Each byte has its own value, so a wrong byte order shows: the lowest, 0x08, must come first.
  reply.workstationTime = 0x0102030405060708;
  reply.serverTime = -2;
  reply.zone = MakeZone(-60, -60, 2);
  reply.zone.StandardDate.wMonth = 10;
  reply.zone.DaylightDate.wMonth = 3;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&reply);
  EXPECT_EQ(bytes[0], 0x08);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(bytes[8], 0xFE);
  EXPECT_EQ(bytes[15], 0xFF);
  const uint8_t* zone = bytes + 16;
  // A bias of -60 is 0xFFFFFFC4, lowest byte first, followed by the first UTF-16 unit of the
  // standard name.
  EXPECT_EQ(std::vector<uint8_t>(zone, zone + 6), (std::vector<uint8_t>{0xC4, 0xFF, 0xFF, 0xFF, 'P', 0}));
  // StandardDate follows the 4-byte bias and 32 UTF-16 units, at 4 + 64 = 68; the month is its
  // second 16-bit field.
  EXPECT_EQ(zone[68 + 2], 10);   // StandardDate.wMonth
  EXPECT_EQ(zone[88], 'P');      // DaylightName
  // Six units, "Paris" and a space, come before it, hence 12 bytes.
  EXPECT_EQ(zone[88 + 12], 0xE9);  // "é" as UTF-16LE
  EXPECT_EQ(zone[88 + 13], 0);
  EXPECT_EQ(zone[152 + 2], 3);   // DaylightDate.wMonth
  EXPECT_EQ(zone[168], 0xC4);    // DaylightBias -60
  EXPECT_EQ(zone[172], 2);       // zone id
}

}  // namespace

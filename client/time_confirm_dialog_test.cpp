/*
 * Drives the dialog through the validator's clock check, with a fake system clock, scripted server
 * replies, a loopback time server and a message box sink that records and answers. Show arms a
 * short timer and starts the check; the dialog's modal loop dispatches the timer, which runs the
 * test's script against the open dialog. Once the dialog has closed, tests read the check's
 * result, the changes recorded by the fake clock and the log. The hooks are process-wide, so the
 * fixture installs them in its constructor and takes them out in its destructor.
 */
#include "client/time_confirm_dialog.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#include "base/intl.h"
#include "client/library_state.h"
#include "client/server_place.h"
#include "client/sntp_query.h"
#include "client/testing/fake_system_clock.h"
#include "client/testing/sntp_responder.h"
#include "datamodel/testing/fake_net_call.h"
#include "platform/dialog_box.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/text_literal.h"
#include "client/testing/french_intl.h"
#include "testing/temp_folder.h"

using namespace platform::literals;
using testing_support::FakeClockState;
using testing_support::FakeSystemClock;
using testing_support::MakeZone;
using testing_support::SntpResponder;
using testing_support::TempFolder;

namespace {

// Biases are minutes to add to local time to reach UTC: -60 plus a summer -60 makes -120, shown as
// +02:00.
const TimeZoneRecord kParisSummer = MakeZone(-60, -60, 2);
constexpr int64_t kNow = 1778580000;  // 2026-05-12 10:00:00 UTC, 12:00 in Paris

// The date separator is shared state, so it is saved, tried with two values and put back. Seven
// seconds past the minute gives a seconds piece that cannot be confused with the minutes.
TEST(TimeSegments, PiecesAndWeightsDayFirst) {
  const char saved = Intl::cSepDate;
  for (const char separator : {'/', '-'}) {
    Intl::cSepDate = separator;
    const std::vector<TimeSegment> segments = BuildTimeSegments(kNow + 7, kParisSummer);
    const std::string s(1, separator);
    const std::vector<std::string> texts{"12", s, "05", s, "2026", " ", "12", ":", "00", ":07", " GMT",
                                         "+02:00 ", "Paris été"_w1252};
    ASSERT_EQ(segments.size(), texts.size());
    for (size_t k = 0; k < texts.size(); ++k) {
      EXPECT_EQ(segments[k].text, texts[k]) << k;
      // Pieces 9, 10 and 12 are the seconds, " GMT" and the zone name.
      EXPECT_EQ(segments[k].bold, k != 9 && k != 10 && k != 12) << k;
      EXPECT_FALSE(segments[k].differs);
    }
  }
  Intl::cSepDate = saved;
}

class TimeDialog : public ::testing::Test {
 protected:
  TimeDialog() {
    const std::string ini = folder_.Windows("HOST.INI");
    // The extra byte copies the terminating null.
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    // The setting must be in the ini before a dialog opens, as OnInitDialog reads it there.
    Sntp("127.0.0.1, 300");
    SetSntpPortForTesting(responder_.Port());
    clock_->zone = kParisSummer;
    SetServerPlaceQuery([] { return ServerPlace{false, "TEST"}; });
    TTimeValidator::SetDialogFactory([this](TTimeValidator& v, const TClockSnapshot& snapshot,
                                            platform::WindowHandle window, bool atStart) {
      // The validator receives ownership; dialog_ is a plain pointer for the script to use while
      // the dialog is open.
      auto dialog = std::make_unique<TTimeConfirmDialog>(v, snapshot, window, atStart);
      dialog_ = dialog.get();
      return dialog;
    });
    previousSink_ = platform::SetMessageBoxSink([this](std::string_view caption, std::string_view text, uint32_t flags) {
      boxes_.push_back({std::string(caption), std::string(text), flags});
      EXPECT_FALSE(platform::IsWindowVisible(dialog_->Window()));  // hidden while asking
      return answer_;
    });
  }
  // These hooks capture the fixture, and the destructor's body runs before its members are
  // destroyed, so none is left pointing at a dead object.
  ~TimeDialog() override {
    platform::SetMessageBoxSink(previousSink_);
    SetSntpPortForTesting(0);
    TTimeValidator::SetDialogFactory({});
    SetServerPlaceQuery({});
    szINIFILE[0] = '\0';
  }
  void Sntp(const std::string& setting) { folder_.Write("HOST.INI", "[TimeSync]\r\nSNTPServer=" + setting + "\r\n"); }
  // The offset the dialog sees is serverTime minus workstationTime, so a test sets it by choosing
  // the two.
  void ServerAnswers(int64_t workstation, int64_t server, const TimeZoneRecord& zone) {
    ServerTimeReply reply{};
    reply.workstationTime = workstation;
    reply.serverTime = server;
    reply.zone = zone;
    server_.Script(0, &reply, sizeof reply);
  }
  // Opens the dialog through the clock check (the server `offset` ahead in
  // `zone`) and runs `script` once inside its modal loop; the check's result.
  bool Show(int64_t offset, const TimeZoneRecord& zone, std::function<void(TTimeConfirmDialog&)> script,
            bool atStart = true) {
    ServerAnswers(kNow, kNow + offset, zone);
    // The timer callback captures nothing, so statics carry the script and the dialog to it. They
    // are assigned again on every call, because their targets belong to the current test.
    static std::function<void(TTimeConfirmDialog&)>* pending;
    pending = &script;
    static TTimeConfirmDialog** shown;
    // The address is kept, not the value: the factory fills dialog_ only once the check decides to
    // open a dialog.
    shown = &dialog_;
    const uintptr_t timer = platform::SetTimer(0, 0, 1, [](platform::WindowHandle, uint32_t, uintptr_t id, uint32_t) {
      // Killed first, so the script runs once even if it pumps messages for longer than the
      // interval.
      platform::KillTimer(0, id);
      (*pending)(**shown);
    });
    const bool result = validator_->ClientValidation(0, atStart, false, 1800, &userExit_);
    // A dialog that closed before the timer fired leaves it to no one.
    platform::KillTimer(0, timer);
    return result;
  }
  std::string Log() {
    std::ifstream in(folder_.Native("HOST.log"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string Text(const TTimeConfirmDialog& d, int32_t id) {
    return platform::GetWindowText(platform::GetDlgItem(d.Window(), id));
  }

  struct Box {
    std::string caption, text;
    uint32_t flags;
  };
  testing_support::FrenchIntl intl_;
  TempFolder folder_{"trmclockdlg"};
  SntpResponder responder_{{.aheadSeconds = 3600}};  // the only time server asked
  // Shared with the validator's fake, so a test can move the time while the dialog is open and
  // read what was set afterwards.
  std::shared_ptr<FakeClockState> clock_ = std::make_shared<FakeClockState>();
  std::unique_ptr<TTimeValidator> validator_ =
      std::make_unique<TTimeValidator>(std::make_unique<FakeSystemClock>(clock_));
  testing_support::FakeNetCall server_;
  TTimeConfirmDialog* dialog_ = nullptr;
  // Starts true so that a false after Show proves the check wrote it.
  bool userExit_ = true;
  std::vector<Box> boxes_;
  int32_t answer_ = platform::kIdNo;
  platform::MessageBoxSink previousSink_;
};

// The colours each clock's pieces were drawn with.
std::vector<platform::ColorRef> Colours(const TTimeConfirmDialog& d, int32_t id) {
  platform::DeviceContext dc(420, 20);
  std::vector<platform::ColorRef> colours;
  // Reads the colours DrawItem reports, not pixels.
  for (const DrawnSegment& s : d.DrawItem(id, dc, {0, 0, 420, 20}, kOdaDrawEntire)) colours.push_back(s.color);
  return colours;
}

// In the first case 125 s turn 12:00:00 into 12:02:05: piece 8, the minutes, takes colour, while
// the seconds differ but are thin. In the second the server is at 12:00 UTC, 13:00 in its zone, so
// the hour at 6 and the zone offset at 11 take colour.
TEST_F(TimeDialog, OnlyBoldPiecesThatDifferTakeColour) {
  const platform::ColorRef k = 0, r = 0x0000FF, b = 0xFF0000;
  struct Case {
    const char* what;
    int64_t offset;
    TimeZoneRecord zone;
    std::vector<platform::ColorRef> workstation, server;
  } cases[] = {
      {"minutes and seconds differ", 2 * 60 + 5, kParisSummer,
       {k, k, k, k, k, k, k, k, r, k, k, k, k}, {k, k, k, k, k, k, k, k, b, k, k, k, k}},
      {"the zone differs", 2 * 3600, MakeZone(-60, 0, 1),  // 13:00 GMT+01:00: hour and offset
       {k, k, k, k, k, k, r, k, k, k, k, r, k}, {k, k, k, k, k, k, b, k, k, k, k, b, k}},
  };
  for (const Case& c : cases) {
    Show(c.offset, c.zone, [&](TTimeConfirmDialog& d) {
      EXPECT_EQ(Colours(d, 1011), c.workstation) << c.what;
      EXPECT_EQ(Colours(d, 1012), c.server) << c.what;
      platform::DeviceContext dc(420, 20);
      EXPECT_TRUE(d.DrawItem(1011, dc, {0, 0, 420, 20}, 0x2).empty());  // a focus change draws nothing
      EXPECT_TRUE(d.InternetAvailable());
      EXPECT_NEAR(d.Snapshot().internetOffset, 3600, 1.5);
      EXPECT_NE(Text(d, 1013), "Le serveur de temps Internet est inaccessible");
      // Each script has to close the dialog, or the modal loop inside Show would not end.
      platform::ClickButton(platform::GetDlgItem(d.Window(), 1));
    });
  }
}

// The new reply puts the server 1 s ahead in the same zone, under the limit of 60, so the dialog
// closes by itself. The result is false because nobody confirmed, and no clock set is recorded.
TEST_F(TimeDialog, AClockChangeThatMakesTheClocksAgreeClosesIt) {
  EXPECT_FALSE(Show(3600, kParisSummer, [&](TTimeConfirmDialog& d) {
    clock_->utc = kNow + 3600;  // the operator set the clock right
    // Scripted before the message is sent, since the check asks the server while handling it.
    ServerAnswers(kNow + 3600, kNow + 3601, kParisSummer);
    platform::SendMessage(d.Window(), kWmTimeChange, 0, 0);  // ends the modal loop
  }));
  EXPECT_FALSE(userExit_);
  EXPECT_TRUE(clock_->utcSets.empty());
  EXPECT_NE(Log().find("TIMEVALID: timeOffset = 1 < 60"), std::string::npos);
}

// The second reply is still wrong by 3602 - 500 = 3102 s, so the dialog stays and takes the new
// snapshot.
TEST_F(TimeDialog, AnotherWrongTimeKeepsItAndCorrectsTheInternetOffset) {
  EXPECT_TRUE(Show(3600, kParisSummer, [&](TTimeConfirmDialog& d) {
    const double before = d.Snapshot().internetOffset;
    clock_->utc = kNow + 500;  // set wrong, 2 s after the dialog opened
    // Ticks carry the real time elapsed, which the wall clock no longer shows once it has been
    // changed.
    clock_->tick += 2000;
    ServerAnswers(kNow + 500, kNow + 3602, kParisSummer);
    platform::SendMessage(d.Window(), kWmTimeChange, 0, 0);
    EXPECT_TRUE(d.IsOpen());
    EXPECT_EQ(d.Snapshot().serverOffset, 3102);
    EXPECT_DOUBLE_EQ(d.Snapshot().internetOffset, before - 500 + 2);
    EXPECT_EQ(d.Snapshot().time, kNow + 500);
    platform::ClickButton(platform::GetDlgItem(d.Window(), 1));
  }));
  // Confirming sets the new workstation time plus the new offset: 500 + 3102 = 3602 past kNow.
  EXPECT_EQ(clock_->utcSets, (std::vector<int64_t>{kNow + 3602}));
}

// An hour ahead in London summer time also reads 12:00, as Paris does now, so here the clocks
// differ in zone offset and not in hour.
TEST_F(TimeDialog, EscapeAndTheCloseBoxDoNothingConfirmTakesTheServerZone) {
  const TimeZoneRecord london = MakeZone(0, -60, 2);
  EXPECT_TRUE(Show(3600, london, [&](TTimeConfirmDialog& d) {
    platform::Message escape{d.Window(), platform::kWmKeyDown, platform::kVkEscape, 0};
    // Passed through the dialog's own key handling, where Escape becomes a command that is neither
    // button.
    platform::IsDialogMessage(d.Window(), escape);
    platform::SendMessage(d.Window(), platform::kWmClose, 0, 0);
    EXPECT_TRUE(d.IsOpen());
    EXPECT_TRUE(platform::IsWindowVisible(d.Window()));
    platform::ClickButton(platform::GetDlgItem(d.Window(), 1));
  }));
  ASSERT_EQ(clock_->zoneSets.size(), 1u);
  // The bias recorded is London's 0, not the -60 of the workstation's zone.
  EXPECT_EQ(clock_->zoneSets[0].Bias, 0);
  EXPECT_EQ(clock_->utcSets, (std::vector<int64_t>{kNow + 3600}));
  EXPECT_NE(Log().find("Operateur a confirme la modification de Date et heure: 12/05/2026 12:00:00 GMT+01:00 Paris été"_w1252),
            std::string::npos)
      << Log();
}

// The fake refuses to set the time with error 1314. The dialog closes all the same, and the code
// in the log shows that it was read before the first log line was written.
TEST_F(TimeDialog, AFailedConfirmationClosesWithFalseAndLogsTheError) {
  clock_->utcError = 1314;
  EXPECT_FALSE(Show(3600, kParisSummer, [&](TTimeConfirmDialog& d) {
    platform::ClickButton(platform::GetDlgItem(d.Window(), 1));
  }));
  EXPECT_NE(Log().find("TIMEVALID: ShiftTime failed, code erreur 1314"), std::string::npos);
}

TEST_F(TimeDialog, LeavingAsksAndNoComesBack) {
  // Gives the program a main window, whose title the question takes as its caption.
  platform::WindowParams main;
  main.text = "Galvorn Officine";
  const platform::WindowHandle mainWindow = platform::CreateWindowObject(main);
  // One dialog takes both answers: No leaves it open and visible, Yes closes it and sets the user
  // exit.
  Show(3600, kParisSummer, [&](TTimeConfirmDialog& d) {
    EXPECT_EQ(Text(d, 1007), "&Ne pas démarrer GV"_w1252);
    answer_ = platform::kIdNo;
    platform::ClickButton(platform::GetDlgItem(d.Window(), 1007));
    EXPECT_TRUE(d.IsOpen());
    EXPECT_TRUE(platform::IsWindowVisible(d.Window()));
    answer_ = platform::kIdYes;
    platform::ClickButton(platform::GetDlgItem(d.Window(), 1007));
  });
  EXPECT_TRUE(userExit_);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].text, "Etes-vous sûr de vouloir fermer Galvorn ?"_w1252);
  EXPECT_EQ(boxes_[0].caption, "Galvorn Officine");
  // The low byte holds the buttons and the icon; the topmost flag lies above it and is checked
  // apart.
  EXPECT_EQ(boxes_[0].flags & 0xFF, platform::kMbYesNo | platform::kMbIconQuestion);
  EXPECT_NE(boxes_[0].flags & platform::kMbTopmost, 0u);
  EXPECT_NE(Log().find("TIMEVALIDATION: User select exit."), std::string::npos);
  EXPECT_TRUE(clock_->utcSets.empty());
  platform::DestroyWindow(mainWindow);

  // Opened outside the start, the button keeps the template's label. answer_ is still Yes, so one
  // click is enough to close.
  Show(3600, kParisSummer, [&](TTimeConfirmDialog& d) {
    EXPECT_EQ(Text(d, 1007), "&Fermer GV");
    platform::ClickButton(platform::GetDlgItem(d.Window(), 1007));
  }, false);
}

TEST_F(TimeDialog, AnUnreachableTimeServerIsSaid) {
  // This responder receives requests without replying, so the query fails although the port is
  // open.
  SntpResponder silent({.silent = true});
  SetSntpPortForTesting(silent.Port());
  Show(3600, kParisSummer, [&](TTimeConfirmDialog& d) {
    EXPECT_FALSE(d.InternetAvailable());
    EXPECT_EQ(Text(d, 1013), "Le serveur de temps Internet est inaccessible");
    platform::ClickButton(platform::GetDlgItem(d.Window(), 1));
  });
  // The log quotes the setting as written in the ini; the error number after the colon is left
  // unchecked.
  EXPECT_NE(Log().find("Le serveur 127.0.0.1, 300 de temps Internet est inaccessible. WinSock erreur : "),
            std::string::npos);
}

}  // namespace

/*
 * Runs a modal dialog whose two clocks both derive from one snapshot: the workstation's time, and
 * that time plus the server offset. Each tick rebuilds the text pieces of both clocks, marks those
 * that differ and invalidates the two controls, whose owner draw paints the stored pieces. A
 * system time change goes back to the validator, and TakeSnapshot then either closes the dialog or
 * replaces the snapshot it ticks from. Confirming shifts the clock through the snapshot's state,
 * and leaving only sets a flag for the caller.
 */
#include "client/time_confirm_dialog.h"

#include <cmath>

#include "base/host_hooks.h"
#include "base/intl.h"
#include "base/process_tools.h"
#include "base/strprintf.h"
#include "client/library_state.h"
#include "client/sntp_query.h"
#include "client/workstation.h"
#include "platform/errors.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

constexpr int32_t kConfirmButton = 1;
constexpr int32_t kLeaveButton = 1007;
constexpr int32_t kWorkstationClockId = 1011;
constexpr int32_t kServerClockId = 1012;
constexpr int32_t kInternetTimeId = 1013;
constexpr uintptr_t kTickTimer = 1;
constexpr uint32_t kTickMs = 1000;
// A ColorRef holds red in its low byte, so these read as blue-green-red.
constexpr platform::ColorRef kRed = 0x0000FF;
constexpr platform::ColorRef kBlue = 0xFF0000;
constexpr platform::ColorRef kBlack = 0;
// In seconds, compared with the absolute server offset.
constexpr double kNoDifference = 60;
// Both rooms count a terminating null, so texts are cut to 127 and 511 characters.
constexpr size_t kTitleRoom = 128;
constexpr size_t kCommandRoom = 512;

std::string TwoDigits(int value) { return StrPrintf("%02d", value); }

}  // namespace

// The list has a fixed length and order, which lets MarkTimeDifferences compare two clocks by
// index. A zero date separator therefore yields an empty piece instead of dropping one.
std::vector<TimeSegment> BuildTimeSegments(int64_t t, const TimeZoneRecord& zone) {
  const SYSTEMTIME st = ZoneCalendar(t, zone);
  const std::string separator = Intl::cSepDate ? std::string(1, Intl::cSepDate) : std::string();
  // Each entry is text, differs, bold. The thin pieces are the seconds, " GMT" and the zone name.
  return {
      {TwoDigits(st.wDay), false, true},    {separator, false, true},
      {TwoDigits(st.wMonth), false, true},  {separator, false, true},
      {StrPrintf("%04d", st.wYear), false, true}, {" ", false, true},
      {TwoDigits(st.wHour), false, true},   {":", false, true},
      {TwoDigits(st.wMinute), false, true}, {StrPrintf(":%02d", st.wSecond), false, false},
      {" GMT", false, false},               {ZoneOffsetText(zone), false, true},
      {ZoneNameText(zone), false, false},
  };
}

// Sets flags but does not clear old ones, so it needs freshly built pieces, as Refresh gives it.
// For 12:00:07 against 12:02:12 it marks the minutes and the seconds.
void MarkTimeDifferences(std::vector<TimeSegment>& a, std::vector<TimeSegment>& b) {
  for (size_t k = 0; k < a.size() && k < b.size(); ++k)
    if (a[k].text != b[k].text) a[k].differs = b[k].differs = true;
}

std::vector<DrawnSegment> DrawTimeSegments(const TSegmentedTimeText& clock, platform::DeviceContext& dc,
                                           const platform::Rect& item, uint32_t action) {
  std::vector<DrawnSegment> drawn;
  if ((action & kOdaDrawEntire) == 0) return drawn;
  // Save and Restore keep the colours set below from staying in the caller's context.
  const int32_t saved = dc.Save();
  int32_t x = item.left;
  for (const TimeSegment& segment : clock.segments) {
    // A differing thin piece stays black: the seconds of two clocks nearly always differ by some
    // amount, and only a bold difference is highlighted.
    const platform::ColorRef color = segment.bold && segment.differs ? clock.highlight : kBlack;
    dc.SetTextColor(color);
    platform::Rect room{x, item.top, item.right, item.bottom};
    dc.DrawText(segment.text, room, platform::kDtEndEllipsis | platform::kDtSingleLine);
    drawn.push_back({segment.text, segment.bold, color, x});
    platform::Rect extent{0, 0, 0, 0};
    // This second call only measures: its width moves x to where the next piece starts, while the
    // call above was limited to the room left in the item.
    dc.DrawText(segment.text, extent, platform::kDtCalcRect | platform::kDtSingleLine);
    x += extent.Width();
  }
  dc.Restore(saved);
  return drawn;
}

// The host window serves as the focus to return to until OnInitDialog replaces it with the window
// active at that moment.
TTimeConfirmDialog::TTimeConfirmDialog(TTimeValidator& validator, const TClockSnapshot& snapshot,
                                       platform::WindowHandle hostWindow, bool atStart)
    : TDialogWindow(nullptr, 0, kTimeDialogId),
      validator_(validator),
      previousFocus_(hostWindow),
      snapshot_(snapshot),
      atStart_(atStart) {
  workstationClock_.highlight = kRed;
  serverClock_.highlight = kBlue;
}

TTimeConfirmDialog::~TTimeConfirmDialog() { OnShowChanged(false); }

void TTimeConfirmDialog::Run() { DoModal(); }

// Order matters here: the control handles must be fetched before Refresh invalidates them, and the
// Internet query must be over before InitControls and Refresh choose what control 1013 shows.
int32_t TTimeConfirmDialog::OnInitDialog() {
  OnShowChanged(true);
  const SntpServerSetting setting = ReadSntpServerSetting();
  CenterWindow();
  // Read before the next line makes this dialog the active window.
  previousFocus_ = platform::GetActiveWindow();
  platform::SetActiveWindow(window);
  // If WinSock did not start, no query is sent and the dialog goes on without an Internet time.
  internetAvailable_ = validator_.WinsockStarted() &&
                       QuerySntpOffset(setting.server.c_str(), setting.timeoutMs, snapshot_.internetOffset);
  if (!internetAvailable_)
    TTimeValidator::Log(StrPrintf("Le serveur %s de temps Internet est inaccessible. WinSock erreur : %d",
                                  setting.text.c_str(), static_cast<int>(platform::LastError()))
                            .c_str(),
                        __LINE__);
  workstationClock_.control = GetItem(kWorkstationClockId);
  serverClock_.control = GetItem(kServerClockId);
  clockRect_ = platform::GetWindowRect(workstationClock_.control);
  InitControls();
  platform::SetTimer(window, kTickTimer, kTickMs);
  Refresh();
  timeChanges_ = platform::TimeChangeWatch::Start(window);
  return 1;
}

// The unreachable text set here stays, because Refresh writes to that control only when the
// Internet time is available.
bool TTimeConfirmDialog::InitControls() {
  if (!internetAvailable_)
    platform::SetWindowText(GetItem(kInternetTimeId), "Le serveur de temps Internet est inaccessible");
  if (atStart_) platform::SetWindowText(GetItem(kLeaveButton), "&Ne pas démarrer GV"_w1252);
  return true;
}

// One reading of Now feeds all three times, so they cannot fall on either side of a second.
// Fractions are cut: a workstation second of 1000 with an offset of 2.9 shows 1002.
void TTimeConfirmDialog::Refresh() {
  const int64_t workstation = snapshot_.Now();
  const auto server = static_cast<int64_t>(std::trunc(static_cast<double>(workstation) + snapshot_.serverOffset));
  const auto internet =
      static_cast<int64_t>(std::trunc(static_cast<double>(workstation) + snapshot_.internetOffset));
  workstationClock_.segments = BuildTimeSegments(workstation, snapshot_.workstationZone);
  serverClock_.segments = BuildTimeSegments(server, snapshot_.serverZone);
  MarkTimeDifferences(workstationClock_.segments, serverClock_.segments);
  platform::InvalidateWindow(workstationClock_.control, true);
  platform::InvalidateWindow(serverClock_.control, true);
  if (internetAvailable_) {
    // Internet time is shown in the workstation's zone, unlike the server clock, which uses the
    // server's.
    internetText_ = FormatZoneTime(internet, snapshot_.workstationZone);
    platform::SetWindowText(GetItem(kInternetTimeId), internetText_);
  }
}

void TTimeConfirmDialog::OnTimer(uintptr_t id) {
  if (id == kTickTimer) Refresh();
}

std::vector<DrawnSegment> TTimeConfirmDialog::DrawItem(int32_t controlId, platform::DeviceContext& dc,
                                                       const platform::Rect& item, uint32_t action) const {
  if (controlId == kWorkstationClockId) return DrawTimeSegments(workstationClock_, dc, item, action);
  if (controlId == kServerClockId) return DrawTimeSegments(serverClock_, dc, item, action);
  return {};
}

// The check runs while this dialog is open and may close it through TakeSnapshot before returning.
void TTimeConfirmDialog::OnTimeChange() { validator_.ClientValidation(0, atStart_, false, 0, nullptr); }

// Closing needs both an offset under 60 seconds and equal zones; the right time in another zone
// keeps the dialog open. result_ stays false on this path, since nothing was shifted here.
void TTimeConfirmDialog::TakeSnapshot(const TClockSnapshot& next) {
  if (std::fabs(next.serverOffset) < kNoDifference && ZonesEqual(next.workstationZone, next.serverZone)) {
    TTimeValidator::Log(StrPrintf("TIMEVALID: timeOffset = %g < 60", next.serverOffset).c_str(), __LINE__);
    OnShowChanged(false);
    Close(1);
    return;
  }
  // The Internet offset was measured against the old clock, so it is corrected by the clock's jump
  // and the time elapsed in ticks. If the clock moves forward 500 s while 2000 ms of ticks pass,
  // 3600 becomes 3600 - 500 + 2 = 3102.
  const double internetOffset = snapshot_.internetOffset + static_cast<double>(snapshot_.time - next.time) +
                                GetTickDiff(snapshot_.tick, next.tick) / 1000.0;
  // The assignment overwrites internetOffset too, hence the value computed before it and put back
  // after.
  snapshot_ = next;
  snapshot_.internetOffset = internetOffset;
  Refresh();
}

// An absent or empty DateTimeSettings entry starts nothing.
void TTimeConfirmDialog::OpenDateTimeSettings() {
  std::string command = platform::ReadProfileString(szINIFILE, "TimeSync", "DateTimeSettings", "");
  if (command.size() >= kCommandRoom) command.resize(kCommandRoom - 1);
  if (!command.empty()) StartProcess(command);
}

void TTimeConfirmDialog::OnCommandId(int32_t id) {
  if (id == kConfirmButton) {
    result_ = snapshot_.state->ShiftTime(snapshot_.serverOffset, snapshot_.serverZone, snapshot_);
    // Taken at once, before the logging below can change the last error.
    const uint32_t error = platform::LastError();
    std::string server;
    // The logged time is the server clock as last refreshed on screen, joined from its pieces.
    for (const TimeSegment& segment : serverClock_.segments) server += segment.text;
    TTimeValidator::Log(("Operateur a confirme la modification de Date et heure: " + server).c_str(), __LINE__);
    if (!result_)
      TTimeValidator::Log(StrPrintf("TIMEVALID: ShiftTime failed, code erreur %u", error).c_str(), __LINE__);
    // Closes after a failed shift too; Result() tells the caller which it was.
    Close(1);
    return;
  }
  if (id != kLeaveButton) return;  // Escape and the close box included
  const platform::WindowHandle main = GetMainWindow(1);
  std::string title = main != 0 ? platform::GetWindowText(main) : std::string();
  if (title.size() >= kTitleRoom) title.resize(kTitleRoom - 1);
  // Hidden so that only the question is on screen while it waits.
  platform::ShowWindow(window, false);
  const int32_t answer = HostMessageBox(nullptr, "Etes-vous sûr de vouloir fermer Galvorn ?"_w1252, title.c_str(),
                                        platform::kMbYesNo | platform::kMbIconQuestion | platform::kMbTopmost);
  if (answer == platform::kIdYes) {
    userExit_ = true;
    TTimeValidator::Log("TIMEVALIDATION: User select exit.", __LINE__);
    Close(1);
  }
  platform::ShowWindow(window, true);
  if (previousFocus_ != 0) platform::SetActiveWindow(previousFocus_);
}

intptr_t TTimeConfirmDialog::OnMessage(WindowHandle handle, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case kWmTimeChange:
      OnTimeChange();
      return 0;
    case platform::kWmCommand:
      OnCommandId(static_cast<int32_t>(wParam & 0xFFFF));
      return 1;
    case platform::kWmLButtonDown: {
      const auto x = static_cast<int16_t>(lParam & 0xFFFF), y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
      if (x >= clockRect_.left && x <= clockRect_.right && y >= clockRect_.top && y <= clockRect_.bottom)
        OpenDateTimeSettings();
      return 0;
    }
    // The timer and the watch both target this window, so they end with it; the break still lets
    // the base class handle the message.
    case platform::kWmDestroy:
      if (previousFocus_ != 0) platform::SetActiveWindow(previousFocus_);
      platform::KillTimer(window, kTickTimer);
      timeChanges_.reset();
      OnShowChanged(false);
      break;
    default:
      break;
  }
  return TDialogWindow::OnMessage(handle, message, wParam, lParam);
}

// The dialog comes back unopened: its window appears when Run enters the modal loop.
std::unique_ptr<TTimeDialog> MakeTimeConfirmDialog(TTimeValidator& validator, const TClockSnapshot& snapshot,
                                                   platform::WindowHandle window, bool atStart) {
  return std::make_unique<TTimeConfirmDialog>(validator, snapshot, window, atStart);
}

#pragma once
// The clock confirmation dialog (template 6017): the workstation's clock and
// the server's side by side, ticking every second, the pieces that differ in
// colour, and an Internet time server's time below. The operator adopts the
// server's time and zone (button 1) or leaves the program (button 1007,
// confirmed); Escape and the close box do nothing. A change of the system
// time re-runs the clock check, which closes the dialog once the clocks
// agree.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/dialog_window.h"
#include "client/time_validator.h"
#include "platform/device_context.h"
#include "platform/time_change_watch.h"
#include "platform/message_queue.h"

// Windows' message numbers, kept.
inline constexpr uint32_t kWmTimeChange = platform::kWmTimeChangeMessage;
inline constexpr uint32_t kTimeDialogId = 6017;
inline constexpr uint32_t kOdaDrawEntire = 0x1;

struct TimeSegment {
  std::string text;
  bool differs = false;
  bool bold = false;
};

// The 13 pieces of a clock: day, date separator, month, separator, year,
// " ", hour, ":", minute (bold), ":ss", " GMT" (thin), the zone offset
// "%c%02d:%02d " (bold), the zone name (thin). Day before month always.
std::vector<TimeSegment> BuildTimeSegments(int64_t t, const TimeZoneRecord& zone);
// Sets differs on both clocks' pieces whose texts differ, index by index.
void MarkTimeDifferences(std::vector<TimeSegment>& a, std::vector<TimeSegment>& b);

// One owner-drawn clock.
struct TSegmentedTimeText {
  platform::WindowHandle control = 0;
  platform::ColorRef highlight = 0;
  std::vector<TimeSegment> segments;
};

// What one piece was drawn with: the highlight only when bold and differs.
struct DrawnSegment {
  std::string text;
  bool bold;
  platform::ColorRef color;
  int32_t x;
};
// Draws the clock's pieces from the item's left edge (nothing unless the
// action includes kOdaDrawEntire), each advancing x by its text's extent.
std::vector<DrawnSegment> DrawTimeSegments(const TSegmentedTimeText& clock, platform::DeviceContext& dc,
                                           const platform::Rect& item, uint32_t action);

class TTimeConfirmDialog final : public TDialogWindow, public TTimeDialog {
 public:
  TTimeConfirmDialog(TTimeValidator& validator, const TClockSnapshot& snapshot,
                     platform::WindowHandle window, bool atStart);
  ~TTimeConfirmDialog() override;

  // TTimeDialog
  void Run() override;
  bool IsOpen() const override { return window != 0 && platform::IsWindow(window); }
  void TakeSnapshot(const TClockSnapshot& snapshot) override;
  bool Result() const override { return result_; }
  bool UserExit() const override { return userExit_; }

  intptr_t OnMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  int32_t OnInitDialog() override;
  void OnTimer(uintptr_t id) override;

  // The owner draw of control 1011 or 1012 into `dc`.
  std::vector<DrawnSegment> DrawItem(int32_t controlId, platform::DeviceContext& dc,
                                     const platform::Rect& item, uint32_t action) const;
  const TClockSnapshot& Snapshot() const { return snapshot_; }
  bool InternetAvailable() const { return internetAvailable_; }

 private:
  void OnTimeChange();
  bool InitControls();
  void OnCommandId(int32_t id);
  void Refresh();
  void OnShowChanged(bool) {}
  void OpenDateTimeSettings();

  TTimeValidator& validator_;
  platform::WindowHandle previousFocus_;
  platform::Rect clockRect_{};
  bool internetAvailable_ = false;
  bool result_ = false;
  TSegmentedTimeText workstationClock_;
  TSegmentedTimeText serverClock_;
  std::string internetText_;
  TClockSnapshot snapshot_;
  bool atStart_;
  bool userExit_ = false;
  std::unique_ptr<platform::TimeChangeWatch> timeChanges_;
};

std::unique_ptr<TTimeDialog> MakeTimeConfirmDialog(TTimeValidator& validator, const TClockSnapshot& snapshot,
                                                   platform::WindowHandle window, bool atStart);

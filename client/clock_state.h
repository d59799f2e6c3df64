#pragma once
// The clock check's reference clock (the time and zone it last set, under
// one lock), a capture of the workstation's and the server's clocks, and the
// texts of times in a zone.
#include <cstdint>
#include <memory>
#include <string>

#include "base/critsect.h"
#include "base/dtime.h"
#include "client/server_time_layout.h"
#include "client/system_clock.h"

class TClockState;

// Whether a 0x20066 reply can be computed with: both times within years
// 1970 to 9999 and the zone's biases within a day. The reply is peer data.
bool ServerTimeReplyInRange(const ServerTimeReply& reply);

// Equal when Bias and DaylightBias are; names and dates are not compared.
bool ZonesEqual(const TimeZoneRecord& a, const TimeZoneRecord& b);

// One capture of both clocks. Its now is computed from the tick count, so a
// change of the system clock does not disturb it.
struct TClockSnapshot {
  TimeZoneRecord workstationZone;
  TimeZoneRecord serverZone;
  TClockState* state;  // not owned
  uint32_t tick;
  int64_t time;           // workstation UTC seconds at capture
  double serverOffset;    // server - workstation, seconds
  double internetOffset;  // Internet - workstation, seconds (0 until queried)
  // time + the whole seconds elapsed since tick.
  int64_t Now() const;
};

class TClockState {
 public:
  // Uses its own TSystemClock when given none.
  explicit TClockState(std::unique_ptr<TSystemClock> clock = nullptr);
  TSystemClock& Clock() { return *clock_; }

  // Reads the workstation's zone into Zone() (under no lock).
  void ReadZone();
  const TimeZoneRecord& Zone() const { return zone_; }
  // A snapshot of the workstation's clock: the state's zone, tick and time;
  // offsets 0 and the server zone zeroed.
  TClockSnapshot Capture();

  // Under the lock: sets `zone` when it differs from the current one (a
  // failure is logged, the time set all the same), then the clock to the
  // snapshot's now + shift. True when the clock was set; false with the
  // last error of the setting.
  bool ShiftTime(double shift, const TimeZoneRecord& zone, const TClockSnapshot& snapshot);
  int64_t ReferenceTime();
  uint32_t ReferenceTick();

 private:
  std::unique_ptr<TSystemClock> clock_;
  uint32_t referenceTick_ = 0;
  int64_t referenceTime_ = 0;
  TimeZoneRecord zone_{};
  TCritSection lock_;
};

// t moved into the zone: id 0 or 1 by Bias, id 2 by Bias + DaylightBias,
// any other id not at all.
int64_t UtcToZoneTime(const TimeZoneRecord& zone, int64_t t);
// The zone-local date and time with seconds, in the Intl forms.
std::string FormatZoneTime(int64_t t, const TimeZoneRecord& zone);
// " GMT%c%02d:%02d %s": '-' for a bias of 0 or more, the daylight name and
// bias in daylight time (id 2); StandardBias never counts. Its two parts:
// the offset "%c%02d:%02d " and the name (at most 63 bytes).
std::string FormatZoneName(const TimeZoneRecord& zone);
std::string ZoneOffsetText(const TimeZoneRecord& zone);
std::string ZoneNameText(const TimeZoneRecord& zone);
// The zone-local calendar reading of t (wDayOfWeek included).
SYSTEMTIME ZoneCalendar(int64_t t, const TimeZoneRecord& zone);

extern "C" {
// Seconds since 1970 of a TDTime: 315532800 added in 32 bits (wrapping as the
// original does), the sum widened as a signed value.
TRM_EXPORT int64_t GVTimeToCRTTime(TDTime time);
}

#pragma once
// The one provider of time: every read of the wall clock, the time zone and
// the tick counters goes through Clock(), so that tests can fix them.
#include <cstdint>
#include <optional>
#include <string>

#include "base/export.h"

namespace platform TRM_EXPORT {

// Time-zone query answers, with Windows' values.
enum TimeZoneState : uint32_t {
  kTimeZoneUnknown = 0,
  kTimeZoneStandard = 1,
  kTimeZoneDaylight = 2,
  kTimeZoneInvalid = 0xFFFFFFFF,
};

// The zone as Windows describes it: universal time = local time + bias, in
// minutes; in daylight time the daylight bias is added too.
struct TimeZone {
  int32_t bias = 0;
  int32_t standardBias = 0;
  int32_t daylightBias = 0;
  std::u16string standardName;
  std::u16string daylightName;
};

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // Now, as 100-nanosecond intervals since 1 January 1601 UTC.
  virtual uint64_t NowUtc() = 0;
  // The zone and whether daylight time is in force now.
  virtual TimeZoneState ReadTimeZone(TimeZone& zone) = 0;
  // Milliseconds since the system started: the 32-bit counter, which wraps
  // every 49.7 days, and the 64-bit one, absent on systems without it.
  virtual uint32_t Tick32() = 0;
  virtual std::optional<uint64_t> Tick64() = 0;
  // How much system time a relative timer of `delay` (100-nanosecond units)
  // lasts: the delay itself, unless a test makes time run faster.
  virtual uint64_t TimerDelay(uint64_t delay) { return delay; }
};

// The clock in force: the system's, unless a test installed another.
ClockSource& Clock();
// Installs `source` (not owned; nullptr restores the system clock) and returns
// the previous one. Meant for tests.
ClockSource* SetClockSource(ClockSource* source);

}  // namespace platform

#pragma once
// The clock check's only road to the system clock: the tick count, the UTC
// time and the zone are read through the clock provider (platform/clock.h);
// the time and the zone are set through the one clock setter
// (platform/clock_setter.h). Tests derive a fake.
#include <cstdint>

#include "client/server_time_layout.h"

class TSystemClock {
 public:
  virtual ~TSystemClock() = default;
  virtual uint32_t GetTickCount();
  // Seconds since 1 January 1970 UTC.
  virtual int64_t GetUtcTime();
  // The zone, its zone id the query's answer.
  virtual void ReadZone(TimeZoneRecord& zone);
  // This process's zone (a POSIX TZ rule made of the record), then the
  // machine's (the zoneinfo zone that follows the same rule, the current
  // one when it does): 0, or the system error code.
  virtual uint32_t SetClockZone(const TimeZoneRecord& zone);
  // True when the clock was set to `utc` (seconds since 1970); false with
  // the last error set (1314 without the privilege).
  virtual bool SetClockUtc(int64_t utc);
};

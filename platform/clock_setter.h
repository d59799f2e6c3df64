#pragma once
// The one way the library sets the system's clock: through the setter in
// force, the system's (clock_settime, which needs CAP_SYS_TIME) unless a test
// installed another that records what it is asked.
#include <cstdint>
#include <string>

#include "base/export.h"

namespace platform TRM_EXPORT {

class ClockSetter {
 public:
  virtual ~ClockSetter() = default;
  // Sets the clock to `utc` (100-nanosecond intervals since 1 January 1601
  // UTC): 0, or a Windows error code (1314 without the privilege).
  virtual uint32_t SetUtc(uint64_t utc) = 0;
  // Sets the zone of this process to `rule` (a POSIX TZ rule, see
  // platform/zone_rule.h): 0, or a Windows error code. The system's setter
  // sets TZ; the base answers 50 (not supported) and changes nothing, so a
  // recorder that does not take zones never touches one.
  virtual uint32_t SetZone(const std::string& rule);
  // Sets the machine's zone to the zoneinfo zone `name` ("Europe/Paris"):
  // the system's setter asks systemd-timedated over the system bus
  // (SetTimezone, which needs the privilege or polkit's consent); the base
  // answers 50 and changes nothing. 0, or a Windows error code (5 refused).
  virtual uint32_t SetMachineZone(const std::string& name);
};

// The setter in force.
ClockSetter& SystemClockSetter();
// Installs `setter` (not owned; nullptr restores the system's) and returns
// the previous one. Meant for tests.
ClockSetter* SetClockSetter(ClockSetter* setter);

}  // namespace platform

#pragma once
// The one way the library sets the system's clock: through the setter in
// force, the system's (clock_settime, which needs CAP_SYS_TIME) unless a test
// installed another that records what it is asked.
#include <cstdint>

#include "base/export.h"

namespace platform TRM_EXPORT {

class ClockSetter {
 public:
  virtual ~ClockSetter() = default;
  // Sets the clock to `utc` (100-nanosecond intervals since 1 January 1601
  // UTC): 0, or a Windows error code (1314 without the privilege).
  virtual uint32_t SetUtc(uint64_t utc) = 0;
};

// The setter in force.
ClockSetter& SystemClockSetter();
// Installs `setter` (not owned; nullptr restores the system's) and returns
// the previous one. Meant for tests.
ClockSetter* SetClockSetter(ClockSetter* setter);

}  // namespace platform

#pragma once
// A clock on which time runs `factor` times faster than the system's, for
// the life of the object (platform/clock.h): the tick counters advance that
// much faster from the moment of installation and relative timers last that
// much less, so that a 15-second time-out passes in milliseconds. Wall clock
// and zone stay the system's.
#include <cstdint>
#include <optional>

#include "platform/clock.h"

namespace testing_support {

class FastClock final : public platform::ClockSource {
 public:
  explicit FastClock(uint32_t factor)
      : factor_(factor),
        base_(platform::Clock()),
        previous_(platform::SetClockSource(this)),
        start_(SystemTick()) {}
  ~FastClock() override { platform::SetClockSource(previous_); }
  FastClock(const FastClock&) = delete;
  FastClock& operator=(const FastClock&) = delete;

  uint64_t NowUtc() override { return base_.NowUtc(); }
  platform::TimeZoneState ReadTimeZone(platform::TimeZone& zone) override {
    return base_.ReadTimeZone(zone);
  }
  uint32_t Tick32() override { return static_cast<uint32_t>(Scaled()); }
  std::optional<uint64_t> Tick64() override { return Scaled(); }
  uint64_t TimerDelay(uint64_t delay) override { return base_.TimerDelay(delay) / factor_; }

 private:
  uint64_t SystemTick() { return base_.Tick64().value_or(base_.Tick32()); }
  uint64_t Scaled() { return start_ + (SystemTick() - start_) * factor_; }

  const uint64_t factor_;
  platform::ClockSource& base_;  // the clock in force before
  platform::ClockSource* const previous_;
  const uint64_t start_;
};

}  // namespace testing_support

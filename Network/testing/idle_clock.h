#pragma once
// A clock for the tests of how long idle peers are kept.
#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/clock.h"

namespace nettest {

// The 64-bit tick as the test sets it, for the life of the object
// (platform/clock.h); everything else, the 32-bit tick that times the
// channels' probes included, is the clock it replaces.
class IdleClock final : public platform::ClockSource {
 public:
  explicit IdleClock(uint64_t start)
      : tick_(start), base_(platform::Clock()), previous_(platform::SetClockSource(this)) {}
  ~IdleClock() override { platform::SetClockSource(previous_); }
  void Set(uint64_t tick) { tick_.store(tick); }

  uint64_t NowUtc() override { return base_.NowUtc(); }
  platform::TimeZoneState ReadTimeZone(platform::TimeZone& zone) override {
    return base_.ReadTimeZone(zone);
  }
  uint32_t Tick32() override { return base_.Tick32(); }
  std::optional<uint64_t> Tick64() override { return tick_.load(); }
  uint64_t TimerDelay(uint64_t delay) override { return base_.TimerDelay(delay); }

 private:
  std::atomic<uint64_t> tick_;
  platform::ClockSource& base_;  // the clock in force before
  platform::ClockSource* const previous_;
};

}  // namespace nettest

#pragma once
// A clock whose tick counters run with the system's but can be moved ahead
// by a test (platform/clock.h), installed for the life of the object; wall
// clock, zone and timers stay the system's.
#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/clock.h"

namespace testing_support {

class ShiftedTick final : public platform::ClockSource {
 public:
  ShiftedTick() : base_(platform::Clock()), previous_(platform::SetClockSource(this)) {}
  ~ShiftedTick() override { platform::SetClockSource(previous_); }
  ShiftedTick(const ShiftedTick&) = delete;
  ShiftedTick& operator=(const ShiftedTick&) = delete;

  void Advance(uint32_t milliseconds) { shift_ += milliseconds; }

  uint64_t NowUtc() override { return base_.NowUtc(); }
  platform::TimeZoneState ReadTimeZone(platform::TimeZone& zone) override {
    return base_.ReadTimeZone(zone);
  }
  uint32_t Tick32() override { return base_.Tick32() + static_cast<uint32_t>(shift_.load()); }
  std::optional<uint64_t> Tick64() override {
    const std::optional<uint64_t> tick = base_.Tick64();
    return tick ? std::optional<uint64_t>(*tick + shift_.load()) : std::nullopt;
  }
  uint64_t TimerDelay(uint64_t delay) override { return base_.TimerDelay(delay); }

 private:
  platform::ClockSource& base_;
  platform::ClockSource* const previous_;
  std::atomic<uint64_t> shift_{0};
};

}  // namespace testing_support

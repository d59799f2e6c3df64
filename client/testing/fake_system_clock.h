#pragma once
// A TSystemClock for the clock check's tests: its tick, UTC time and zone are
// set by the test, and the settings it is asked for are recorded (and fail
// with the error the test chose).
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/system_clock.h"
#include "platform/errors.h"

namespace testing_support {

struct FakeClockState {
  uint32_t tick = 1000;
  int64_t utc = 1778580000;  // 2026-05-12 10:00:00 UTC
  TimeZoneRecord zone{};
  uint32_t zoneError = 0;    // what SetClockZone answers
  uint32_t utcError = 0;     // what SetClockUtc fails with (0: it succeeds)
  std::vector<int64_t> utcSets;
  std::vector<TimeZoneRecord> zoneSets;
};

// A zone with the given biases and id; the names "Paris" and "Paris été".
inline TimeZoneRecord MakeZone(int32_t bias, int32_t daylightBias, uint32_t zoneId) {
  TimeZoneRecord zone;
  std::memset(&zone, 0, sizeof zone);
  zone.Bias = bias;
  zone.DaylightBias = daylightBias;
  zone.zoneId = zoneId;
  const char16_t standard[] = u"Paris", daylight[] = u"Paris été";
  std::memcpy(zone.StandardName, standard, sizeof standard);
  std::memcpy(zone.DaylightName, daylight, sizeof daylight);
  return zone;
}

class FakeSystemClock final : public TSystemClock {
 public:
  explicit FakeSystemClock(std::shared_ptr<FakeClockState> state) : state_(std::move(state)) {}
  uint32_t GetTickCount() override { return state_->tick; }
  int64_t GetUtcTime() override { return state_->utc; }
  void ReadZone(TimeZoneRecord& zone) override { zone = state_->zone; }
  uint32_t SetClockZone(const TimeZoneRecord& zone) override {
    state_->zoneSets.push_back(zone);
    if (state_->zoneError == 0) state_->zone = zone;
    return state_->zoneError;
  }
  bool SetClockUtc(int64_t utc) override {
    state_->utcSets.push_back(utc);
    if (state_->utcError != 0) {
      platform::SetLastError(state_->utcError);
      return false;
    }
    state_->utc = utc;
    return true;
  }

 private:
  std::shared_ptr<FakeClockState> state_;
};

}  // namespace testing_support

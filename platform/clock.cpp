#include "platform/clock.h"

#include <atomic>
#include <ctime>

#include "platform/time_zone.h"

namespace platform {
namespace {

// 100-nanosecond intervals from 1 January 1601 to 1 January 1970.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

class SystemClock final : public ClockSource {
 public:
  uint64_t NowUtc() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpochAsFileTime + static_cast<uint64_t>(now.tv_sec) * 10000000ULL +
           static_cast<uint64_t>(now.tv_nsec) / 100;
  }

  TimeZoneState ReadTimeZone(TimeZone& zone) override {
    timespec coarse{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
    return zone_.Read(zone, time(nullptr),
                      static_cast<uint64_t>(coarse.tv_sec) * 1000 +
                          static_cast<uint64_t>(coarse.tv_nsec) / 1000000);
  }

  uint32_t Tick32() override { return static_cast<uint32_t>(BootMilliseconds()); }

  std::optional<uint64_t> Tick64() override { return BootMilliseconds(); }

 private:
  static uint64_t BootMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  }

  LocalTimeZone zone_;
};

// Never destroyed, so that code running at exit still has a clock.
SystemClock& SystemSource() {
  static SystemClock* const source = new SystemClock;
  return *source;
}

std::atomic<ClockSource*> gInstalled{nullptr};

}  // namespace

ClockSource& Clock() {
  ClockSource* installed = gInstalled.load(std::memory_order_acquire);
  return installed ? *installed : SystemSource();
}

ClockSource* SetClockSource(ClockSource* source) {
  return gInstalled.exchange(source, std::memory_order_acq_rel);
}

}  // namespace platform

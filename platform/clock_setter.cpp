#include "platform/clock_setter.h"

#include <cerrno>
#include <ctime>

#include <atomic>

namespace platform {
namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr uint32_t kErrorPrivilegeNotHeld = 1314;
constexpr uint32_t kErrorInvalidParameter = 87;

class SystemSetter final : public ClockSetter {
 public:
  uint32_t SetUtc(uint64_t utc) override {
    if (utc < kUnixEpochAsFileTime) return kErrorInvalidParameter;
    const uint64_t since = utc - kUnixEpochAsFileTime;
    timespec value{};
    value.tv_sec = static_cast<time_t>(since / 10000000);
    value.tv_nsec = static_cast<long>(since % 10000000 * 100);
    if (clock_settime(CLOCK_REALTIME, &value) == 0) return 0;
    return errno == EPERM ? kErrorPrivilegeNotHeld : kErrorInvalidParameter;
  }
};

SystemSetter systemSetter;
std::atomic<ClockSetter*> installed{nullptr};

}  // namespace

ClockSetter& SystemClockSetter() {
  ClockSetter* setter = installed.load();
  return setter ? *setter : systemSetter;
}

ClockSetter* SetClockSetter(ClockSetter* setter) { return installed.exchange(setter); }

}  // namespace platform

#include "platform/clock_setter.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <atomic>

#include <systemd/sd-bus.h>

namespace platform {
namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr uint32_t kErrorPrivilegeNotHeld = 1314;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorAccessDenied = 5;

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
  // The C library reads TZ at every tzset; the clock provider notices the
  // new value at its next zone read.
  uint32_t SetZone(const std::string& rule) override {
    if (rule.empty() || setenv("TZ", rule.c_str(), 1) != 0) return kErrorInvalidParameter;
    tzset();
    return 0;
  }
  uint32_t SetMachineZone(const std::string& name) override {
    if (name.empty()) return kErrorInvalidParameter;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return kErrorNotSupported;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result = sd_bus_call_method(bus, "org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                                          "org.freedesktop.timedate1", "SetTimezone", &error, nullptr, "sb",
                                          name.c_str(), 0);
    const bool refused = sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED) ||
                         sd_bus_error_has_name(&error, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED);
    sd_bus_error_free(&error);
    sd_bus_unref(bus);
    if (result >= 0) return 0;
    return refused ? kErrorAccessDenied : kErrorNotSupported;
  }
};

SystemSetter systemSetter;
std::atomic<ClockSetter*> installed{nullptr};

}  // namespace

uint32_t ClockSetter::SetZone(const std::string&) { return kErrorNotSupported; }

uint32_t ClockSetter::SetMachineZone(const std::string&) { return kErrorNotSupported; }

ClockSetter& SystemClockSetter() {
  ClockSetter* setter = installed.load();
  return setter ? *setter : systemSetter;
}

ClockSetter* SetClockSetter(ClockSetter* setter) { return installed.exchange(setter); }

}  // namespace platform

/*
 * Ends the session through logind's D-Bus manager object, or through whatever SessionEnder has
 * been installed in its place. SessionEnd picks the ender; the default one opens the system bus
 * when first asked and keeps that connection until it is destroyed. Rights are judged by the
 * process's own capability first and by logind's answer second. End turns the mode bits into a
 * method name and sends the request, reporting failures through the last error.
 */
#include "platform/session_end.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/errors.h"

namespace platform {
namespace {

constexpr uint32_t kPrivilegeNotHeld = 1314;
constexpr uint32_t kInvalidParameter = 87;
constexpr char kService[] = "org.freedesktop.login1";
constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kInterface[] = "org.freedesktop.login1.Manager";

// Version 3 of the capability call fills two 32-bit words, so `data` needs two elements.
// CAP_SYS_BOOT is 22: word 22 / 32 = 0, bit 22. The 0 in the header means the caller itself, and a
// failed call counts as not held.
bool HoldsSysBoot() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_SYS_BOOT / 32].effective & (1u << (CAP_SYS_BOOT % 32))) != 0;
}

// sd-bus reports failures as negative errno values, while the conversion takes positive ones.
uint32_t ErrorOf(int negativeErrno) { return SystemErrorFromErrno(-negativeErrno); }

class LogindEnder final : public SessionEnder {
 public:
  ~LogindEnder() override { sd_bus_flush_close_unref(bus_); }

  uint32_t OpenRights() override {
    // Repeated calls reuse the open connection.
    if (bus_) return 0;
    const int r = sd_bus_open_system(&bus_);
    return r < 0 ? ErrorOf(r) : 0;
  }

  // The capability suffices without a bus. Otherwise OpenRights must have succeeded before, or the
  // right counts as not held; so does a failed call or an unreadable reply.
  uint32_t EnableRights() override {
    if (HoldsSysBoot()) return 0;
    if (!bus_) return kPrivilegeNotHeld;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    uint32_t result = kPrivilegeNotHeld;
    if (sd_bus_call_method(bus_, kService, kPath, kInterface, "CanPowerOff", &error, &reply, "") >= 0) {
      // The string read here belongs to `reply`, so it is compared before the reply is released.
      const char* answer = nullptr;
      if (sd_bus_message_read(reply, "s", &answer) >= 0 && answer &&
          (std::strcmp(answer, "yes") == 0 || std::strcmp(answer, "challenge") == 0))
        result = 0;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return result;
  }

  // Rejects a mode without an action before touching the bus, then opens the connection itself, so
  // callers need not have called OpenRights.
  bool End(uint32_t mode) override {
    const char* method = LogindMethodOf(mode);
    if (!method) {
      SetLastError(kInvalidParameter);
      return false;
    }
    if (const uint32_t opened = OpenRights(); opened != 0) {
      SetLastError(opened);
      return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Tells logind whether polkit may ask the user to authenticate. It is an int because sd-bus
    // reads a "b" argument as one.
    const int interactive = (mode & kEndForce) ? 0 : 1;
    const int r = sd_bus_call_method(bus_, kService, kPath, kInterface, method, &error, nullptr, "b", interactive);
    // Taken before the error is freed. An errno carried by the D-Bus error is preferred over the
    // call's own result.
    const int code = sd_bus_error_get_errno(&error);
    sd_bus_error_free(&error);
    if (r >= 0) return true;
    SetLastError(ErrorOf(code > 0 ? -code : r));
    return false;
  }

 private:
  sd_bus* bus_ = nullptr;
};

std::atomic<SessionEnder*> installed{nullptr};

}  // namespace

// The order of the tests is the precedence: 10 (2 + 8) gives "Reboot", 5 (4 + 1) gives "Halt", and
// 4 alone gives null.
const char* LogindMethodOf(uint32_t mode) {
  if (mode & kEndReboot) return "Reboot";
  if (mode & kEndPowerOff) return "PowerOff";
  if (mode & kEndHalt) return "Halt";
  return nullptr;
}

// The login manager's ender is built on the first call that finds none installed.
SessionEnder& SessionEnd() {
  if (SessionEnder* ender = installed.load()) return *ender;
  static LogindEnder logind;
  return logind;
}

// Returns null when the login manager's ender was in force; passing that null back restores it.
SessionEnder* SetSessionEnder(SessionEnder* ender) { return installed.exchange(ender); }

}  // namespace platform

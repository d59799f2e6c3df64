#pragma once
// Ending the machine's session: halt, reboot or power-off, asked of the
// login manager (systemd-logind) over the system D-Bus. The modes are
// Windows' session-end bits: 1 halt, 2 reboot, 8 power-off, 4 force (do not
// ask the user; other bits are ignored); reboot wins over power-off, which
// wins over halt. The right to do it is CAP_SYS_BOOT or the login manager's
// (polkit's) answer. Tests install a recorder: nothing ends the session.
#include <cstdint>

#include "base/export.h"

namespace platform TRM_EXPORT {

enum : uint32_t {
  kEndHalt = 1,
  kEndReboot = 2,
  kEndForce = 4,
  kEndPowerOff = 8,
};

class SessionEnder {
 public:
  virtual ~SessionEnder() = default;
  // Reaches what grants the right (the system bus): 0, or a system error code.
  virtual uint32_t OpenRights() = 0;
  // Whether this process may end the session: 0, or a system error code
  // (1314 when the right is not held).
  virtual uint32_t EnableRights() = 0;
  // Asks for the end; false with the last error set when it was refused.
  virtual bool End(uint32_t mode) = 0;
};

// The ender in force: the login manager's, unless a test installed another.
SessionEnder& SessionEnd();
// Installs `ender` (not owned; nullptr restores the login manager's) and
// returns the previous one.
SessionEnder* SetSessionEnder(SessionEnder* ender);

// The login manager's method for a mode: "Reboot", "PowerOff" or "Halt",
// null when the mode asks none of them.
const char* LogindMethodOf(uint32_t mode);

}  // namespace platform

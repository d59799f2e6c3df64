/*
 * Asks the platform to end or reboot the session and logs how it went. WShutdown gets the rights
 * in two steps, takes the mode from the reboot flag or the INI, and tries a refused shutdown
 * again. Rights errors do not stop it: the answer of End decides the result.
 */
#include "client/windows_shutdown.h"

#include <string>

#include "base/strprintf.h"
#include "client/db_log.h"
#include "client/library_state.h"
#include "platform/errors.h"
#include "platform/profile.h"
#include "platform/session_end.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

void LogCode(const char* text, const char* label, int32_t code) {
  WriteClientLine(StrPrintf("%s, %s = %d", text, label, code).c_str(), nullptr, true);
}

}  // namespace

uint32_t ReadShutdownMode() {
  const int32_t value = platform::ReadProfileInt(szINIFILE, "Main", "Shutdown", 0);
  // The range is tested on the signed value, so -2 falls back to power-off instead of being cast
  // to a huge mode.
  return value >= 1 && value <= 32767 ? static_cast<uint32_t>(value) : platform::kEndPowerOff;
}

void LogShutdownError(const char* text, uint32_t code) {
  if (code == 0) code = platform::LastError();
  if (code == 0) return;
  const std::string line = std::string(text) + " " + std::string(platform::SystemErrorText(code));
  WriteClientLine(line.c_str(), nullptr, true);
}

int32_t WShutdown(int32_t reboot) {
  platform::SessionEnder& ender = platform::SessionEnd();
  // Enabling is tried just when opening succeeded, so at most one rights line is logged.
  if (const uint32_t error = ender.OpenRights(); error != 0)
    LogCode("Erreur d'ouverture de prestation des droits à l'arrêt de l'ordinateur"_w1252, "code erreur",
            static_cast<int32_t>(error));
  else if (const uint32_t denied = ender.EnableRights(); denied != 0)
    LogCode("Erreur de prestation des droits à la fermeture Windows"_w1252, "code erreur",
            static_cast<int32_t>(denied));
  uint32_t mode = reboot ? platform::kEndReboot : ReadShutdownMode();
  bool ended = ender.End(mode);
  if (!ended && reboot) {
    // The 0 makes LogShutdownError read the last error, so no other call should come between End
    // and this one.
    LogShutdownError("Error starting Reboot", 0);
  } else if (!ended) {
    mode = mode == platform::kEndHalt ? platform::kEndPowerOff : platform::kEndHalt;
    ended = ender.End(mode);
    if (!ended) LogShutdownError("Error starting Shutdown", 0);
  }
  LogCode("Début de fermeture Windows"_w1252, "code retour", ended ? 1 : 0);
  return ended ? 1 : 0;
}

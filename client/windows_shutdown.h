#pragma once
// Ending the machine's session on the server's order or the host's call,
// through the platform's session end (platform/session_end.h), with every
// step written to the client log.
#include <cstdint>

#include "base/export.h"

// The session-end mode of [Main] Shutdown of szINIFILE: the value when it is
// from 1 to 32767, else power-off (8).
uint32_t ReadShutdownMode();

// Writes `text`, a space and the system text of `code` (0: the last error)
// to the client log; nothing when that code is 0.
void LogShutdownError(const char* text, uint32_t code);

extern "C" {
// Gets the right to end the session (failures logged, then carried on),
// then ends it with ReadShutdownMode's mode, or a reboot when `reboot` is
// non-zero. A refused shutdown is tried once more with the other mode (halt
// becomes power-off, anything else halt); a refused reboot is not. Logs
// "Début de fermeture Windows" with the result; non-zero when the end was
// accepted.
TRM_EXPORT int32_t WShutdown(int32_t reboot);
}

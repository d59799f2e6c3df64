#pragma once
// Administrator rights. Here they are root's: a process asks for them
// through the system's prompt (pkexec), which starts the product's main
// program as root with "/AdminBatch=<path>" as one argument; that program
// runs the batch (base/admin_batch.h) with ProcessAdminBatch.
#include <cstdint>
#include <string>

#include "base/export.h"

// Always true here: the prompt takes the place of UAC.
TRM_EXPORT bool IsUACSupported();
// False when the value "EnableLUA" under HKEY_LOCAL_MACHINE
// "Software\Microsoft\Windows\CurrentVersion\Policies\System" is a DWORD 0,
// or when the prompt program cannot be run; true otherwise.
TRM_EXPORT bool IsUACEnabled();
// Whether the process (0: ours) runs with root's effective user; false when
// that cannot be read.
TRM_EXPORT bool IsProcessElevated(uint32_t processId);

// The credential prompt. This platform has no prompt for other accounts:
// the buffers are cleared and the result is false (no user name).
TRM_EXPORT bool GetUICredentials(void* owner, uint32_t authError, const char16_t* caption, const char16_t* message,
                                 char16_t* user, uint32_t userSize, char16_t* domain, uint32_t domainSize,
                                 char16_t* password, uint32_t passwordSize);

// Runs the batch elevated and waits for the elevated program's end: true at
// once when the file does not exist; false when we are elevated already or
// the main program is missing; otherwise whether the batch file is gone
// afterwards.
TRM_EXPORT bool RunAdminBatch(const char* batchFile);

// The prompt program (native path; default "/usr/bin/pkexec") and the
// product's main program (native path; default "galvor_u" in the host
// program's folder). Each setter returns the previous value; an empty one
// restores the default.
TRM_EXPORT std::string SetElevationPrompt(std::string program);
TRM_EXPORT std::string SetAdminProgram(std::string program);

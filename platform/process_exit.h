#pragma once
// Ending the process at once with an exit code: _exit, so that no static
// destructor runs while other threads still use what they free. Tests put
// a recorder in its place.
#include <cstdint>

#include "base/export.h"

namespace platform TRM_EXPORT {

using ProcessExitHandler = void (*)(int32_t code);

// Ends the process with `code`, or calls the installed handler (which may
// return).
void EndProcess(int32_t code);
// Installs `handler` (nullptr: _exit again) and returns the previous one.
ProcessExitHandler SetProcessExitHandler(ProcessExitHandler handler);

}  // namespace platform

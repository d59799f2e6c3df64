#pragma once
// The process's view of an attached debugger.
#include <cstdint>
#include <string_view>

#include "base/export.h"

namespace platform TRM_EXPORT {

// True when a tracer (a debugger) is attached to the process.
bool IsDebuggerAttached();
// Stops in the attached debugger (SIGTRAP); does nothing without one.
void BreakIntoDebugger();
// Names a thread of this process for debuggers and tools (cut to 15 bytes).
void SetThreadName(uint32_t threadId, std::string_view name);
// Writes a text to the debugger output (stderr when TRM_DEBUG_OUTPUT is set,
// otherwise nowhere), as the system's debug-output call does.
void DebugOutput(std::string_view text);
// The calling thread's system id (its Linux thread id, which fits 32 bits).
uint32_t CurrentThreadId();

}  // namespace platform

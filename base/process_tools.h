#pragma once
// Processes: starting a program, privileges of our own process and the list of
// the system's processes. Narrow text is Windows-1252.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"
#include "platform/process.h"

// Command lines split into words as Windows splits them.
using platform::SplitCommandLine;

// Starts the command line's program with its arguments (platform/process.h):
// never through a shell, the program looked up in PATH unless it holds a
// separator, with our environment, folder and standard streams. True when
// the program started; otherwise false with the last error set. The child is
// not waited for; it is reaped once it ends. `processId` (optional) receives
// the child's id.
TRM_EXPORT bool StartProcess(std::string_view commandLine, uint32_t* processId = nullptr);

// Enables or disables a privilege of our process, by its Windows name:
// "SeTimeZonePrivilege" and "SeSystemtimePrivilege" are held when CAP_SYS_TIME
// is in our effective capabilities, "SeCreateGlobalPrivilege" always is.
// Enabling a held privilege and disabling a known one give true; enabling one
// that is not held gives false (last error 1300), an unknown name false (1313).
TRM_EXPORT bool SetProcessPrivilege(std::string_view name, bool enable);

// The full path of a process's executable; empty when it cannot be read (other
// users' processes, kernel threads, a process that is gone).
TRM_EXPORT std::string GetProcessExePath(uint32_t pid);
// The same path as the system spells it (UTF-8); empty when it cannot be read.
TRM_EXPORT std::string GetProcessExeNativePath(uint32_t pid);

// Walks the processes of the system.
class TRM_EXPORT TProcessEnumerator {
 public:
  virtual ~TProcessEnumerator() = default;
  // Calls OnProcess for every running process with its executable's path, or
  // its short name when the path cannot be read, until OnProcess returns false.
  void Enumerate();
  // One process; return false to stop the walk.
  virtual bool OnProcess(uint32_t pid, std::string path) = 0;
};

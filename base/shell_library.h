#pragma once
// The shell library's functions for host programs, reached through the
// process-wide table ShellFun1 once InitShell32 has taken a reference. This
// system's shell library is built in: the first reference resolves the table
// to our own functions, and loading cannot fail.
#include <cstdint>

#include "base/export.h"

// Special folders keep the Windows numbers (CSIDL_*); kCsidlFlagCreate may be
// or-ed into a number as Windows allows.
enum SpecialFolder : int32_t {
  kCsidlPersonal = 0x05,          // $HOME/Documents
  kCsidlDesktopDirectory = 0x10,  // $HOME/Desktop
  kCsidlAppData = 0x1A,           // $XDG_CONFIG_HOME, else $HOME/.config
  kCsidlLocalAppData = 0x1C,      // $XDG_DATA_HOME, else $HOME/.local/share
  kCsidlFlagCreate = 0x8000,
};

// The shell functions that InitShell32 resolves.
struct _SHELL32_FUN {
  // Writes the folder's path (at most 260 bytes with the terminator) into
  // `path` and, when `create` is not 0, creates it when missing; nonzero on
  // success. Folders other than those of SpecialFolder give 0.
  int32_t (*SHGetSpecialFolderPathA)(void* owner, char* path, int32_t folder, int32_t create);
};

// Null until the first InitShell32.
TRM_EXPORT extern _SHELL32_FUN ShellFun1;

// Takes one reference on the shell library; the first one resolves ShellFun1.
// Returns 0 (ready).
TRM_EXPORT int32_t InitShell32();
// Gives back one reference; the last one releases the library (ShellFun1
// keeps its addresses).
TRM_EXPORT void FreeShell32();
// Whether the library is held (a reference is outstanding).
TRM_EXPORT bool IsShell32Loaded();

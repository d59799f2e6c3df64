#pragma once
// Shell and system helpers for the product's programs: starting a program,
// hexadecimal fields, a file name from a path, free disk space, a new GUID as
// text and one string of a module in a chosen language. Narrow text is
// Windows-1252; failures are told by the result, and WinExec1 and GetDFree
// also show an error message (base/error_texts.h).
#include <cstdint>
#include <string>

#include "base/export.h"

// What WinExec1 tells of a started program: descriptors the caller closes
// (-1: none) and ids.
struct TProcessInformation {
  int32_t process;
  int32_t thread;
  uint32_t processId;
  uint32_t threadId;
};
static_assert(sizeof(TProcessInformation) == 16);

extern "C" {

// Starts the command line (program and arguments as Windows splits them,
// never through a shell; our environment and folder). `show` (the initial
// window state) means nothing here. `info`, when given, receives the new
// process; its descriptors stay -1 and its ids 0 until process handles exist
// on this system. On failure shows string 11011 with the command line and
// the system error, and returns false.
TRM_EXPORT bool WinExec1(char* commandLine, uint32_t show, TProcessInformation* info);

// The low `width` hexadecimal digits of `value`, upper case, zero-padded,
// then a terminator at `width`; returns `buffer`. (0x1A2B, width 8: 00001A2B.)
TRM_EXPORT char* PIDW(uint32_t value, char* buffer, int32_t width);

// Free space in KiB for the caller on the volume of `path` (its root: a drive
// root, a network share, or for a path starting with "/" its nearest existing
// folder), rounded up and at most 0xFFFFFFFF. `bytesPerCluster` receives
// 4096 and `total` the volume's size in KiB (both optional). When the volume
// cannot be asked, both receive 0, string 11008 is shown with the system
// error and line 544, and the result is 0.
TRM_EXPORT uint32_t GetDFree(const char* path, uint32_t* bytesPerCluster, uint32_t* total);

}  // extern "C"

// The file name and extension of `path`: what follows its last "\" or "/"
// and its drive.
TRM_EXPORT std::string GetPathFileName(const char* path);

// A new random GUID (version 4) as 36 upper-case characters without braces
// ("XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX") and a terminator, in `buffer`
// (37 bytes); returns `buffer`.
TRM_EXPORT char* GetStrUuid(char* buffer);

// The string `id` of `module` (base/module_strings.h) in `language`; empty
// when the module has none.
TRM_EXPORT std::string LoadStringOfLanguage(const void* module, uint32_t id, uint16_t language);

// KiB for a byte count, rounded up, 0xFFFFFFFF when it does not fit 32 bits.
TRM_EXPORT uint32_t KiBSaturated(uint64_t bytes);

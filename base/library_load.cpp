// The library's start-up, run once when a process loads libTRMCall.so,
// before the host program's own code: binds the base library to its module
// and to the loading thread, and reads the regional settings. Nothing calls
// into this file, so programs linking the base library statically (its
// tests) start without it.
#include "base/intl.h"
#include "base/library_startup.h"

namespace {

[[gnu::constructor]] void StartLibrary() {
  PinnaxInit(LibraryModule());
  Intl::LoadSettings();
}

}  // namespace

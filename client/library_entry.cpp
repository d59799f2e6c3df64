// The library's entry point: libTRMCall.so's constructor runs the start-up
// for the host program that loads it. Nothing calls into this file, so
// programs linking the client statically (its tests) start without it.
#include "base/module_info.h"
#include "client/library_attach.h"

namespace {

[[gnu::constructor]] void AttachLibrary() { LibraryAttach(GetModuleFileNameStr(nullptr)); }

}  // namespace

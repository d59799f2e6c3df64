#pragma once
// The process-wide state the library's start-up sets (client/library_attach.h)
// and the rest of the client reads.
#include <cstdint>
#include <string>

#include "base/export.h"

extern "C" {
// The full path of the configuration ini, upper-cased (Windows-1252, NUL-terminated).
TRM_EXPORT extern char szINIFILE[260];
// The window message registered under "GALVORN_SEND_ENVOYER".
TRM_EXPORT extern uint32_t WM_SendEnvoyer;
}

// The host executable's path as the start-up was given it.
std::string HostProgramPath();
void SetHostProgramPath(std::string path);

// [NetCall] Debug of the ini, read at start-up.
TRM_EXPORT uint32_t DebugFlags();
void SetDebugFlags(uint32_t flags);

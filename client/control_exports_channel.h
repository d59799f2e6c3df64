#pragma once
// The small exports around the connection: the host's channel name, which
// server the client is connected to, the server stamp after a login, the
// window registered for the server's own requests, and the reconnection
// notice of the continuity check. Texts are Windows-1252; buffers take at
// most size - 1 characters and a NUL (nothing for size 0).
#include <cstdint>

#include "base/export.h"
#include "platform/window.h"

// When the client is connected: notes `serverComputer` as the server's
// computer name, then calls the host's "_OnServerReconnect@0" when it has it.
void NotifyServerReconnect(const char* serverComputer);

extern "C" {
TRM_EXPORT void SetNetCallChannelName(const char* name);
TRM_EXPORT char* GetNetCallChannelName(char* buffer, uint32_t size);
// The connected server's computer name, empty without one.
TRM_EXPORT void GetServerComputerName(char* buffer, uint32_t size);
// The channel in use (4 characters) while connected, else empty; `buffer`
// holds 5 bytes.
TRM_EXPORT int32_t GetRealChannelName(char* buffer);
// True without information on the server, else whether it runs on this
// computer (names compared without regard to case).
TRM_EXPORT bool IsServerSameComputer();
// Once per reconnection notice: records the server stamp (channel, server
// computer, now) when connected and SYSTEM's Num_Facture is not 0.
TRM_EXPORT void SetSNS_tamp();
// Registers `window` and `id` and tells the server (request 0x1C0000 with
// the id); logs the outcome for an id other than 0. Returns 0.
TRM_EXPORT int32_t NetCall_EnableAsyncMessage(uint32_t id, platform::WindowHandle window);
}

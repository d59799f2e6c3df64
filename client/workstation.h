#pragma once
// The workstation and its environment, for the host programs and the rest of
// the client: the name under which the server knows this workstation, the
// calling thread's main window, the login accounts, a path's universal (UNC)
// name, file names beside the host or the ini, and the frame window class
// name. Texts are Windows-1252.
#include <cstdint>

#include "base/export.h"
#include "platform/window.h"

extern "C" {
// In a remote session of an NT 5 or later system with a known user: "$" and
// the user name, or for a name of 15 characters or more "$", its first 10
// characters and the four hexadecimal digits of CalcCrc16 of the whole name;
// upper-cased; *sessionId the session id. Otherwise the computer name (at
// most 15 characters) and session 0. `buffer` holds 16 bytes; returns the
// name's length. `sessionId` may be null.
TRM_EXPORT int32_t GetPosteName(char* buffer, uint32_t* sessionId);

// The calling thread's first top-level window without owner, else its active
// window; with `lastPopup`, that window's last active popup. 0 when none.
TRM_EXPORT platform::WindowHandle GetMainWindow(int32_t lastPopup);

// Up to `capacity` login accounts (platform/session.h); each name in a block
// of 260 bytes allocated with new[], which the caller frees with delete[].
// Returns how many were stored.
TRM_EXPORT int32_t GetUsers(char** names, int32_t capacity);

// The universal name of a path: on an SMB mount, the mount's "\\server\share"
// and the rest of the path; otherwise, under a folder this computer shares,
// "\\computer\share\" and the rest of the path upper-cased. Written to
// `output` only when it fits in `size` bytes with its NUL; returns `output`,
// or null (nothing written).
TRM_EXPORT char* PathToUNC(const char* path, char* output, int32_t size);

// The host executable's folder, or szINIFILE's, followed by `name`, in a
// buffer of 260 bytes (cut to 259 characters); returns the buffer.
TRM_EXPORT char* GetFileAppDirName(char* buffer, const char* name);
TRM_EXPORT char* GetFileIniDirName(char* buffer, const char* name);

// "GVH_frameCS" and the four upper-case hexadecimal digits of CalcCrc16 of
// `text`; `buffer` holds 16 bytes. Returns the buffer.
TRM_EXPORT char* GetGVClassName(char* buffer, const char* text);
}

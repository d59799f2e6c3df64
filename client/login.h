#pragma once
// The connect call and the login. NetCallConnect's flags: bit 0 shows the
// server-choice dialog instead of connecting, bit 2 quiet mode (no dialog,
// no question, no notice), bit 4 no self-update and an exact server
// version. A login sends the 34-byte request (code 0); the answer of a
// result 0 brings the server's version and clock, the SYSTEM record (into
// mbrSys), the 110 stamp pairs (into pTimeMod), the continuity block, the
// option word and a notice, and the profile is read after.
//
// A notice whose flag has bit 2 goes to the host's main window about 1.5 s
// after the login (WM_SendEnvoyer, wParam 0, lParam a new[] block of the
// flag byte, the text and its NUL, which the host releases with delete[]);
// otherwise the library shows its text. Quiet mode drops it.
//
// Results: 0 logged in (or the profile read's status), 512 log in again
// (internal), 1024 not connected (cancelled, refused, server too old), 1792
// failed (update, server error, transport, a short answer, continuity
// refused), 3072 another server version with bit 4.
#include <cstdint>

#include "base/export.h"
#include "client/login_answer.h"
#include "platform/window.h"

inline constexpr uint32_t kConnectDialog = 0x1;
inline constexpr uint32_t kConnectQuiet = 0x4;
inline constexpr uint32_t kConnectExactVersion = 0x10;

inline constexpr uint32_t kLoginOk = 0;
inline constexpr uint32_t kLoginAgain = 512;
inline constexpr uint32_t kLoginNotConnected = 1024;
inline constexpr uint32_t kLoginFailed = 1792;
inline constexpr uint32_t kLoginOtherVersion = 3072;

// The oldest server version accepted, and the exact one of flag bit 4.
inline constexpr char kClientServerVersion[] = "8.1.78";

// The request of this program: kind letter, workstation name with the
// session id, application name, size.
NetCallLoginRequest BuildLoginRequest();

// One login exchange; may hand out the continuity warning window.
uint32_t LoginExchange(uint32_t flags, platform::WindowHandle* window);
// Repeats the exchange while it answers 512 (after 100 ms); clears the
// client's login on any other result but 0; destroys a warning window.
uint32_t LoginLoop(uint32_t flags);

// Whether the server-choice dialog is shown now.
bool ServerChoiceDialogOpen();
void SetServerChoiceDialogOpen(bool open);

extern "C" {
// The server's option word of the last login.
TRM_EXPORT extern uint16_t wServerOptions;
TRM_EXPORT uint32_t NetCallConnect(uint32_t flags);
}

#pragma once
// Messages to the host's main window of the calling thread: the registered
// WM_SendEnvoyer notice (to the thread's queue when there is no such window)
// and the 1223 text notice, sent and waited for.
#include <cstdint>

inline constexpr uint32_t kWmNoticeText = 1223;

void PostEnvoyer(uintptr_t wParam, intptr_t lParam);
// Nothing when the calling thread has no main window; `text` is valid until
// the window has handled it.
void SendTextToMainWindow(const char* text);

/*
 * Both notices look up the calling thread's main window first; the post returns at once, the send
 * waits for the window procedure.
 */
#include "client/main_window_messages.h"

#include "client/library_state.h"
#include "client/workstation.h"
#include "platform/message_queue.h"
#include "platform/debugger.h"

void PostEnvoyer(uintptr_t wParam, intptr_t lParam) {
  const platform::WindowHandle window = GetMainWindow(0);
  if (window != 0)
    platform::PostMessage(window, WM_SendEnvoyer, wParam, lParam);
  else
    platform::PostThreadMessage(platform::CurrentThreadId(), WM_SendEnvoyer, wParam, lParam);
}

// The pointer itself travels in wParam, which works because the send blocks.
void SendTextToMainWindow(const char* text) {
  const platform::WindowHandle window = GetMainWindow(0);
  if (window != 0)
    platform::SendMessage(window, kWmNoticeText, reinterpret_cast<uintptr_t>(text), 0);
}

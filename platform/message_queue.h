#pragma once
// Per-thread message queues. Posting queues a message for the thread that
// owns the window (or for a thread); sending runs the window's procedure on
// its thread and waits for the result: the receiving thread runs sent
// messages when it peeks or gets, and a sender waiting for a reply runs the
// messages sent to it meanwhile, so two threads sending to each other do not
// block. Timers of a window or of a thread are queue entries that make a
// kWmTimer message appear while due; they fire only in their thread's loop.
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/export.h"
#include "platform/debugger.h"  // CurrentThreadId: the id that queues and windows know
#include "platform/window.h"

namespace platform TRM_EXPORT {

struct Message {
  WindowHandle window = 0;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  uint32_t time = 0;  // the tick count when the message was taken
};

bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Queues kWmQuit with the exit code for the calling thread: it is taken after
// every posted message, and once.
void PostQuitMessage(int32_t exitCode);
// The procedure's result; 0 when the window does not exist or its thread
// ends before taking the message.
intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Runs the messages sent to this thread, then takes the next posted message,
// then kWmQuit, then a due timer. False when nothing is pending.
bool PeekMessage(Message &message, bool remove = true);
// Waits for a message; false for kWmQuit (its exit code in wParam).
bool GetMessage(Message &message);
// No keyboard produces characters here: nothing to translate; false.
bool TranslateMessage(const Message &message);
// Runs the message's window procedure, or the timer procedure of a timer
// message.
intptr_t DispatchMessage(const Message &message);

// A timer procedure: (window, kWmTimer, timer id, tick count).
using TimerProcedure = std::function<void(WindowHandle, uint32_t, uintptr_t, uint32_t)>;
// A window timer keeps `id`; a thread timer (window 0) gets a new id. A second
// SetTimer with the same window and id replaces it. Returns the id, 0 on
// failure.
uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t intervalMs,
                   TimerProcedure procedure = {});
// Stops a timer from any thread (thread timers' ids are unique in the process).
bool KillTimer(WindowHandle window, uintptr_t id);
// The interval of a running timer, 0 when none.
uint32_t TimerInterval(WindowHandle window, uintptr_t id);

// 0xC000 upwards, the same number for the same name in any case; 0 for an empty
// name.
uint32_t RegisterWindowMessage(std::string_view name);

}  // namespace platform

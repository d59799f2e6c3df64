#pragma once
// Windows without a desktop: each window is an entry of one process-wide
// table, reached by a 32-bit handle (0 = none), with a procedure, an owner and
// a parent, a text, a rectangle (in its parent's client coordinates, or the
// screen's), enabled and visible states, a user-data slot and, for controls,
// an id, a state and a progress position. A window belongs to the thread that
// created it; its procedure runs on that thread (platform/message_queue.h).
// Nothing here holds a lock while a procedure runs.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/export.h"

namespace platform TRM_EXPORT {

using WindowHandle = uint32_t;
using WindowProcedure =
    std::function<intptr_t(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam)>;

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const Rect &) const = default;
};

// Message numbers keep their Windows values.
enum WindowMessage : uint32_t {
  kWmNull = 0x0000,
  kWmCreate = 0x0001,
  kWmDestroy = 0x0002,
  kWmSize = 0x0005,
  kWmActivate = 0x0006,
  kWmPaint = 0x000F,
  kWmClose = 0x0010,
  kWmQuit = 0x0012,
  kWmEraseBkgnd = 0x0014,
  kWmSetIcon = 0x0080,
  kWmNotify = 0x004E,
  kWmKeyDown = 0x0100,
  kWmKeyUp = 0x0101,
  kWmChar = 0x0102,
  kWmInitDialog = 0x0110,
  kWmCommand = 0x0111,
  kWmSysCommand = 0x0112,
  kWmTimer = 0x0113,
  kWmMouseMove = 0x0200,
  kWmLButtonDown = 0x0201,
  kWmLButtonUp = 0x0202,
  kWmLButtonDblClk = 0x0203,
  kWmRButtonDown = 0x0204,
  kWmRButtonUp = 0x0205,
  kWmHotKey = 0x0312,
  kWmUser = 0x0400,
};

enum : uint32_t { kScClose = 0xF060 };
enum : uint32_t { kVkReturn = 0x0D, kVkEscape = 0x1B };

// What a control shows; a plain window is kWindow.
enum class ControlKind { kWindow, kButton, kDefaultButton, kStatic, kIcon, kProgress };

struct WindowParams {
  ControlKind kind = ControlKind::kWindow;
  std::string text;
  Rect rect;
  WindowHandle owner = 0;   // top-level windows: the owner; controls: none
  WindowHandle parent = 0;  // controls: the dialog that holds them
  int32_t controlId = 0;
  bool visible = false;
  WindowProcedure procedure;  // may be empty: the window handles nothing
};

// Creates a window for the calling thread and sends it kWmCreate.
WindowHandle CreateWindowObject(WindowParams params);
// Destroys the window's children, then the window: each gets kWmDestroy
// while still a window; its timers stop. False when it is not a window.
bool DestroyWindow(WindowHandle window);
bool IsWindow(WindowHandle window);

// Calls the window's procedure on the calling thread (0 without one).
intptr_t CallWindowProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                             intptr_t lParam);
// Replaces the procedure (dialogs install theirs after creation).
void SetWindowProcedure(WindowHandle window, WindowProcedure procedure);

std::string GetWindowText(WindowHandle window);
bool SetWindowText(WindowHandle window, std::string_view text);
// The rectangle in the parent's client coordinates (the screen's for top-level
// windows).
Rect GetWindowRect(WindowHandle window);
// (0, 0, width, height): windows have no non-client frame here.
Rect GetClientRect(WindowHandle window);
// Moves and sizes; sends kWmSize when the size changed.
bool MoveWindow(WindowHandle window, const Rect &rect);

bool EnableWindow(WindowHandle window,
                  bool enable);  // true when it was disabled
bool IsWindowEnabled(WindowHandle window);
bool ShowWindow(WindowHandle window, bool show);  // true when it was visible
bool IsWindowVisible(WindowHandle window);

intptr_t GetUserData(WindowHandle window);
intptr_t SetUserData(WindowHandle window,
                     intptr_t value);  // returns the previous value

WindowHandle GetOwner(WindowHandle window);
WindowHandle GetParent(WindowHandle window);
// The child with this control id, 0 when none.
WindowHandle GetDlgItem(WindowHandle dialog, int32_t controlId);
int32_t GetControlId(WindowHandle window);
ControlKind GetControlKind(WindowHandle window);
// Children in creation order.
std::vector<WindowHandle> GetChildren(WindowHandle window);
// The calling thread's top-level windows in creation order.
std::vector<WindowHandle> GetThreadWindows(uint32_t threadId);
uint32_t GetWindowThreadId(WindowHandle window);

// A font as the fixed-metric text drawing knows it: the size of every
// character cell. Windows start with the default one.
struct Font {
  int32_t charWidth = 6;
  int32_t lineHeight = 13;
  bool operator==(const Font &) const = default;
};
Font GetWindowFont(WindowHandle window);
// What WM_SETFONT without redrawing does.
void SetWindowFont(WindowHandle window, const Font &font);

// A control's state (check state, or an icon handle) and progress position.
int32_t GetControlState(WindowHandle window);
void SetControlState(WindowHandle window, int32_t state);
int32_t GetProgress(WindowHandle window);
void SetProgress(WindowHandle window, int32_t percent);

// The window needs painting; UpdateWindow sends kWmPaint when it does.
void InvalidateWindow(WindowHandle window, bool erase);
bool NeedsPaint(WindowHandle window);
void UpdateWindow(WindowHandle window);

// The calling thread's active window, and the last active popup of a window:
// the window among those it owns that was activated last, or itself.
WindowHandle GetActiveWindow();
WindowHandle SetActiveWindow(WindowHandle window);  // returns the previous one
WindowHandle GetLastActivePopup(WindowHandle window);

// Keys held down, process-wide (tests press them).
bool IsKeyDown(uint32_t virtualKey);
void SetKeyDown(uint32_t virtualKey, bool down);

// Cursors: handles; the system hourglass is a fixed handle that is never
// destroyed.
using CursorHandle = uint32_t;
constexpr CursorHandle kArrowCursor = 1;
constexpr CursorHandle kSystemWaitCursor = 2;
CursorHandle GetCursor();
CursorHandle SetCursor(CursorHandle cursor);  // returns the previous cursor
CursorHandle CreateCursorHandle();
bool DestroyCursor(CursorHandle cursor);  // false for the system cursors and unknown handles

// The work area of the primary monitor and the virtual screen's size (tests may
// set them).
Rect GetWorkArea();
void SetWorkArea(const Rect &area);
Rect GetVirtualScreen();

}  // namespace platform

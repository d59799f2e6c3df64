/*
 * Keeps all windows, key states, cursors and screen rectangles in one table behind one mutex. Most
 * functions look up a handle through WithWindow, read or change the entry under the lock and
 * return a fallback for an unknown handle. Those that send a message first finish with the table,
 * release the lock and then go through CallWindowProcedure, so a procedure may call back into
 * these functions. Creation links a window into its parent and the creation order; destruction
 * undoes both.
 */
#include "platform/window.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/message_queue.h"

namespace platform {
namespace detail {
// Stops the timers of a destroyed window (message_queue.cpp).
void DropWindowTimers(uint32_t threadId, WindowHandle window);
// Makes the calling thread's queue, so that messages can reach its windows.
void EnsureQueue();
}  // namespace detail

namespace {

// One window's state. dirty means a paint is due, destroying marks a window whose destruction has
// begun, and lastActivePopup stays 0 until a window it owns, directly or through others, is
// activated.
struct WindowEntry {
  WindowParams params;
  uint32_t threadId = 0;
  bool enabled = true;
  bool dirty = false;
  bool destroying = false;
  intptr_t userData = 0;
  int32_t state = 0;
  int32_t progress = 0;
  Font font;
  WindowHandle lastActivePopup = 0;
  std::vector<WindowHandle> children;
};

// The mutex guards every other field. order exists because the hash map keeps no order, and active
// holds one window per thread. Handles count up from next, so 0 stays free to mean none.
// nextCursor starts well above the fixed system cursors, which are not in cursors.
struct Table {
  std::mutex mutex;
  std::unordered_map<WindowHandle, WindowEntry> windows;
  std::vector<WindowHandle> order;  // creation order of every live window
  std::map<uint32_t, WindowHandle> active;
  WindowHandle next = 0x10000;
  std::set<uint32_t> keysDown;
  CursorHandle cursor = kArrowCursor;
  std::set<CursorHandle> cursors;
  CursorHandle nextCursor = 0x100;
  Rect workArea{0, 0, 1920, 1040};
  Rect screen{0, 0, 1920, 1080};
};

Table &Windows() {
  // Built on first use, which the language makes safe between threads.
  static Table table;
  return table;
}

// Runs `f` on the window's entry under the lock; `fallback` when there is none.
template <class F, class R>
R WithWindow(WindowHandle window, R fallback, F f) {
  // f must not call a function here that locks the table: the mutex is not recursive. The type of
  // fallback sets the return type, so callers with nothing to report still return a 0.
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  auto it = table.windows.find(window);
  if (it == table.windows.end()) return fallback;
  return f(it->second);
}

}  // namespace

// Returns 0 when a parent is given but doesn't exist; the owner is not checked. The entry is
// complete before kWmCreate goes out, so the procedure can already use its own handle.
WindowHandle CreateWindowObject(WindowParams params) {
  detail::EnsureQueue();
  Table &table = Windows();
  WindowHandle handle;
  {
    std::lock_guard lock(table.mutex);
    if (params.parent != 0 && !table.windows.contains(params.parent)) return 0;
    handle = table.next++;
    WindowEntry entry;
    // params is moved from here on, so the parent is read from the entry.
    entry.params = std::move(params);
    entry.threadId = CurrentThreadId();
    if (entry.params.parent != 0) table.windows[entry.params.parent].children.push_back(handle);
    table.windows.emplace(handle, std::move(entry));
    table.order.push_back(handle);
  }
  CallWindowProcedure(handle, kWmCreate, 0, 0);
  return handle;
}

// Works in three steps: mark and copy under the lock, send messages and destroy children without
// it, then unlink under it again. The window gets kWmDestroy before its children do.
bool DestroyWindow(WindowHandle window) {
  std::vector<WindowHandle> children;
  uint32_t threadId = 0;
  {
    Table &table = Windows();
    std::lock_guard lock(table.mutex);
    auto it = table.windows.find(window);
    if (it == table.windows.end()) return false;
    // A procedure that destroys its window again while handling kWmDestroy ends here instead of
    // recursing.
    if (it->second.destroying) return true;
    it->second.destroying = true;
    // A copy, because each child removes itself from the parent's list as it goes.
    children = it->second.children;
    threadId = it->second.threadId;
  }
  CallWindowProcedure(window, kWmDestroy, 0, 0);
  for (WindowHandle child : children) DestroyWindow(child);
  detail::DropWindowTimers(threadId, window);
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  // Looked up afresh: the table was unlocked meanwhile, and insertions can invalidate the old
  // iterator.
  auto it = table.windows.find(window);
  if (it == table.windows.end()) return true;
  // 0 is not a key of the table, so top-level windows skip this.
  if (WindowHandle parent = it->second.params.parent; table.windows.contains(parent)) {
    auto &siblings = table.windows[parent].children;
    std::erase(siblings, window);
  }
  for (auto &[thread, active] : table.active)
    if (active == window) active = 0;
  table.windows.erase(it);
  std::erase(table.order, window);
  return true;
}

// Still true while kWmDestroy is being handled, since the entry goes last.
bool IsWindow(WindowHandle window) {
  return WithWindow(window, false, [](WindowEntry &) { return true; });
}

intptr_t CallWindowProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                             intptr_t lParam) {
  // The procedure is copied under the lock and run after it, so it may replace itself or destroy
  // its window while running.
  WindowProcedure procedure = WithWindow(window, WindowProcedure{},
                                         [](WindowEntry &entry) { return entry.params.procedure; });
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

// A call already in progress finishes with the old procedure, of which it holds a copy.
void SetWindowProcedure(WindowHandle window, WindowProcedure procedure) {
  WithWindow(window, 0, [&](WindowEntry &entry) {
    entry.params.procedure = std::move(procedure);
    return 0;
  });
}

std::string GetWindowText(WindowHandle window) {
  return WithWindow(window, std::string(), [](WindowEntry &e) { return e.params.text; });
}

bool SetWindowText(WindowHandle window, std::string_view text) {
  return WithWindow(window, false, [&](WindowEntry &e) {
    e.params.text = std::string(text);
    // Set even when the text is the same as before.
    e.dirty = true;
    return true;
  });
}

Rect GetWindowRect(WindowHandle window) {
  return WithWindow(window, Rect{}, [](WindowEntry &e) { return e.params.rect; });
}

Rect GetClientRect(WindowHandle window) {
  const Rect r = GetWindowRect(window);
  // A window at (10, 20, 110, 70) gives (0, 0, 100, 50); an unknown one gives an empty rectangle.
  return Rect{0, 0, r.Width(), r.Height()};
}

bool MoveWindow(WindowHandle window, const Rect &rect) {
  bool resized = false;
  if (!WithWindow(window, false, [&](WindowEntry &e) {
        // Compared before the rectangle is overwritten. A move alone marks the window for painting
        // but sends no kWmSize.
        resized = e.params.rect.Width() != rect.Width() || e.params.rect.Height() != rect.Height();
        e.params.rect = rect;
        e.dirty = true;
        return true;
      }))
    return false;
  if (resized) {
    // Width in the low 16 bits, height above: 640 by 480 gives 0x01E00280. The mask keeps a wide
    // or negative width out of the height.
    const auto size = static_cast<intptr_t>((static_cast<uint32_t>(rect.Height()) << 16) |
                                            (static_cast<uint32_t>(rect.Width()) & 0xFFFF));
    CallWindowProcedure(window, kWmSize, 0, size);
  }
  return true;
}

// False means either that it was enabled or that there is no such window.
bool EnableWindow(WindowHandle window, bool enable) {
  return WithWindow(window, false, [&](WindowEntry &e) {
    const bool wasDisabled = !e.enabled;
    e.enabled = enable;
    return wasDisabled;
  });
}

bool IsWindowEnabled(WindowHandle window) {
  return WithWindow(window, false, [](WindowEntry &e) { return e.enabled; });
}

bool ShowWindow(WindowHandle window, bool show) {
  return WithWindow(window, false, [&](WindowEntry &e) {
    const bool was = e.params.visible;
    e.params.visible = show;
    // Showing asks for a paint; hiding leaves a pending one as it was.
    e.dirty = e.dirty || show;
    return was;
  });
}

bool IsWindowVisible(WindowHandle window) {
  return WithWindow(window, false, [](WindowEntry &e) { return e.params.visible; });
}

intptr_t GetUserData(WindowHandle window) {
  return WithWindow(window, intptr_t{0}, [](WindowEntry &e) { return e.userData; });
}

intptr_t SetUserData(WindowHandle window, intptr_t value) {
  // Swapped under one lock, so no other thread's value is lost between read and write. A result of
  // 0 can also mean an unknown window.
  return WithWindow(window, intptr_t{0},
                    [&](WindowEntry &e) { return std::exchange(e.userData, value); });
}

WindowHandle GetOwner(WindowHandle window) {
  return WithWindow(window, WindowHandle{0}, [](WindowEntry &e) { return e.params.owner; });
}

WindowHandle GetParent(WindowHandle window) {
  return WithWindow(window, WindowHandle{0}, [](WindowEntry &e) { return e.params.parent; });
}

// Searches direct children only; with duplicate ids the one created first wins. It locks the table
// itself because it needs the children's entries as well.
WindowHandle GetDlgItem(WindowHandle dialog, int32_t controlId) {
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  auto it = table.windows.find(dialog);
  if (it == table.windows.end()) return 0;
  for (WindowHandle child : it->second.children)
    if (table.windows[child].params.controlId == controlId) return child;
  return 0;
}

int32_t GetControlId(WindowHandle window) {
  return WithWindow(window, 0, [](WindowEntry &e) { return e.params.controlId; });
}

ControlKind GetControlKind(WindowHandle window) {
  return WithWindow(window, ControlKind::kWindow, [](WindowEntry &e) { return e.params.kind; });
}

std::vector<WindowHandle> GetChildren(WindowHandle window) {
  // The caller gets a copy and may destroy children while walking it.
  return WithWindow(window, std::vector<WindowHandle>{}, [](WindowEntry &e) { return e.children; });
}

// Lists the windows of threadId, whichever thread asks. Owned windows are included, since only a
// parent excludes one; those being destroyed are left out.
std::vector<WindowHandle> GetThreadWindows(uint32_t threadId) {
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  std::vector<WindowHandle> result;
  for (WindowHandle w : table.order) {
    const WindowEntry &e = table.windows[w];
    if (e.threadId == threadId && e.params.parent == 0 && !e.destroying) result.push_back(w);
  }
  return result;
}

uint32_t GetWindowThreadId(WindowHandle window) {
  return WithWindow(window, 0u, [](WindowEntry &e) { return e.threadId; });
}

Font GetWindowFont(WindowHandle window) {
  return WithWindow(window, Font{}, [](WindowEntry &e) { return e.font; });
}

void SetWindowFont(WindowHandle window, const Font &font) {
  WithWindow(window, 0, [&](WindowEntry &e) {
    e.font = font;
    return 0;
  });
}

int32_t GetControlState(WindowHandle window) {
  return WithWindow(window, 0, [](WindowEntry &e) { return e.state; });
}

void SetControlState(WindowHandle window, int32_t state) {
  // The window is not marked for painting; that takes InvalidateWindow. The same holds for
  // SetProgress.
  WithWindow(window, 0, [&](WindowEntry &e) { return e.state = state; });
}

int32_t GetProgress(WindowHandle window) {
  return WithWindow(window, 0, [](WindowEntry &e) { return e.progress; });
}

void SetProgress(WindowHandle window, int32_t percent) {
  // Kept within 0 to 100: 150 is stored as 100 and -5 as 0.
  WithWindow(window, 0, [&](WindowEntry &e) { return e.progress = std::clamp(percent, 0, 100); });
}

// The erase flag has no effect. Repeated calls before a paint merge into one.
void InvalidateWindow(WindowHandle window, bool) {
  WithWindow(window, 0, [](WindowEntry &e) { return e.dirty = true; });
}

bool NeedsPaint(WindowHandle window) {
  return WithWindow(window, false, [](WindowEntry &e) { return e.dirty; });
}

void UpdateWindow(WindowHandle window) {
  // The flag is cleared before kWmPaint is sent, so an invalidation made while painting survives
  // for the next call.
  if (!WithWindow(window, false, [](WindowEntry &e) { return std::exchange(e.dirty, false); }))
    return;
  CallWindowProcedure(window, kWmPaint, 0, 0);
}

WindowHandle GetActiveWindow() {
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  auto it = table.active.find(CurrentThreadId());
  // 0 when the thread never activated a window, and also after its active window was destroyed.
  return it == table.active.end() ? 0 : it->second;
}

// 0 clears the active window; an unknown handle changes nothing. No message is sent.
WindowHandle SetActiveWindow(WindowHandle window) {
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  WindowHandle &active = table.active[CurrentThreadId()];
  const WindowHandle previous = active;
  if (window != 0 && !table.windows.contains(window)) return previous;
  active = window;
  // Every owner up the chain remembers it as its last active popup.
  for (WindowHandle w = window; w != 0 && table.windows.contains(w);) {
    WindowHandle owner = table.windows[w].params.owner;
    if (owner == 0 || !table.windows.contains(owner)) break;
    // If a main window owns a dialog that owns a message box, activating the box records it in
    // both.
    table.windows[owner].lastActivePopup = window;
    w = owner;
  }
  return previous;
}

WindowHandle GetLastActivePopup(WindowHandle window) {
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  auto it = table.windows.find(window);
  if (it == table.windows.end()) return 0;
  const WindowHandle popup = it->second.lastActivePopup;
  // Covers both a window with no popup yet, as 0 is not in the table, and a popup destroyed since,
  // because destruction does not reset this field.
  return table.windows.contains(popup) ? popup : window;
}

bool IsKeyDown(uint32_t virtualKey) {
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  return table.keysDown.contains(virtualKey);
}

void SetKeyDown(uint32_t virtualKey, bool down) {
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  if (down)
    table.keysDown.insert(virtualKey);
  else
    table.keysDown.erase(virtualKey);
}

CursorHandle GetCursor() {
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  return table.cursor;
}

CursorHandle SetCursor(CursorHandle cursor) {
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  // The handle is stored without being looked up in cursors.
  return std::exchange(table.cursor, cursor);
}

CursorHandle CreateCursorHandle() {
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  table.cursors.insert(table.nextCursor);
  return table.nextCursor++;
}

bool DestroyCursor(CursorHandle cursor) {
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  // Only handles from CreateCursorHandle are in the set, so a system cursor or a second destroy
  // gives false.
  return table.cursors.erase(cursor) == 1;
}

Rect GetWorkArea() {
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  return table.workArea;
}

void SetWorkArea(const Rect &area) {
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  // Stored as given, without comparing it to the screen rectangle.
  table.workArea = area;
}

Rect GetVirtualScreen() {
  Table &table = Windows();
  std::lock_guard lock(table.mutex);
  return table.screen;
}

}  // namespace platform

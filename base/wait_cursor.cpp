#include "base/wait_cursor.h"

namespace {

// The library has no cursor resource of its own here: the wait cursor is
// always the system hourglass, which stays loaded.
constexpr platform::CursorHandle kNoCursor = 0;

uint8_t g_disableCount = 0;
platform::CursorHandle g_previousCursor = kNoCursor;
platform::CursorHandle g_waitCursor = kNoCursor;

// The last active popup of the window active now; 0 when none is active.
platform::WindowHandle ActivePopup() {
  const platform::WindowHandle active = platform::GetActiveWindow();
  return active == 0 ? 0 : platform::GetLastActivePopup(active);
}

}  // namespace

int16_t TWaitCursor::nCount = 0;

TWaitCursor::TWaitCursor(uint32_t flags) : flags(flags) { Raise(1, flags & 1); }

TWaitCursor::~TWaitCursor() { Lower(1, flags & 1); }

uint8_t TWaitCursor::DisableCount() { return g_disableCount; }

platform::CursorHandle TWaitCursor::Recover() {
  if (g_waitCursor == kNoCursor) g_waitCursor = platform::kSystemWaitCursor;
  return platform::SetCursor(g_waitCursor);
}

void TWaitCursor::Raise(int16_t levels, uint8_t disables) {
  const int16_t before = nCount;
  nCount = static_cast<int16_t>(nCount + levels);
  if (before <= 0 && nCount > 0) g_previousCursor = Recover();
  if (disables != 0) {
    const uint8_t was = g_disableCount;
    g_disableCount = static_cast<uint8_t>(g_disableCount + disables);
    if (was == 0)
      if (const platform::WindowHandle popup = ActivePopup()) platform::EnableWindow(popup, false);
  }
}

void TWaitCursor::Lower(int16_t levels, uint8_t disables) {
  const int16_t before = nCount;
  nCount = static_cast<int16_t>(nCount - levels);
  if (before > 0 && nCount == 0) platform::SetCursor(g_previousCursor);
  if (disables != 0) {
    g_disableCount = static_cast<uint8_t>(g_disableCount - disables);
    if (g_disableCount == 0)
      if (const platform::WindowHandle popup = ActivePopup()) platform::EnableWindow(popup, true);
  }
}

TDisableWaitCursor::TDisableWaitCursor()
    : savedCount(TWaitCursor::nCount), savedDisableCount(g_disableCount) {
  TWaitCursor::Lower(savedCount, static_cast<uint8_t>(savedDisableCount));
}

TDisableWaitCursor::~TDisableWaitCursor() {
  TWaitCursor::Raise(savedCount, static_cast<uint8_t>(savedDisableCount));
}

#pragma once
// The hourglass while work runs. Each TWaitCursor is one wait level of the
// process; only the outermost level changes the cursor. A level made with
// flag bit 0 also disables the active window's last active popup while any
// such level is open. TDisableWaitCursor suspends every level for a scope.
// Meant for the thread that owns the windows: the counts have no lock.
#include <cstdint>

#include "base/export.h"
#include "platform/window.h"

class TRM_EXPORT TWaitCursor {
 public:
  explicit TWaitCursor(uint32_t flags = 0);
  ~TWaitCursor();
  TWaitCursor(const TWaitCursor &) = delete;
  TWaitCursor &operator=(const TWaitCursor &) = delete;

  // Loads the wait cursor when none is loaded, makes it current and returns
  // the cursor current before.
  static platform::CursorHandle Recover();

  static int16_t nCount;
  // The number of open levels that disable the popup.
  static uint8_t DisableCount();

 private:
  friend class TDisableWaitCursor;
  static void Raise(int16_t levels, uint8_t disables);
  static void Lower(int16_t levels, uint8_t disables);

  uint32_t flags;
};

class TRM_EXPORT TDisableWaitCursor {
 public:
  TDisableWaitCursor();
  ~TDisableWaitCursor();
  TDisableWaitCursor(const TDisableWaitCursor &) = delete;
  TDisableWaitCursor &operator=(const TDisableWaitCursor &) = delete;

 private:
  int16_t savedCount;
  uint16_t savedDisableCount;
};

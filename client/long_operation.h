#pragma once
// The one long-operation wait window of the process: a please-wait dialog
// shown while a request waits long, while the connection is sought again, or
// while the host runs a long task of its own (EnableLongProgressBar, with a
// remaining-work estimate per task). It is reference-counted: requests and
// host tasks each hold a reference, and the last release destroys it.
// A text is first offered to the host's main window (message 1220); a host
// that answers 1 shows every later text itself, and gets (0, 0) at the end.
// A text beginning with "?" shows the dialog without its cancel button. The
// window and its count belong to the loading thread.
#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "base/export.h"
#include "base/wait_dialog.h"
#include "client/progress_estimator.h"

extern "C" {
// Set by the host: the wait window never shows itself. 0 at load.
TRM_EXPORT extern uint32_t g_DontShowWaitConnect;
// With `enable`: adds (or resets) the estimator `id`, creating the window
// when none exists; without: ReleaseLongOperation (id).
TRM_EXPORT void EnableLongProgressBar(uint32_t id, bool enable, uint32_t stepCount,
                                      int32_t total);
// The window's reference count is not 0.
TRM_EXPORT bool IsLongOperation();
}

// Wait text offered to the host's main window: wParam the address of the stop
// flag (a u32), lParam the text; 1 = the host shows it from now on.
constexpr uint32_t kWmLongOperationText = 1220;
// Windows' WM_WINDOWPOSCHANGING and its SWP_SHOWWINDOW flag.
constexpr uint32_t kWmWindowPosChanging = 0x0046;
constexpr uint32_t kSwpShowWindow = 0x0040;
struct WindowPosChange {
  uint32_t window;
  uint32_t insertAfter;
  int32_t x, y, cx, cy;
  uint32_t flags;
};
static_assert(sizeof(WindowPosChange) == 28);

// Quiet mode (set at connection): the window hides itself when activated.
void SetQuietMode(bool quiet);
bool QuietMode();

class TLongOperationWait : public TDWaitCursor {
 public:
  // For a request: hidden in quiet mode unless the time-out is 0xFFFFFFFF;
  // one reference.
  explicit TLongOperationWait(uint32_t timeoutMs);
  // For a host task: hidden in quiet mode; AddOrResetEstimator.
  TLongOperationWait(uint32_t id, uint32_t stepCount, int32_t total);
  // A delegate gets (0, 0).
  ~TLongOperationWait() override;

  void SetStr(const char *text) override;
  intptr_t OnMessage(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                     intptr_t lParam) override;

  // Resets the estimator `id` when there is one; otherwise a new one at the
  // front, with one reference.
  void AddOrResetEstimator(uint32_t id, uint32_t stepCount, int32_t total);
  ProgressEstimator *FindEstimator(uint32_t id);
  void RemoveEstimator(uint32_t id);
  const std::string &GetText(bool &given) const {
    given = hasText;
    return lastText;
  }
  platform::WindowHandle DelegateWindow() const { return delegateWindow; }

 private:
  bool OfferToHost(const char *text);
  void ApplyMode(const char *text);
  void ShowReport(const ProgressReport &report);

  std::list<ProgressEstimator> estimators;
  platform::WindowHandle delegateWindow = 0;
  uint32_t textState = 0;
  uint32_t hidden = 0;
  bool hasText = false;
  std::string lastText;
};

// The window, or null.
TLongOperationWait *LongOperationWindow();
// The window, created for a request with `timeoutMs` when none exists.
TLongOperationWait &OpenLongOperationWindow(uint32_t timeoutMs);
void AddLongOperationRef();
// One reference less; the first estimator `id` goes; at 0 the window ends.
void ReleaseLongOperation(uint32_t id);

// Keeps the window's text across a scope: notes it (or that none was set)
// when a window exists, and at the end, when a window still exists, sets that
// text back, or the default text when none had been set.
class LongOperationTextGuard {
 public:
  LongOperationTextGuard();
  ~LongOperationTextGuard();
  LongOperationTextGuard(const LongOperationTextGuard &) = delete;
  LongOperationTextGuard &operator=(const LongOperationTextGuard &) = delete;

 private:
  bool windowExisted_ = false;
  bool hadText_ = false;
  std::string text_;
};

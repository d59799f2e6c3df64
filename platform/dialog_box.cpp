/*
 * Builds dialogs from templates and runs modal ones in a nested message loop. EndDialog doesn't
 * destroy the window: it stores the code in a process-wide table under a mutex, and the loop in
 * DialogBox looks there before it waits for another message. DialogBox then destroys the window
 * and erases the entry. Enter, Escape and button presses all reach the dialog's procedure as
 * kWmCommand.
 */
#include "platform/dialog_box.h"

#include <map>
#include <mutex>

namespace platform {
namespace {

struct Ending {
  bool ended = false;
  intptr_t code = 0;
};

struct Endings {
  std::mutex mutex;
  std::map<WindowHandle, Ending> dialogs;
};

Endings &AllEndings() {
  static Endings endings;
  return endings;
}

// An empty result means "still running", which keeps an ending with code 0 distinct from no
// ending.
std::optional<intptr_t> EndedWith(WindowHandle dialog) {
  Endings &e = AllEndings();
  std::lock_guard lock(e.mutex);
  auto it = e.dialogs.find(dialog);
  if (it == e.dialogs.end() || !it->second.ended) return std::nullopt;
  return it->second.code;
}

// Without this, a later dialog given the same handle value would look ended from the start.
void Forget(WindowHandle dialog) {
  Endings &e = AllEndings();
  std::lock_guard lock(e.mutex);
  e.dialogs.erase(dialog);
}

// Covers the dialog and its direct children, not deeper descendants. Messages without a window are
// refused.
bool BelongsTo(WindowHandle window, WindowHandle dialog) {
  return window != 0 && (window == dialog || GetParent(window) == dialog);
}

WindowHandle DefaultButton(WindowHandle dialog) {
  for (WindowHandle child : GetChildren(dialog))
    if (GetControlKind(child) == ControlKind::kDefaultButton) return child;
  return 0;
}

}  // namespace

WindowHandle CreateDialog(const DialogTemplate &dialog, WindowHandle owner,
                          WindowProcedure procedure, intptr_t param) {
  WindowParams params;
  params.text = dialog.caption;
  params.rect = DialogUnitsToPixels(dialog.units);
  params.owner = owner;
  const WindowHandle window = CreateWindowObject(std::move(params));
  if (window == 0) return 0;
  WindowHandle first = 0;
  for (const DialogItem &item : dialog.items) {
    WindowParams control;
    control.kind = item.kind;
    control.text = item.text;
    control.rect = DialogUnitsToPixels(item.units);
    control.parent = window;
    control.controlId = item.id;
    control.visible = true;
    const WindowHandle child = CreateWindowObject(std::move(control));
    SetControlState(child, item.icon);
    if (first == 0) first = child;
  }
  // Installed after the controls exist, so a kWmInitDialog handler can look them up. The lambda
  // keeps its own copy of the procedure, and an empty procedure counts as returning 0.
  SetWindowProcedure(
      window,
      [procedure](WindowHandle w, uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        const intptr_t result = procedure ? procedure(w, message, wParam, lParam) : 0;
        if (message == kWmClose && result == 0)
          SendMessage(w, kWmCommand, CommandParam(kIdCancelCommand, kBnClicked), 0);
        return result;
      });
  SendMessage(window, kWmInitDialog, first, param);
  // The kWmInitDialog handler may already have destroyed the window, hence the second test.
  if ((dialog.style & kWsVisible) && IsWindow(window)) ShowWindow(window, true);
  return window;
}

intptr_t DialogBox(const DialogTemplate &dialog, WindowHandle owner, WindowProcedure procedure,
                   intptr_t param) {
  // The visible bit is cleared in a copy so that CreateDialog doesn't show the dialog. If the
  // procedure calls EndDialog during kWmInitDialog, the dialog is not shown here and the loop
  // leaves at its first check.
  DialogTemplate hidden = dialog;
  hidden.style &= ~kWsVisible;
  // An owner that was already disabled, say by an outer modal dialog, must stay so afterwards.
  const bool ownerWasEnabled = owner != 0 && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, false);
  const WindowHandle window = CreateDialog(hidden, owner, std::move(procedure), param);
  if (window == 0) {
    if (ownerWasEnabled) EnableWindow(owner, true);
    return -1;
  }
  if (IsWindow(window) && !EndedWith(window)) ShowWindow(window, true);
  intptr_t code = 0;
  while (IsWindow(window)) {
    // Checked before GetMessage, which could otherwise wait although the dialog has ended.
    if (auto ended = EndedWith(window)) {
      code = *ended;
      break;
    }
    Message message;
    // False stands for the quit message, whose wParam is the exit code. Posting it again lets the
    // outer loop stop too; this call returns 0.
    if (!GetMessage(message)) {
      PostQuitMessage(static_cast<int32_t>(message.wParam));
      break;
    }
    // Messages for other windows are still dispatched, so those windows keep working during the
    // modal loop.
    if (!IsDialogMessage(window, message)) {
      TranslateMessage(message);
      DispatchMessage(message);
    }
  }
  if (ownerWasEnabled) EnableWindow(owner, true);
  DestroyWindow(window);
  Forget(window);
  return code;
}

bool EndDialog(WindowHandle dialog, intptr_t code) {
  if (!IsWindow(dialog)) return false;
  {
    // The lock covers just the table write. The mutex is not recursive, so window code run by the
    // calls below could deadlock if it called EndDialog under the lock.
    Endings &e = AllEndings();
    std::lock_guard lock(e.mutex);
    e.dialogs[dialog] = Ending{true, code};
  }
  ShowWindow(dialog, false);
  PostMessage(dialog, kWmNull, 0, 0);  // wakes the modal loop
  return true;
}

bool IsDialogMessage(WindowHandle dialog, const Message &message) {
  if (!IsWindow(dialog) || !BelongsTo(message.window, dialog)) return false;
  if (message.message == kWmKeyDown && message.wParam == kVkReturn) {
    const WindowHandle button = DefaultButton(dialog);
    // Without a default button, Enter sends kIdOkCommand with lParam 0.
    const int32_t id = button != 0 ? GetControlId(button) : kIdOkCommand;
    SendMessage(dialog, kWmCommand, CommandParam(id, kBnClicked), button);
  } else if (message.message == kWmKeyDown && message.wParam == kVkEscape) {
    SendMessage(dialog, kWmCommand, CommandParam(kIdCancelCommand, kBnClicked),
                GetDlgItem(dialog, kIdCancelCommand));
  } else {
    DispatchMessage(message);
  }
  return true;
}

bool ClickButton(WindowHandle button) {
  const WindowHandle dialog = GetParent(button);
  if (dialog == 0 || !IsWindowEnabled(button) || !IsWindowVisible(button)) return false;
  // Sent rather than posted, so the handler has run by the time this returns.
  SendMessage(dialog, kWmCommand, CommandParam(GetControlId(button), kBnClicked), button);
  return true;
}

}  // namespace platform

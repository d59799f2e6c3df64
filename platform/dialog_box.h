#pragma once
// The dialog manager: dialogs made from templates, modeless or modal, and the
// keyboard of a dialog (Enter presses the default button, Escape cancels).
// Code and tests press buttons with ClickButton and read the controls'
// texts and states through platform/window.h.
#include <cstdint>

#include "base/export.h"
#include "platform/dialog_template.h"
#include "platform/message_queue.h"

namespace platform TRM_EXPORT {

// Command ids and notification codes keep their Windows values.
enum : int32_t { kIdOkCommand = 1, kIdCancelCommand = 2, kBnClicked = 0 };

// The wParam of kWmCommand.
constexpr uintptr_t CommandParam(int32_t id, int32_t code) {
  return (static_cast<uint32_t>(code) << 16) | (static_cast<uint32_t>(id) & 0xFFFF);
}

// Makes the dialog and its controls for the calling thread, owned by `owner`,
// sends kWmInitDialog (wParam: the first control, lParam: `param`) and shows
// it when the template's style asks. A kWmClose that the procedure does not
// handle (result 0) becomes the command kIdCancelCommand. 0 on failure.
WindowHandle CreateDialog(const DialogTemplate &dialog, WindowHandle owner,
                          WindowProcedure procedure, intptr_t param);

// A modal dialog: the owner is disabled while the dialog's own message loop
// runs; it ends with EndDialog's code (−1 when the dialog cannot be made). A
// quit message ends the loop too and is posted again for the caller's loop.
intptr_t DialogBox(const DialogTemplate &dialog, WindowHandle owner, WindowProcedure procedure,
                   intptr_t param);

// Ends a modal dialog with `code` once its procedure returns; hides a
// modeless one. False when `dialog` is not a window.
bool EndDialog(WindowHandle dialog, intptr_t code);

// Handles `message` when it is for `dialog` or one of its controls: the
// keyboard as above, anything else dispatched. True when it was taken.
bool IsDialogMessage(WindowHandle dialog, const Message &message);

// Presses a button: its dialog gets kWmCommand (id, kBnClicked) with the button
// as lParam. False when the button is not an enabled, visible window.
bool ClickButton(WindowHandle button);

}  // namespace platform

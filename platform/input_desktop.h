#pragma once
// Whether someone can answer a message box: a host that draws boxes said so,
// or standard error is a terminal. Windowless programs log the text of a box
// nobody could answer.
#include "base/export.h"

namespace platform TRM_EXPORT {

bool OpenInputDesktop();
// Fixes the answer (hosts that install a box sink, tests); ClearInputDesktop
// returns to the terminal test.
void SetInputDesktop(bool available);
void ClearInputDesktop();

}  // namespace platform

#pragma once
// A headless list box: a window that keeps lines of text, filled and read
// with Windows' list-box messages (LB_ADDSTRING appends: no sorting here).
#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/window.h"

namespace platform TRM_EXPORT {

enum : uint32_t {
  kLbAddString = 0x0180,    // lParam: the text; returns its index
  kLbResetContent = 0x0184,
  kLbGetText = 0x0189,      // wParam: the index, lParam: a buffer; returns the length, or -1
  kLbGetTextLen = 0x018A,   // wParam: the index; returns the length, or -1
  kLbGetCount = 0x018B,
};

// A list box of the calling thread (params.procedure is replaced).
WindowHandle CreateListBox(WindowParams params);
// Its lines, read with kLbGetCount, kLbGetTextLen and kLbGetText.
std::vector<std::string> ListBoxLines(WindowHandle listBox);

}  // namespace platform

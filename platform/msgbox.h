#pragma once
// Message boxes without a desktop. Every box goes to one sink: by default it
// prints caption and text to stderr in UTF-8 and answers the box's default
// button; tests and hosts install a sink that scripts the answers.
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/export.h"

namespace platform TRM_EXPORT {

// Box flags and results keep their Windows values.
enum MessageBoxFlag : uint32_t {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbAbortRetryIgnore = 0x2,
  kMbYesNoCancel = 0x3,
  kMbYesNo = 0x4,
  kMbRetryCancel = 0x5,
  kMbButtonsMask = 0xF,
  kMbIconStop = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconExclamation = 0x30,
  kMbIconInformation = 0x40,
  kMbDefButton2 = 0x100,
  kMbDefButton3 = 0x200,
  kMbDefButtonMask = 0xF00,
  kMbTaskModal = 0x2000,
  kMbSetForeground = 0x10000,
  kMbTopmost = 0x40000,
};

enum MessageBoxResult : int32_t {
  kIdOk = 1,
  kIdCancel = 2,
  kIdAbort = 3,
  kIdRetry = 4,
  kIdIgnore = 5,
  kIdYes = 6,
  kIdNo = 7,
};

// Caption and text are Windows-1252; the result is one of MessageBoxResult.
using MessageBoxSink =
    std::function<int32_t(std::string_view caption, std::string_view text, uint32_t flags)>;

// The result of the default button of a box with these flags.
int32_t DefaultButtonOf(uint32_t flags);

// Shows a box through the current sink (thread-safe).
int32_t ShowMessageBox(std::string_view caption, std::string_view text, uint32_t flags);

// Installs a sink; an empty one restores the default. Returns the previous sink.
MessageBoxSink SetMessageBoxSink(MessageBoxSink sink);

}  // namespace platform

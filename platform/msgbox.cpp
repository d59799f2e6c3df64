#include "platform/msgbox.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

#include "platform/hook_slot.h"
#include "platform/text.h"

namespace platform {
namespace {

// The buttons of each box kind, left to right.
struct Buttons {
  int32_t ids[3];
  int count;
};
constexpr Buttons kButtons[] = {
    {{kIdOk}, 1},                        // kMbOk
    {{kIdOk, kIdCancel}, 2},             // kMbOkCancel
    {{kIdAbort, kIdRetry, kIdIgnore}, 3},  // kMbAbortRetryIgnore
    {{kIdYes, kIdNo, kIdCancel}, 3},     // kMbYesNoCancel
    {{kIdYes, kIdNo}, 2},                // kMbYesNo
    {{kIdRetry, kIdCancel}, 2},          // kMbRetryCancel
};

int32_t PrintToStderr(std::string_view caption, std::string_view text, uint32_t flags) {
  std::string line = "[";
  line.append(W1252ToUtf8(caption)).append("] ").append(W1252ToUtf8(text)).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return DefaultButtonOf(flags);
}

HookSlot<MessageBoxSink>& Slot() {
  static HookSlot<MessageBoxSink> slot;
  return slot;
}

}  // namespace

int32_t DefaultButtonOf(uint32_t flags) {
  uint32_t kind = flags & kMbButtonsMask;
  const Buttons& buttons = kind < std::size(kButtons) ? kButtons[kind] : kButtons[kMbOk];
  uint32_t index = (flags & kMbDefButtonMask) >> 8;
  return buttons.ids[index < static_cast<uint32_t>(buttons.count) ? index : 0];
}

int32_t ShowMessageBox(std::string_view caption, std::string_view text, uint32_t flags) {
  const MessageBoxSink sink = Slot().Get();
  return sink ? sink(caption, text, flags) : PrintToStderr(caption, text, flags);
}

MessageBoxSink SetMessageBoxSink(MessageBoxSink sink) {
  return Slot().Set(std::move(sink));
}

}  // namespace platform

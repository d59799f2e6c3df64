#include "platform/list_box.h"

#include <cstring>
#include <memory>

#include "platform/message_queue.h"

namespace platform {

WindowHandle CreateListBox(WindowParams params) {
  auto lines = std::make_shared<std::vector<std::string>>();
  params.procedure = [lines](WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
    switch (message) {
      case kLbAddString:
        lines->emplace_back(lParam ? reinterpret_cast<const char*>(lParam) : "");
        return static_cast<intptr_t>(lines->size() - 1);
      case kLbResetContent:
        lines->clear();
        return 0;
      case kLbGetCount:
        return static_cast<intptr_t>(lines->size());
      case kLbGetTextLen:
        return wParam < lines->size() ? static_cast<intptr_t>((*lines)[wParam].size()) : -1;
      case kLbGetText:
        if (wParam >= lines->size() || lParam == 0) return -1;
        std::memcpy(reinterpret_cast<char*>(lParam), (*lines)[wParam].c_str(), (*lines)[wParam].size() + 1);
        return static_cast<intptr_t>((*lines)[wParam].size());
      default:
        return 0;
    }
  };
  return CreateWindowObject(std::move(params));
}

std::vector<std::string> ListBoxLines(WindowHandle listBox) {
  std::vector<std::string> lines;
  const intptr_t count = SendMessage(listBox, kLbGetCount, 0, 0);
  for (intptr_t i = 0; i < count; ++i) {
    const intptr_t length = SendMessage(listBox, kLbGetTextLen, static_cast<uintptr_t>(i), 0);
    if (length < 0) break;
    std::string line(static_cast<size_t>(length) + 1, '\0');
    SendMessage(listBox, kLbGetText, static_cast<uintptr_t>(i), reinterpret_cast<intptr_t>(line.data()));
    line.resize(static_cast<size_t>(length));
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace platform

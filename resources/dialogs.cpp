#include "resources/dialogs.h"

#include <charconv>
#include <string>

#include "platform/text.h"

namespace resources {
namespace {

struct Header {
  std::string_view module;
  uint32_t language = 0;
  uint32_t id = 0;
  std::string_view body;
};

// Reads the three "@" lines; the body is what follows them.
std::optional<Header> ReadHeader(std::string_view file) {
  Header header;
  int seen = 0;
  while (seen < 3 && !file.empty()) {
    const size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
    auto value = [&](std::string_view key) -> std::optional<std::string_view> {
      if (!line.starts_with(key)) return std::nullopt;
      return line.substr(key.size());
    };
    auto number = [](std::string_view text, int base) {
      uint32_t n = 0;
      if (base == 16 && text.starts_with("0x")) text.remove_prefix(2);
      std::from_chars(text.data(), text.data() + text.size(), n, base);
      return n;
    };
    if (auto m = value("@module "))
      header.module = *m, ++seen;
    else if (auto l = value("@language "))
      header.language = number(*l, 16), ++seen;
    else if (auto d = value("@dialog "))
      header.id = number(*d, 10), ++seen;
  }
  if (seen < 3) return std::nullopt;
  header.body = file;
  return header;
}

}  // namespace

std::optional<std::string_view> FindDialogTemplate(std::string_view module, uint32_t id,
                                                   uint16_t language) {
  std::optional<std::string_view> any;
  for (std::string_view file : EmbeddedDialogs()) {
    auto header = ReadHeader(file);
    if (!header || header->id != id ||
        platform::LowerW1252(header->module) != platform::LowerW1252(module))
      continue;
    if (header->language == language) return header->body;
    if (!any) any = header->body;
  }
  return any;
}

}  // namespace resources

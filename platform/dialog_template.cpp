/*
 * Turns a line-based text description into a dialog template and converts dialog units to pixels.
 * Each line gets its own stream: the first word picks the case, and the small readers then take
 * their fields from that stream in order, with free text last. A malformed required field or an
 * unknown key rejects the whole template.
 */
#include "platform/dialog_template.h"

#include <charconv>
#include <sstream>

#include "platform/text.h"

namespace platform {
namespace {

bool ReadInt(std::istringstream &in, int32_t &value) {
  std::string word;
  if (!(in >> word)) return false;
  int base = 10;
  std::string_view digits = word;
  // from_chars doesn't accept a 0x prefix, so it is cut off first.
  if (digits.starts_with("0x")) digits.remove_prefix(2), base = 16;
  if (base == 16) {
    // Read unsigned so that values with the top bit set fit: 0xFFFFFFFF becomes -1.
    uint32_t u = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), u, 16);
    value = static_cast<int32_t>(u);
    return error == std::errc() && end == digits.data() + digits.size();
  }
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The whole word must be a number: "12a" fails.
  return error == std::errc() && end == digits.data() + digits.size();
}

bool ReadRect(std::istringstream &in, Rect &rect) {
  int32_t x, y, w, h;
  if (!ReadInt(in, x) || !ReadInt(in, y) || !ReadInt(in, w) || !ReadInt(in, h)) return false;
  rect = Rect{x, y, x + w, y + h};
  // Zero sizes pass, negative ones fail. The rectangle has been written by then, so callers must
  // not use it after false.
  return w >= 0 && h >= 0;
}

std::string Rest(std::istringstream &in) {
  std::string rest;
  std::getline(in >> std::ws, rest);
  // getline splits at the line feed, so a CR LF file leaves the carriage return here. Missing text
  // gives an empty string.
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  return Utf8ToW1252(rest);
}

std::optional<ControlKind> KindOf(std::string_view word) {
  if (word == "button") return ControlKind::kButton;
  if (word == "defbutton") return ControlKind::kDefaultButton;
  if (word == "static") return ControlKind::kStatic;
  if (word == "icon") return ControlKind::kIcon;
  if (word == "progress") return ControlKind::kProgress;
  return std::nullopt;
}

}  // namespace

std::optional<DialogTemplate> ParseDialogTemplate(std::string_view text) {
  DialogTemplate result;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string key;
    // Skips blank lines and lines whose first word starts with '#'.
    if (!(in >> key) || key.starts_with("#")) continue;
    if (key == "rect") {
      if (!ReadRect(in, result.units)) return std::nullopt;
    } else if (key == "style") {
      int32_t style;
      if (!ReadInt(in, style)) return std::nullopt;
      // The cast back restores a style whose top bit made the signed value negative.
      result.style = static_cast<uint32_t>(style);
    } else if (key == "font") {
      if (!ReadInt(in, result.fontPoints)) return std::nullopt;
      result.fontName = Rest(in);
    } else if (key == "caption") {
      result.caption = Rest(in);
    } else if (key == "control") {
      std::string kindWord;
      in >> kindWord;
      DialogItem item;
      auto kind = KindOf(kindWord);
      // The order matters: the id is read before the four rectangle numbers. A missing kind leaves
      // an empty word, which KindOf refuses.
      if (!kind || !ReadInt(in, item.id) || !ReadRect(in, item.units)) return std::nullopt;
      item.kind = *kind;
      item.text = Rest(in);
      // For an icon the trailing text is its number, so "control icon 3 0 0 20 20 101" stores 101
      // and no text.
      if (item.kind == ControlKind::kIcon) {
        std::from_chars(item.text.data(), item.text.data() + item.text.size(), item.icon);
        item.text.clear();
      }
      result.items.push_back(std::move(item));
    } else {
      return std::nullopt;
    }
  }
  // Empty input gives a default template, not a failure.
  return result;
}

// Four horizontal units make 6 pixels and eight vertical ones 13, with fractions dropped: 5 across
// gives 7. Edges are converted separately, so rectangles that touch in units still touch in
// pixels, though equal widths may differ by a pixel.
Rect DialogUnitsToPixels(const Rect &u) {
  auto x = [](int32_t v) { return v * 6 / 4; };
  auto y = [](int32_t v) { return v * 13 / 8; };
  return Rect{x(u.left), y(u.top), x(u.right), y(u.bottom)};
}

}  // namespace platform

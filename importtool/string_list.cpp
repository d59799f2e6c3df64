/*
 * Keeps text lines in order and reads them as name=value pairs on demand. There is no index beside
 * the lines: Value and SetValue both search through IndexOfName, so a change to a line shows at
 * once. Loading a file goes through SetText, which replaces the whole list.
 */
#include "importtool/string_list.h"

#include <fstream>
#include <sstream>

#include "importtool/errors.h"
#include "platform/paths.h"

namespace importtool {
namespace {

// Folds A-Z only; accented Windows-1252 bytes must match exactly, whatever the locale.
bool SameAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

int TStringList::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto equals = lines_[i].find('=');
    // A line without "=" is never a key.
    if (equals != std::string::npos && SameAsciiCase(std::string_view(lines_[i]).substr(0, equals), name))
      return static_cast<int>(i);
  }
  return -1;
}

std::string TStringList::Value(std::string_view name) const {
  int index = IndexOfName(name);
  if (index < 0) return {};
  const std::string& line = lines_[index];
  // Cuts at the first "=", so "a=b=c" gives "b=c".
  return line.substr(line.find('=') + 1);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
  int index = IndexOfName(name);
  if (value.empty()) {
    if (index >= 0) lines_.erase(lines_.begin() + index);
    return;
  }
  std::string line = std::string(name) + "=" + std::string(value);
  // Replaces the whole line in place, so the key takes the caller's spelling.
  if (index >= 0) lines_[index] = std::move(line);
  else lines_.push_back(std::move(line));
}

std::string TStringList::Text() const {
  std::string text;
  for (const auto& line : lines_) text += line + "\r\n";
  return text;
}

void TStringList::SetText(std::string_view text) {
  lines_.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines_.emplace_back(text.substr(start, end - start));
    // Steps over the LF of a CR LF pair so that it counts as one break: "a\r\n\r\nb" gives "a", ""
    // and "b", while a final break adds no empty line.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

void TStringList::LoadFromFile(std::string_view path) {
  std::ifstream file(platform::ToNativePath(path), std::ios::binary);
  if (!file) throw EProjet("Impossible de lire le fichier " + std::string(path));
  std::ostringstream content;
  content << file.rdbuf();
  SetText(content.str());
}

}  // namespace importtool

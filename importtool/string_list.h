#pragma once
// A list of text lines with the name=value reading of the tool's run-time
// library: a line "key=value" names the value; keys match without regard to
// ASCII case and the first line with the key wins. Setting a value to an
// empty text removes the key's line; reading a missing key gives "".
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"

namespace importtool {

class TRM_EXPORT TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}

  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int index) const { return lines_.at(index); }
  const std::vector<std::string>& Lignes() const { return lines_; }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  void Clear() { lines_.clear(); }

  // The index of the line whose key is `name`, or -1.
  int IndexOfName(std::string_view name) const;
  std::string Value(std::string_view name) const;
  void SetValue(std::string_view name, std::string_view value);

  // The lines joined by CR LF; setting it splits at CR LF, LF or CR.
  std::string Text() const;
  void SetText(std::string_view text);
  // Reads the file at a Windows-style path (bytes as they are); EProjet when it cannot be read.
  void LoadFromFile(std::string_view path);

 private:
  std::vector<std::string> lines_;
};

}  // namespace importtool

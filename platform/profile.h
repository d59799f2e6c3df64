#pragma once
// Ini files read and written as the Windows profile functions do: "[section]"
// lines, then "key=value" lines; sections and keys are matched without regard
// to case, the first occurrence wins, blanks around names and values are
// dropped, and lines starting with ';' are comments. Values are returned as
// written, quotes included. Content is Windows-1252; paths are Windows-style
// path text (platform/paths.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/export.h"

namespace platform TRM_EXPORT {

// An ini file's content, kept for several look-ups.
class ProfileContent {
 public:
  explicit ProfileContent(std::string content) : content_(std::move(content)) {}
  // The file's content; nullopt, with errno set, when it cannot be read.
  static std::optional<ProfileContent> Read(std::string_view path);

  // The value of `key` in `section`, or `defaultValue` when the section or
  // the key is missing.
  std::string String(std::string_view section, std::string_view key,
                     std::string_view defaultValue) const;
  // The value as a decimal integer (an optional sign, then digits; what
  // follows them is ignored, and a value that does not start with a number
  // gives 0; beyond 32 bits it stops at the nearest limit); `defaultValue`
  // when the key is missing or its value empty.
  int32_t Int(std::string_view section, std::string_view key, int32_t defaultValue) const;

 private:
  std::string content_;
};

// ProfileContent's look-ups in the file at `path`; `defaultValue` also when
// the file is missing.
std::string ReadProfileString(std::string_view path, std::string_view section,
                              std::string_view key, std::string_view defaultValue);
int32_t ReadProfileInt(std::string_view path, std::string_view section, std::string_view key,
                       int32_t defaultValue);

// Sets `key` in `section` to `value`, adding the key at the end of the
// section, the section at the end of the file and the file as needed; the
// other lines stay as they are. The file is replaced as a whole (a new file
// renamed over the old one), so that readers see the old or the new content.
// False, with the last error set, when the file cannot be written, and with
// error 87 when a name or the value would break the line structure (line
// breaks, a ']' in the section, a '=' in the key, an empty section or key).
bool WriteProfileString(std::string_view path, std::string_view section, std::string_view key,
                        std::string_view value);

// Deletes `key` from the first section named `section`, or with an empty
// `key` that whole section (its line and the lines up to the next section).
// True when the entry is gone: also when the file, the section or the key was
// missing (the file is then left alone).
bool DeleteProfileEntry(std::string_view path, std::string_view section, std::string_view key);

// The system profile (win.ini): the file named by the environment variable
// TRM_WIN_INI (a native path); nullopt when the variable is not set or empty,
// or the file cannot be read.
std::optional<ProfileContent> ReadSystemProfile();

}  // namespace platform

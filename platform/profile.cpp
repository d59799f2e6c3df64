/*
 * Reads and edits ini files as text, leaving the lines that an edit does not concern as they were.
 * SplitLines cuts the content into views that keep their line breaks, and ParseLine classifies
 * each one; lookups, writes and deletions all build on these two. Reading works on a
 * ProfileContent, one snapshot of the file. A change reads the file, builds the new text and hands
 * it to ReplaceFile, all under gWriteMutex, so that two threads cannot lose each other's changes.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
  // Once a non-blank is found the search from the end must find one too, so the length cannot
  // wrap.
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == text.npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerW1252(a[i]) != LowerW1252(b[i])) return false;
  return true;
}

// One line of an ini file, without its line break.
struct IniLine {
  // kOther stands for blank lines, comments and lines without "=". Name and value are views into
  // the parsed text, which must outlive them.
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string_view name;   // section name or key
  std::string_view value;  // value of a key line
};

// The line without its line break and the blanks around it.
std::string_view Body(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return Trim(line);
}

IniLine ParseLine(std::string_view line) {
  line = Body(line);
  if (line.empty() || line.front() == ';') return {};
  // For "[abc]" the bracket is at 4, so 3 characters are taken. Without a closing bracket the
  // count becomes huge and substr stops at the end of the line: "[abc" also names abc. Text after
  // the bracket is ignored.
  if (line.front() == '[')
    return {IniLine::kSection, Trim(line.substr(1, line.find(']') - 1)), {}};
  // Only the first "=" separates, so "a=b=c" is the key a with the value "b=c".
  const std::size_t equals = line.find('=');
  if (equals == line.npos) return {};
  return {IniLine::kKey, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

// The lines of `content`, each with its line break.
std::vector<std::string_view> SplitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    // A last line without a break is kept as it is. The pieces joined together give exactly the
    // content again, which the rewriting functions rely on.
    const std::size_t length = end == content.npos ? content.size() : end + 1;
    lines.push_back(content.substr(0, length));
    content.remove_prefix(length);
  }
  return lines;
}

std::optional<std::string_view> FindValue(std::string_view content, std::string_view section,
                                          std::string_view key) {
  section = Trim(section);
  key = Trim(key);
  bool inSection = false;
  for (std::string_view text : SplitLines(content)) {
    const IniLine line = ParseLine(text);
    // Every section of that name is searched, and the first matching key wins. Keys before the
    // first section are never found.
    if (line.kind == IniLine::kSection) inSection = SameName(line.name, section);
    else if (line.kind == IniLine::kKey && inSection && SameName(line.name, key)) return line.value;
  }
  return std::nullopt;
}

// The file's content; nullopt, with errno set, when it cannot be read.
std::optional<std::string> ReadContent(const std::string& native) {
  const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char block[4096];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved because close may change errno, and WriteProfileString and DeleteProfileEntry tell a
      // missing file from a failure by it.
      const int error = errno;
      close(fd);
      if (n == 0) return content;
      errno = error;
      return std::nullopt;
    }
    content.append(block, static_cast<std::size_t>(n));
  }
}

int32_t ParseInt(std::string_view text, int32_t defaultValue) {
  text = Trim(text);
  // Only a blank text gives the default. Reading stops at the first character that is no digit, so
  // "12abc" is 12 and "abc" is 0.
  if (text.empty()) return defaultValue;
  std::size_t i = 0;
  const bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') ++i;
  // The loop caps the value at 2147483648 after each digit, so it cannot overflow however many
  // follow. The cap is one above INT32_MAX to let -2147483648 through; without a sign the clamp
  // makes it 2147483647.
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Writes `content` to a new file beside `native` and renames it over
// `native`, keeping the old file's permissions.
bool ReplaceFile(const std::string& native, std::string_view content) {
  // In the same folder, because rename cannot move a file to another file system.
  std::string temporary = native + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat old {};
  // mkstemp creates the file for its owner alone, so the mode has to be set: the old file's, or
  // 0644 for a new one.
  const mode_t mode = stat(native.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644;
  bool written = fchmod(fd, mode) == 0;
  for (std::size_t done = 0; written && done < content.size();) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the name pointing to an
  // incomplete file.
  written = written && fsync(fd) == 0;
  const int error = errno;
  // close stands first so that it runs even when writing has failed.
  written = close(fd) == 0 && written;
  // rename swaps the files in one step: a reader, which takes no lock, sees the old content or the
  // new, never a mixture.
  if (written && rename(temporary.c_str(), native.c_str()) == 0) return true;
  SetLastErrorFromErrno(written ? errno : error);
  unlink(temporary.c_str());
  return false;
}

bool BreaksLine(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

// Serialises the read-modify-write of WriteProfileString within the process.
std::mutex gWriteMutex;

}  // namespace

std::optional<ProfileContent> ProfileContent::Read(std::string_view path) {
  std::optional<std::string> content = ReadContent(ToNativePath(path));
  if (!content) return std::nullopt;
  return ProfileContent(std::move(*content));
}

std::string ProfileContent::String(std::string_view section, std::string_view key,
                                   std::string_view defaultValue) const {
  return std::string(FindValue(content_, section, key).value_or(defaultValue));
}

int32_t ProfileContent::Int(std::string_view section, std::string_view key,
                            int32_t defaultValue) const {
  // A missing key is read as an empty text, so it gives the default just as a key with a blank
  // value does.
  return ParseInt(FindValue(content_, section, key).value_or(""), defaultValue);
}

std::string ReadProfileString(std::string_view path, std::string_view section,
                              std::string_view key, std::string_view defaultValue) {
  // Reads the whole file on each call; for several values, one ProfileContent saves the rereading
  // and keeps them consistent.
  const std::optional<ProfileContent> profile = ProfileContent::Read(path);
  return profile ? profile->String(section, key, defaultValue) : std::string(defaultValue);
}

int32_t ReadProfileInt(std::string_view path, std::string_view section, std::string_view key,
                       int32_t defaultValue) {
  const std::optional<ProfileContent> profile = ProfileContent::Read(path);
  return profile ? profile->Int(section, key, defaultValue) : defaultValue;
}

bool WriteProfileString(std::string_view path, std::string_view section, std::string_view key,
                        std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  // Refuses what ParseLine would not read back as the same entry: a line break anywhere, "]" in a
  // section, "=" in a key, or a key that looks like a section or a comment. "=" in the value does
  // no harm, as the first one separates.
  if (section.empty() || key.empty() || BreaksLine(section) || BreaksLine(key) ||
      BreaksLine(value) || section.find(']') != section.npos || key.find('=') != key.npos ||
      key.front() == '[' || key.front() == ';') {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const std::string native = ToNativePath(path);
  std::lock_guard<std::mutex> lock(gWriteMutex);
  std::optional<std::string> old = ReadContent(native);
  // A missing file counts as empty and is created by the write; with another error going on would
  // replace content that could not be read.
  if (!old && errno != ENOENT) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  const std::string content = old.value_or("");
  // New lines follow the file: one CRLF anywhere selects CRLF, and so does an empty file.
  const std::string eol = content.empty() || content.find("\r\n") != content.npos ? "\r\n" : "\n";
  const std::vector<std::string_view> lines = SplitLines(content);

  // The first section of that name, its last non-blank line and the key's line.
  std::optional<std::size_t> sectionLine, lastLine, keyLine;
  for (std::size_t i = 0; i < lines.size() && !keyLine; ++i) {
    const IniLine line = ParseLine(lines[i]);
    if (line.kind == IniLine::kSection) {
      if (sectionLine) break;
      // Starting at the header makes an entry for an empty section land directly below it.
      if (SameName(line.name, section)) sectionLine = lastLine = i;
    } else if (sectionLine) {
      if (line.kind == IniLine::kKey && SameName(line.name, key)) keyLine = i;
      // Blank lines do not move the mark, so a new key goes above the gap before the next section.
      // With "[a]", "x=1", a blank line and "[b]", the key y is added to a right after "x=1".
      if (!Body(lines[i]).empty()) lastLine = i;
    }
  }

  std::string out;
  const std::string entry = std::string(key) + "=" + std::string(value);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (keyLine == i) {
      const IniLine line = ParseLine(lines[i]);
      // Keeps the key as the file spells it, and the line's own break, or the lack of one, below.
      out += std::string(line.name) + "=" + std::string(value);
      out += lines[i].ends_with("\r\n") ? "\r\n" : lines[i].ends_with('\n') ? "\n" : "";
      continue;
    }
    out += lines[i];
    if (!keyLine && lastLine == i) {
      // The section may end the file without a line break; the entry would otherwise run on in
      // that line.
      if (!out.ends_with('\n')) out += eol;
      out += entry + eol;
    }
  }
  if (!sectionLine) {
    // Ends an unfinished last line first; the next step then puts a blank line before the new
    // section, unless the file was empty.
    if (!out.empty() && !out.ends_with('\n')) out += eol;
    if (!out.empty()) out += eol;
    out.append("[").append(section).append("]").append(eol).append(entry).append(eol);
  }
  return ReplaceFile(native, out);
}

bool DeleteProfileEntry(std::string_view path, std::string_view section, std::string_view key) {
  section = Trim(section);
  key = Trim(key);
  const std::string native = ToNativePath(path);
  std::lock_guard<std::mutex> lock(gWriteMutex);
  const std::optional<std::string> old = ReadContent(native);
  if (!old) {
    // Nothing to delete in a missing file, which counts as success.
    if (errno == ENOENT) return true;
    SetLastErrorFromErrno(errno);
    return false;
  }
  std::string out;
  bool inSection = false, seenSection = false, removed = false;
  for (const std::string_view text : SplitLines(*old)) {
    const IniLine line = ParseLine(text);
    if (line.kind == IniLine::kSection) {
      // Only the first section of that name is touched; a later one stays.
      inSection = !seenSection && SameName(line.name, section);
      seenSection = seenSection || inSection;
    }
    // An empty key drops the whole section, with its header, comments and blank lines. Otherwise
    // only the first line with that key goes.
    const bool drop = inSection && !removed &&
                      (key.empty() || (line.kind == IniLine::kKey && SameName(line.name, key)));
    if (drop && !key.empty()) removed = true;
    if (drop) continue;
    out += text;
  }
  // A dropped line has at least one byte, so equal sizes mean that nothing was removed and the
  // file need not be rewritten.
  return out.size() == old->size() || ReplaceFile(native, out);
}

std::optional<ProfileContent> ReadSystemProfile() {
  const char* path = std::getenv("TRM_WIN_INI");
  if (!path || !*path) return std::nullopt;
  // The variable holds a native path, while Read expects the other form and converts it back.
  return ProfileContent::Read(FromNativePath(path));
}

}  // namespace platform

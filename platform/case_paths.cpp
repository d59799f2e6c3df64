#include "platform/case_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "platform/text.h"

namespace platform {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The first entry of `folder` (in byte order) equal to `name` without regard to case.
std::optional<std::string> FindIgnoringCase(const std::string& folder, std::string_view name) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return std::nullopt;
  const std::u16string wanted = UpperUtf16(Utf8ToUtf16(name));
  std::optional<std::string> best;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view candidate = entry->d_name;
    if (best && candidate >= *best) continue;
    if (UpperUtf16(Utf8ToUtf16(candidate)) == wanted) best = std::string(candidate);
  }
  closedir(dir);
  return best;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a == b || UpperUtf16(Utf8ToUtf16(a)) == UpperUtf16(Utf8ToUtf16(b));
}

std::string ResolvePathCase(std::string_view native) {
  const int savedErrno = errno;
  std::string result(native);
  if (native.empty() || Exists(result)) {
    errno = savedErrno;
    return result;
  }
  // Walk the components; `resolved` is the existing folder reached so far.
  std::string resolved;
  std::size_t pos = 0;
  while (pos < native.size() && native[pos] == '/') resolved += native[pos++];
  while (pos < native.size()) {
    const std::size_t end = std::min(native.find('/', pos), native.size());
    const std::string_view component = native.substr(pos, end - pos);
    std::string next = resolved + std::string(component);
    if (component != "." && component != ".." && !Exists(next)) {
      const std::optional<std::string> match = FindIgnoringCase(resolved, component);
      if (!match) {
        resolved += native.substr(pos);  // nothing beyond exists: kept as written
        break;
      }
      next = resolved + *match;
    }
    resolved = std::move(next);
    pos = end;
    while (pos < native.size() && native[pos] == '/') resolved += native[pos++];
  }
  errno = savedErrno;
  return resolved;
}

}  // namespace platform

#include "platform/paths.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/case_paths.h"
#include "platform/text.h"

namespace platform {
namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int DriveIndex(char letter) { return (letter | 0x20) - 'a'; }

const std::string& DefaultRoot() {
  static const std::string root = [] {
    const char* env = std::getenv("TRM_DRIVE_ROOT");
    return std::string(env && *env ? env : "/");
  }();
  return root;
}

struct DriveRoots {
  std::mutex mutex;
  std::array<std::optional<std::string>, 26> roots;
};

DriveRoots& Drives() {
  static DriveRoots drives;
  return drives;
}

// The separator and drive rules on a path already in UTF-8 (ASCII bytes are
// the same in every encoding met here).
std::string NativeFromUtf8(std::string path) {
  for (auto& c : path)
    if (c == '\\') c = '/';
  if (path.size() < 2 || path[1] != ':' || !IsDriveLetter(path[0])) return ResolvePathCase(path);
  std::string root = DriveRoot(path[0]);
  std::size_t rest = path.find_first_not_of('/', 2);
  if (rest == std::string::npos) return root;
  while (!root.empty() && root.back() == '/') root.pop_back();
  return ResolvePathCase(root + '/' + path.substr(rest));
}

}  // namespace

std::string ToNativePath(std::string_view path) { return NativeFromUtf8(W1252ToUtf8(path)); }

std::string ToNativePath(std::u16string_view path) { return NativeFromUtf8(Utf16ToUtf8(path)); }

std::string FromNativePath(std::string_view native) { return Utf8ToW1252(native); }

std::u16string FromNativePathW(std::string_view native) { return Utf8ToUtf16(native); }

std::string DriveRoot(char letter) {
  if (!IsDriveLetter(letter)) return DefaultRoot();
  DriveRoots& drives = Drives();
  std::lock_guard lock(drives.mutex);
  const auto& root = drives.roots[DriveIndex(letter)];
  return root ? *root : DefaultRoot();
}

void SetDriveRoot(char letter, std::string root) {
  if (!IsDriveLetter(letter)) return;
  DriveRoots& drives = Drives();
  std::lock_guard lock(drives.mutex);
  drives.roots[DriveIndex(letter)] = std::move(root);
}

}  // namespace platform

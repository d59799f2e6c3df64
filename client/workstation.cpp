/*
 * Answers questions about the workstation from the platform layer and writes each text into
 * storage the caller owns. The exported functions keep no state here; they share small helpers
 * that cut a text to 259 characters, turn slashes round and take a CRC. PathToUNC has two stages:
 * the network mounts are tried first, through MountedUniversalName, and only a path on none of
 * them is compared with the folders this computer shares.
 */
#include "client/workstation.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "base/path_util.h"
#include "base/printable_encoding.h"
#include "base/strprintf.h"
#include "base/system_info.h"
#include "client/file_locations.h"
#include "client/library_state.h"
#include "platform/debugger.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "platform/text.h"

namespace {

// 259 characters and the NUL make up the 260 bytes of kNameBlock; the two constants must change
// together.
constexpr std::size_t kMaxPath = 259;
constexpr std::size_t kNameBlock = 260;
constexpr std::size_t kPosteNameLength = 15;
// "$", 10 characters and 4 hexadecimal digits make exactly kPosteNameLength, so a shortened name
// still fits the 16-byte buffer.
constexpr std::size_t kPosteUserPrefix = 10;

uint16_t Crc16Of(std::string_view text) {
  return CalcCrc16(text.data(), static_cast<uint32_t>(text.size()));
}

// A failed version query counts as "no", which leads GetPosteName to the computer name.
bool IsNt5OrLater() {
  TOsVersionInfoEx record{};
  bool extended = false;
  return QueryOsVersion(record, extended) && record.basic.platformId == kPlatformNt &&
         record.basic.major >= 5;
}

// The buffer must hold 260 bytes when the text may be long: up to 259 characters are copied and
// the NUL goes after the last one.
char* CopyOut(char* buffer, const std::string& text) {
  const std::size_t n = std::min(text.size(), kMaxPath);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return buffer;
}

std::string WithBackslashes(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// The mount's universal name and the rest of the path, when the path lies on
// an SMB mount (the longest mount point that holds it).
std::optional<std::string> MountedUniversalName(const std::string& native) {
  const std::vector<platform::NetworkMount> mounts = platform::NetworkMounts();
  const platform::NetworkMount* best = nullptr;
  for (const platform::NetworkMount& mount : mounts) {
    const std::string& point = mount.mountPoint;
    // A mount point counts only at a component boundary: "/mnt/pharma" holds "/mnt/pharma/x" but
    // not "/mnt/pharmacie/x". The last test lets a mount point that itself ends in "/", such as
    // the root, hold what follows it.
    const bool holds = native.starts_with(point) &&
                       (native.size() == point.size() || native[point.size()] == '/' ||
                        (!point.empty() && point.back() == '/'));
    // `best` points into `mounts`, which must stay unchanged until the result is built. Between
    // mount points of equal length the first one listed stays.
    if (holds && (best == nullptr || point.size() > best->mountPoint.size())) best = &mount;
  }
  if (best == nullptr) return std::nullopt;
  std::string rest = native.substr(best->mountPoint.size());
  // When nothing but slashes is left, the search gives npos and the erase empties the text, so no
  // backslash is added after the share.
  rest.erase(0, rest.find_first_not_of('/'));
  std::string universal = best->universalName;
  if (!rest.empty()) universal.append("\\").append(WithBackslashes(platform::FromNativePath(rest)));
  return universal;
}

}  // namespace

int32_t GetPosteName(char* buffer, uint32_t* sessionId) {
  const std::string user =
      platform::IsRemoteSession() && IsNt5OrLater() ? platform::SessionUserName() : std::string();
  std::string name;
  uint32_t session = 0;
  if (!user.empty()) {
    const std::string_view shown = std::string_view(user).substr(0, kMaxPath);
    // A 14-character user gives "$" and 14 characters, 15 in all; from 15 characters on, the CRC
    // digits keep apart names that share their first ten.
    name = shown.size() >= kPosteNameLength
               ? StrPrintf("$%s%04X", std::string(shown.substr(0, kPosteUserPrefix)).c_str(),
                           Crc16Of(shown))
               : StrPrintf("$%s", std::string(shown).c_str());
    // Upper-casing comes after the CRC, whose digits therefore depend on the case in which the
    // user name was given.
    name = platform::UpperW1252(name);
    session = platform::SessionId();
  } else {
    name = GetComputerNameStr().substr(0, kPosteNameLength);
  }
  if (sessionId != nullptr) *sessionId = session;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return static_cast<int32_t>(name.size());
}

platform::WindowHandle GetMainWindow(int32_t lastPopup) {
  platform::WindowHandle found = 0;
  for (platform::WindowHandle window : platform::GetThreadWindows(platform::CurrentThreadId())) {
    if (platform::GetOwner(window) == 0 && platform::GetParent(window) == 0) {
      found = window;
      break;
    }
  }
  if (found == 0) return platform::GetActiveWindow();
  return lastPopup != 0 ? platform::GetLastActivePopup(found) : found;
}

int32_t GetUsers(char** names, int32_t capacity) {
  int32_t count = 0;
  for (const std::string& account : platform::LoginAccounts()) {
    // Tested before the allocation, so no block is made that the caller would not receive; a
    // capacity of zero or less stores nothing.
    if (count >= capacity) break;
    char* name = new char[kNameBlock];
    CopyOut(name, account);
    names[count++] = name;
  }
  return count;
}

char* PathToUNC(const char* path, char* output, int32_t size) {
  if (path == nullptr || output == nullptr || size <= 0) return nullptr;
  const std::size_t room = static_cast<std::size_t>(size);
  if (const auto universal = MountedUniversalName(platform::ToNativePath(path))) {
    // A mounted path that does not fit ends the search; the shares are not tried in its place.
    if (universal->size() + 1 > room) return nullptr;
    std::memcpy(output, universal->c_str(), universal->size() + 1);
    return output;
  }
  const std::string computer = GetComputerNameStr();
  if (computer.empty()) return nullptr;
  const std::string upper =
      WithBackslashes(platform::UpperW1252(std::string_view(path).substr(0, room)));
  for (const platform::DiskShare& share : platform::DiskShares()) {
    // Both sides are upper-cased and use backslashes before they are compared. The closing
    // separator keeps the share "/srv/Data" from matching "/srv/Database/x".
    const std::string local =
        IncludeTrailingSeparator(WithBackslashes(platform::UpperW1252(share.path)));
    const std::size_t at = upper.find(local);
    if (at == std::string::npos) continue;
    const std::string rest = upper.substr(at + local.size());
    // Two backslashes, the computer, a backslash, the share, a backslash, the rest and the NUL.
    if (room < computer.size() + share.name.size() + rest.size() + 5) return nullptr;
    const std::string universal =
        StrPrintf("\\\\%s\\%s\\%s", computer.c_str(), share.name.c_str(), rest.c_str());
    std::memcpy(output, universal.c_str(), universal.size() + 1);
    return output;
  }
  return nullptr;
}

char* GetFileAppDirName(char* buffer, const char* name) {
  return CopyOut(buffer, GetModuleDir() + (name != nullptr ? name : ""));
}

char* GetFileIniDirName(char* buffer, const char* name) {
  return CopyOut(buffer, ExtractDirectory(szINIFILE) + (name != nullptr ? name : ""));
}

char* GetGVClassName(char* buffer, const char* text) {
  // 11 letters, 4 digits and the NUL fill the 16 bytes exactly. A null text is hashed as an empty
  // one.
  const std::string name = StrPrintf("GVH_frameCS%04X", Crc16Of(text != nullptr ? text : ""));
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return buffer;
}

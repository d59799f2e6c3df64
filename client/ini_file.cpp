/*
 * Works out which ini file a host reads. ConfigurationIni derives the name from the host path and,
 * in a remote session with a shared file beside it, lets PerUserIni find or create the user's
 * folder and start it with a copy. A folder that cannot be made leads back to the common ini, and
 * no failure is reported to the caller.
 */
#include "client/ini_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/path_text.h"
#include "base/path_util.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/session.h"
#include "platform/text.h"

namespace {

constexpr std::size_t kMaxPath = 259;
constexpr std::size_t kFolderKeyLength = 32;
constexpr std::size_t kMaxUsersValue = 267;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The file type of what the path names; 0 when nothing.
mode_t TypeOf(const std::string& path) {
  struct stat st;
  return stat(platform::ToNativePath(path).c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

bool IsFolder(const std::string& path) { return TypeOf(path) == S_IFDIR; }
bool IsFile(const std::string& path) { return TypeOf(path) == S_IFREG; }

}  // namespace

std::string IniNameOf(std::string_view hostPath) {
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, the start of a bare file
  // name.
  const std::size_t nameStart = hostPath.find_last_of("\\/") + 1;
  const std::string_view name = hostPath.substr(nameStart);
  std::string ini(hostPath);
  // Only the file name counts, so the dot in "/opt/g.v/prog" is passed over; "p.ex" has its dot
  // third from the end and becomes "p.ex.INI".
  if (name.size() >= 4 && name[name.size() - 4] == '.') {
    ini.replace(ini.size() - 3, 3, "INI");
  } else {
    ini += ".INI";
  }
  return ini;
}

std::string PerUserIni(const std::string& ini, const std::string& sharedIni,
                       std::string_view userName) {
  if (userName.empty()) return ini;
  std::string key(userName);
  std::replace_if(
      key.begin(), key.end(), [](char c) { return c == ' ' || c == '\\'; }, '_');
  std::string folder = platform::ReadProfileString(sharedIni, "Users", key, "");
  if (folder.size() > kMaxUsersValue) folder.resize(kMaxUsersValue);
  if (folder.empty()) {
    folder = ExtractDirectory(ini) + "$" + key.substr(0, kFolderKeyLength);
  } else if (IsSeparator(folder.back())) {
    folder.pop_back();
  }
  // mkdir makes one level only, and mode 0700 keeps the folder to its owner.
  if (!IsFolder(folder) && mkdir(platform::ToNativePath(folder).c_str(), 0700) != 0) return ini;
  const std::string userIni = folder + "\\" + GetFileNamePart(ini);
  // Copied only while the user has no ini, so that later changes to it survive the next start.
  if (!IsFile(userIni) && IsFile(ini)) {
    std::error_code ignored;  // a failed copy leaves the user a fresh ini
    std::filesystem::copy_file(platform::ToNativePath(ini), platform::ToNativePath(userIni),
                               ignored);
  }
  return userIni;
}

std::string ConfigurationIni(std::string_view hostPath) {
  std::string ini = IniNameOf(hostPath.substr(0, kMaxPath));
  if (platform::IsRemoteSession()) {
    const std::string shared = ExtractDirectory(ini) + "TERMINALS_SHARED.INI";
    if (IsFile(shared)) {
      std::string user = platform::SessionUserName();
      if (user.size() > kMaxPath) user.resize(kMaxPath);
      ini = PerUserIni(ini, shared, user);
    }
  }
  ini = platform::UpperW1252(ini);
  // The appended ".INI" or the user's folder can take the path past the limit again after the
  // first cut.
  if (ini.size() > kMaxPath) ini.resize(kMaxPath);
  return ini;
}

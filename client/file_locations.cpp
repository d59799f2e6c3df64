/*
 * Turns folder letters, table rows and ini keys into Windows-style paths. ResolveFolder picks the
 * source: a platform folder, a fixed name beside the host program, or a key of the host's ini.
 * Folder keys go through ReadIniPath, which makes the value a full path with a final separator and
 * tells whether there was a value at all. No result is kept here between calls, so each call looks
 * its sources up again.
 */
#include "client/file_locations.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "base/path_text.h"
#include "base/path_util.h"
#include "client/ini_file.h"
#include "platform/registry.h"
#include "client/library_state.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/session.h"

namespace {

// Leaves room for the terminator in a buffer of 260 bytes.
constexpr std::size_t kMaxPath = 259;

struct DirectoryRow {
  const char* section;
  const char* key;
  const char* defaultValue;
};
// The row numbers are used by callers: ResolveFolder takes 0 for T and 3 for M, so the order is
// fixed.
constexpr DirectoryRow kDirectoryTable[] = {
    {"Telecom", "TelecomDir", "Telecom"},
    {"Main", "ImpWinEtiquette", ""},
    {"Main", "ImpEtiquette", ""},
    {"TeamViewer", "TeamViewerDir", "TM"},
};

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(platform::ToNativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithSeparator(std::string path) { return IncludeTrailingSeparator(path); }

std::string CcaFolder() {
  const std::string beside = GetModuleDir() + "CCA";
  if (IsFolder(beside)) return WithSeparator(beside);
  const char* named = std::getenv("GALVORN_CCA");
  if (named != nullptr && std::strlen(named) < 260 && IsFolder(named)) return WithSeparator(named);
  return WithSeparator(beside);
}

std::string LabelProgramFolder() {
  const std::string ini = GetModuleIniName();
  IniFolder folder = ReadIniPath(ini, "Main", "ImpWinEtiquette", "");
  // A key that is present but empty also counts as not found and hands over to the second key.
  if (!folder.found) folder = ReadIniPath(ini, "Main", "ImpEtiquette", "");
  if (!folder.found) return folder.path;
  std::string program = folder.path.substr(0, folder.path.find(','));
  return WithSeparator(ExtractDirectory(program));
}

}  // namespace

std::string GetModuleDir() { return ExtractDirectory(HostProgramPath()); }

std::string GetModuleIniName() { return IniNameOf(HostProgramPath()); }

IniFolder ReadIniPath(std::string_view ini, std::string_view section, std::string_view key,
                      std::string_view defaultValue) {
  std::string value = platform::ReadProfileString(ini, section, key, defaultValue);
  // The limit applies to the value alone; the folder put before a relative value can make the
  // result longer.
  if (value.size() > kMaxPath) value.resize(kMaxPath);
  const std::string folder = ExtractDirectory(ini);
  if (value.empty()) return {folder, false};
  // For an ini in C:\App\, the value tv\x becomes C:\App\tv\x\, while C:\Tele only gains its
  // separator.
  const bool full = IsValidFullPath(value.c_str()) || value[0] == '/';
  return {WithSeparator(full ? value : folder + value), true};
}

std::string GetIniDir(int32_t row, std::string_view ini) {
  // Row 9, for instance, gives an empty text, not the ini's folder.
  if (row < 0 || row >= static_cast<int32_t>(std::size(kDirectoryTable))) return {};
  const DirectoryRow& entry = kDirectoryTable[row];
  return ReadIniPath(ini, entry.section, entry.key, entry.defaultValue).path;
}

std::string ResolveFolder(char letter) {
  switch (letter) {
    case 'W':
      return WithSeparator(platform::WindowsFolder());
    case 'S':
      return WithSeparator(platform::SystemFolder());
    case 'P':
      return GetModuleDir() + "PLANNING\\";
    case 'C':
      return CcaFolder();
    case 'A':
      return WithSeparator(platform::CommonAppDataFolder());
    case 'Z':
      return WithSeparator(platform::CommonAppDataFolder()) + "SESAM\\fsv\\";
    case 'T':
      return GetIniDir(0, GetModuleIniName());
    case 'M':
      return GetIniDir(3, GetModuleIniName());
    case 'E':
      return LabelProgramFolder();
    default:
      return GetModuleDir();
  }
}

std::string GetServerProgramPath(std::string_view ini) {
  std::string path = platform::ReadProfileString(ini, "NetCall", "Local Serveur", "");
  if (path.size() > kMaxPath) path.resize(kMaxPath);
  return path.empty() ? GetModuleDir() + "RIVADOVO.EXE" : path;
}

bool GetBdeDllPath(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return false;
  const auto value = platform::RegistryGetValue(platform::RegistryRoot::kLocalMachine,
                                                "SOFTWARE\\Borland\\Database Engine", "DLLPATH");
  // A missing value and one that is not text end alike: false, with the buffer untouched.
  const std::optional<std::string> text = value ? platform::AsText(*value) : std::nullopt;
  if (!text) return false;
  const std::size_t length = std::min<std::size_t>(text->size(), size - 1);
  std::memcpy(buffer, text->data(), length);
  buffer[length] = '\0';
  return true;
}

char* GetIniDirByIndex(int32_t row, char* buffer) {
  if (buffer == nullptr) return buffer;
  const std::string path = GetIniDir(row, GetModuleIniName()).substr(0, kMaxPath);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return buffer;
}

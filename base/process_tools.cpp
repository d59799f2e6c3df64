#include "base/process_tools.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <memory>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

// Whether the capability is in our effective set, from procfs.
bool HasEffectiveCapability(int capability) {
  std::ifstream status("/proc/self/status");
  std::string line;
  constexpr std::string_view kKey = "CapEff:";
  while (std::getline(status, line)) {
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    size_t start = line.find_first_not_of(" \t", kKey.size());
    if (start == std::string::npos) return false;
    uint64_t bits = 0;
    auto [end, ec] = std::from_chars(line.data() + start, line.data() + line.size(), bits, 16);
    return ec == std::errc() && ((bits >> capability) & 1) != 0;
  }
  return false;
}

constexpr int kCapSysTime = 25;
constexpr int kAlwaysHeld = -1;

struct PrivilegeEntry {
  std::string_view name;
  int capability;  // the capability that holds it, or kAlwaysHeld
};

constexpr PrivilegeEntry kPrivileges[] = {
    {"SeTimeZonePrivilege", kCapSysTime},
    {"SeSystemtimePrivilege", kCapSysTime},
    {"SeCreateGlobalPrivilege", kAlwaysHeld},
};

// Privilege names are compared without regard to case, as the system looks them up.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The short name procfs gives the process; false when it cannot be read.
bool ReadProcessName(uint32_t pid, std::string& name) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  if (!std::getline(comm, name)) return false;
  name = platform::FromNativePath(name);
  return true;
}

}  // namespace

bool StartProcess(std::string_view commandLine, uint32_t* processId) {
  std::vector<std::string> words = platform::SplitCommandLine(commandLine);
  if (!words.empty() && !words[0].empty()) words[0] = platform::ToNativePath(words[0]);
  for (size_t k = 1; k < words.size(); ++k) words[k] = platform::W1252ToUtf8(words[k]);
  const std::unique_ptr<platform::Process> process = platform::Process::Start(words);
  if (!process) return false;
  if (processId != nullptr) *processId = process->Id();
  return true;
}

bool SetProcessPrivilege(std::string_view name, bool enable) {
  for (const PrivilegeEntry& entry : kPrivileges) {
    if (!SameName(entry.name, name)) continue;
    if (enable && entry.capability != kAlwaysHeld && !HasEffectiveCapability(entry.capability)) {
      platform::SetLastError(platform::kErrorNotAllAssigned);
      return false;
    }
    platform::SetLastError(platform::kErrorSuccess);
    return true;
  }
  platform::SetLastError(platform::kErrorNoSuchPrivilege);
  return false;
}

std::string GetProcessExeNativePath(uint32_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buffer[4096];
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

std::string GetProcessExePath(uint32_t pid) {
  return platform::FromNativePath(GetProcessExeNativePath(pid));
}

void TProcessEnumerator::Enumerate() {
  // The list of ids first, as a snapshot, so that no callback runs with the folder open.
  std::vector<uint32_t> pids;
  if (DIR* dir = opendir("/proc")) {
    while (const dirent* entry = readdir(dir)) {
      uint32_t pid = 0;
      const char* end = entry->d_name + std::char_traits<char>::length(entry->d_name);
      auto [stop, ec] = std::from_chars(entry->d_name, end, pid);
      if (ec == std::errc() && stop == end && pid != 0) pids.push_back(pid);
    }
    closedir(dir);
  }
  for (uint32_t pid : pids) {
    std::string path = GetProcessExePath(pid);
    // A process that left since the list was taken has no name either: skip it.
    if (path.empty() && !ReadProcessName(pid, path)) continue;
    if (!OnProcess(pid, std::move(path))) break;
  }
}

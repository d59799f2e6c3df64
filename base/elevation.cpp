#include "base/elevation.h"

#include <cstring>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_tools.h"
#include "base/module_info.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace {

std::mutex gSettingsMutex;
std::string gPrompt, gAdminProgram;

std::string Setting(const std::string& value, std::string fallback) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  return value.empty() ? fallback : value;
}

std::string Swap(std::string& slot, std::string value) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  std::swap(slot, value);
  return value;
}

std::string Prompt() { return Setting(gPrompt, "/usr/bin/pkexec"); }
std::string AdminProgram() { return Setting(gAdminProgram, GetModuleDir(nullptr) + "galvor_u"); }

}  // namespace

bool IsUACSupported() { return true; }

bool IsUACEnabled() {
  const std::optional<platform::RegistryValue> lua = platform::RegistryGetValue(
      platform::RegistryRoot::kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
      "EnableLUA");
  if (lua && platform::AsDword(*lua) == 0u) return false;
  return access(Prompt().c_str(), X_OK) == 0;
}

bool IsProcessElevated(uint32_t processId) {
  if (processId == 0) return geteuid() == 0;
  std::ifstream status("/proc/" + std::to_string(processId) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Uid:", 0) == 0) {
      unsigned long real = 1, effective = 1;
      return std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &effective) == 2 && effective == 0;
    }
  return false;
}

bool GetUICredentials(void*, uint32_t, const char16_t*, const char16_t*, char16_t* user, uint32_t userSize,
                      char16_t* domain, uint32_t domainSize, char16_t* password, uint32_t passwordSize) {
  if (user && userSize) explicit_bzero(user, userSize * sizeof(char16_t));
  if (domain && domainSize) explicit_bzero(domain, domainSize * sizeof(char16_t));
  if (password && passwordSize) explicit_bzero(password, passwordSize * sizeof(char16_t));
  return false;
}

bool RunAdminBatch(const char* batchFile) {
  if (!batchFile) return true;
  const std::string full = GetFullPathStr(batchFile);
  if (full.size() >= 260) return false;
  const std::string native = platform::ToNativePath(full);
  struct stat st {};
  if (lstat(native.c_str(), &st) != 0) return true;
  if (IsProcessElevated(0)) return false;
  const std::string program = AdminProgram();
  if (access(program.c_str(), F_OK) != 0) return false;
  // One argument, spaces and all.
  const std::string parameter = "/AdminBatch=" + full;
  if (IsUACEnabled()) {
    platform::RunToEnd({Prompt(), program, parameter});
  } else {
    char16_t user[514], domain[338], password[257];
    // No account can be started without credentials.
    GetUICredentials(nullptr, 0, nullptr, nullptr, user, 514, domain, 338, password, 257);
    explicit_bzero(user, sizeof user);
    explicit_bzero(domain, sizeof domain);
    explicit_bzero(password, sizeof password);
  }
  return lstat(native.c_str(), &st) != 0;
}

std::string SetElevationPrompt(std::string program) { return Swap(gPrompt, std::move(program)); }
std::string SetAdminProgram(std::string program) { return Swap(gAdminProgram, std::move(program)); }

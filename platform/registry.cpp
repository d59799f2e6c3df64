#include "platform/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "platform/profile.h"

namespace platform {
namespace {

std::string Section(std::string_view root, std::string_view key) {
  return std::string(root) + "\\" + std::string(key);
}

bool Meme(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
  return t;
}

// A value that cannot be a stored one: tells a missing value from an empty one.
constexpr std::string_view kAbsent = "\x01";

}  // namespace

std::string RegistryFile() {
  if (const char* file = std::getenv("TRM_REGISTRY"); file && *file) return file;
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) config = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) config = std::string(home) + "/.config";
  else config = "/tmp";
  return config + "/trm/registry.ini";
}

bool RegistryKeyExists(std::string_view root, std::string_view key) {
  std::ifstream file(RegistryFile(), std::ios::binary);
  const std::string section = Section(root, key);
  std::string line;
  while (std::getline(file, line)) {
    std::string_view text = Trim(line);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']' &&
        Meme(Trim(text.substr(1, text.size() - 2)), section))
      return true;
  }
  return false;
}

std::optional<std::string> RegistryReadString(std::string_view root, std::string_view key, std::string_view name) {
  std::string value = ReadProfileString(FromNativePath(RegistryFile()), Section(root, key), name, kAbsent);
  if (value == kAbsent) return std::nullopt;
  return value;
}

bool RegistryWriteString(std::string_view root, std::string_view key, std::string_view name, std::string_view value) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(RegistryFile()).parent_path(), ignored);
  return WriteProfileString(FromNativePath(RegistryFile()), Section(root, key), name, value);
}

}  // namespace platform

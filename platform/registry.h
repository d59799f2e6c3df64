#pragma once
// The registry keys the Parts read or write, kept in one file-backed store:
// an ini file (profile.h) named by the environment variable TRM_REGISTRY (a
// native path), else "registry.ini" in $XDG_CONFIG_HOME/trm (default
// ~/.config/trm). One section per key, named by its root and path
// ("HKEY_LOCAL_MACHINE\Software\..."), one line per string value. A key
// exists when its section does; names are matched without regard to case.
#include <optional>
#include <string>
#include <string_view>

#include "base/export.h"

namespace platform TRM_EXPORT {

// The store's file (a native path).
std::string RegistryFile();
// True when the key exists.
bool RegistryKeyExists(std::string_view root, std::string_view key);
// The value of `name` under the key; nullopt when the key or the value is missing.
std::optional<std::string> RegistryReadString(std::string_view root, std::string_view key, std::string_view name);
// Creates the key as needed and sets the value; false when the store cannot be written.
bool RegistryWriteString(std::string_view root, std::string_view key, std::string_view name, std::string_view value);

}  // namespace platform

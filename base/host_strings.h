#pragma once
// Strings of the host program's own module, as the host's string resources
// would give them (Windows-1252). By default they are the string tables'
// entries (resources/strings.h) under the module name of the main program
// (its file name without the extension); a host program with tables of its
// own installs a loader instead.
#include <cstdint>
#include <optional>
#include <string>

#include "base/export.h"

// The string `id`, or nullopt when the host has none.
using HostStringLoader = std::optional<std::string> (*)(uint32_t id);

// Installs `loader` (nullptr restores the default) and returns the previous one.
TRM_EXPORT HostStringLoader SetHostStringLoader(HostStringLoader loader);

TRM_EXPORT std::optional<std::string> LoadHostString(uint32_t id);

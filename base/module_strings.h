#pragma once
// String resources by module handle (an address inside the module; null for
// the main program): the library's own module has the library's string
// table; the main program has the host's strings (base/host_strings.h);
// other modules have none. Texts are Windows-1252.
#include <cstdint>
#include <optional>
#include <string>

#include "base/export.h"
#include "resources/strings.h"

// The string `id` of the module in `language` (the table's fallback applies:
// neutral, then any language); nullopt when the module has no such string.
TRM_EXPORT std::optional<std::string> LoadModuleString(const void* module, uint32_t id,
                                            uint16_t language = resources::kLanguageFrench);

#pragma once
// String resources of the library's modules, served as Windows-1252 text.
//
// A table file (resources/strings/*.txt, UTF-8) starts with "@module NAME" and
// "@language 0xLLLL" lines, then one "ID<TAB>TEXT" line per string; "\n", "\t"
// and "\\" in TEXT stand for a line feed, a tab and a backslash; lines that
// start with "#" and empty lines are skipped.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/export.h"

namespace resources TRM_EXPORT {

constexpr uint16_t kLanguageNeutral = 0x0000;
constexpr uint16_t kLanguageFrench = 0x040C;

// The string `id` of `module` in `language`; when that language has no such
// string, the neutral language's, then any language's. nullopt when absent.
std::optional<std::string_view> FindString(std::string_view module, uint32_t id,
                                           uint16_t language = kLanguageFrench);

}  // namespace resources

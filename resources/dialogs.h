#pragma once
// Dialog templates of the library's modules, compiled in as text.
//
// A template file (resources/dialogs/*.txt, UTF-8) starts with "@module NAME",
// "@language 0xLLLL" and "@dialog ID" lines; the rest is the template in the
// form platform/dialog_template.h reads.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/export.h"
#include "resources/strings.h"

namespace resources TRM_EXPORT {

// The template text of dialog `id` of `module` in `language`, else in any
// language; nullopt when absent.
std::optional<std::string_view> FindDialogTemplate(std::string_view module, uint32_t id,
                                                   uint16_t language = kLanguageFrench);

// The files as written (generated).
const std::vector<std::string_view> &EmbeddedDialogs();

}  // namespace resources

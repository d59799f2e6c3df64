#pragma once
// The string-table files compiled into the library, as written (UTF-8).
#include <string_view>
#include <vector>

#include "base/export.h"

namespace resources TRM_EXPORT {
const std::vector<std::string_view>& EmbeddedTables();
}

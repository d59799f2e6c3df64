#pragma once
// Case-insensitive file names on a case-sensitive file system. The system's
// names are matched as Windows matches them: a path component that does not
// exist as spelled stands for an existing entry of its folder spelled with
// other cases (platform/text.h's French upper case); a component that has no
// such entry keeps its spelling, so a new file is created as written.
#include <string>
#include <string_view>

#include "base/export.h"

namespace platform TRM_EXPORT {

// The native (UTF-8) path with each component replaced by the entry it
// stands for: the name as spelled when it exists, else the first entry of its
// folder, in byte order, equal to it without regard to case; from the first
// component that matches nothing, the rest is kept as written. "." and ".."
// are kept, as are separators (a trailing one included). errno is preserved.
std::string ResolvePathCase(std::string_view native);

// Whether two native (UTF-8) file names are equal without regard to case.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace TRM_EXPORT

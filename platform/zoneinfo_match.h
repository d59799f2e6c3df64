#pragma once
// The zone of the system's zoneinfo database that follows a POSIX TZ rule:
// the zone files' footers (the rule a TZif file of version 2 or later ends
// with) compared with the rule field by field, names aside; the offsets,
// the daylight offset (one hour west of standard by default) and both
// changes (month, week, day, time, 02:00 by default) must agree.
#include <optional>
#include <string>

#include "base/export.h"

namespace platform TRM_EXPORT {

// The rule's parts, offsets in seconds west of Greenwich; nullopt for text
// that is not a rule of the "Mm.w.d" form (the only one zone files use
// today; "Jn" and "n" day forms are not read).
struct ParsedZoneRule {
  int32_t standardOffset = 0;
  bool daylight = false;
  int32_t daylightOffset = 0;
  int32_t start[4] = {};  // month, week, day, seconds after midnight
  int32_t end[4] = {};
  bool operator==(const ParsedZoneRule&) const = default;
};
std::optional<ParsedZoneRule> ParseZoneRule(const std::string& rule);

// The rule that ends the TZif file `path`; empty when it has none.
std::string ZoneFileFooter(const std::string& path);

// The name (relative to `folder`) of a zone whose footer agrees with
// `rule`: `preferred` when it does, else the first in name order, the
// "posix" and "right" copies left out; empty when none does.
std::string MatchZoneinfoZone(const std::string& rule, const std::string& preferred = {},
                              const std::string& folder = "/usr/share/zoneinfo");

// The zone /etc/localtime links to, relative to the zoneinfo folder; empty
// when it is no such link.
std::string CurrentZoneinfoName();

}  // namespace platform

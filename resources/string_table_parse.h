#pragma once
// The reader of the string-table files (format in resources/strings.h) and
// the index FindString searches, apart so that tests can check every table
// compiled in and the lookup on tables of their own.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/export.h"

namespace resources TRM_EXPORT {
namespace detail {

struct StringEntry {
  std::string module;  // Windows-1252, as written
  uint16_t language;
  uint32_t id;
  std::string text;    // Windows-1252, escapes resolved
};

struct ParsedTables {
  std::vector<StringEntry> entries;
  // One line per malformed line, which is skipped: table number, line number
  // and what is wrong.
  std::vector<std::string> faults;
};

ParsedTables ParseStringTables(const std::vector<std::string_view>& tables);

// Strings by module (any case), id and language, with FindString's fallback.
class StringIndex {
 public:
  explicit StringIndex(std::vector<StringEntry> entries);
  std::optional<std::string_view> Find(std::string_view module, uint32_t id,
                                       uint16_t language) const;

 private:
  // (lower-case module, id) -> the string in each language, in table order.
  std::map<std::pair<std::string, uint32_t>, std::vector<std::pair<uint16_t, std::string>>>
      strings_;
};

}  // namespace detail
}  // namespace resources

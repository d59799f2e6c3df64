#pragma once
// Reads the updater's instruction file ("GalvoUpdate.iii"): records without
// header, each a kind letter and NUL-terminated texts: 'M' temporary path
// and target, 'E' a command line. A file that does not read whole (another
// letter, a missing terminator) gives nullopt.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct UpdaterRecord {
  char kind;
  std::vector<std::string> texts;
};

inline std::optional<std::vector<UpdaterRecord>> ParseUpdaterInfo(std::string_view bytes) {
  std::vector<UpdaterRecord> records;
  size_t at = 0;
  while (at < bytes.size()) {
    const char kind = bytes[at++];
    const int count = kind == 'M' ? 2 : kind == 'E' ? 1 : -1;
    if (count < 0) return std::nullopt;
    UpdaterRecord record{kind, {}};
    for (int i = 0; i < count; ++i) {
      const size_t end = bytes.find('\0', at);
      if (end == std::string_view::npos) return std::nullopt;
      record.texts.emplace_back(bytes.substr(at, end - at));
      at = end + 1;
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace testing_support

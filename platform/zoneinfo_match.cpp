#include "platform/zoneinfo_match.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

namespace platform {
namespace {

constexpr size_t kMaxZoneFile = 1 << 20;

class RuleReader {
 public:
  explicit RuleReader(const std::string& text) : text_(text) {}
  bool AtEnd() const { return at_ == text_.size(); }
  bool Next(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
    return false;
  }
  bool Name() {
    if (Take('<')) {
      const size_t close = text_.find('>', at_);
      if (close == std::string::npos || close - at_ < 3) return false;
      at_ = close + 1;
      return true;
    }
    const size_t start = at_;
    while (at_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[at_]))) ++at_;
    return at_ - start >= 3;
  }
  bool Number(int32_t& value, int32_t high) {
    const size_t start = at_;
    value = 0;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) && at_ - start < 3)
      value = value * 10 + (text_[at_++] - '0');
    return at_ > start && value <= high;
  }
  // [+-]hh[:mm[:ss]] in seconds; hours up to `maxHours`.
  bool Offset(int32_t& seconds, int32_t maxHours) {
    const bool negative = Take('-');
    if (!negative) Take('+');
    int32_t hours = 0, minutes = 0, secs = 0;
    if (!Number(hours, maxHours)) return false;
    if (Take(':') && (!Number(minutes, 59) || (Take(':') && !Number(secs, 59)))) return false;
    seconds = (hours * 60 + minutes) * 60 + secs;
    if (negative) seconds = -seconds;
    return true;
  }
  bool Change(int32_t (&change)[4]) {
    if (!Take(',') || !Take('M')) return false;
    if (!Number(change[0], 12) || change[0] < 1 || !Take('.') || !Number(change[1], 5) || change[1] < 1 ||
        !Take('.') || !Number(change[2], 6))
      return false;
    change[3] = 2 * 3600;
    return !Take('/') || Offset(change[3], 167);
  }

 private:
  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<ParsedZoneRule> ParseZoneRule(const std::string& rule) {
  RuleReader reader(rule);
  ParsedZoneRule parsed;
  if (!reader.Name() || !reader.Offset(parsed.standardOffset, 24)) return std::nullopt;
  if (reader.AtEnd()) return parsed;
  if (!reader.Name()) return std::nullopt;
  parsed.daylight = true;
  parsed.daylightOffset = parsed.standardOffset - 3600;
  // An explicit daylight offset comes before the first comma.
  if (!reader.AtEnd() && !reader.Next(',') && !reader.Offset(parsed.daylightOffset, 24)) return std::nullopt;
  if (!reader.Change(parsed.start) || !reader.Change(parsed.end) || !reader.AtEnd()) return std::nullopt;
  return parsed;
}

std::string ZoneFileFooter(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content;
  content.resize(kMaxZoneFile);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<size_t>(in.gcount()));
  if (content.size() < 44 || content.compare(0, 4, "TZif") != 0 || content[4] < '2') return {};
  if (content.back() != '\n') return {};
  const size_t start = content.rfind('\n', content.size() - 2);
  if (start == std::string::npos) return {};
  return content.substr(start + 1, content.size() - start - 2);
}

std::string MatchZoneinfoZone(const std::string& rule, const std::string& preferred, const std::string& folder) {
  const std::optional<ParsedZoneRule> wanted = ParseZoneRule(rule);
  if (!wanted) return {};
  const auto agrees = [&](const std::string& name) {
    const std::optional<ParsedZoneRule> found = ParseZoneRule(ZoneFileFooter(folder + "/" + name));
    return found && *found == *wanted;
  };
  if (!preferred.empty() && preferred.find("..") == std::string::npos && agrees(preferred)) return preferred;
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = std::filesystem::relative(it->path(), folder, error).string();
    if (it->is_directory(error) && (name == "posix" || name == "right")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(error)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    if (agrees(name)) return name;
  return {};
}

std::string CurrentZoneinfoName() {
  std::error_code error;
  const std::string target = std::filesystem::read_symlink("/etc/localtime", error).string();
  const std::string marker = "zoneinfo/";
  const size_t at = target.rfind(marker);
  return error || at == std::string::npos ? std::string() : target.substr(at + marker.size());
}

}  // namespace platform

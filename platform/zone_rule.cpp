#include "platform/zone_rule.h"

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

constexpr int32_t kMaxOffsetMinutes = 24 * 60;

bool Offset(int32_t minutes, std::string& out) {
  if (std::abs(minutes) > kMaxOffsetMinutes) return false;
  char text[16];
  const int32_t magnitude = std::abs(minutes);
  if (magnitude % 60)
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  else
    std::snprintf(text, sizeof text, "%c%02d", minutes < 0 ? '-' : '+', magnitude / 60);
  out += text;
  return true;
}

bool Transition(const ZoneTransition& change, std::string& out) {
  if (change.month < 1 || change.month > 12 || change.week < 1 || change.week > 5 ||
      change.dayOfWeek > 6 || change.hour > 23 || change.minute > 59)
    return false;
  char text[32];
  std::snprintf(text, sizeof text, ",M%u.%u.%u/%02u:%02u", change.month, change.week, change.dayOfWeek,
                change.hour, change.minute);
  out += text;
  return true;
}

}  // namespace

std::string PosixTzRule(const ZoneRule& rule) {
  std::string text = "<STD>";
  if (!Offset(rule.bias + rule.standardBias, text)) return {};
  if (rule.toDaylight.month == 0) return text;
  text += "<DST>";
  if (!Offset(rule.bias + rule.daylightBias, text) || !Transition(rule.toDaylight, text) ||
      !Transition(rule.toStandard, text))
    return {};
  return text;
}

}  // namespace platform

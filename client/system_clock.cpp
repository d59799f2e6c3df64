#include "client/system_clock.h"

#include <algorithm>
#include <cstring>

#include "base/process_tools.h"
#include "platform/clock.h"
#include "platform/clock_setter.h"
#include "platform/errors.h"
#include "platform/zone_rule.h"
#include "platform/zoneinfo_match.h"

namespace {

constexpr int64_t kFiletimeTicksPerSecond = 10000000;
constexpr int64_t kFiletimeToUnixSeconds = 11644473600;

void CopyName(const std::u16string& name, char16_t (&out)[32]) {
  const size_t n = std::min<size_t>(name.size(), 31);
  std::copy_n(name.data(), n, out);
  out[n] = 0;
}

platform::ZoneTransition TransitionOf(const SYSTEMTIME& date) {
  return {date.wMonth, date.wDay, date.wDayOfWeek, date.wHour, date.wMinute};
}

platform::ZoneRule RuleOf(const TimeZoneRecord& record) {
  platform::ZoneRule rule;
  rule.bias = record.Bias;
  rule.standardBias = record.StandardBias;
  rule.daylightBias = record.DaylightBias;
  rule.toStandard = TransitionOf(record.StandardDate);
  rule.toDaylight = TransitionOf(record.DaylightDate);
  return rule;
}

}  // namespace

uint32_t TSystemClock::GetTickCount() { return platform::Clock().Tick32(); }

int64_t TSystemClock::GetUtcTime() {
  return static_cast<int64_t>(platform::Clock().NowUtc() / kFiletimeTicksPerSecond) -
         kFiletimeToUnixSeconds;
}

void TSystemClock::ReadZone(TimeZoneRecord& record) {
  platform::TimeZone zone;
  const platform::TimeZoneState state = platform::Clock().ReadTimeZone(zone);
  std::memset(&record, 0, sizeof record);
  record.Bias = zone.bias;
  record.StandardBias = zone.standardBias;
  record.DaylightBias = zone.daylightBias;
  CopyName(zone.standardName, record.StandardName);
  CopyName(zone.daylightName, record.DaylightName);
  record.zoneId = state;
}

uint32_t TSystemClock::SetClockZone(const TimeZoneRecord& record) {
  SetProcessPrivilege("SeTimeZonePrivilege", true);
  const std::string rule = platform::PosixTzRule(RuleOf(record));
  if (rule.empty()) return platform::kErrorInvalidParameter;
  platform::ClockSetter& setter = platform::SystemClockSetter();
  if (const uint32_t error = setter.SetZone(rule)) return error;  // this process
  const std::string name = platform::MatchZoneinfoZone(rule, platform::CurrentZoneinfoName());
  if (name.empty()) return platform::kErrorNotSupported;  // no zone of the machine follows it
  return setter.SetMachineZone(name);
}

bool TSystemClock::SetClockUtc(int64_t utc) {
  const uint64_t filetime = static_cast<uint64_t>(utc + kFiletimeToUnixSeconds) * kFiletimeTicksPerSecond;
  const uint32_t error = platform::SystemClockSetter().SetUtc(filetime);
  platform::SetLastError(error);
  return error == 0;
}

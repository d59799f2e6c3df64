/*
 * Passes clock and zone requests on to the platform layer, converting units and layouts on the
 * way: Unix seconds become 100 ns ticks since 1601, and a zone record becomes a POSIX TZ rule.
 */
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
// Seconds from 1 January 1601, where FILETIME starts, to 1 January 1970.
constexpr int64_t kFiletimeToUnixSeconds = 11644473600;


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

int64_t TSystemClock::GetUtcTime() { return UnixSecondsNow(); }

void TSystemClock::ReadZone(TimeZoneRecord& record) { record = CurrentZoneRecord(); }

uint32_t TSystemClock::SetClockZone(const TimeZoneRecord& record) {
  SetProcessPrivilege("SeTimeZonePrivilege", true);
  const std::string rule = platform::PosixTzRule(RuleOf(record));
  if (rule.empty()) return platform::kErrorInvalidParameter;
  platform::ClockSetter& setter = platform::SystemClockSetter();
  // The process zone changes before a machine zone is looked for, so a failure further down leaves
  // the process on the new rule.
  if (const uint32_t error = setter.SetZone(rule)) return error;  // this process
  const std::string name = platform::MatchZoneinfoZone(rule, platform::CurrentZoneinfoName());
  if (name.empty()) return platform::kErrorNotSupported;  // no zone of the machine follows it
  return setter.SetMachineZone(name);
}

bool TSystemClock::SetClockUtc(int64_t utc) {
  // The offset is added before scaling: utc 0 becomes 116444736000000000.
  const uint64_t filetime = static_cast<uint64_t>(utc + kFiletimeToUnixSeconds) * kFiletimeTicksPerSecond;
  const uint32_t error = platform::SystemClockSetter().SetUtc(filetime);
  // Set on success too, so an earlier error is replaced by 0.
  platform::SetLastError(error);
  return error == 0;
}

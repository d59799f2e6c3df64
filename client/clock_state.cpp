/*
 * Moves the workstation's clock and zone to given values, remembers what was set, and turns times
 * into zone-local text. A snapshot pairs one tick with one time, and later times are worked out
 * from the ticks elapsed since, which ShiftTime relies on when it adds its shift. The formatting
 * functions take the zone's id to choose between standard and daylight bias and name.
 */
#include "client/clock_state.h"

#include <cmath>
#include <cstdlib>

#include "base/intl.h"
#include "base/packed_date.h"
#include "base/strprintf.h"
#include "client/time_validator.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kSeconds1970To1980 = 315532800;
constexpr int64_t kFiletimeToUnixSeconds = 11644473600;
constexpr uint32_t kZoneStandard = 1, kZoneDaylight = 2;

std::string Narrow(const char16_t (&name)[32]) {
  // A name may fill all 32 units without a terminator, so the scan is bounded by the array as
  // well.
  size_t n = 0;
  while (n < 32 && name[n] != 0) ++n;
  std::string text = platform::Utf16ToW1252(std::u16string_view(name, n));
  if (text.size() > 63) text.resize(63);
  return text;
}

}  // namespace

bool ServerTimeReplyInRange(const ServerTimeReply& reply) {
  constexpr int64_t kLatest = 253402300799;  // 9999-12-31 23:59:59 UTC
  constexpr int32_t kDayMinutes = 24 * 60;
  // Both ends count: a bias of 1440 or -1440 minutes passes, 1441 does not.
  const auto withinDay = [](int32_t minutes) { return minutes >= -kDayMinutes && minutes <= kDayMinutes; };
  return reply.workstationTime >= 0 && reply.workstationTime <= kLatest && reply.serverTime >= 0 &&
         reply.serverTime <= kLatest && withinDay(reply.zone.Bias) && withinDay(reply.zone.DaylightBias) &&
         withinDay(reply.zone.StandardBias);
}

bool ZonesEqual(const TimeZoneRecord& a, const TimeZoneRecord& b) {
  return a.Bias == b.Bias && a.DaylightBias == b.DaylightBias;
}

int64_t TClockSnapshot::Now() const {
  // The division drops the fraction: 1999 ms after the capture adds 1 second.
  return time + GetTickDiff(tick, state->Clock().GetTickCount()) / 1000;
}

TClockState::TClockState(std::unique_ptr<TSystemClock> clock)
    : clock_(clock ? std::move(clock) : std::make_unique<TSystemClock>()) {}

void TClockState::ReadZone() { clock_->ReadZone(zone_); }

TClockSnapshot TClockState::Capture() {
  TClockSnapshot snapshot{};
  // This is the zone that ReadZone or a successful ShiftTime stored last, so ReadZone has to run
  // first for the snapshot to hold the workstation's zone.
  snapshot.workstationZone = zone_;
  snapshot.state = this;
  snapshot.tick = clock_->GetTickCount();
  snapshot.time = clock_->GetUtcTime();
  return snapshot;
}

bool TClockState::ShiftTime(double shift, const TimeZoneRecord& zone, const TClockSnapshot& snapshot) {
  TLockGuard guard(&lock_);
  TimeZoneRecord current;
  // The zone is read afresh, since zone_ may be older than the system's current setting.
  clock_->ReadZone(current);
  if (!ZonesEqual(current, zone)) {
    const uint32_t error = clock_->SetClockZone(zone);
    if (error != 0)
      TTimeValidator::Log(StrPrintf("TIMEVALID: SetTimeZone error %X", error).c_str(), __LINE__);
    else
      zone_ = zone;
  }
  // Read after the zone change, so the time that change took is counted too. With a snapshot time
  // of 1000, 2500 ms elapsed and a shift of -3.7, now is 1002 and the new time is 998.3, cut to
  // 998.
  referenceTick_ = clock_->GetTickCount();
  const int64_t now = snapshot.time + GetTickDiff(snapshot.tick, referenceTick_) / 1000;
  const auto newTime = static_cast<int64_t>(std::trunc(static_cast<double>(now) + shift));
  const bool set = clock_->SetClockUtc(newTime);
  // Saved before the log call, which may overwrite it, and put back so that the caller sees the
  // error of setting the clock.
  const uint32_t error = platform::LastError();
  if (set) referenceTime_ = newTime;
  TTimeValidator::Log(StrPrintf("TIMEVALID: ShiftTime %f", shift).c_str(), __LINE__);
  platform::SetLastError(error);
  return set;
}

int64_t TClockState::ReferenceTime() {
  TLockGuard guard(&lock_);
  return referenceTime_;
}

uint32_t TClockState::ReferenceTick() {
  TLockGuard guard(&lock_);
  return referenceTick_;
}

// Bias is UTC minus local time in minutes, hence the subtraction: a Bias of -60 adds 3600 seconds
// with id 1, and 7200 with id 2 and a DaylightBias of -60.
int64_t UtcToZoneTime(const TimeZoneRecord& zone, int64_t t) {
  if (zone.zoneId == 0 || zone.zoneId == kZoneStandard) return t - int64_t{zone.Bias} * 60;
  if (zone.zoneId == kZoneDaylight) return t - (int64_t{zone.Bias} + zone.DaylightBias) * 60;
  return t;
}

SYSTEMTIME ZoneCalendar(int64_t t, const TimeZoneRecord& zone) {
  const int64_t local = UtcToZoneTime(zone, t);
  SYSTEMTIME st{};
  const int64_t since1601 = local + kFiletimeToUnixSeconds;
  // A time before 1601 would turn into a huge unsigned tick count; it gives a zeroed date instead.
  if (since1601 < 0) return st;
  const uint64_t ticks = static_cast<uint64_t>(since1601) * 10000000;
  FileTimeToSystemTime(FILETIME{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)}, st);
  return st;
}

std::string FormatZoneTime(int64_t t, const TimeZoneRecord& zone) {
  const SYSTEMTIME st = ZoneCalendar(t, zone);
  char date[64] = "", time[64] = "";
  Intl::PrintDate(PackDate(st.wYear, st.wMonth, st.wDay), date);
  Intl::PrintTime(st, time, Intl::kTimeSeconds);
  return std::string(date) + " " + time;
}

std::string ZoneOffsetText(const TimeZoneRecord& zone) {
  const int64_t bias = int64_t{zone.Bias} + (zone.zoneId == kZoneDaylight ? zone.DaylightBias : 0);
  // The sign is taken off before the split: -90 gives 1 hour and 30 minutes, printed as "+01:30 ".
  const int64_t magnitude = bias < 0 ? -bias : bias;
  const int64_t hours = magnitude / 60, minutes = magnitude - hours * 60;
  return StrPrintf("%c%02lld:%02lld ", bias >= 0 ? '-' : '+', static_cast<long long>(hours),
                   static_cast<long long>(minutes));
}

std::string ZoneNameText(const TimeZoneRecord& zone) {
  return Narrow(zone.zoneId == kZoneDaylight ? zone.DaylightName : zone.StandardName);
}

std::string FormatZoneName(const TimeZoneRecord& zone) {
  // The offset text ends in a blank, which separates it from the name.
  return " GMT" + ZoneOffsetText(zone) + ZoneNameText(zone);
}

int64_t GVTimeToCRTTime(TDTime time) {
  // Zero gives 315532800. From 1831950848 on the sum reaches 2^31 and the result is negative.
  return static_cast<int32_t>(static_cast<uint32_t>(time) + kSeconds1970To1980);
}

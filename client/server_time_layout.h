#pragma once
// The layouts of the clock check's request 0x20066 (no input) and its reply,
// little-endian as they travel; shared by the client and the development
// server.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/system_time.h"
#include "platform/clock.h"

inline constexpr uint32_t kRequestServerTime = 0x20066;

// A time zone as the platform describes it (universal = local + Bias
// minutes; DaylightBias added in daylight time), followed by the zone query's
// answer: 0 unknown, 1 standard time, 2 daylight time, 0xFFFFFFFF invalid.
struct TimeZoneRecord {
  int32_t Bias;
  char16_t StandardName[32];
  SYSTEMTIME StandardDate;  // wYear 0: month, week of month (5: last), weekday, hour
  int32_t StandardBias;
  char16_t DaylightName[32];
  SYSTEMTIME DaylightDate;
  int32_t DaylightBias;
  uint32_t zoneId;
};
static_assert(sizeof(TimeZoneRecord) == 176);
static_assert(offsetof(TimeZoneRecord, StandardName) == 4);
static_assert(offsetof(TimeZoneRecord, StandardDate) == 68);
static_assert(offsetof(TimeZoneRecord, StandardBias) == 84);
static_assert(offsetof(TimeZoneRecord, DaylightName) == 88);
static_assert(offsetof(TimeZoneRecord, DaylightDate) == 152);
static_assert(offsetof(TimeZoneRecord, DaylightBias) == 168);
static_assert(offsetof(TimeZoneRecord, zoneId) == 172);

// The zone in force, as the clock provider reads it (names cut to 31
// characters, no transition dates).
inline TimeZoneRecord CurrentZoneRecord() {
  platform::TimeZone zone;
  const platform::TimeZoneState state = platform::Clock().ReadTimeZone(zone);
  TimeZoneRecord record;
  std::memset(&record, 0, sizeof record);
  record.Bias = zone.bias;
  record.StandardBias = zone.standardBias;
  record.DaylightBias = zone.daylightBias;
  const auto copyName = [](const std::u16string& name, char16_t (&out)[32]) {
    std::copy_n(name.data(), std::min<size_t>(name.size(), 31), out);
  };
  copyName(zone.standardName, record.StandardName);
  copyName(zone.daylightName, record.DaylightName);
  record.zoneId = state;
  return record;
}

// Now, in seconds since 1 January 1970 UTC, from the clock provider.
inline int64_t UnixSecondsNow() {
  constexpr uint64_t kTicksPerSecond = 10000000;
  constexpr int64_t kFileTimeToUnixSeconds = 11644473600;
  return static_cast<int64_t>(platform::Clock().NowUtc() / kTicksPerSecond) - kFileTimeToUnixSeconds;
}

// The reply: the workstation's UTC time read just before the request was
// sent (the client writes it over what the server sent there), the server's
// UTC time (seconds since 1 January 1970) and the server's zone.
struct ServerTimeReply {
  int64_t workstationTime;
  int64_t serverTime;
  TimeZoneRecord zone;
};
static_assert(sizeof(ServerTimeReply) == 192);
static_assert(offsetof(ServerTimeReply, serverTime) == 8);
static_assert(offsetof(ServerTimeReply, zone) == 16);

#include "base/dtime.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/file_tools.h"
#include "platform/clock.h"

namespace {

constexpr int32_t kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// 100-nanosecond intervals from 1 January 1601 to 1 January 1980 (11,960,006,400 s),
// and to 1 January 1970.
constexpr uint64_t k1980AsFileTime = 0x01A8E79FE1D58000ULL;
constexpr int64_t k1970AsFileTime = 116444736000000000LL;
constexpr uint64_t kTicksPerSecond = 10'000'000;

// Hours of a four-year block, of its first (leap) year, and of a common year.
constexpr int64_t kHoursPerBlock = 35'064;
constexpr int64_t kHoursPerLeapYear = 8'784;
constexpr int64_t kHoursPerYear = 8'760;

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Moments past the end of the range read as the latest one, never as "no limit".
TDTime ClampTime(int64_t seconds) {
  return static_cast<TDTime>(std::clamp<int64_t>(seconds, INT32_MIN, kLatestTime));
}

// The bias, in seconds, that UTCTime adds; false when the zone query failed.
bool UniversalShift(int64_t& shift) {
  platform::TimeZone zone;
  switch (platform::Clock().ReadTimeZone(zone)) {
    case platform::kTimeZoneUnknown:
    case platform::kTimeZoneStandard: shift = int64_t{zone.bias} * 60; return true;
    case platform::kTimeZoneDaylight:
      shift = (int64_t{zone.bias} + zone.daylightBias) * 60;
      return true;
    default: return false;
  }
}

int64_t FrenchShift() {
  platform::TimeZone zone;
  platform::Clock().ReadTimeZone(zone);
  return (int64_t{zone.bias} + 60) * 60;
}

}  // namespace

TDTime Seconds(const SYSTEMTIME& st) {
  const int64_t y = int64_t{st.wYear} - 1980;
  if (y < 0) return 0;
  const int64_t yearMinutes = (y % 4) * 525'600 + (y / 4) * 2'103'840 + (y % 4 ? 1'440 : 0);
  int64_t days = st.wDay - 1;
  for (int m = 1; m < st.wMonth && m <= 12; ++m) days += kMonthLengths[m - 1];
  if (st.wMonth > 2 && IsLeapYear(st.wYear)) ++days;
  const int64_t minutes = (days * 24 + st.wHour) * 60 + yearMinutes + st.wMinute;
  const int64_t seconds = minutes * 60 + st.wSecond;
  return seconds < 0 ? 0 : ClampTime(seconds);
}

void DayAndTime(TDTime time, SYSTEMTIME& st) {
  const int64_t t = std::max<TDTime>(time, 0);
  st.wMilliseconds = 0;
  st.wSecond = static_cast<uint16_t>(t % 60);
  st.wMinute = static_cast<uint16_t>(t / 60 % 60);
  int64_t h = t / 3600;
  int64_t year = 1980 + 4 * (h / kHoursPerBlock);
  h %= kHoursPerBlock;
  if (h >= kHoursPerLeapYear) {
    h -= kHoursPerLeapYear;
    year += 1 + h / kHoursPerYear;
    h %= kHoursPerYear;
  }
  st.wHour = static_cast<uint16_t>(h % 24);
  int64_t day = h / 24 + 1;
  int month = 1;
  if (IsLeapYear(year) && day == 60) {
    month = 2;
    day = 29;
  } else {
    if (IsLeapYear(year) && day > 60) --day;
    while (month < 12 && day > kMonthLengths[month - 1]) day -= kMonthLengths[month++ - 1];
  }
  st.wYear = static_cast<uint16_t>(year);
  st.wMonth = static_cast<uint16_t>(month);
  st.wDay = static_cast<uint16_t>(day);
}

TPackedDate GetDate(TDTime time) {
  SYSTEMTIME st;
  DayAndTime(time, st);
  return PackDate(st.wYear, st.wMonth, st.wDay);
}

TDTime GetDTime(TPackedDate date) {
  SYSTEMTIME st{};
  st.wYear = Year(date);
  st.wMonth = Month(date);
  st.wDay = Day(date);
  return Seconds(st);
}

int16_t DayOfWeek(TDTime time) {
  const int32_t day = (time / 86'400 + 1) % 7;
  return static_cast<int16_t>(day < 0 ? day + 7 : day);
}

TDTime SystemTime() {
  SYSTEMTIME now;
  GetLocalTime(now);
  return Seconds(now);
}

FILETIME TDTimeToFileTime(TDTime time) {
  const uint64_t ticks = uint64_t{static_cast<uint32_t>(time)} * kTicksPerSecond + k1980AsFileTime;
  return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

TDTime FileTimeToTDTime(FILETIME time) {
  const uint64_t ticks = FileTimeToUInt64(time);
  if (ticks < k1980AsFileTime) return 0;
  return ClampTime(static_cast<int64_t>((ticks - k1980AsFileTime) / kTicksPerSecond));
}

SYSTEMTIME& TDTimeToSystemTime(TDTime time, SYSTEMTIME& st) {
  FileTimeToSystemTime(TDTimeToFileTime(time), st);
  return st;
}

TDTime SystemTimeToTDTime(const SYSTEMTIME& st) {
  FILETIME time;
  if (!SystemTimeToFileTime(st, time)) return 0;
  return FileTimeToTDTime(time);
}

TDTime FileDTime(FILETIME universal) {
  FILETIME local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(universal, local) || !FileTimeToSystemTime(local, st)) return 0;
  return Seconds(st);
}

TDTime FileDTime(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return 0;
  const int64_t ticks = k1970AsFileTime + int64_t{info.st_mtim.tv_sec} * int64_t{kTicksPerSecond} +
                        info.st_mtim.tv_nsec / 100;
  if (ticks < 0) return 0;
  const auto value = static_cast<uint64_t>(ticks);
  return FileDTime(FILETIME{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)});
}

TDTime UTCTime(TDTime local) {
  int64_t shift;
  if (local == kNoTimeLimit || !UniversalShift(shift)) return local;
  return ClampTime(local + shift);
}

TDTime LocalTime(TDTime universal) {
  int64_t shift;
  if (universal == kNoTimeLimit || !UniversalShift(shift)) return universal;
  return ClampTime(universal - shift);
}

TDTime FrenchTime(TDTime local) {
  return local == kNoTimeLimit ? local : ClampTime(local + FrenchShift());
}

TDTime LocalFromFrenchTime(TDTime french) {
  return french == kNoTimeLimit ? french : ClampTime(french - FrenchShift());
}

uint32_t GetTickDiff(uint32_t earlier, uint32_t later) { return later - earlier; }

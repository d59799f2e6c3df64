#pragma once
// Calendar time as Windows' SYSTEMTIME holds it, and the conversions between
// it, FILETIME and local time. Pure proleptic-Gregorian arithmetic with
// Windows' validation, so that a date is refused exactly where Windows
// refuses it. Now and the zone come from the clock provider (platform/clock.h).
#include <cstdint>

#include "base/export.h"
#include "base/filetime.h"

struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;      // 1 = January
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// The same moment as 100-nanosecond intervals since 1 January 1601. False,
// leaving `time` as it was, unless 1601 <= year <= 30827, the month and the
// day exist, hour < 24, minute < 60, second < 60 and milliseconds < 1000;
// wDayOfWeek is ignored.
TRM_EXPORT bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& time);

// The calendar reading of `time`, wDayOfWeek included; false for values of
// 2^63 and more.
TRM_EXPORT bool FileTimeToSystemTime(const FILETIME& time, SYSTEMTIME& st);

// A universal time moved to local time by the zone's bias in force now (the
// daylight or standard bias by the zone query's answer). False when the zone
// cannot be read or the result falls outside the FILETIME range.
TRM_EXPORT bool FileTimeToLocalFileTime(const FILETIME& universal, FILETIME& local);

// Now, on the local wall clock.
TRM_EXPORT void GetLocalTime(SYSTEMTIME& st);

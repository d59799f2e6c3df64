#pragma once
// TDTime: signed 32-bit seconds since 1 January 1980 00:00:00 on the local
// wall clock (no zone is stored), from 1980 to kLatestTime (19 January 2048
// 03:14:06). kNoTimeLimit (0x7FFFFFFF) is reserved for "no limit": no moment
// converts to it, and the zone conversions pass it unchanged. Conversions
// that meet a moment outside the range give 0 before 1980 and kLatestTime
// after it. Now and the zone come from the clock provider (platform/clock.h).
#include <cstdint>

#include "base/export.h"
#include "base/filetime.h"
#include "base/packed_date.h"
#include "base/system_time.h"

using TDTime = int32_t;
constexpr TDTime kNoTimeLimit = 0x7FFFFFFF;
constexpr TDTime kLatestTime = kNoTimeLimit - 1;

// The wall-clock moment of `st` (milliseconds ignored); 0 before 1980.
TRM_EXPORT TDTime Seconds(const SYSTEMTIME& st);
// Fills year, month, day, hour, minute and second of `st` with `time` (a
// negative time reads as 0), milliseconds with 0; wDayOfWeek is left alone.
TRM_EXPORT void DayAndTime(TDTime time, SYSTEMTIME& st);
// The date of `time`, and `date` at 00:00:00 (0 for dates before 1980).
TRM_EXPORT TPackedDate GetDate(TDTime time);
TRM_EXPORT TDTime GetDTime(TPackedDate date);
// Day of the week of `time`, 0 = Monday ... 6 = Sunday.
TRM_EXPORT int16_t DayOfWeek(TDTime time);
// Now, on the local wall clock.
TRM_EXPORT TDTime SystemTime();

// The same wall-clock reading as a FILETIME and back; no zone change.
TRM_EXPORT FILETIME TDTimeToFileTime(TDTime time);
TRM_EXPORT TDTime FileTimeToTDTime(FILETIME time);
// `time` as a SYSTEMTIME (wDayOfWeek included); returns `st`.
TRM_EXPORT SYSTEMTIME& TDTimeToSystemTime(TDTime time, SYSTEMTIME& st);
// 0 when the calendar refuses `st`.
TRM_EXPORT TDTime SystemTimeToTDTime(const SYSTEMTIME& st);
// Local time of a universal FILETIME (the zone's bias in force now), and of
// the last write of the open file `fd` (0 when it cannot be read).
TRM_EXPORT TDTime FileDTime(FILETIME universal);
TRM_EXPORT TDTime FileDTime(int fd);

// Local and universal time, moved by the zone's bias in force now (the
// daylight bias too while daylight time is in force now, whatever the season
// of `time`); every time stays as it is when the zone cannot be read.
TRM_EXPORT TDTime UTCTime(TDTime local);
TRM_EXPORT TDTime LocalTime(TDTime universal);
// French legal time as the product keeps it: universal time plus one hour,
// whatever the season.
TRM_EXPORT TDTime FrenchTime(TDTime local);
TRM_EXPORT TDTime LocalFromFrenchTime(TDTime french);

// Milliseconds from tick `earlier` to tick `later` of the 32-bit millisecond
// counter, correct across its wrap.
TRM_EXPORT uint32_t GetTickDiff(uint32_t earlier, uint32_t later);

#pragma once
// Packed calendar dates: year in bits 16-31, month in bits 8-15, day in bits
// 0-7, so that packed dates compare chronologically as unsigned integers.
// 0 means "no date". Leap years follow the Gregorian rule for every year.
// Working days follow the French calendar of fixed public holidays (1 January,
// 1 May, 8 May, 14 July, 15 August, 1 November, 25 December; no movable feasts).
// Functions that are not said to validate do not; they stay defined (and their
// loops bounded) for any input.
#include <cstdint>

#include "base/export.h"

using TPackedDate = uint32_t;

// The highest month number that ValidDate, ValidDay and Intl::ScanDate accept
// (12). From 13 on, every month accepts the days 1 to 31.
TRM_EXPORT extern int16_t Intl_maxMonth;

constexpr TPackedDate PackDate(uint32_t year, uint32_t month, uint32_t day) {
  return (year & 0xFFFF) << 16 | (month & 0xFF) << 8 | (day & 0xFF);
}

TRM_EXPORT uint16_t Day(TPackedDate date);
TRM_EXPORT uint16_t Month(TPackedDate date);
TRM_EXPORT uint16_t Year(TPackedDate date);

// Today's local date (clock provider).
TRM_EXPORT TPackedDate ToDay();

// 1 when 1 <= month <= Intl_maxMonth, day >= 1 and the month has that day
// (any day up to 31 once Intl_maxMonth is 13 or more); else 0. The year is not checked.
TRM_EXPORT int32_t ValidDay(int32_t day, int32_t month, int32_t year);
// As ValidDay, but the year must be above 0 and a day of 0 is accepted.
TRM_EXPORT int32_t ValidDate(TPackedDate date);
// Days in the month; 0 for a month outside 1-12.
TRM_EXPORT int32_t MonthDayCount(int32_t month, int32_t year);

// Days since 1 January of year 1 (that day is 0); -1 when ValidDate fails.
// A day of 0 counts as the day before the 1st; months past December (which
// ValidDate accepts while Intl_maxMonth allows them) count the whole year.
TRM_EXPORT int32_t DayCount(TPackedDate date);
// 0-based day of the year, unchecked (months past December count the whole year).
TRM_EXPORT int32_t DayOfYear(TPackedDate date);
// Days since 1 January 1601; 0 for a date Windows' calendar refuses.
TRM_EXPORT int32_t Days(TPackedDate date);

// The next and previous day.
TRM_EXPORT TPackedDate IncDate(TPackedDate date);
TRM_EXPORT TPackedDate DecDate(TPackedDate date);
// The date `days` days later (earlier when negative), never past the ends of
// the packed range; a date DayCount refuses (year 0, a month outside 1 to
// Intl_maxMonth) moves only by less than a year.
TRM_EXPORT TPackedDate MoveDate(TPackedDate date, int32_t days);
// The same day `months` months later (earlier when negative), cut to the last
// day of the month reached.
TRM_EXPORT TPackedDate MoveDateByMonth(TPackedDate date, int32_t months);

// False on Saturdays, Sundays and the fixed public holidays. Dates before 1980
// all count as Tuesdays.
TRM_EXPORT bool IsJourWork(TPackedDate date);
// Working days d with min(a, b) <= d < max(a, b), negative when a > b.
TRM_EXPORT int32_t CalcDeltaJours(TPackedDate a, TPackedDate b);

// Day of the week, 0 = Monday ... 6 = Sunday.
TRM_EXPORT int16_t DayOfWeekFromDate(TPackedDate date);
// Week of the year: week 1 starts on 1 January and every Monday starts the
// next one (not the ISO week).
TRM_EXPORT int16_t NumOfWeek(TPackedDate date);

// Full years from `birth` to `reference`; -1 when either is 0.
TRM_EXPORT int32_t GetAge(TPackedDate birth, TPackedDate reference);

#include "base/packed_date.h"

#include <algorithm>

#include "base/dtime.h"
#include "base/file_tools.h"
#include "base/system_time.h"

int16_t Intl_maxMonth = 12;

namespace {

constexpr int32_t kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct Holiday {
  uint16_t day, month;
};
constexpr Holiday kHolidays[7] = {{1, 1}, {1, 5}, {8, 5}, {14, 7}, {15, 8}, {1, 11}, {25, 12}};

constexpr TPackedDate k1January1980 = PackDate(1980, 1, 1);

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days of the non-leap months before `month`; months past December count the
// whole year.
int32_t DaysBeforeMonth(int32_t month) {
  int32_t days = 0;
  for (int32_t m = 1; m < month && m <= 12; ++m) days += kMonthLengths[m - 1];
  return days;
}

// The day rule shared by ValidDay and ValidDate, for 1 <= month <= Intl_maxMonth.
bool DayFitsMonth(int64_t day, int32_t month, int64_t year) {
  if (Intl_maxMonth >= 13) return day < 32;
  return day <= kMonthLengths[month - 1] || (day == 29 && month == 2 && IsLeapYear(year));
}

bool IsMonday(TPackedDate date) { return DayOfWeek(GetDTime(date)) == 0; }

}  // namespace

uint16_t Day(TPackedDate date) { return date & 0xFF; }
uint16_t Month(TPackedDate date) { return (date >> 8) & 0xFF; }
uint16_t Year(TPackedDate date) { return date >> 16; }

TPackedDate ToDay() {
  SYSTEMTIME now;
  GetLocalTime(now);
  return PackDate(now.wYear, now.wMonth, now.wDay);
}

int32_t ValidDay(int32_t day, int32_t month, int32_t year) {
  if (month < 1 || month > Intl_maxMonth || day < 1) return 0;
  return DayFitsMonth(day, month, year) ? 1 : 0;
}

int32_t ValidDate(TPackedDate date) {
  const int32_t month = Month(date);
  if (Year(date) == 0 || month < 1 || month > Intl_maxMonth) return 0;
  return DayFitsMonth(Day(date), month, Year(date)) ? 1 : 0;
}

int32_t MonthDayCount(int32_t month, int32_t year) {
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kMonthLengths[month - 1];
}

int32_t DayCount(TPackedDate date) {
  if (!ValidDate(date)) return -1;
  const int32_t y = Year(date) - 1;
  return 365 * y + y / 4 - y / 100 + y / 400 + DayOfYear(date);
}

int32_t DayOfYear(TPackedDate date) {
  const int32_t month = Month(date);
  return DaysBeforeMonth(month) + Day(date) - 1 + (month >= 3 && IsLeapYear(Year(date)) ? 1 : 0);
}

int32_t Days(TPackedDate date) {
  SYSTEMTIME st{};
  st.wYear = Year(date);
  st.wMonth = Month(date);
  st.wDay = Day(date);
  FILETIME time;
  if (!SystemTimeToFileTime(st, time)) return 0;
  return static_cast<int32_t>(FileTimeToUInt64(time) / 10'000'000 / 86'400);
}

TPackedDate IncDate(TPackedDate date) {
  const uint32_t day = Day(date), month = Month(date), year = Year(date);
  if (static_cast<int32_t>(day) < MonthDayCount(month, year)) return PackDate(year, month, day + 1);
  return month >= 12 ? PackDate(year + 1, 1, 1) : PackDate(year, month + 1, 1);
}

TPackedDate DecDate(TPackedDate date) {
  const uint32_t day = Day(date), month = Month(date), year = Year(date);
  if (day >= 2) return PackDate(year, month, day - 1);
  if (month <= 1) return PackDate(year - 1, 12, 31);
  return PackDate(year, month - 1, MonthDayCount(month - 1, year));
}

// Back to the 28th first, so that a jump by whole years never lands on a
// missing day; then the remaining days one by one. A date DayCount refuses
// does not jump: moved by a year or more it stays as it is. Jumps stop at
// years 1 and 65535, stepping at the ends of the packed range (0-01-01 and
// 65535-12-31).
TPackedDate MoveDate(TPackedDate date, int32_t days) {
  int64_t n = days;
  while (Day(date) > 28) {
    date = DecDate(date);
    ++n;
  }
  if (n >= 365 || n <= -365) {
    const int32_t before = DayCount(date);
    const int64_t year = std::clamp<int64_t>(Year(date) + n / 365, 1, 65535);
    const TPackedDate jumped = PackDate(static_cast<uint32_t>(year), Month(date), Day(date));
    const int32_t after = DayCount(jumped);
    if (before < 0 || after < 0) return date;
    n += before - after;
    date = jumped;
  }
  for (; n > 0; --n) {
    const TPackedDate next = IncDate(date);
    if (next <= date) break;
    date = next;
  }
  for (; n < 0; ++n) {
    const TPackedDate previous = DecDate(date);
    if (previous >= date) break;
    date = previous;
  }
  return date;
}

TPackedDate MoveDateByMonth(TPackedDate date, int32_t months) {
  const int64_t m = int64_t{Month(date)} + months;
  int64_t year = Year(date), month;
  if (m >= 1) {
    year += (m - 1) / 12;
    month = (m - 1) % 12 + 1;
  } else {
    const int64_t t = -m;
    year -= t / 12 + 1;
    month = 12 - t % 12;
  }
  const auto y = static_cast<uint32_t>(year & 0xFFFF);
  const auto day = std::min<uint32_t>(Day(date), MonthDayCount(static_cast<int32_t>(month), y));
  return PackDate(y, static_cast<uint32_t>(month), day);
}

bool IsJourWork(TPackedDate date) {
  if (DayOfWeek(GetDTime(date)) >= 5) return false;
  for (const Holiday& holiday : kHolidays)
    if (Day(date) == holiday.day && Month(date) == holiday.month) return false;
  return true;
}

int32_t CalcDeltaJours(TPackedDate a, TPackedDate b) {
  int32_t sign = 1;
  if (a > b) {
    std::swap(a, b);
    sign = -1;
  }
  int32_t count = 0;
  for (TPackedDate d = a; d < b;) {
    if (IsJourWork(d)) ++count;
    const TPackedDate next = IncDate(d);
    if (next <= d) break;
    d = next;
  }
  return count * sign;
}

int16_t DayOfWeekFromDate(TPackedDate date) {
  const int32_t reference = DayCount(k1January1980);
  const int32_t count = DayCount(date);
  if (count >= reference) return static_cast<int16_t>((count - reference + 1) % 7);
  return static_cast<int16_t>((7 - (reference - count - 1) % 7) % 7);
}

int16_t NumOfWeek(TPackedDate date) {
  int16_t week = 0;
  for (TPackedDate d = PackDate(Year(date), 1, 1); d <= date;) {
    if (week == 0 || IsMonday(d)) ++week;
    const TPackedDate next = IncDate(d);
    if (next <= d) break;
    d = next;
  }
  return week;
}

int32_t GetAge(TPackedDate birth, TPackedDate reference) {
  if (birth == 0 || reference == 0) return -1;
  int32_t age = Year(reference) - Year(birth);
  if (Month(reference) < Month(birth) ||
      (Month(reference) == Month(birth) && Day(reference) < Day(birth)))
    --age;
  return age;
}

#include "base/packed_date.h"

#include <gtest/gtest.h>

#include "base/dtime.h"
#include "testing/fake_clock.h"

namespace {

constexpr TPackedDate D(uint32_t year, uint32_t month, uint32_t day) {
  return PackDate(year, month, day);
}

std::string Text(TPackedDate date) {
  return std::to_string(Year(date)) + "-" + std::to_string(Month(date)) + "-" +
         std::to_string(Day(date));
}

// Sets Intl_maxMonth for one test and puts it back.
class MaxMonth {
 public:
  explicit MaxMonth(int16_t value) : saved_(Intl_maxMonth) { Intl_maxMonth = value; }
  ~MaxMonth() { Intl_maxMonth = saved_; }

 private:
  int16_t saved_;
};

TEST(PackedDate, FieldsAndOrder) {
  const TPackedDate date = D(2024, 5, 12);
  EXPECT_EQ(date, 0x07E8050Cu);
  EXPECT_EQ(Day(date), 12);
  EXPECT_EQ(Month(date), 5);
  EXPECT_EQ(Year(date), 2024);
  EXPECT_EQ(Year(D(65535, 12, 31)), 65535);
  EXPECT_LT(D(2023, 12, 31), D(2024, 1, 1));
  EXPECT_LT(D(2024, 1, 31), D(2024, 2, 1));
}

TEST(PackedDate, Validity) {
  struct Case {
    TPackedDate date;
    int32_t valid;
  } cases[] = {
      {D(2024, 2, 29), 1}, {D(2023, 2, 29), 0}, {D(1900, 2, 29), 0}, {D(2000, 2, 29), 1},
      {D(2024, 2, 0), 1},  {D(0, 1, 1), 0},     {D(2024, 0, 1), 0},  {D(2024, 13, 1), 0},
      {D(2024, 4, 30), 1}, {D(2024, 4, 31), 0}, {D(2024, 12, 31), 1}, {D(1, 1, 1), 1},
      {D(1582, 2, 29), 0}, {D(1600, 2, 29), 1}, {0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidDate(c.date), c.valid) << Text(c.date);

  EXPECT_EQ(ValidDay(29, 2, 2024), 1);
  EXPECT_EQ(ValidDay(29, 2, 2023), 0);
  EXPECT_EQ(ValidDay(0, 2, 2024), 0);  // unlike ValidDate
  EXPECT_EQ(ValidDay(1, 1, 0), 1);     // the year is not checked
  EXPECT_EQ(ValidDay(31, 13, 2024), 0);
  EXPECT_EQ(ValidDay(-1, 1, 2024), 0);
}

TEST(PackedDate, RelaxedMonthsAcceptAnyDayBelow32) {
  MaxMonth relaxed(13);
  EXPECT_EQ(ValidDay(31, 13, 2024), 1);
  EXPECT_EQ(ValidDay(31, 2, 2024), 1);
  EXPECT_EQ(ValidDay(32, 2, 2024), 0);
  EXPECT_EQ(ValidDay(1, 14, 2024), 0);
  EXPECT_EQ(ValidDate(D(2024, 13, 31)), 1);
}

TEST(PackedDate, DayCountTakesEveryMonthThatValidDateAccepts) {
  // Months past December count the whole year, as in DayOfYear.
  struct Case {
    int16_t maxMonth;
    TPackedDate date;
    int32_t count;  // -1: refused
  } cases[] = {
      {12, D(2024, 13, 1), -1},
      {13, D(2024, 13, 1), DayCount(D(2025, 1, 1))},
      {13, D(2024, 13, 31), DayCount(D(2025, 1, 31))},
      {13, D(2024, 14, 1), -1},
      {99, D(2023, 99, 5), DayCount(D(2024, 1, 5))},
      {99, D(2023, 100, 5), -1},
      {99, D(2024, 2, 31), DayCount(D(2024, 3, 2))},
  };
  for (const Case& c : cases) {
    MaxMonth relaxed(c.maxMonth);
    EXPECT_EQ(DayCount(c.date), c.count) << Text(c.date) << " with " << c.maxMonth;
  }
}

TEST(PackedDate, Counts) {
  EXPECT_EQ(DayCount(D(1, 1, 1)), 0);
  EXPECT_EQ(DayCount(D(1980, 1, 1)), 722'814);
  EXPECT_EQ(DayCount(D(1980, 1, 0)), 722'813);  // the day before the 1st
  EXPECT_EQ(DayCount(D(2024, 3, 1)) - DayCount(D(2024, 2, 28)), 2);
  EXPECT_EQ(DayCount(D(2023, 3, 1)) - DayCount(D(2023, 2, 28)), 1);
  EXPECT_EQ(DayCount(D(2023, 2, 29)), -1);
  EXPECT_EQ(DayOfYear(D(2024, 1, 1)), 0);
  EXPECT_EQ(DayOfYear(D(2024, 12, 31)), 365);
  EXPECT_EQ(DayOfYear(D(2023, 12, 31)), 364);
  EXPECT_EQ(MonthDayCount(2, 2024), 29);
  EXPECT_EQ(MonthDayCount(2, 2100), 28);
  EXPECT_EQ(MonthDayCount(9, 2023), 30);
  EXPECT_EQ(MonthDayCount(0, 2023), 0);
  EXPECT_EQ(MonthDayCount(13, 2023), 0);
  EXPECT_EQ(Days(D(1601, 1, 1)), 0);
  EXPECT_EQ(Days(D(1601, 1, 2)), 1);
  EXPECT_EQ(Days(D(1980, 1, 1)), 138'426);
  EXPECT_EQ(Days(D(1600, 12, 31)), 0);  // refused by the calendar
  EXPECT_EQ(Days(D(2023, 2, 29)), 0);
}

TEST(PackedDate, Stepping) {
  EXPECT_EQ(IncDate(D(2023, 12, 31)), D(2024, 1, 1));
  EXPECT_EQ(IncDate(D(2024, 2, 28)), D(2024, 2, 29));
  EXPECT_EQ(IncDate(D(2024, 2, 29)), D(2024, 3, 1));
  EXPECT_EQ(IncDate(D(2023, 2, 28)), D(2023, 3, 1));
  EXPECT_EQ(DecDate(D(2024, 3, 1)), D(2024, 2, 29));
  EXPECT_EQ(DecDate(D(2024, 1, 1)), D(2023, 12, 31));
  EXPECT_EQ(DecDate(D(2024, 5, 2)), D(2024, 5, 1));
  EXPECT_EQ(DecDate(D(2024, 5, 1)), D(2024, 4, 30));
}

TEST(PackedDate, MoveDate) {
  struct Case {
    TPackedDate from;
    int32_t days;
    TPackedDate to;
  } cases[] = {
      {D(2020, 1, 31), 365, D(2021, 1, 30)},  {D(2020, 3, 15), -400, D(2019, 2, 9)},
      {D(2024, 2, 29), 0, D(2024, 2, 29)},    {D(2024, 2, 29), 1, D(2024, 3, 1)},
      {D(2024, 2, 29), 366, D(2025, 3, 1)},   {D(2024, 2, 29), -366, D(2023, 2, 28)},
      {D(2000, 1, 1), 36'524, D(2099, 12, 31)}, {D(2099, 12, 31), -36'524, D(2000, 1, 1)},
      {D(2023, 12, 30), 2, D(2024, 1, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(MoveDate(c.from, c.days), c.to) << Text(c.from) << " + " << c.days;
}

TEST(PackedDate, MoveDateEqualsSingleSteps) {
  for (TPackedDate from : {D(2019, 12, 31), D(2024, 2, 29), D(1999, 3, 31)}) {
    TPackedDate forward = from, backward = from;
    for (int32_t n = 1; n <= 2000; ++n) {
      forward = IncDate(forward);
      backward = DecDate(backward);
      ASSERT_EQ(MoveDate(from, n), forward) << Text(from) << " + " << n;
      ASSERT_EQ(MoveDate(from, -n), backward) << Text(from) << " - " << n;
    }
  }
}

TEST(PackedDate, MoveDateStopsAtTheEndsOfTheCalendar) {
  EXPECT_EQ(MoveDate(D(2024, 5, 12), INT32_MAX), D(65535, 12, 31));
  EXPECT_EQ(MoveDate(D(2024, 5, 12), INT32_MIN), D(0, 1, 1));
  EXPECT_EQ(MoveDate(D(65535, 12, 31), 1), D(65535, 12, 31));
  // A date that the calendar cannot count moves by days only.
  EXPECT_EQ(MoveDate(D(0, 5, 12), 2), D(0, 5, 14));
  EXPECT_EQ(MoveDate(D(0, 5, 12), 400), D(0, 5, 12));
}

TEST(PackedDate, MoveDateByMonth) {
  struct Case {
    TPackedDate from;
    int32_t months;
    TPackedDate to;
  } cases[] = {
      {D(2024, 1, 31), 1, D(2024, 2, 29)},   {D(2023, 1, 31), 1, D(2023, 2, 28)},
      {D(2024, 3, 15), -3, D(2023, 12, 15)}, {D(2024, 3, 15), -15, D(2022, 12, 15)},
      {D(2024, 3, 15), -2, D(2024, 1, 15)},  {D(2024, 3, 15), -14, D(2023, 1, 15)},
      {D(2024, 3, 15), 10, D(2025, 1, 15)},  {D(2024, 3, 31), 1, D(2024, 4, 30)},
      {D(2024, 12, 31), 0, D(2024, 12, 31)}, {D(2024, 12, 15), 12, D(2025, 12, 15)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MoveDateByMonth(c.from, c.months), c.to) << Text(c.from) << " + " << c.months;
}

TEST(PackedDate, WorkingDays) {
  EXPECT_FALSE(IsJourWork(D(2024, 7, 14)));
  EXPECT_FALSE(IsJourWork(D(2025, 7, 14)));  // a Monday
  EXPECT_FALSE(IsJourWork(D(2024, 5, 11)));  // a Saturday
  EXPECT_FALSE(IsJourWork(D(2024, 5, 12)));  // a Sunday
  EXPECT_FALSE(IsJourWork(D(2024, 5, 8)));
  EXPECT_FALSE(IsJourWork(D(2024, 12, 25)));
  EXPECT_TRUE(IsJourWork(D(2024, 11, 11)));  // a Monday, not in the table
  EXPECT_TRUE(IsJourWork(D(2024, 4, 1)));    // Easter Monday
  EXPECT_TRUE(IsJourWork(D(2024, 5, 13)));
  EXPECT_TRUE(IsJourWork(D(1979, 12, 29)));  // before 1980 every day reads as a Tuesday

  const TPackedDate friday = D(2024, 5, 10), monday = D(2024, 5, 13);
  EXPECT_EQ(CalcDeltaJours(friday, monday), 1);
  EXPECT_EQ(CalcDeltaJours(monday, friday), -1);
  EXPECT_EQ(CalcDeltaJours(monday, monday), 0);
  EXPECT_EQ(CalcDeltaJours(D(2024, 5, 1), D(2024, 6, 1)), 21);  // 1 and 8 May are holidays
  EXPECT_EQ(CalcDeltaJours(D(2024, 1, 1), D(2025, 1, 1)), 256);
}

TEST(PackedDate, WeekDaysAndWeeks) {
  EXPECT_EQ(DayOfWeekFromDate(D(1980, 1, 1)), 1);
  EXPECT_EQ(DayOfWeekFromDate(D(1979, 12, 31)), 0);
  EXPECT_EQ(DayOfWeekFromDate(D(1979, 12, 30)), 6);
  EXPECT_EQ(DayOfWeekFromDate(D(1, 1, 1)), 0);  // 1 January of year 1, a Monday
  EXPECT_EQ(DayOfWeekFromDate(D(2024, 5, 12)), 6);
  EXPECT_EQ(DayOfWeekFromDate(D(2026, 5, 12)), 1);
  for (TPackedDate d = D(1980, 1, 1); d < D(1990, 1, 1); d = IncDate(d))
    ASSERT_EQ(DayOfWeekFromDate(d), DayOfWeek(GetDTime(d))) << Text(d);

  EXPECT_EQ(NumOfWeek(D(2023, 1, 1)), 1);  // a Sunday
  EXPECT_EQ(NumOfWeek(D(2023, 1, 2)), 2);
  EXPECT_EQ(NumOfWeek(D(2024, 1, 1)), 1);  // a Monday, counted once
  EXPECT_EQ(NumOfWeek(D(2024, 1, 7)), 1);
  EXPECT_EQ(NumOfWeek(D(2024, 1, 8)), 2);
  EXPECT_EQ(NumOfWeek(D(2024, 12, 31)), 53);
  EXPECT_EQ(NumOfWeek(D(1979, 6, 1)), 1);  // no Mondays before 1980
}

TEST(PackedDate, Ages) {
  EXPECT_EQ(GetAge(D(2000, 2, 29), D(2001, 2, 28)), 0);
  EXPECT_EQ(GetAge(D(2000, 2, 29), D(2001, 3, 1)), 1);
  EXPECT_EQ(GetAge(D(1990, 5, 12), D(2024, 5, 12)), 34);
  EXPECT_EQ(GetAge(D(1990, 5, 12), D(2024, 5, 11)), 33);
  EXPECT_EQ(GetAge(0, D(2024, 5, 11)), -1);
  EXPECT_EQ(GetAge(D(1990, 5, 12), 0), -1);
}

TEST(PackedDate, TodayFollowsTheLocalClock) {
  testing_support::FakeClock clock;
  clock.ParisSummer().SetLocal(2026, 7, 1, 0, 30);
  EXPECT_EQ(ToDay(), D(2026, 7, 1));
  clock.ParisWinter().SetLocal(2026, 12, 31, 23, 59, 59);
  EXPECT_EQ(ToDay(), D(2026, 12, 31));
}

}  // namespace

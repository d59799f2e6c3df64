/*
 * Checks the text scanners of Intl with tables of input, expected value and expected `ok`, then
 * feeds the output of the printers back into them. The expected dates rest on a current date of 12
 * May 2026 and on the fixture's separators and day-month-year order. Tests change the static
 * settings of Intl in place, so within a test the later checks depend on the earlier assignments.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/intl.h"
#include "base/testing/intl.h"
#include "platform/text_literal.h"

namespace {

using namespace platform::literals;


// Comparing spelled-out parts makes a failure readable and also works for dates that do not exist,
// such as 2024-2-31.
std::string Text(TPackedDate date) {
  return std::to_string(Year(date)) + "-" + std::to_string(Month(date)) + "-" +
         std::to_string(Day(date));
}

using IntlScan = IntlTest;

TEST_F(IntlScan, CharacterClasses) {
  for (char c : std::string("0123456789 ")) {
    EXPECT_EQ(Intl::ValidCharNum(c), 1) << c;
    EXPECT_EQ(Intl::ValidCharFloat(c), 1) << c;
    EXPECT_EQ(Intl::ValidCharDate(c), 1) << c;
  }
  // The comma is the decimal character here, so it is refused in whole numbers and accepted in
  // decimals.
  EXPECT_EQ(Intl::ValidCharNum(','), 0);
  EXPECT_EQ(Intl::ValidCharFloat(','), 1);
  EXPECT_EQ(Intl::ValidCharMoney(','), 1);
  EXPECT_EQ(Intl::ValidCharMoney('.'), 0);
  EXPECT_EQ(Intl::ValidCharDate('/'), 1);
  EXPECT_EQ(Intl::ValidCharDate('-'), 0);
  EXPECT_EQ(Intl::ValidCharNum('a'), 0);
  // A setting of 0 means no separator and must not make the zero character valid.
  Intl::cThousand = 0;
  Intl::cSepDate = 0;
  EXPECT_EQ(Intl::ValidCharNum(0), 0);
  EXPECT_EQ(Intl::ValidCharDate(0), 0);
}

// In the padded number, 5 blanks and 10 digits use up the 15 characters read, so the letters
// behind them do no harm. The accented letter is skipped as a byte above 127. The cases around
// 2147483647 test both ends of the 32-bit range.
TEST_F(IntlScan, Integers) {
  struct Case {
    const char* text;
    int32_t value, ok;
  } cases[] = {
      {" -1 234 ", -1234, 1},     {"12-3", 0, 0},          {"", 0, 1},
      {"-", 0, 1},                {"+42", 42, 1},          {"     1234567890abc", 1234567890, 1},
      {"12a", 0, 0},              {"--1", 0, 0},           {"1\t2\n3", 123, 1},
      {"1é2"_w1252, 12, 1},       {"2147483647", INT32_MAX, 1}, {"-2147483648", INT32_MIN, 1},
      {"2147483648", 0, 0},       {"-99999999999999", 0, 0},    {"1,5", 0, 0},
  };
  for (const Case& c : cases) {
    // Neither 0 nor 1, so a scanner that forgets to write `ok` is caught.
    int32_t ok = 7;
    EXPECT_EQ(Intl::ScanNum(c.text, &ok), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  EXPECT_EQ(Intl::ScanNum(nullptr), 0);
  Intl::cThousand = '.';
  EXPECT_EQ(Intl::ScanNum("1.234.567"), 1234567);

  int32_t ok = 7;
  // The value fits in 32 bits but not in 16, so the failure comes from ScanShort's own range
  // check.
  EXPECT_EQ(Intl::ScanShort("40000", &ok), 0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(Intl::ScanShort("-32768", &ok), -32768);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(Intl::ScanShort("x", &ok), 0);
  EXPECT_EQ(ok, 0);
}

// Both '.' and ',' work as the decimal point and a second one ends the number. The accented letter
// that ScanNum skips is refused here, and so is an exponent.
TEST_F(IntlScan, Decimals) {
  struct Case {
    const char* text;
    double value;
    int32_t ok;
  } cases[] = {
      {"1 234,56", 1234.56, 1}, {"1234.56", 1234.56, 1}, {"12a", 0, 0},   {"1.2.3", 1.2, 1},
      {"-0,5", -0.5, 1},        {"+3", 3, 1},            {"", 0, 1},      {"-", 0, 1},
      {",5", 0.5, 1},           {"1-2", 0, 0},           {"1E5", 0, 0},   {"1é"_w1252, 0, 0},
      {" \t12 ", 12, 1},
  };
  for (const Case& c : cases) {
    int32_t ok = 7;
    EXPECT_DOUBLE_EQ(Intl::ScanFloat(c.text, &ok), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_DOUBLE_EQ(Intl::ScanMoney(c.text), c.value) << c.text;
  }
  // The thousands role wins over the decimal one for the same character, so the dot is dropped and
  // the comma becomes the point.
  Intl::cThousand = '.';
  EXPECT_DOUBLE_EQ(Intl::ScanFloat("1.234,5"), 1234.5);
  Intl::cThousand = ',';
  Intl::cDecimal = '.';
  EXPECT_DOUBLE_EQ(Intl::ScanFloat("1,234.5"), 1234.5);
}

// With reference 2, the year 30 would be 2030, more than two years past 2026, and falls back to
// 1930, while 28 stays in 2028. "1205" has digits for day and month only, so it needs a reference
// to supply the year. "/6" leaves the day empty and takes the 9 of its reference.
TEST_F(IntlScan, Dates) {
  struct Case {
    const char* text;
    uint32_t reference;
    TPackedDate date;
    int32_t ok;
  } cases[] = {
      {"12/05/2024", 0, D(2024, 5, 12), 1},
      {"12.5.24", 0, D(2024, 5, 12), 1},
      {"12/05", 0, 0, 0},
      {"12/05/", 0, 0, 0},
      {"12/05", 1, D(2026, 5, 12), 1},
      {"3/1", 1, D(2026, 1, 3), 1},
      {"12", 1, D(2026, 5, 12), 1},
      {"3", 1, D(2026, 5, 3), 1},
      {"", 1, D(2026, 5, 12), 1},
      {"31/02/2024", 0, D(2024, 2, 31), 0},
      {"12/05/30", 2, D(1930, 5, 12), 1},
      {"12/05/28", 2, D(2028, 5, 12), 1},
      {"1/2/3/4", 0, D(2003, 2, 1), 1},
      {"12 / 05 / 2024", 0, D(2024, 5, 12), 1},
      {"31/12/10000", 0, D(10000, 12, 31), 0},
      {"120524", 0, D(2024, 5, 12), 1},
      {"12052024", 0, D(2024, 5, 12), 1},
      {"1052024", 0, D(2024, 5, 1), 1},
      {"1205", 0, 0, 0},
      {"1205", 1, D(2026, 5, 12), 1},
      {"05/05/81", 0, D(1981, 5, 5), 1},
      {"05/05/80", 0, D(2080, 5, 5), 1},
      {"05/81", 1, 0, 0},  // day and month: 81 is no month
      {"1/2/0", 0, D(2000, 2, 1), 1},
      {"12/13/2024", 0, D(2024, 13, 12), 0},
      {"12/13", 1, 0, 0},  // a month past Intl_maxMonth
      {"12/00/2024", D(2020, 7, 1), D(2024, 7, 12), 1},
      {"/6", D(2020, 7, 9), D(2020, 6, 9), 1},
      {"12/05/2024x", 0, D(2024, 5, 12), 1},
      {"12x/05/2024", 0, 0, 0},
      {"1234567890", 0, 0, 0},
      {"2024 05 12", 0, 0, 0},  // day 2024, month 512 (spaces skipped), no year
      {"31/02/24", 4, D(2024, 2, 31), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.reference));
    int32_t ok = 7;
    // With `ok` passed, an impossible date still comes back packed, so the table holds 31 February
    // next to an `ok` of 0.
    EXPECT_EQ(Text(Intl::ScanDate(c.text, c.reference, &ok)), Text(c.date));
    EXPECT_EQ(ok, c.ok);
    // The same call without `ok` has to return 0 for every refused text.
    EXPECT_EQ(Intl::ScanDate(c.text, c.reference), c.ok ? c.date : 0);
  }
}

TEST_F(IntlScan, Centuries) {
  int32_t ok = 0;
  // The reference lends its century only when the last two digits agree: 95 follows 1895, while 96
  // two lines below gets the usual century.
  EXPECT_EQ(Intl::ScanDate("01/01/95", 0, &ok, D(1895, 3, 15)), D(1895, 1, 1));
  EXPECT_EQ(Intl::ScanDate("01/01/95", 0, &ok, 0), D(1995, 1, 1));
  EXPECT_EQ(Intl::ScanDate("01/01/96", 0, &ok, D(1895, 3, 15)), D(1996, 1, 1));
  EXPECT_EQ(Intl::ScanDate("01/01/95", 0, &ok, D(95, 3, 15)), D(1995, 1, 1));  // no century

  Intl::bDefCentury = 19;  // a clock in the 1990s
  EXPECT_EQ(Intl::ScanDate("01/01/05", 0), D(1905, 1, 1));
  // The flag moves years below 60 on by a century, so 05 becomes 2005 and 60 stays in 1960.
  EXPECT_EQ(Intl::ScanDate("01/01/05", Intl::kScanNextCentury), D(2005, 1, 1));
  EXPECT_EQ(Intl::ScanDate("01/01/60", Intl::kScanNextCentury), D(1960, 1, 1));
  EXPECT_EQ(Intl::ScanDate("01/01/81", 0), D(1981, 1, 1));
  Intl::bDefCentury = 20;
  // With the century already at 20 the flag adds nothing, or this would be 2105.
  EXPECT_EQ(Intl::ScanDate("01/01/05", Intl::kScanNextCentury), D(2005, 1, 1));

  Intl_maxMonth = 99;  // the data model's conversions: nothing after next year
  // Next year, 2027, is the last one kept; 28 drops to 1928.
  EXPECT_EQ(Intl::ScanDate("01/01/27", 0), D(2027, 1, 1));
  EXPECT_EQ(Intl::ScanDate("01/01/28", 0), D(1928, 1, 1));
  // Under this limit month 45 is accepted, with up to 31 days.
  EXPECT_EQ(Intl::ScanDate("31/45/27", 0), D(2027, 45, 31));
  Intl_maxMonth = 12;
  // The same through the parameter, the setting left alone.
  EXPECT_EQ(Intl::ScanDate("01/01/28", 0, nullptr, 0, 99), D(1928, 1, 1));
  EXPECT_EQ(Intl::ScanDate("31/45/27", 0, nullptr, 0, 99), D(2027, 45, 31));
  EXPECT_EQ(Intl::ScanDate("31/45/27", 0, nullptr, 0, 12), 0);
  EXPECT_EQ(Intl::ScanDate("31/02/2024", 0, nullptr, 0, 99), D(2024, 2, 31));
  EXPECT_EQ(Intl::ScanDate("31/02/2024", 0, nullptr, 0, 12), 0);
  // The wider month limit also holds when the year is filled in from today.
  EXPECT_EQ(Intl::ScanDate("3/45", Intl::kScanToday, nullptr, 0, 99), D(2026, 45, 3));
  EXPECT_EQ(Intl_maxMonth, 12);

  // Swaps day and year; the month stays in the middle.
  Intl::bFmDate[0] = 2;
  Intl::bFmDate[2] = 0;
  EXPECT_EQ(Intl::ScanDate("2024/05/12", 0), D(2024, 5, 12));
  EXPECT_EQ(Intl::ScanDate("2024-05-12", 0), 0);  // '-' is no separator here
  Intl::cSepDate = '-';
  EXPECT_EQ(Intl::ScanDate("2024-05-12", 0), D(2024, 5, 12));
  EXPECT_EQ(Intl::ScanDate("20240512", 0), D(2024, 5, 12));
  // Seven digits: the year takes 2024, the month 05, and the odd length leaves a single digit for
  // the day.
  EXPECT_EQ(Intl::ScanDate("2024051", 0), D(2024, 5, 1));
  // The year takes 2405 and the month 12, so nothing is left for the day and the date fails.
  EXPECT_EQ(Intl::ScanDate("240512", 0), 0);  // a year in front takes four digits
}

// "123045" is 12 * 3600 + 30 * 60 + 45 = 45045. In "12:3045" the compact form starts after a
// separator, which is allowed, while "1230:15" puts a separator after compact digits and is
// refused. "1234567" drops its seventh digit.
TEST_F(IntlScan, Times) {
  struct Case {
    const char* text;
    int32_t seconds, ok;
  } cases[] = {
      {"10h30", 37'800, 1},   {"1230", 45'000, 1},     {"123045", 45'045, 1},
      {"24:00", 0, 0},        {"10:60", 0, 0},         {"", 0, 1},
      {"10", 36'000, 1},      {"10:30:15", 37'815, 1}, {"10.30", 37'800, 1},
      {"10 30", 37'800, 1},   {"10::30", 37'800, 1},   {" 9:5 ", 32'700, 1},
      {"1230  ", 45'000, 1},  {"1230:15", 0, 0},       {"1230 x", 0, 0},
      {"12:3045", 45'045, 1}, {"10:30:15:99", 37'815, 1}, {"10:30:61", 0, 0},
      {"10x", 0, 0},          {"1234567", 45'296, 1},  {"23:59:59", 86'399, 1},
  };
  for (const Case& c : cases) {
    int32_t ok = 7;
    EXPECT_EQ(Intl::ScanTime(c.text, &ok), c.seconds) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  SYSTEMTIME st{};
  // Preset values show what ScanTime touches: the milliseconds must be cleared and the year left
  // alone.
  st.wYear = 2024;
  st.wMilliseconds = 5;
  EXPECT_EQ(Intl::ScanTime("10:30:15", nullptr, &st), 37'815);
  EXPECT_EQ(st.wHour, 10);
  EXPECT_EQ(st.wMinute, 30);
  EXPECT_EQ(st.wSecond, 15);
  EXPECT_EQ(st.wMilliseconds, 0);
  EXPECT_EQ(st.wYear, 2024);
}

// Markers are case-sensitive and may be shortened, but a wrong second letter is refused. An hour
// of 14 with PM is not moved again, and 12:30 AM is 1800 seconds, half past midnight.
TEST_F(IntlScan, TwelveHourTimes) {
  TwelveHours("AM", "PM");
  struct Case {
    const char* text;
    int32_t seconds, ok;
  } cases[] = {
      {"10:30 PM", 81'000, 1}, {"10:30 AM", 37'800, 1}, {"12:30 PM", 45'000, 1},
      {"12:30 AM", 1'800, 1},  {"10:30 P", 81'000, 1},  {"10:30PM", 81'000, 1},
      {"10:30 pm", 0, 0},      {"10:30 PX", 0, 0},      {"10:30", 37'800, 1},
      {"14:00 PM", 50'400, 1}, {"1230PM", 45'000, 1},   {"10:30:15 PM", 81'015, 1},
      {"10:30:15 X", 0, 0},    {"123045PM", 45'045, 1},
  };
  for (const Case& c : cases) {
    int32_t ok = 7;
    EXPECT_EQ(Intl::ScanTime(c.text, &ok), c.seconds) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }

  // With the 24-hour clock a marker only ends the reading, and both must be set.
  Intl::fTime24 = 1;
  // The afternoon marker is accepted but adds no 12 hours: 37800 instead of 81000.
  EXPECT_EQ(Intl::ScanTime("10:30 PM"), 37'800);
  // Clearing the morning marker alone makes the afternoon one unreadable too.
  std::strcpy(Intl::szS1159, "");
  int32_t ok = 7;
  EXPECT_EQ(Intl::ScanTime("10:30 PM", &ok), 0);
  EXPECT_EQ(ok, 0);
}

// 12/05/1979 is a real date but lies before the first accepted year, 1980. A missing time means
// midnight, and a missing year or a whole missing date comes from today.
TEST_F(IntlScan, DatesWithTimes) {
  struct Case {
    const char* text;
    TDTime time;
    int32_t ok;
  } cases[] = {
      {"12/05/2024 10:30", At(2024, 5, 12, 10, 30), 1},
      {"  12/05/2024   10h30", At(2024, 5, 12, 10, 30), 1},
      {"12/05/2024", At(2024, 5, 12, 0, 0), 1},
      {"3/1 8:05:09", At(2026, 1, 3, 8, 5, 9), 1},
      {"31/02/2024 10:30", 0, 0},
      {"12/05/1979 10:30", 0, 0},
      {"12/05/2024 25:00", 0, 0},
      {"12/05/2024/1234567 10:30", 0, 0},  // a date of more than 15 characters
      {"", At(2026, 5, 12, 0, 0), 1},
  };
  for (const Case& c : cases) {
    int32_t ok = 7;
    EXPECT_EQ(Intl::ScanDateTime(c.text, &ok), c.time) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

// Separators become blanks only for 8 digits in 4 groups or 10 in 5. A doubled dot, a merged group
// or blanks around the number keep the text as typed, apart from trimming. The last two refused
// cases have 16 characters, one more than fits with the terminator.
TEST_F(IntlScan, TelephoneNumbers) {
  struct Case {
    const char* text;
    const char* number;  // null when refused
  } cases[] = {
      {"01.23.45.67.89", "01 23 45 67 89"}, {"01 23 45 67 89", "01 23 45 67 89"},
      {"0123456789", "0123456789"},         {"01-23-45-67", "01 23 45 67"},
      {"1;2:3,45678", "1 2 3 45678"},       {" 01.23.45.67.89 ", "01.23.45.67.89"},
      {"01..23.45.67.89", "01..23.45.67.89"}, {"0123.45.67.89", "0123.45.67.89"},
      {"  +33 1 23  ", "+33 1 23"},         {"0123456789012345", nullptr},
      {"01.23.45.67.89.1", nullptr},        {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Old content shows that a refused number really empties the buffer.
    char out[16] = "garbage";
    int32_t ok = 7;
    char* result = Intl::ScanTel(out, c.text, &ok);
    if (c.number) {
      EXPECT_EQ(result, out);
      EXPECT_STREQ(out, c.number);
      EXPECT_EQ(ok, 1);
    } else {
      EXPECT_EQ(result, nullptr);
      EXPECT_STREQ(out, "");
      EXPECT_EQ(ok, 0);
    }
  }
  EXPECT_TRUE(Intl::ValidTel(""));
  EXPECT_TRUE(Intl::ValidTel(nullptr));
  EXPECT_TRUE(Intl::ValidTel("01.23.45.67.89"));
  // Blanks alone are not valid although an empty text is.
  EXPECT_FALSE(Intl::ValidTel("   "));
  EXPECT_FALSE(Intl::ValidTel("0123456789012345"));
  EXPECT_TRUE(Intl::CompareTel("01.23.45.67.89", "01 23 45 67 89"));
  EXPECT_TRUE(Intl::CompareTel("01-23-45-67-89", "01;23;45;67;89"));
  // The same digits with and without grouping are different numbers to CompareTel.
  EXPECT_FALSE(Intl::CompareTel("0123456789", "01 23 45 67 89"));
  EXPECT_TRUE(Intl::CompareTel("0123456789012345", ""));  // a refused number is empty
}

// What the printers write, the parsers read back.
TEST_F(IntlScan, PrintedTextReadsBack) {
  // The settings carry over from one pass to the next, so the last pass has to switch the zeros
  // and the century back on.
  for (int settings = 0; settings < 3; ++settings) {
    if (settings == 1) {  // day-month without zeros, two-digit years
      Intl::fZeroDay = Intl::fZeroMon = 0;
      Intl::fCentury = 0;
      Intl::cSepDate = '.';
    }
    if (settings == 2) {  // year first, no separator
      // With no separator only fixed widths can be split again: a date prints as eight digits such
      // as 20240512, from which the year takes four and month and day two each.
      Intl::bFmDate[0] = 2;
      Intl::bFmDate[2] = 0;
      Intl::cSepDate = 0;
      Intl::fZeroDay = Intl::fZeroMon = 1;
      Intl::fCentury = 1;
    }
    SCOPED_TRACE(settings);
    // 1981 is the earliest year that two digits can bring back, since 80 would read as 2080. Steps
    // of 17 days spread the samples over the months without trying every day.
    for (TPackedDate d = D(1981, 1, 1); d < D(2027, 1, 1); d = MoveDate(d, 17)) {
      char text[Intl::kDateSize];
      Intl::PrintDate(d, std::span(text));
      int32_t ok = 0;
      ASSERT_EQ(Intl::ScanDate(text, 0, &ok), d) << text;
      ASSERT_EQ(ok, 1) << text;
    }
  }

  // A step of 59 seconds shares no factor with 60, so the seconds run through all their values.
  for (TDTime t = At(2024, 5, 12, 0, 0); t < At(2024, 5, 13, 0, 0); t += 59) {
    char text[Intl::kTimeSize];
    Intl::PrintTime(t, std::span(text), Intl::kTimeSeconds);
    // The remainder drops the whole days, leaving the seconds since midnight that ScanTime
    // returns.
    ASSERT_EQ(Intl::ScanTime(text), t % 86'400) << text;
    char both[64];
    Intl::PrintDateTime(t, std::span(both), Intl::kTimeSeconds, 2);
    ASSERT_EQ(Intl::ScanDateTime(both), t) << both;
  }
  TwelveHours("AM", "PM");
  Intl::fTLZero = 0;
  // Starting from 0 makes `t` itself the expected result. The run covers the hours after midnight
  // and after noon, where the 12-hour clock shows 12 and the marker alone decides.
  for (TDTime t = 0; t < 86'400; t += 61) {
    char text[Intl::kTimeSize];
    Intl::PrintTime(t, std::span(text), Intl::kTimeSeconds);
    ASSERT_EQ(Intl::ScanTime(text), t) << text;
  }

  for (double amount : {0.0, 0.01, -0.5, 12.34, -1234.5, 1234567.89, 99999999.99, -0.09}) {
    for (uint32_t flags : {0u, 0x02u, 0x04u, 0x84u, 0x104u}) {
      char text[Intl::kFloatSize];
      Intl::PrintMoney(amount, std::span(text), flags);
      int32_t ok = 0;
      EXPECT_DOUBLE_EQ(Intl::ScanMoney(text, &ok), amount) << text;
      // A refused text also gives 0, so for the amount 0.0 only this check shows that it was read.
      EXPECT_EQ(ok, 1) << text;
    }
  }
  // INT32_MIN with separators takes 14 characters, a sign, 10 digits and 3 separators, and so
  // stays within the 15 that ScanNum reads.
  for (int32_t value : {0, 7, -1234, 1234567, INT32_MAX, INT32_MIN}) {
    char text[Intl::kNumSize];
    Intl::PrintNum(value, std::span(text), Intl::kNumThousands);
    EXPECT_EQ(Intl::ScanNum(text), value) << text;
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <cstring>
#include <string>

#include "base/intl.h"
#include "base/testing/intl.h"
#include "platform/text_literal.h"

namespace {

using namespace platform::literals;


SYSTEMTIME Clock(int hour, int minute, int second = 0) {
  SYSTEMTIME st{};
  st.wHour = static_cast<uint16_t>(hour);
  st.wMinute = static_cast<uint16_t>(minute);
  st.wSecond = static_cast<uint16_t>(second);
  return st;
}

using IntlPrint = IntlTest;

TEST_F(IntlPrint, Integers) {
  struct Case {
    int32_t value;
    uint32_t flags;
    const char* expected;
  } cases[] = {
      {-123456, 4, "-123 456"},         {-123, 4, "-123"},           {0, 32, ""},
      {0, 0, "0"},                      {1234567890, 4, "1 234 567 890"}, {-1, 1, "4294967295"},
      {-1, 5, "4 294 967 295"},         {INT32_MIN, 4, "-2 147 483 648"}, {1000, 0, "1000"},
      {7, 36, "7"},
  };
  for (const Case& c : cases) {
    char buffer[Intl::kNumSize];
    EXPECT_STREQ(Intl::PrintNum(c.value, buffer, c.flags), c.expected) << c.value;
  }
  Intl::cThousand = 0;
  char buffer[Intl::kNumSize];
  EXPECT_STREQ(Intl::PrintNum(-123456, buffer, 4), "-123456");
}

TEST_F(IntlPrint, Numbers) {
  struct Case {
    double value;
    int32_t decimals;
    uint32_t flags;
    uint8_t leadingZero;
    const char* expected;
  } cases[] = {
      {0.05, 2, 0x02, 1, "0,05"},         {0.05, 2, 0x02, 0, "0,05"},
      {0.5, 2, 0, 1, "0.50"},             {0.5, 2, 0, 0, ".50"},
      {1.50, 2, 0x80, 1, "1.5"},          {1.0, 2, 0x100, 1, "1"},
      {1.0, 2, 0x80, 1, "1.0"},           {1.25, 3, 0x100, 1, "1.25"},
      {10.0, 1, 0x100, 1, "10"},          {100, 2, 0x80, 1, "100.0"},
      {-1234.5, 2, 0x04, 1, "-1 234,50"}, {1234567.891, 2, 0x44, 1, "1 234 567,89 "},
      {0, 2, 0x20, 1, ""},                {0.004, 2, 0x20, 1, ""},
      {0, 2, 0x60, 1, ""},                {0, 2, 0, 1, "0.00"},
      {0, 2, 0, 0, "0.00"},               {0, 0, 0, 0, "0"},
      {-0.05, 2, 0x02, 1, "-0,05"},       {-0.001, 2, 0, 1, "0.00"},
      {2.675, 2, 0, 1, "2.68"},           {1234, -2, 0, 1, "1200"},
      {12.3, 0, 0x02, 1, "12"},           {999.999, 2, 0x04, 1, "1 000,00"},
      {0.5, 40, 0, 1, "0.5000000000000000000000000000000"},
      {1.5e33, 2, 0x04, 1, "1.5e+33"},        {-1.5e40, 2, 0, 1, "-1.5e+40"},
  };
  for (const Case& c : cases) {
    Intl::fLZero = c.leadingZero;
    char buffer[Intl::kFloatSize];
    EXPECT_STREQ(Intl::PrintFloat(c.value, buffer, c.decimals, c.flags), c.expected)
        << c.value << " " << c.decimals << " 0x" << std::hex << c.flags;
  }
}

// Without flags, the text is that of "%.*f" on the rounded value.
TEST_F(IntlPrint, NumbersMatchTheCLibrary) {
  std::mt19937_64 random(20260512);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-7, 15), decimals(0, 12);
  for (int i = 0; i < 50'000; ++i) {
    const double value = mantissa(random) * std::pow(10.0, exponent(random));
    const int n = decimals(random);
    char expected[400], buffer[Intl::kFloatSize];
    std::snprintf(expected, sizeof expected, "%.*f", n, Round(value, n));
    expected[39] = 0;
    ASSERT_STREQ(Intl::PrintFloat(value, buffer, n, 0), expected) << value << " " << n;
  }
}

TEST_F(IntlPrint, VeryLongNumbers) {
  char buffer[Intl::kFloatSize];
  // Grouped, 1e30 with 5 decimals needs 47 characters: the text is cut to 39.
  EXPECT_STREQ(Intl::PrintFloat(1e30, buffer, 5, 0x04), "1 000 000 000 000 000 019 884 624 838 6");
  EXPECT_STREQ(Intl::PrintFloat(1e30, buffer, 5, 0x44), "1 000 000 000 000 000 019 884 624 838 6 ");
  // From 10^31 the digits run together, without decimal character or groups.
  EXPECT_STREQ(Intl::PrintFloat(-2e31, buffer, 2, 0x04), "-19999999999999999271792589930496""00");
}

TEST_F(IntlPrint, Money) {
  char buffer[Intl::kFloatSize];
  EXPECT_STREQ(Intl::PrintMoney(-0.001, buffer, 0), "0.00");
  EXPECT_STREQ(Intl::PrintMoney(1234.5, buffer, 0x04), "1 234,50");
  EXPECT_STREQ(Intl::PrintMoney(-2.675, buffer, 0x02), "-2,68");
  EXPECT_STREQ(Intl::StrCatCurrency(buffer), "-2,68 €"_w1252);
  Intl::bCurrDigits = 0;
  Intl::moneyEps = 0.6f;  // what a host may set: small debts print as 0
  EXPECT_STREQ(Intl::PrintMoney(-0.55, buffer, 0), "0");
  EXPECT_STREQ(Intl::PrintMoney(-0.65, buffer, 0), "-1");

  char small[8] = "12,50";
  Intl::StrCatCurrency(std::span(small, 7));
  EXPECT_STREQ(small, "12,50 ");
}

TEST_F(IntlPrint, Dates) {
  char buffer[Intl::kDateSize];
  const TPackedDate may12 = D(2024, 5, 12);
  EXPECT_STREQ(Intl::PrintDate(may12, buffer), "12/05/2024");
  EXPECT_STREQ(Intl::PrintDate(may12, buffer, 0), "12/05/24");
  EXPECT_STREQ(Intl::PrintShortDate(may12, buffer), "12/05/24");
  EXPECT_STREQ(Intl::PrintDate(TPackedDate{0}, buffer), "");
  EXPECT_STREQ(Intl::PrintDate(TPackedDate{1}, buffer), "12/05/2026");
  EXPECT_STREQ(Intl::PrintDate(D(5, 1, 2), buffer, 0), "02/01/05");
  EXPECT_STREQ(Intl::PrintDate(D(5, 1, 2), buffer, 1), "02/01/5");
  EXPECT_STREQ(Intl::PrintDateCompact(may12, buffer, 1), "12052024");
  EXPECT_STREQ(Intl::PrintDateCompact(may12, buffer, 0), "120524");
  EXPECT_STREQ(Intl::PrintDate(At(2024, 5, 12, 10, 30), buffer), "12/05/2024");
  EXPECT_STREQ(Intl::PrintShortDate(At(2024, 5, 12, 10, 30), buffer), "12/05/24");
  EXPECT_STREQ(Intl::PrintDate(TDTime{0}, buffer), "");
  EXPECT_STREQ(Intl::PrintShortDate(TDTime{0}, buffer), "");
  EXPECT_STREQ(Intl::PrintMonthYear(5, 2024, buffer), "05/2024");

  Intl::fZeroDay = Intl::fZeroMon = 0;
  EXPECT_STREQ(Intl::PrintDate(D(2024, 5, 1), buffer), "1/5/2024");
  EXPECT_STREQ(Intl::PrintDate(D(2024, 11, 12), buffer), "12/11/2024");
  EXPECT_STREQ(Intl::PrintDateCompact(D(2024, 5, 1), buffer, 1), "01052024");
  EXPECT_STREQ(Intl::PrintDate(D(2024, 5, 1), buffer), "1/5/2024");  // settings untouched
  EXPECT_STREQ(Intl::PrintMonthYear(5, 2024, buffer), "5/2024");

  Intl::bFmDate[0] = 2;
  Intl::bFmDate[2] = 0;
  Intl::fZeroDay = Intl::fZeroMon = 1;
  Intl::cSepDate = '-';
  EXPECT_STREQ(Intl::PrintDate(may12, buffer), "2024-05-12");
  EXPECT_STREQ(Intl::PrintMonthYear(5, 2024, buffer), "2024-05");
  EXPECT_STREQ(Intl::PrintDateCompact(may12, buffer, 1), "20240512");
  Intl::cSepDate = 0;
  EXPECT_STREQ(Intl::PrintDate(may12, buffer), "20240512");
  EXPECT_STREQ(Intl::PrintDate(D(65535, 255, 255), buffer), "65535255255");
}

TEST_F(IntlPrint, Times) {
  char buffer[Intl::kTimeSize];
  EXPECT_STREQ(Intl::PrintTime(Clock(9, 5, 7), buffer, 0), "09:05");
  EXPECT_STREQ(Intl::PrintTime(Clock(9, 5, 7), buffer, 8), "09:05:07");
  EXPECT_STREQ(Intl::PrintTime(At(2024, 5, 12, 10, 30, 15), buffer, 0), "10:30");
  EXPECT_STREQ(Intl::PrintTime(TDTime{-60}, buffer, 0), "23:59");
  Intl::fTLZero = 0;
  EXPECT_STREQ(Intl::PrintTime(Clock(9, 5, 7), buffer, 0), "9:05");
  EXPECT_STREQ(Intl::PrintTime(Clock(19, 5, 7), buffer, 0), "19:05");
  Intl::cSepTime = 0;
  EXPECT_STREQ(Intl::PrintTime(Clock(9, 5, 7), buffer, 8), "90507");
  Intl::cSepTime = ':';

  TwelveHours("AM", "PM");
  struct Case {
    SYSTEMTIME time;
    uint32_t flags;
    const char* expected;
  } cases[] = {
      {Clock(0, 30), 0, "0:30 AM"},   {Clock(12, 30), 0, "12:30 PM"},
      {Clock(13, 5), 0, "1:05 PM"},   {Clock(23, 59, 59), 8, "11:59:59 PM"},
      {Clock(11, 59), 0, "11:59 AM"},
  };
  for (const Case& c : cases) EXPECT_STREQ(Intl::PrintTime(c.time, buffer, c.flags), c.expected);
}

TEST_F(IntlPrint, DatesWithTimes) {
  const TDTime t = At(2024, 5, 12, 10, 30, 15);
  char buffer[64];
  EXPECT_STREQ(Intl::PrintDateTime(t, buffer, 0, 1), "12/05/2024 10:30");
  EXPECT_STREQ(Intl::PrintDateTime(t, buffer, 8, 3), "12/05/2024   10:30:15");
  EXPECT_STREQ(Intl::PrintDateTime(t, buffer, 0, 0), "12/05/2024 10:30");
  EXPECT_STREQ(Intl::PrintDateTime(t, buffer, 0, -5), "12/05/2024 10:30");
  EXPECT_STREQ(Intl::PrintDateTime(0, buffer, 0, 1), "");
  EXPECT_STREQ(Intl::PrintDateTimeNoYear(t, buffer), "12/05 10:30");
  EXPECT_STREQ(Intl::PrintDateTimeNoYear(0, buffer), "");
  Intl::fCentury = 0;
  EXPECT_STREQ(Intl::PrintDateTimeNoYear(t, buffer), "12/05 10:30");
  EXPECT_STREQ(Intl::PrintDateTime(t, std::span(buffer, 12), 0, 1), "12/05/24 10");
}

TEST_F(IntlPrint, AgesInFrench) {
  struct Case {
    TPackedDate birth;
    const char* expected;
  } cases[] = {
      {D(2026, 5, 12), "0 jours"},   {D(2026, 5, 13), ""},        {0, ""},
      {D(2026, 4, 30), "12 jours"},  {D(2026, 4, 12), "1 mois"},  {D(2026, 3, 20), "1,5 mois"},
      {D(2026, 3, 28), "1 mois"},    {D(2025, 12, 12), "5 mois"}, {D(2025, 11, 20), "5,5 mois"},
      {D(2025, 5, 12), "1 ans"},     {D(2024, 11, 12), "18 mois"}, {D(2024, 5, 12), "2 ans"},
      {D(2023, 1, 12), "3 ans 4 ms"}, {D(2019, 11, 12), "6,5 ans"}, {D(1984, 1, 1), "42 ans"},
      {D(1876, 5, 12), "150 ans"},   {D(1875, 5, 12), ""},
  };
  for (const Case& c : cases) {
    char buffer[Intl::kAgeSize];
    EXPECT_STREQ(Intl::PrintAge(c.birth, buffer), c.expected)
        << Year(c.birth) << "-" << Month(c.birth) << "-" << Day(c.birth);
  }
}

TEST_F(IntlPrint, SqlTextAndWideText) {
  char buffer[32];
  EXPECT_STREQ(Intl::PrintSQLText("l'été"_w1252, buffer), "l''été"_w1252);
  EXPECT_EQ(Intl::PrintSQLText("''"), "''''");
  EXPECT_EQ(Intl::PrintSQLText(nullptr), "");
  EXPECT_STREQ(Intl::PrintSQLText("a'b", std::span(buffer, 3)), "a'");

  EXPECT_STREQ(Intl::wncpy(buffer, u"été €", sizeof buffer), "été €"_w1252);
  EXPECT_STREQ(Intl::wncpy(buffer, u"été", 3), "ét"_w1252);
  EXPECT_STREQ(Intl::wncpy(buffer, u"日本", sizeof buffer), "??");
  EXPECT_STREQ(Intl::wncpy(buffer, nullptr, sizeof buffer), "");
  std::strcpy(buffer, "kept");
  Intl::wncpy(buffer, u"x", 0);
  EXPECT_STREQ(buffer, "kept");
}

TEST_F(IntlPrint, BoundedFormsCutToTheirBuffer) {
  std::array<char, 6> out;
  out.fill('#');
  EXPECT_STREQ(Intl::PrintFloat(-1234.5, std::span(out), 2, 0x04), "-1 23");
  EXPECT_STREQ(Intl::PrintNum(123456, std::span(out.data(), 4), 4), "123");
  EXPECT_STREQ(Intl::PrintDate(D(2024, 5, 12), std::span(out)), "12/05");
  EXPECT_STREQ(Intl::PrintAge(D(1984, 1, 1), std::span(out.data(), 1)), "");
  out.fill('#');
  Intl::PrintMoney(1, std::span(out.data(), 0), 0);
  EXPECT_EQ(out[0], '#');  // an empty span receives nothing
}

}  // namespace

/*
 * Checks plain rounding to a number of decimals, the search for the roundest value of an interval
 * or of what a callback accepts, and the money variants. Table results are compared with
 * EXPECT_DOUBLE_EQ, which allows a few units in the last place; exact equality is used where an
 * input must come back untouched. The money test runs on the fixture's settings and changes one of
 * them halfway.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/intl.h"
#include "base/testing/intl.h"

namespace {

// Several inputs have no exact double: 1.005 and 2.675 are stored slightly below the half, yet
// must round up to 1.01 and 2.68. Negative decimals round to tens or hundreds, so 1250 at -2 gives
// 1300.
TEST(Round, HalvesGoAwayFromZero) {
  struct Case {
    double value;
    int32_t decimals;
    double rounded;
  } cases[] = {
      {2.5, 0, 3},           {-2.5, 0, -3},         {1.005, 2, 1.01},     {1234, -2, 1200},
      {1250, -2, 1300},      {-1250, -2, -1300},    {1.49999999, 0, 1},
      {2.675, 2, 2.68},      {0.285, 2, 0.29},      {-0.285, 2, -0.29},   {1.23456, 4, 1.2346},
      {0.49999999999999, 0, 1},  // within 1e-11 of the half
      {12.3, 0, 12},         {99.995, 2, 100},      {5e-324, 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(Round(c.value, c.decimals), c.rounded) << c.value << " to " << c.decimals;
}

TEST(Round, ZeroIsPositive) {
  for (double value : {-0.4, -0.0, -0.004, 0.4}) {
    const double rounded = Round(value, value == -0.004 ? 2 : 0);
    // This comparison also holds for -0.0, so the sign bit needs its own check.
    EXPECT_EQ(rounded, 0.0) << value;
    EXPECT_FALSE(std::signbit(rounded)) << value;
  }
  EXPECT_FALSE(std::signbit(Round(-4, -1)));
}

TEST(Round, DecimalsBeyondAnyPowerOfTenDoNotOverflow) {
  EXPECT_EQ(Round(1.5, 400), 1.5);
  EXPECT_EQ(Round(1.5, INT32_MAX), 1.5);
  EXPECT_EQ(Round(1234.5, -400), 0.0);
  EXPECT_EQ(Round(1234.5, INT32_MIN), 0.0);
  // Scaling by 10^20 would exceed the range of a double, so the value has to come back as it is.
  EXPECT_EQ(Round(1e300, 20), 1e300);
  EXPECT_EQ(Round(0.1, 30), 0.1);
  // This is 2^52 + 1, where doubles have no fraction bits left. Adding 0.5 before a floor would
  // already land on the next even number.
  EXPECT_EQ(Round(4503599627370497.0, 0), 4503599627370497.0);  // already whole
  EXPECT_TRUE(std::isnan(Round(std::numeric_limits<double>::quiet_NaN(), 2)));
  EXPECT_EQ(Round(std::numeric_limits<double>::infinity(), 2), std::numeric_limits<double>::infinity());
}

// The roundest value beats the nearest one: in [141, 149], 145 wins over the preferred 143. The
// ends may come swapped, a preferred value outside is pulled in (9 becomes 7 in [3, 7]), and with
// no whole number in [1.2, 1.8] the result is 2, outside the interval.
TEST(MostRound, RoundestValueOfTheInterval) {
  struct Case {
    int32_t decimals;
    double low, high, preferred, expected;
  } cases[] = {
      {2, 1.23, 1.87, 1.5, 1.5},   {0, 123, 187, 150, 150},   {0, 3, 7, 4, 4},
      {2, -1, 1, 0.3, 0},          {0, 1.2, 1.8, 1.5, 2},     {0, 187, 123, 150, 150},
      {0, 123, 187, 170, 150},     {0, 101, 299, 101, 200},   {0, 3, 7, 9, 7},
      {0, 141, 149, 143, 145},     {0, 141, 144, 141, 141},   {0, 141, 144, 143.5, 144},
      {2, 0, 5, 3, 0},             {-1, 1234, 1456, 1300, 1300},  {-1, 1234, 1456, 1390, 1400},
      {-2, 1234, 1456, 1390, 1400},  {-2, 1234, 1456, 1310, 1300},
      {0, -187, -123, -150, -150}, {1, 0.91, 1.04, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(MostRound(c.decimals, c.low, c.high, c.preferred), c.expected)
        << c.decimals << " [" << c.low << ", " << c.high << "] " << c.preferred;
}

// Accepts candidates within `*context` of 1.37.
bool Near137(void* context, double candidate) {
  return std::fabs(candidate - 1.37) <= *static_cast<double*>(context);
}

TEST(FindMostRound, SearchesWhatTheTestAccepts) {
  // Without a test function the result is plain rounding.
  EXPECT_EQ(FindMostRound(2, nullptr, 1.23456, nullptr), Round(1.23456, 2));
  // The callback reads the width through its context pointer, so each assignment changes the
  // accepted interval: 0.3 gives [1.07, 1.67], where 1.5 is the roundest.
  double width = 0.3;
  EXPECT_DOUBLE_EQ(FindMostRound(2, Near137, 1.37, &width), 1.5);
  width = 0.1;
  EXPECT_DOUBLE_EQ(FindMostRound(2, Near137, 1.37, &width), 1.4);
  width = 0.025;
  EXPECT_DOUBLE_EQ(FindMostRound(2, Near137, 1.37, &width), 1.35);
  width = 0.001;
  EXPECT_DOUBLE_EQ(FindMostRound(2, Near137, 1.37, &width), 1.37);
  width = 10;  // the search stops at half and twice the value: [0.69, 2.74]
  EXPECT_DOUBLE_EQ(FindMostRound(2, Near137, 1.37, &width), 1);
}

bool AcceptAll(void*, double) { return true; }

TEST(FindMostRound, NegativeAndDegenerateValues) {
  // [-299, -76]: -200 and -100 are as round and as near; the larger one wins.
  EXPECT_DOUBLE_EQ(FindMostRound(0, AcceptAll, -150, nullptr), -100);
  EXPECT_EQ(FindMostRound(2, AcceptAll, 0, nullptr), 0);
  EXPECT_TRUE(std::isnan(FindMostRound(2, AcceptAll, std::numeric_limits<double>::quiet_NaN(), nullptr)));
}

using IntlMoney = IntlTest;

TEST_F(IntlMoney, RoundingAndEquality) {
  EXPECT_EQ(Intl::EqualMoney(1.004, 1.0), 1);
  EXPECT_EQ(Intl::EqualMoney(1.006, 1.0), 0);
  EXPECT_EQ(Intl::EqualMoney(-1.0, -1.0049), 1);
  EXPECT_DOUBLE_EQ(Intl::RoundMoney(2.675), 2.68);
  EXPECT_DOUBLE_EQ(Intl::RoundMoneyPA(2.67549), 2.6755);
  EXPECT_DOUBLE_EQ(Intl::RoundMoneyDown(1.239), 1.23);
  EXPECT_DOUBLE_EQ(Intl::RoundMoneyDown(1.2349), 1.23);
  // Rounding down still lifts a value this close to the next cent, whereas 1.2349 stays at 1.23.
  EXPECT_DOUBLE_EQ(Intl::RoundMoneyDown(1.2399), 1.24);
  // RoundMoney now goes to whole units, while RoundMoneyPA still keeps two decimals.
  Intl::bCurrDigits = 0;
  EXPECT_DOUBLE_EQ(Intl::RoundMoney(2.5), 3);
  EXPECT_DOUBLE_EQ(Intl::RoundMoneyPA(2.555), 2.56);
}

}  // namespace

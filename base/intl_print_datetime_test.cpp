#include <gtest/gtest.h>

#include "base/intl.h"
#include "base/testing/intl.h"

namespace {

using IntlPrintShortDateTime = IntlTest;

TEST_F(IntlPrintShortDateTime, TwoDigitYearsWithoutTouchingTheSetting) {
  const TDTime t = At(2024, 5, 12, 10, 30, 15);
  char buffer[64];
  ASSERT_EQ(Intl::fCentury, 1);
  EXPECT_STREQ(Intl::PrintShortDateTime(t, buffer, 0, 1), "12/05/24 10:30");
  EXPECT_STREQ(Intl::PrintShortDateTime(t, buffer, Intl::kTimeSeconds, 2), "12/05/24  10:30:15");
  EXPECT_STREQ(Intl::PrintShortDateTime(t, buffer, 0, 0), "12/05/24 10:30");
  EXPECT_STREQ(Intl::PrintShortDateTime(0, buffer, 0, 1), "");
  EXPECT_STREQ(Intl::PrintShortDateTime(t, std::span(buffer, 10), 0, 1), "12/05/24 ");
  EXPECT_EQ(Intl::fCentury, 1);
  EXPECT_STREQ(Intl::PrintDateTime(t, buffer, 0, 1), "12/05/2024 10:30");
}

}  // namespace

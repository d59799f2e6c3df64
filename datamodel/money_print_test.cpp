/*
 * Checks the money printer against a test site's currency records, through the C entry point, the
 * span form and Intl's %k directive. Print zeroes a buffer, calls the printer and passes the
 * result to Written, which also recovers a suffix hidden behind a zero byte. The remaining tests
 * look at the returned pointer, the workstation's currency symbol and the limits of the output
 * buffer.
 */
#include "datamodel/money_print.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/intl.h"
#include "datamodel/currency.h"
#include "datamodel/testing/site.h"
#include "platform/text_literal.h"

namespace {

using namespace money;
using namespace platform::literals;
using testing_support::ProfileRow;

class MoneyPrint : public testing_support::SiteTest {};

// The bytes written up to the NUL that ends the text (a zero byte before the
// suffix included).
std::string Written(const char* buffer, size_t size) {
  // The buffer must be zeroed beforehand: a non-zero byte right after the NUL is then taken as the
  // start of a suffix. "12,50", a zero byte and the euro sign give 5 + 1 + 1 = 7 bytes.
  size_t n = std::strlen(buffer);
  if (n + 1 < size && buffer[n + 1] != 0) n += 1 + std::strlen(buffer + n + 1);
  return {buffer, n};
}

// Returns a std::string rather than a C string, so that the embedded zero byte takes part in the
// comparison.
std::string Print(uint32_t flags, double amount) {
  char buffer[Intl::kMultiMoneySize];
  std::memset(buffer, 0, sizeof buffer);
  PrintMultiMoney(flags, buffer, amount);
  return Written(buffer, sizeof buffer);
}

// Each case pairs flags and an amount with the exact bytes expected. The low byte picks the
// currency, and both 1 and 'F' select the franc here. Its converted amounts start from 65.5957,
// which the rate turns into 10, while the kPrintUnconverted case starts from 10 itself.
TEST_F(MoneyPrint, FlagMatrix) {
  const std::string euro = "€"_w1252;
  struct Case {
    uint32_t flags;
    double amount;
    std::string expected;
  } cases[] = {
      {0, 12.5, "12,50"},
      {kPrintSuffix, 12.5, "12,50 " + euro},
      {kPrintSuffix | kPrintExtraDecimals, 12.5, std::string("12,50\0", 6) + euro},
      {kPrintSuffix | kPrintExtraDecimals, 12.345, std::string("12,345\0", 7) + euro},
      {kPrintSuffix | kPrintNoSeparator, 12.5, "12,50" + euro},
      {kPrintSuffix | kPrintNameSuffix, 12.5, "12,50 EUR"},
      {kPrintSuffix | kPrintNameSuffix | kPrintNameInitial, 12.5, "12,50 E"},
      {kPrintSuffix | kPrintEuroByName, 12.5, "12,50 EUR"},
      {1 | kPrintSuffix, 65.5957, "10,00 F"},
      {1 | kPrintSuffix | kPrintEuroByName, 65.5957, "10,00 F"},
      {'F' | kPrintSuffix | kPrintOneDecimalF, 65.5957, "10,0 F"},
      {1 | kPrintSuffix | kPrintUnconverted, 10.0, "10,00 F"},
      {1 | kPrintSuffix | kPrintNameSuffix, 65.5957, "10,00 FRF"},
      {kPrintTrimZeros, 12.5, "12,50"},
      {kPrintTrimZeros, 12.345, "12,345"},
      {kPrintTrimZeros, 12.0, "12,00"},
      {kPrintTrimZeros | kPrintFourDecimals, 12.5, "12,50000"},
      {kPrintTrimZeros | kPrintExtraDecimals, 12.345, "12,3450"},
      {kPrintTrimZeros | kPrintExtraDecimals, 12.3456, "12,34560"},
      {kPrintFourDecimals, 1.23456, "1,2346"},
      {kPrintNoDecimals, 12.5, "13"},
      {kPrintExtraDecimals, 12.3456, "12,3456"},
      {kPrintThousands, 1234567.891, "1 234 567,89"},
      {kPrintEmptyZero | kPrintSuffix, 0.0, ""},
      {kPrintSuffix, 0.0, "0,00 " + euro},
      {kPrintSuffix, -3.5, "-3,50 " + euro},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.flags << " " << c.amount);
    EXPECT_EQ(Print(c.flags, c.amount), c.expected);
    // %k shows the same text, up to a zero byte before the suffix.
    char text[100];
    // The directive takes two arguments, the amount and then the flags.
    Intl::Printf(text, sizeof text, "%k", c.amount, c.flags);
    // Going through c_str() cuts the expected bytes at the first NUL, which is all that a C string
    // can show.
    EXPECT_EQ(std::string(text), std::string(c.expected.c_str()));
  }
}

TEST_F(MoneyPrint, SuffixPositionAndSymbols) {
  char buffer[Intl::kMultiMoneySize];
  // "12,50 " takes six characters, so the suffix starts at index 6. With extra decimals the zero
  // byte fills index 5 instead of the blank and the position stays the same; without a suffix the
  // pointer is the end of the text, index 5.
  EXPECT_EQ(PrintMultiMoney(kPrintSuffix | kPrintReturnSuffix, buffer, 12.5), buffer + 6);
  EXPECT_EQ(std::string(buffer + 6), "€"_w1252);
  EXPECT_EQ(PrintMultiMoney(kPrintSuffix | kPrintExtraDecimals | kPrintReturnSuffix, buffer, 12.5), buffer + 6);
  EXPECT_STREQ(buffer, "12,50");
  EXPECT_EQ(PrintMultiMoney(kPrintReturnSuffix, buffer, 12.5), buffer + 5);
  EXPECT_EQ(PrintMultiMoney(kPrintSuffix, buffer, 12.5), buffer);

  // The workstation's symbol; an euro sign of its own prints as the name with 0x80000.
  mbrSys.PrincipalEURO = 0x100 | 'F';
  std::strcpy(Intl::szSCurrency, "€"_w1252);
  EXPECT_EQ(Print(kPrintSuffix, 12.5), "12,50 €"_w1252);
  EXPECT_EQ(Print(kPrintSuffix | kPrintEuroByName, 12.5), "12,50 EUR");
  std::strcpy(Intl::szSCurrency, "$");
  EXPECT_EQ(Print(kPrintSuffix, 12.5), "12,50 €"_w1252);  // the euro's letter copy wins
  mbrSys.PrincipalEURO = 0x200 | 'F';
  // The franc's letter copy is not 'E', so nothing overrides the letter and the workstation's "$"
  // shows.
  EXPECT_EQ(Print(1 | kPrintSuffix, 65.5957), "10,00 $");
}

TEST_F(MoneyPrint, StaysWithinItsBuffer) {
  ProfileRow row(DB_Devise::kSection);
  // The rate goes in last because the 65-character name starting at 10 runs over its bytes at 58.
  row.Put(4, 'L').Put(5, 'L').Put<uint16_t>(8, 2).Text(10, std::string(65, 'n')).Put(58, 1.0);
  Append(DB_Devise::kSection, row);
  // Huge amounts, grouping and long names together press against the 64-character limit.
  for (const double amount : {1e300, -1e300, 1e31, -9.99e31, 123456789012345.0}) {
    for (const uint32_t flags : {'L' | kPrintSuffix | kPrintNameSuffix | kPrintThousands,
                                 kPrintTrimZeros | kPrintThousands | kPrintSuffix | kPrintNameSuffix,
                                 'L' | kPrintSuffix | kPrintNameSuffix | kPrintUnconverted | kPrintFourDecimals}) {
      SCOPED_TRACE(amount);
      char buffer[Intl::kMultiMoneySize + 16];
      // The 16 bytes past the limit hold a filler, so a write beyond the buffer shows as a changed
      // byte.
      std::memset(buffer, 0x55, sizeof buffer);
      PrintMultiMoney(flags, buffer, amount);
      EXPECT_LT(std::strlen(buffer), Intl::kMultiMoneySize);
      for (size_t i = Intl::kMultiMoneySize; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x55) << i;
    }
  }
  // The sized core cuts the suffix to its room.
  char small[9];
  // Nine bytes leave room for eight characters and the NUL, so "12,50 EUR" loses its last letter.
  PrintMultiMoney(kPrintSuffix | kPrintNameSuffix, std::span(small), 12.5);
  EXPECT_STREQ(small, "12,50 EU");
  // An empty span has no room even for the NUL, so the call must return without writing.
  PrintMultiMoney(kPrintSuffix, std::span(small, 0), 12.5);
}

TEST_F(MoneyPrint, PercentKPrintsThroughIt) {
  char text[100];
  // The count of 9 is two brackets, five characters of amount, a blank and the one-byte euro sign.
  EXPECT_EQ(Intl::Printf(text, sizeof text, "[%k]", 12.5, kPrintSuffix), 9);
  EXPECT_STREQ(text, "[12,50 €]"_w1252);
  // Two directives in one format check that each one takes its own amount and flags. 1e300 comes
  // out in exponent form, still followed by its currency name.
  Intl::Printf(text, sizeof text, "%k|%k", 65.5957, 1u | kPrintSuffix | kPrintNameSuffix, 1e300,
               kPrintSuffix | kPrintNameSuffix);
  EXPECT_STREQ(text, "10,00 FRF|1e+300 EUR");
  // With a zero byte before the suffix the directive shows the amount only.
  Intl::Printf(text, sizeof text, "%k!", 12.5, kPrintSuffix | kPrintExtraDecimals);
  EXPECT_STREQ(text, "12,50!");
}

}  // namespace

/*
 * Checks the exported helpers against fixed values and, for the workstation name, against what
 * GetComputerNameStr returns at run time. Output buffers are mostly filled with a marker byte
 * first, so that a missing terminator, missing zero padding or a write past the given size shows
 * up.
 */
#include "datamodel/helpers.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/system_info.h"

namespace {

// The rows around INT32_MAX fix the cap to the unit: 21.47.4836.47 is 2,100,000,000 + 47,000,000 +
// 483,600 + 47 = 2,147,483,647.
TEST(VersionFromStr, Cases) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"8.1.78", 801007800},
      {"8.1.78.5", 801007805},
      {"1.100.10000.100", 199999999},   // parts held at 99, 9999, 99
      {"-2.5", 105000000},               // a negative part counts as 1
      {"1.-3.0.-1", 101000001},
      {"21.47.4836.47", INT32_MAX},
      {"21.47.4836.46", INT32_MAX - 1},
      {"21.47.4836.48", INT32_MAX},      // one past: held
      {"21.48", INT32_MAX},              // past INT32_MAX from here on
      {"30.0.0.0", INT32_MAX},
      {"99999999999999999999.1", INT32_MAX},
      {"", 0},
      {"x.2", 2000000},
      {"7", 700000000},
      {"1.2.3.4.5", 102000304},
      {"1.0.0.000000000000000000000000009", 100000000},  // the first 31 characters only
  };
  for (const auto& c : cases) EXPECT_EQ(VersionFromStr(c.text), c.value) << c.text;
}

TEST(HexArray, WriteThenRead) {
  const unsigned char bytes[] = {0x00, 0x7F, 0xA5, 0xFF};
  char text[2 * sizeof bytes + 1];
  // The '#' filling means the string comparison passes only if WriteArray sets the ninth character
  // to NUL itself.
  std::memset(text, '#', sizeof text);
  WriteArray(bytes, sizeof bytes, text);
  EXPECT_STREQ(text, "007FA5FF");
  unsigned char back[4];
  ReadArray(back, sizeof back, text);
  EXPECT_EQ(std::memcmp(back, bytes, sizeof bytes), 0);
}

TEST(HexArray, ReadStopsAtItsSizeAndTheText) {
  const struct {
    const char* text;
    unsigned char expected[4];
  } cases[] = {
      {"ABC", {0xAB, 0, 0, 0}},           // a lone last digit is not read
      {"A", {0, 0, 0, 0}},
      {"zz1G", {0x00, 0x10, 0, 0}},       // invalid digits read as 0
      {"ab12", {0x00, 0x12, 0, 0}},       // lower case is not a digit here
      {"0102030405060708", {1, 2, 3, 4}}, // never past the size
  };
  for (const auto& c : cases) {
    // Two bytes more than ReadArray is told about: bytes[4] must keep its 0xEE, while the first
    // four must lose theirs even where the text is too short.
    unsigned char bytes[6];
    std::memset(bytes, 0xEE, sizeof bytes);
    ReadArray(bytes, 4, c.text);
    EXPECT_EQ(std::memcmp(bytes, c.expected, 4), 0) << c.text;
    EXPECT_EQ(bytes[4], 0xEE) << c.text;
  }
  // A size of 0 must return before the zeroing as well as before the decoding.
  unsigned char untouched = 0xEE;
  ReadArray(&untouched, 0, "FF");
  EXPECT_EQ(untouched, 0xEE);
}

TEST(CopyPosteName, FieldOfTheComputersName) {
  const std::string name = GetComputerNameStr();
  char field[16];
  std::memset(field, '#', sizeof field);
  uint32_t session = 99;
  CopyPosteName(field, &session, sizeof field);
  EXPECT_EQ(session, 0u);
  EXPECT_EQ(std::string(field), name.substr(0, 15));
  // Starts at the terminator, so the whole tail must be zeros and not leftover '#'.
  for (size_t i = std::strlen(field); i < sizeof field; ++i) EXPECT_EQ(field[i], 0) << i;

  // A four-byte field leaves room for three characters and the NUL; the null session pointer must
  // be accepted.
  char small[4];
  std::memset(small, '#', sizeof small);
  CopyPosteName(small, nullptr, sizeof small);
  EXPECT_EQ(std::string(small), name.substr(0, 3));
  char none = '#';
  CopyPosteName(&none, nullptr, 0);
  EXPECT_EQ(none, '#');
}

// 2024 is a leap year; 2100 is not, being divisible by 100 but not by 400.
TEST(MaxDay, Months) {
  EXPECT_EQ(MaxDay(2, 2024), 29);
  EXPECT_EQ(MaxDay(2, 2100), 28);
  EXPECT_EQ(MaxDay(12, 2023), 31);
  EXPECT_EQ(MaxDay(13, 2023), 0);
}

}  // namespace

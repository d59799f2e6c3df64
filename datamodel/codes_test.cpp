#include "datamodel/codes.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>


namespace {

// A field of `size` bytes inside guard bytes that must stay untouched.
template <std::size_t N>
struct Guarded {
  Guarded() { std::memset(bytes, 'G', sizeof bytes); }
  char* Field() { return bytes + 4; }
  std::string Text() const { return std::string(bytes + 4, strnlen(bytes + 4, N)); }
  bool GuardsKept() const {
    for (std::size_t i = 0; i < 4; ++i)
      if (bytes[i] != 'G' || bytes[4 + N + i] != 'G') return false;
    return true;
  }
  char bytes[N + 8];
};

TEST(Code12, ScanCheckPrint) {
  struct Case {
    const char* text;
    TPackedDate date;
    int32_t mode;
    int32_t result;
    const char* field;
  } cases[] = {
      {"12 345 678", 0, 0, 0, "123456782"},
      {"12345678", PackDate(2024, 1, 31), 0, 0, "123456781"},  // the day's last digit
      {"12345678", PackDate(2024, 1, 31), 1, 0, "123456782"},  // mode 1: the computed key
      {"1234567", 0, 0, -2, "1234567"},
      {"1234567A", 0, 0, -2, "1234567A"},
      {"123456789", 0, 0, 0, "123456782"},  // characters past the 8th ignored
      {"", 0, 0, 1, ""},
      {"   ", 0, 0, 1, ""},
      {"00000000", 0, 0, 0, "000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Guarded<kCode12Size> field;
    EXPECT_EQ(DB_ScanCode12(field.Field(), c.text, c.date, c.mode), c.result);
    EXPECT_EQ(field.Text(), c.field);
    EXPECT_TRUE(field.GuardsKept());
  }

  EXPECT_EQ(DB_CheckKey12("123456782"), 1);
  EXPECT_EQ(DB_CheckKey12("12 34 56 78 2"), 1);
  EXPECT_EQ(DB_CheckKey12("123456783"), 0);
  EXPECT_EQ(DB_CheckKey12("12345678"), 0);
  EXPECT_EQ(DB_CheckKey12("1234567A2"), 0);

  char text[kCodeTextSize], key[kCodeTextSize];
  EXPECT_STREQ(DB_PrintCode12("123456782", text, key), "12 3 45678");
  EXPECT_STREQ(key, "2");
  EXPECT_STREQ(DB_PrintCode12("123456782", nullptr, key), "12 3 45678 2");
  EXPECT_STREQ(DB_PrintCode12("", text, key), "");
  EXPECT_STREQ(key, "");
  // A full field without a NUL is read within its 10 bytes.
  const char full[kCode12Size] = {'1', '2', '3', '4', '5', '6', '7', '8', '2', 'X'};
  EXPECT_STREQ(DB_PrintCode12(full, nullptr, key), "12 3 45678 2");
}

TEST(Code12A, ScanPrint) {
  struct Case {
    const char* text;
    int32_t result;
    const char* field;
  } cases[] = {
      {"12345678", 0, "123456782"},          // the Code12 layout
      {"1234567890", 0, "12345678903"},
      {"AB34567890", 0, "12345678903"},      // A to I read 1 to 9
      {"12 34 56 78 90", 0, "12345678903"},
      {"123456789", -2, "123456789"},
      {"12345678901234", -2, "12345678901"}, // 14 characters: 11 kept, the field stays within 12 bytes
      {"", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Guarded<kCode12ASize> field;
    EXPECT_EQ(DB_ScanCode12A(field.Field(), c.text), c.result);
    EXPECT_EQ(field.Text(), c.field);
    EXPECT_TRUE(field.GuardsKept());
  }
  char text[kCodeTextSize], key[kCodeTextSize];
  DB_PrintCode12A("12345678903", text, key);
  EXPECT_STREQ(text, "1234567890");
  EXPECT_STREQ(key, "3");
  DB_PrintCode12A("", text, key);
  EXPECT_STREQ(text, "");
  EXPECT_STREQ(key, "");
}

TEST(Code97, ScanPrint) {
  struct Case {
    const char* text;
    int32_t result;
    const char* field;
  } cases[] = {
      {"1850775123456", 0, "185077512345608"},    // 97 - n mod 97 = 8
      {"1 85 07 75 123 456", 0, "185077512345608"},
      {"185077512345699", 0, "185077512345608"},  // past the 13th ignored
      {"1850775123367", 0, "185077512336797"},    // a multiple of 97: key 97
      {"185072A123456", 0, "185072A12345665"},    // "2A" reads "19" for the key only
      {"185072B123456", 0, "185072B12345692"},    // "2B" reads "18"
      {"18507AB123456", -2, "18507AB123456"},     // letters not after a '2'
      {"12345678901X3", -2, "12345678901X3"},
      {"ABC", -2, "ABC"},                          // short: kept as typed
      {" 1 23", -2, " 1 23"},
      {"1234567890 12345678", 0, "123456789012311"},
      {"", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Guarded<kCode97Size> field;
    EXPECT_EQ(DB_ScanCode97(field.Field(), c.text), c.result);
    EXPECT_EQ(field.Text(), c.field);
    EXPECT_TRUE(field.GuardsKept());
  }
  // An invalid text is kept as typed, up to 15 characters.
  Guarded<kCode97Size> longText;
  EXPECT_EQ(DB_ScanCode97(longText.Field(), "ABCDEFGHIJKLMNOPQRST"), -2);
  EXPECT_EQ(longText.Text(), "ABCDEFGHIJKLMNO");
  EXPECT_TRUE(longText.GuardsKept());

  char text[kCodeTextSize], key[kCodeTextSize];
  DB_PrintCode97("185077512345608", text, key);
  EXPECT_STREQ(text, "1 85 07 75 123 456");
  EXPECT_STREQ(key, "08");
  DB_PrintCode97("185077512345608", nullptr, key);
  EXPECT_STREQ(key, "1 85 07 75 123 456 08");
  DB_PrintCode97("185072A12345665", text, key);
  EXPECT_STREQ(text, "1 85 07 2A 123 456");
  EXPECT_STREQ(key, "65");
  DB_PrintCode97("ABC", text, key);
  EXPECT_STREQ(text, "ABC");
  EXPECT_STREQ(key, "");
  DB_PrintCode97("", nullptr, key);
  EXPECT_STREQ(key, "");
}

TEST(CompoundKeys, BlanksAndSizes) {
  char key[32];
  EXPECT_EQ(MakeCompKey(key, "ABC  ", "  DE", -1), 4);
  EXPECT_STREQ(key, "ABC DE");
  EXPECT_EQ(MakeCompKey(key, "A\t\tB", "C  D", -1), 4);
  EXPECT_STREQ(key, "A\tB C D");
  EXPECT_EQ(MakeCompKey(key, "ABC", "", -1), 4);
  EXPECT_STREQ(key, "ABC");  // the trailing blank dropped

  // A size: that many characters at most, zeros up to key[size].
  std::memset(key, 'x', sizeof key);
  EXPECT_EQ(MakeCompKey(key, "ABCDEF", "GH", 8), 7);
  EXPECT_STREQ(key, "ABCDEF G");
  EXPECT_EQ(key[9], 'x');
  std::memset(key, 'x', sizeof key);
  MakeCompKey(key, "AB", "C", 10);
  for (int i = 4; i <= 10; ++i) EXPECT_EQ(key[i], 0) << i;
  EXPECT_EQ(key[11], 'x');
  MakeCompKey(key, "ABCDEF", "GH", 7);
  EXPECT_STREQ(key, "ABCDEF");  // the blank at the cut dropped too

  // The sized form never passes its span.
  char small[5];
  codes::MakeCompKey(small, "ABCDEF", "GH", 100);
  EXPECT_STREQ(small, "ABCD");
}

}  // namespace

#include "base/ini_list.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {

std::string Next(TGIniString& reader, int32_t size = 64) {
  std::string buffer(static_cast<size_t>(size), 'x');
  reader.GetString(buffer.data(), size);
  return buffer.c_str();
}

TEST(IniList, ThePartsOfAServerLine) {
  char line[64];
  TPIniString writer(line, ',', false);
  writer.P("Dupont, Jean");
  writer.P(int32_t{12});
  writer.P(uint32_t{0x1F});
  EXPECT_STREQ(line, "Dupont\",\" Jean,12,0x1f");

  TGIniString reader(line);
  EXPECT_EQ(Next(reader), "Dupont, Jean");
  EXPECT_EQ(reader.GetLong(), 12);
  EXPECT_EQ(reader.GetLong(), 31);
  EXPECT_TRUE(reader.IsEOF());
  // Past the last field: empty texts and zeros.
  EXPECT_EQ(Next(reader), "");
  EXPECT_EQ(reader.GetLong(), 0);
  EXPECT_EQ(reader.GetDouble(), 0.0);

  // Without quoting the separator splits the text.
  TPIniString plain(line, ',', true);
  plain.P("Dupont, Jean");
  EXPECT_STREQ(line, "Dupont, Jean");
  TGIniString split(line);
  EXPECT_EQ(Next(split), "Dupont");
  EXPECT_EQ(Next(split), "Jean");
}

// Every value type through the writer and back through the reader, with the
// default separator and another one.
TEST(IniList, EveryValueTypeRoundTrips) {
  for (char separator : {'\0', ';'}) {
    SCOPED_TRACE(separator);
    char line[512];
    TPIniString writer(line, sizeof line, separator);
    writer.P("a;b,c\"d");
    writer.P("");
    writer.P(int32_t{-2147483647 - 1});
    writer.P(int32_t{2147483647});
    writer.P(uint32_t{0xFFFFFFFF});
    writer.P(uint32_t{0});
    writer.P(-1234.5678);
    writer.P(1e300);
    writer.P(6.02214076e-23);
    writer.P(0.1);
    writer.P(std::numeric_limits<long long>::min());
    writer.P(std::numeric_limits<unsigned long long>::max());
    EXPECT_FALSE(writer.Truncated());

    TGIniString reader(line, separator);
    EXPECT_EQ(Next(reader), "a;b,c\"d");
    EXPECT_EQ(Next(reader), "");
    EXPECT_EQ(reader.GetLong(), -2147483647 - 1);
    EXPECT_EQ(reader.GetLong(), 2147483647);
    EXPECT_EQ(reader.GetLong(), -1);
    EXPECT_EQ(reader.GetLong(), 0);
    EXPECT_EQ(reader.GetDouble(), -1234.5678);
    EXPECT_EQ(reader.GetDouble(), 1e300);
    EXPECT_EQ(reader.GetDouble(), 6.02214076e-23);
    EXPECT_EQ(reader.GetDouble(), 0.1);
    EXPECT_EQ(reader.GetLong64(), std::numeric_limits<long long>::min());
    EXPECT_EQ(static_cast<unsigned long long>(reader.GetLong64()),
              std::numeric_limits<unsigned long long>::max());
    EXPECT_TRUE(reader.IsEOF());
  }
}

// Fills the stack that the next call will use with digits, so that a writer
// reading past the text it has formatted reads digits there.
[[gnu::noinline]] void FillStackWithDigits() {
  volatile char digits[4096];
  for (volatile char& c : digits) c = '7';
}

TEST(IniList, WrittenForms) {
  struct Form {
    void (*write)(TPIniString&);
    const char* text;
  };
  const Form forms[] = {
      {[](TPIniString& w) { w.P(100.0); }, "100."},
      {[](TPIniString& w) { w.P(0.0); }, "0."},
      {[](TPIniString& w) { w.P(0.5); }, "0.5"},
      {[](TPIniString& w) { w.P(-2.25); }, "-2.25"},
      {[](TPIniString& w) { w.P(0.05); }, "5.e-002"},
      {[](TPIniString& w) { w.P(1.0 / 3); }, "0.333333333333333"},
      {[](TPIniString& w) { w.P(123456789012345.0); }, "123456789012345"},  // no decimals left
      {[](TPIniString& w) { w.P(1234567890123456.0); }, "1.23456789012346e+015"},
      {[](TPIniString& w) { w.P(1.5e300); }, "1.5e+300"},
      {[](TPIniString& w) { w.P(255ull); }, "255"},
      {[](TPIniString& w) { w.P(uint32_t{255}); }, "0xff"},
      {[](TPIniString& w) { w.P(255u); }, "0xff"},
      {[](TPIniString& w) { w.P(-5); }, "-5"},
      {[](TPIniString& w) { w.P(-5ll); }, "-5"},
      {[](TPIniString& w) { w.P(nullptr); }, ""},
  };
  for (const Form& f : forms) {
    char line[64] = "junk";
    TPIniString writer(line, ',', false);
    FillStackWithDigits();
    f.write(writer);
    EXPECT_STREQ(line, f.text);
  }
}

TEST(IniList, ReadingFields) {
  TGIniString spaced("  a  ,b");
  EXPECT_EQ(Next(spaced), "a");
  EXPECT_EQ(Next(spaced), "b");
  EXPECT_TRUE(spaced.IsEOF());

  // A short buffer drops the rest of the field; the next read starts after it.
  TGIniString cut("abcdef,g");
  EXPECT_EQ(Next(cut, 4), "abc");
  EXPECT_EQ(Next(cut), "g");

  // A null buffer with size 0 skips a field; a size of 0 stores nothing.
  TGIniString skip("one,two,three");
  skip.GetString(nullptr, 0);
  char untouched[4] = "zz";
  skip.GetString(untouched, 0);
  EXPECT_STREQ(untouched, "zz");
  EXPECT_EQ(Next(skip), "three");

  // A lone quote is an ordinary character.
  TGIniString quotes("\"a\",b\"");
  EXPECT_EQ(Next(quotes), "\"a\"");
  EXPECT_EQ(Next(quotes), "b\"");

  TGIniString none(nullptr);
  EXPECT_TRUE(none.IsEOF());
  EXPECT_EQ(Next(none), "");
  EXPECT_EQ(none.GetLong(), 0);
}

TEST(IniList, NumbersWithTheBaseOfTheirText) {
  struct Case {
    const char* text;
    int32_t value;
  };
  for (const Case& c : {Case{"-5", -5}, {"010", 8}, {"0x10", 16}, {"0X1f", 31},
                        {"0xffffffff", -1}, {"4294967295", -1}, {"4294967296", -1},
                        {"99999999999", -1}, {"-4294967295", 1}, {"12abc", 12}, {"abc", 0},
                        {"", 0}, {"08", 0}, {"0x", 0}, {"+7", 7}, {"\t9", 9}, {"--5", 0}}) {
    TGIniString reader(c.text);
    EXPECT_EQ(reader.GetLong(), c.value) << c.text;
  }
  TGIniString big("0x7fffffffffffffff,18446744073709551616,-1,1.5");
  EXPECT_EQ(big.GetLong64(), std::numeric_limits<long long>::max());
  EXPECT_EQ(big.GetLong64(), -1);  // beyond 64 bits: the maximum, all bits set
  EXPECT_EQ(big.GetLong64(), -1);
  EXPECT_EQ(big.GetLong64(), 1);
  // A field longer than 31 characters is cut before conversion.
  TGIniString longField("0000000000000000000000000000000000000001");
  EXPECT_EQ(longField.GetLong(), 0);
}

// Numbers keep "." under a locale with a decimal comma (scripts/deps
// generates fr_FR.UTF-8).
TEST(IniList, DecimalPointWhateverTheLocale) {
  struct FrenchNumbers {
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const bool set = std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
    ~FrenchNumbers() { std::setlocale(LC_NUMERIC, previous.c_str()); }
  } french;
  ASSERT_TRUE(french.set) << "the locale fr_FR.UTF-8 is missing: run scripts/deps";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  char line[32];
  TPIniString writer(line, sizeof line);
  writer.P(1.5);
  writer.P(2.5e-20);
  EXPECT_STREQ(line, "1.5,2.5e-020");
  TGIniString reader(line);
  EXPECT_EQ(reader.GetDouble(), 1.5);
  EXPECT_EQ(reader.GetDouble(), 2.5e-20);
}

TEST(IniList, BoundedWriterDropsWhatDoesNotFit) {
  char line[12];
  TPIniString writer(line, sizeof line);
  writer.P("abcde");
  writer.P(int32_t{12345});  // ",12345" and the NUL: exactly 12 bytes
  EXPECT_FALSE(writer.Truncated());
  EXPECT_STREQ(line, "abcde,12345");
  writer.P("x");
  EXPECT_TRUE(writer.Truncated());
  EXPECT_STREQ(line, "abcde,12345");

  char small[8];
  TPIniString fields(small, sizeof small);
  fields.P("a,b");  // quoted: 5 characters
  fields.P("toolong");
  fields.P("c");  // nothing after a dropped field
  EXPECT_TRUE(fields.Truncated());
  EXPECT_STREQ(small, "a\",\"b");
}

// The format's one ambiguity: a text field ending in a double quote followed
// by one starting with a double quote reads back as one field.
TEST(IniList, QuoteAtFieldBoundaryIsAmbiguous) {
  char line[32];
  TPIniString writer(line, sizeof line);
  writer.P("x\"");
  writer.P("\"y");
  EXPECT_STREQ(line, "x\",\"y");
  TGIniString reader(line);
  EXPECT_EQ(Next(reader), "x,y");
  EXPECT_TRUE(reader.IsEOF());
}

}  // namespace

/*
 * Checks the text forms of the field types in both directions, mostly by type number through
 * dbi_FieldType, so that the table's converter and size are tested along with the conversion.
 * Print and Read do the work: one fills a field and returns its text, the other reads a text into
 * a field and checks that nothing past the type's size was touched. Names and cut texts use their
 * own buffers, and the last test calls the exported slots directly.
 */
#include "datamodel/field_converters.h"

#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/intl.h"
#include "datamodel/schema.h"

namespace {

using C = DbiConverter;

class FieldConverters : public IntlTest {
 protected:
  // The text of a type's field holding `value`.
  template <typename T>
  std::string Print(uint8_t type, T value) {
    unsigned char field[64] = {};
    std::memcpy(field, &value, sizeof value);
    return PrintBytes(type, field);
  }
  // The returned length is checked against the NUL on each call, so every printing test covers it
  // too.
  std::string PrintBytes(uint8_t type, const void* field) {
    char text[textconv::kFieldTextSize];
    const DbiFieldType& t = dbi_FieldType[type];
    const std::size_t length = textconv::FieldToText(t.converter, t.size, field, text);
    EXPECT_EQ(length, std::strlen(text));
    return text;
  }
  // A type's field read from `text`.
  template <typename T>
  T Read(uint8_t type, const char* text, bool relaxedDates = false) {
    unsigned char field[64];
    // The fill pattern shows a write past the type's size. A name cannot be read through this
    // helper, because it also stores a length after its 60 bytes.
    std::memset(field, 0xAA, sizeof field);
    const DbiFieldType& t = dbi_FieldType[type];
    textconv::TextToField(t.converter, t.size, text, field, relaxedDates);
    for (std::size_t i = t.size; i < sizeof field; ++i)
      EXPECT_EQ(field[i], 0xAA) << "type " << int{type} << " wrote past its size";
    T value;
    std::memcpy(&value, field, sizeof value);
    return value;
  }
};

TEST_F(FieldConverters, DatesAndTimes) {
  // Eight digits are too few for the 14-digit form, so the text must give whatever Intl makes of
  // it.
  EXPECT_EQ(Read<TPackedDate>(46, "20240131"), Intl::ScanDate("20240131", 0));  // not the 14-digit form
  EXPECT_EQ(Read<TPackedDate>(46, "20240131235959"), PackDate(2024, 1, 31));
  EXPECT_EQ(Read<TPackedDate>(46, "  20240131235959 and more"), PackDate(2024, 1, 31));
  EXPECT_EQ(Read<TPackedDate>(46, "31/01/2024"), PackDate(2024, 1, 31));
  EXPECT_EQ(Read<TPackedDate>(46, ""), 0u);
  EXPECT_EQ(Read<TPackedDate>(46, "31/45/2024"), 0u);
  // The same text was refused just above. Only the relaxedDates argument lets month 45 through.
  EXPECT_EQ(Read<TPackedDate>(46, "31/45/2024", true), PackDate(2024, 45, 31));
  EXPECT_EQ(Read<TPackedDate>(59, "31/45/1990"), PackDate(1990, 45, 31));  // birth dates: months to 99
  EXPECT_EQ(Read<TPackedDate>(59, "19900031000000"), PackDate(1990, 0, 31));
  EXPECT_EQ(Read<TPackedDate>(56, "01/01/05"), Intl::ScanDate("01/01/05", Intl::kScanNextCentury));
  EXPECT_EQ(Intl_maxMonth, 12);
  EXPECT_EQ(Print(46, PackDate(2024, 1, 31)), "31/01/2024");
  // The setting is shared, so it is set to 1 again below, before the date and time checks.
  Intl::fCentury = 0;  // the printers of dates give four digits whatever the setting
  EXPECT_EQ(Print(56, PackDate(2024, 1, 31)), "31/01/2024");
  EXPECT_EQ(Print(59, PackDate(1990, 45, 31)), "31/45/1990");
  EXPECT_EQ(Print(46, TPackedDate{0}), "");

  EXPECT_EQ(Read<TDTime>(47, "20240131235959"), At(2024, 1, 31, 23, 59, 59));
  EXPECT_EQ(Read<TDTime>(47, "400000001"), 400000001);
  EXPECT_EQ(Read<TDTime>(47, "300000000"), Intl::ScanDateTime("300000000"));
  EXPECT_EQ(Read<TDTime>(47, "9999999999"), Intl::ScanDateTime("9999999999"));  // beyond 32 bits
  EXPECT_EQ(Read<TDTime>(47, "400000001 "), Intl::ScanDateTime("400000001 "));  // digits only to the end
  EXPECT_EQ(Read<TDTime>(47, ""), 0);
  Intl::fCentury = 1;
  EXPECT_EQ(Print(47, At(2024, 1, 31, 23, 59, 59)), "31/01/2024 23:59:59");
  EXPECT_EQ(Read<TDTime>(47, "31/01/2024 23:59:59"), At(2024, 1, 31, 23, 59, 59));
}

TEST_F(FieldConverters, Amounts) {
  EXPECT_EQ(Print(48, 12.34), "1234");
  EXPECT_EQ(Read<double>(48, "1234"), 12.34);
  EXPECT_EQ(Print(49, 0.29), "29");
  EXPECT_EQ(Print(48, 12.345), "1234.5");
  EXPECT_EQ(Print(48, 999999.99), "99999999");
  // From a million on "%.8g" takes an exponent: "%.15g" keeps every cent.
  EXPECT_EQ(Print(48, 1234567.89), "123456789");
  EXPECT_EQ(Read<double>(48, "123456789"), 1234567.89);
  // The exponent form holds only eight digits: 123456790 / 100 is 1234567.9, not the 1234567.89
  // read above.
  EXPECT_EQ(Read<double>(48, "1.2345679e+08"), 1234567.9);
  EXPECT_EQ(Print(48, -5.5), "-550");
  EXPECT_EQ(Read<double>(48, "-550"), -5.5);
  EXPECT_EQ(Read<double>(48, "abc"), 0);

  EXPECT_EQ(Print(50, 0.196), "0,196");
  EXPECT_EQ(Print(50, 2.5), "2,5");
  // Trimming zeros leaves one decimal, so 3.0 does not shrink to "3".
  EXPECT_EQ(Print(50, 3.0), "3,0");
  EXPECT_EQ(Read<double>(50, "0,196"), 0.196);
  EXPECT_EQ(Print(64, 1.25f), "1,25");
  EXPECT_EQ(Read<float>(64, "1,25"), 1.25f);
}

TEST_F(FieldConverters, NumbersAndCodes) {
  EXPECT_EQ(Print(43, uint8_t{200}), "200");
  // Only the low 8 bits are stored: 300 - 256 = 44.
  EXPECT_EQ(Read<uint8_t>(43, "300"), 300 % 256);
  EXPECT_EQ(Print(44, int16_t{-7}), "-7");
  EXPECT_EQ(Read<int16_t>(44, " -7"), -7);
  EXPECT_EQ(Read<int32_t>(45, "-2147483648"), INT32_MIN);
  Read<int32_t>(45, "99999999999999999999999");  // saturates without overflowing (UBSan)
  EXPECT_EQ(Read<int32_t>(51, "12abc"), 12);

  const unsigned char minusFive[3] = {0xFB, 0xFF, 0xFF};
  EXPECT_EQ(PrintBytes(63, minusFive), "-5");
  // Only three bytes are written, so the fourth still holds the 0xAA fill and is masked off.
  EXPECT_EQ(Read<uint32_t>(63, "-5") & 0xFFFFFF, 0xFFFFFBu);
  EXPECT_EQ(Print(63, uint32_t{0x7FFFFF}), "8388607");

  // 123 * 100 plus 65, the value of 'A'.
  EXPECT_EQ(Read<int32_t>(62, "123_A"), 12365);
  EXPECT_EQ(Print(62, int32_t{12365}), "123_A");
  EXPECT_EQ(Print(62, int32_t{12300}), "123");
  EXPECT_EQ(Read<int32_t>(62, "123"), 12300);
  EXPECT_EQ(Read<int32_t>(62, "123_"), 12300);

  EXPECT_EQ(Read<int16_t>(57, "n"), 4);
  EXPECT_EQ(Print(57, int16_t{4}), "N");
  EXPECT_EQ(Read<int16_t>(57, "X"), 0);
  // Code 0 has a letter of its own, a blank, while code 8 lies outside the table and prints
  // nothing.
  EXPECT_EQ(Print(57, int16_t{0}), " ");
  EXPECT_EQ(Print(57, int16_t{8}), "");
  const char* letters = " 471NTR5";
  // Each letter must read back as its own position, which ties the printing table to the reading
  // switch.
  for (int16_t v = 0; v < 8; ++v) EXPECT_EQ(Read<int16_t>(57, std::string(1, letters[v]).c_str()), v);

  // Type 53: a number out, two characters in (the file format; no round trip).
  EXPECT_EQ(Print(53, int16_t{0x4241}), "16961");
  // 'A' is 0x41 and goes into the first byte, the low one, so "AB" reads as 0x4241, or 16961 in
  // decimal.
  EXPECT_EQ(Read<uint16_t>(53, "AB"), 0x4241);
  EXPECT_EQ(Read<uint16_t>(53, "A"), 0x41);

  EXPECT_EQ(PrintBytes(54, "123456782"), "12 3 45678 2");
  char code[16];
  // Read returns a temporary array, so its bytes are copied before the statement ends.
  std::memcpy(code, Read<std::array<char, 16>>(55, "1 85 07 75 123 456 08").data(), 16);
  EXPECT_STREQ(code, "185077512345608");
  EXPECT_EQ(PrintBytes(55, "185077512345608"), "1 85 07 75 123 456 08");
}

TEST_F(FieldConverters, TextsAndNames) {
  char field[8];
  std::memset(field, 'x', sizeof field);
  textconv::TextToField(C::kText, 6, "abcdefgh", field);
  // Size 6 leaves room for five characters and the NUL. Byte 6 lies past the field and must keep
  // its 'x'.
  EXPECT_STREQ(field, "abcde");
  EXPECT_EQ(field[6], 'x');
  textconv::TextToField(C::kText, 6, "ab", field);
  // Compares all six bytes, since the rest of the field must be zeroed and not just ended by one
  // NUL.
  EXPECT_EQ(std::string(field, 6), std::string("ab\0\0\0\0", 6));
  // A full field without its NUL is read within its size.
  const char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(PrintBytes(3, full), "abcd");
  // Windows-1252 bytes pass unchanged.
  textconv::TextToField(C::kText, 6, "\x80\xE9\x1D", field);
  EXPECT_STREQ(field, "\x80\xE9\x1D");

  // 60 bytes for the two parts and 2 for the length field behind them.
  unsigned char name[62];
  std::memset(name, 'x', sizeof name);
  textconv::NameToField(name, std::string(50, 'F'), std::string(30, 'S'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), std::string(39, 'F'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 40)), std::string(19, 'S'));
  int16_t length;
  std::memcpy(&length, name + 60, 2);
  // The length counts the NUL: 39 characters kept plus 1, not the 50 passed in.
  EXPECT_EQ(length, 40);
  // The second part is stored but not printed.
  EXPECT_EQ(PrintBytes(52, name), std::string(39, 'F'));
}

// The slots of the exported table: types that share a text form share
// converters, and the slots convert in the exported calling form.
TEST_F(FieldConverters, ExportedSlots) {
  for (int a = 0; a < schema::kFieldTypeCount; ++a) {
    EXPECT_EQ(dbi_FieldType[a].converter, schema::ConverterOf(a));
    // Comparing each pair catches both a type with a wrong slot and two converters that share one.
    for (int b = 0; b < schema::kFieldTypeCount; ++b) {
      const bool shared = dbi_FieldType[a].converter == dbi_FieldType[b].converter;
      EXPECT_EQ(dbi_FieldType[a].textToField == dbi_FieldType[b].textToField, shared) << a << " " << b;
      EXPECT_EQ(dbi_FieldType[a].fieldToText == dbi_FieldType[b].fieldToText, shared) << a << " " << b;
    }
  }
  EXPECT_EQ(dbi_FieldType[2].converter, C::kText);
  EXPECT_EQ(dbi_FieldType[61].converter, C::kText);
  EXPECT_EQ(dbi_FieldType[52].converter, C::kName);

  char text[textconv::kFieldTextSize];
  const double amount = 12.34;
  // The slot form takes no buffer length and assumes kFieldTextSize bytes, so text must have that
  // size.
  dbi_FieldType[48].fieldToText(8, text, &amount);
  EXPECT_STREQ(text, "1234");
  double read = 0;
  dbi_FieldType[49].textToField(8, "1234", &read);
  EXPECT_EQ(read, 12.34);

  // A text slot called with no room writes nothing.
  char untouched[4] = "abc";
  dbi_FieldType[3].textToField(0, "xyz", untouched);
  EXPECT_STREQ(untouched, "abc");
  dbi_FieldType[3].fieldToText(0, text, untouched);
  EXPECT_STREQ(text, "");

  unsigned char name[62] = {};
  // The literal holds both parts: the inner NUL ends "ABC" and the literal's own NUL ends "DE".
  dbi_FieldType[52].textToField(60, "ABC\0DE", name);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "ABC");
  EXPECT_STREQ(reinterpret_cast<char*>(name + 40), "DE");
  // The low byte of the length field: three characters plus 1.
  EXPECT_EQ(name[60], 4);
}

}  // namespace

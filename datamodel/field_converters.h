#pragma once
// The text forms of the 65 field types, and the converters that fill the
// slots of dbi_FieldType (schema.h).
//
// Field to text: a NUL-terminated text, cut to the caller's span; the text of
// any field fits kFieldTextSize bytes, which the exported slot form needs.
// Text to field: reads a NUL-terminated text and writes the type's size bytes
// at the field, never more (a name also writes its length field, the 16-bit
// field after its 60 bytes). Texts are Windows-1252 and pass unchanged.
// Dates use the settings of Intl, never change them, and run on any thread.
//
//   types            to text                          from text
//   0, 1             the character                    the first character (1: and a zero byte)
//   2-42, 58, 61     the text (within its size)       cut to size - 1, zeros after
//   43, 44, 45/51/60 decimal                          decimal, the type's low bits
//   46, 56, 59       Intl::PrintDate, 4-digit years   46, 59: the 14-digit form, else
//                                                     Intl::ScanDate (59 and, with
//                                                     relaxedDates, 46 and 56: months to 99)
//   47               Intl::PrintDateTime              the 14-digit form, a raw value of
//                                                     300000001 and above, else ScanDateTime
//   48, 49           value x 100, "%.8g" (or "%.15g"  value / 100 rounded to 8 decimals,
//                    where "%.8g" takes an exponent)  an exponent accepted
//   50, 64           6 decimals, zeros trimmed        Intl::ScanFloat
//   52               the first part                   the two parts (NameToField)
//   53               the 16-bit value as a number     the first two characters
//   54, 55           the code and its key             DB_ScanCode12, DB_ScanCode97
//   57               " 471NTR5"[value]                '1' 3, '4' 1, '5' 7, '7' 2, N 4, R 6, T 5
//   62               value / 100, "_" and the         number x 100 plus the character
//                    character value mod 100          after the first "_"
//   63               24-bit value, sign-extended      decimal, low 24 bits
//
// The 14-digit form: after leading blanks, 14 digits YYYYMMDDhhmmss (the
// text's end or anything after them ignored): a packed date for a date, the
// local TDTime for a time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/export.h"
#include "datamodel/schema.h"

namespace textconv {

constexpr std::size_t kFieldTextSize = 256;
constexpr std::size_t kNameSize = 60;
constexpr std::size_t kNameFirstRoom = 40;  // 39 characters and the NUL
constexpr std::size_t kNameSecondOffset = 40;
constexpr std::size_t kNameSecondRoom = 20;

// The field's text into `out`; returns its length.
TRM_EXPORT std::size_t FieldToText(DbiConverter converter, int32_t size, const void* field,
                                   std::span<char> out);
// Reads `text` into the field. A name gets `text` as its first part and an
// empty second part.
TRM_EXPORT void TextToField(DbiConverter converter, int32_t size, const char* text, void* field,
                            bool relaxedDates = false);
// A name field from its two parts, cut to 39 and 19 characters, with the
// length of the first part plus 1 in the 16-bit field that follows it.
TRM_EXPORT void NameToField(void* field, std::string_view first, std::string_view second);

// The slots' calling form. A name's text holds its two parts, each ended by a NUL.
template <DbiConverter C>
void SlotTextToField(int32_t size, const char* text, void* field) {
  TextToField(C, size, text ? text : "", field);
}
template <>
TRM_EXPORT void SlotTextToField<DbiConverter::kName>(int32_t size, const char* text, void* field);
template <DbiConverter C>
void SlotFieldToText(int32_t size, char* text, const void* field) {
  FieldToText(C, size, field, std::span(text, kFieldTextSize));
}

}  // namespace textconv

namespace schema {

constexpr DbiConverter ConverterOf(int type) {
  using C = DbiConverter;
  if (type >= 2 && type <= 42) return C::kText;
  switch (type) {
    case 0: return C::kChar;
    case 1: return C::kCharZ;
    case 43: return C::kU8;
    case 44: return C::kI16;
    case 46: return C::kDate;
    case 47: return C::kDateTime;
    case 48: case 49: return C::kHundredths;
    case 50: return C::kDecimal;
    case 52: return C::kName;
    case 53: return C::kUnitCode;
    case 54: return C::kCode12;
    case 55: return C::kCode97;
    case 56: return C::kDateHighBit;
    case 57: return C::kRefundCode;
    case 58: case 61: return C::kText;
    case 59: return C::kBirthDate;
    case 62: return C::kSuffixed;
    case 63: return C::kI24;
    case 64: return C::kSingle;
    default: return C::kI32;  // 45, 51, 60
  }
}

template <DbiConverter C>
constexpr DbiFieldType Entry(uint8_t size, uint8_t kind) {
  return {&textconv::SlotTextToField<C>, &textconv::SlotFieldToText<C>, size, kind, C};
}

// The dbi_FieldType entry of a type, with its converters.
constexpr DbiFieldType FieldTypeEntry(int type, uint8_t size, uint8_t kind) {
  using C = DbiConverter;
  switch (ConverterOf(type)) {
    case C::kChar: return Entry<C::kChar>(size, kind);
    case C::kCharZ: return Entry<C::kCharZ>(size, kind);
    case C::kText: return Entry<C::kText>(size, kind);
    case C::kU8: return Entry<C::kU8>(size, kind);
    case C::kI16: return Entry<C::kI16>(size, kind);
    case C::kI32: return Entry<C::kI32>(size, kind);
    case C::kDate: return Entry<C::kDate>(size, kind);
    case C::kDateTime: return Entry<C::kDateTime>(size, kind);
    case C::kHundredths: return Entry<C::kHundredths>(size, kind);
    case C::kDecimal: return Entry<C::kDecimal>(size, kind);
    case C::kName: return Entry<C::kName>(size, kind);
    case C::kUnitCode: return Entry<C::kUnitCode>(size, kind);
    case C::kCode12: return Entry<C::kCode12>(size, kind);
    case C::kCode97: return Entry<C::kCode97>(size, kind);
    case C::kDateHighBit: return Entry<C::kDateHighBit>(size, kind);
    case C::kRefundCode: return Entry<C::kRefundCode>(size, kind);
    case C::kBirthDate: return Entry<C::kBirthDate>(size, kind);
    case C::kSuffixed: return Entry<C::kSuffixed>(size, kind);
    case C::kI24: return Entry<C::kI24>(size, kind);
    case C::kSingle: return Entry<C::kSingle>(size, kind);
  }
  return Entry<C::kI32>(size, kind);
}

}  // namespace schema

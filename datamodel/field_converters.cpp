/*
 * Converts record fields to text and back, with one switch over DbiConverter for each direction.
 * Numbers are formatted and parsed here, while most date and decimal forms go to Intl and the two
 * keyed codes to their own routines. Date readers that accept the 14-digit form try FourteenDigits
 * first and fall back to Intl when it returns nothing. Names pass through NameToField, whether
 * they come as one text or as the two-part text of the slot form.
 */
#include "datamodel/field_converters.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/bounded_text.h"
#include "base/dtime.h"
#include "base/intl.h"
#include "datamodel/codes.h"

namespace textconv {
namespace {

// The position is the stored code. RefundCode is the inverse and must change together with this
// string.
constexpr char kRefundLetters[] = " 471NTR5";
constexpr int16_t kRelaxedMaxMonth = 99;
constexpr uint32_t kBirthDateReference = Intl::kScanNotAfterNextTwoYears;
constexpr uint32_t kDateTimeFlags = 40;  // with seconds
constexpr uint32_t kDecimalFlags = Intl::kFloatDecimalChar | Intl::kFloatTrimZeros;
// Keeps short digit runs from being taken as raw times: an eight-digit date such as 20240131 lies
// below it and goes on to Intl.
constexpr int64_t kRawTimeFloor = 300000001;
constexpr int kFourteen = 14;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Copies bytes instead of casting the pointer, because a field inside a record need not be aligned
// for its type.
template <typename T>
T Load(const void* field) {
  T value;
  std::memcpy(&value, field, sizeof value);
  return value;
}

template <typename T>
void Store(void* field, T value) {
  std::memcpy(field, &value, sizeof value);
}

void AppendNumber(BoundedText& out, int64_t value) {
  // The longest int64_t text has 20 characters. to_chars writes no NUL, so the length comes from
  // the end pointer.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.Append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The decimal number a text begins with, after white space: an optional
// sign and digits, as the C library's atol reads it, saturated far beyond 32
// bits so that nothing overflows. 0 without digits.
int64_t ParseInteger(const char* text) {
  const char* c = text;
  while (*c == ' ' || (*c >= '\t' && *c <= '\r')) ++c;
  const bool negative = *c == '-';
  if (*c == '-' || *c == '+') ++c;
  int64_t value = 0;
  // A value below 10^17 grows to at most 10^18 - 1, which fits. Later digits are still consumed
  // but no longer counted.
  for (; IsDigit(*c); ++c)
    if (value < 100'000'000'000'000'000) value = value * 10 + (*c - '0');
  return negative ? -value : value;
}

// The low bits of a number, as a field of that width keeps them.
template <typename T>
T LowBits(int64_t value) {
  // Going through unsigned makes the value wrap: 300 read into 8 bits becomes 44.
  return static_cast<T>(static_cast<uint64_t>(value));
}

// A number in the C library's form ('.' for the point, an exponent
// allowed), after leading blanks; 0 when there is none.
double ParseDouble(const char* text) {
  const char* c = text;
  while (*c == ' ' || *c == '\t') ++c;
  // from_chars does not accept a plus sign, so it is skipped here. Text after the number is
  // ignored, and a number out of range gives 0 like a missing one.
  if (*c == '+') ++c;
  double value = 0;
  if (std::from_chars(c, c + std::strlen(c), value).ec != std::errc()) return 0;
  return value;
}

// The 14-digit form, or in time mode a raw TDTime; nothing where neither applies.
std::optional<uint32_t> FourteenDigits(const char* text, bool time) {
  const char* c = text;
  while (*c == ' ') ++c;
  int digits[kFourteen];
  int count = 0;
  while (count < kFourteen && IsDigit(*c)) digits[count++] = *c++ - '0';
  const auto number = [&](int from, int length) {
    int64_t value = 0;
    for (int i = from; i < from + length; ++i) value = value * 10 + digits[i];
    return value;
  };
  if (count == kFourteen) {
    const auto year = static_cast<uint16_t>(number(0, 4));
    const auto month = static_cast<uint16_t>(number(4, 2));
    const auto day = static_cast<uint16_t>(number(6, 2));
    // The parts are passed on without a range check, so month 00 reaches PackDate as 0.
    if (!time) return PackDate(year, month, day);
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = static_cast<uint16_t>(number(8, 2));
    st.wMinute = static_cast<uint16_t>(number(10, 2));
    st.wSecond = static_cast<uint16_t>(number(12, 2));
    return static_cast<uint32_t>(Seconds(st));
  }
  // A raw time must reach the end of the text, so a trailing blank rules it out. Ten digits are
  // enough for INT32_MAX, and the check below refuses larger ones such as 9999999999.
  if (time && *c == 0 && count > 0 && count <= 10) {
    const int64_t value = number(0, count);
    if (value >= kRawTimeFloor && value <= INT32_MAX) return static_cast<uint32_t>(value);
  }
  return std::nullopt;
}

void PrintHundredths(BoundedText& out, double value) {
  char text[40];
  // Eight significant digits hide the error of the product: 0.29 * 100 is slightly below 29 and
  // still prints "29".
  std::snprintf(text, sizeof text, "%.8g", value * 100);
  // 1234567.89 would print as "1.2345679e+08" and lose its last digit, so it is printed again as
  // "123456789". A tiny value can keep its exponent, which ParseDouble reads back.
  if (std::strchr(text, 'e')) std::snprintf(text, sizeof text, "%.15g", value * 100);
  std::size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '.') --length;
  out.Append(std::string_view(text, length));
}

int16_t RefundCode(char c) {
  switch (c) {
    case '1': return 3;
    case '4': return 1;
    case '5': return 7;
    case '7': return 2;
    case 'N': case 'n': return 4;
    case 'R': case 'r': return 6;
    case 'T': case 't': return 5;
    default: return 0;
  }
}

// The length of what an Intl printer left in `out`.
std::size_t Written(std::span<char> out) { return out.empty() ? 0 : strnlen(out.data(), out.size()); }

int16_t MaxMonth(bool relaxed) { return relaxed ? kRelaxedMaxMonth : Intl_maxMonth; }

}  // namespace

// The returned length leaves out the NUL. field must hold all the bytes of the converter's type,
// whatever size says, since size is used only for kText.
std::size_t FieldToText(DbiConverter converter, int32_t size, const void* field, std::span<char> out) {
  using C = DbiConverter;
  BoundedText writer(out);
  const char* bytes = static_cast<const char*>(field);
  switch (converter) {
    case C::kChar:
    case C::kCharZ:
      if (bytes[0]) writer.Append(bytes[0]);
      break;
    case C::kText:
      // A field filled to its last byte has no NUL, so the search stops at size.
      if (size > 0) writer.Append(std::string_view(bytes, strnlen(bytes, static_cast<std::size_t>(size))));
      break;
    case C::kU8: AppendNumber(writer, Load<uint8_t>(field)); break;
    case C::kI16:
    case C::kUnitCode: AppendNumber(writer, Load<int16_t>(field)); break;
    case C::kI32: AppendNumber(writer, Load<int32_t>(field)); break;
    case C::kI24: {
      const auto* b = static_cast<const uint8_t*>(field);
      int32_t value = b[0] | b[1] << 8 | b[2] << 16;
      // Bit 23 is the sign: the bytes FB FF FF give 0xFFFFFB, and subtracting 0x1000000 leaves -5.
      if (value & 0x800000) value -= 0x1000000;
      AppendNumber(writer, value);
      break;
    }
    case C::kDate:
    case C::kDateHighBit:
    // The Intl printers write straight into out and writer sees nothing of it, so the length is
    // measured in out.
    case C::kBirthDate: Intl::PrintDate(Load<TPackedDate>(field), out, 1); return Written(out);
    case C::kDateTime: Intl::PrintDateTime(Load<TDTime>(field), out, kDateTimeFlags, 1); return Written(out);
    case C::kHundredths: PrintHundredths(writer, Load<double>(field)); break;
    case C::kDecimal: Intl::PrintFloat(Load<double>(field), out, 6, kDecimalFlags); return Written(out);
    case C::kSingle: Intl::PrintFloat(Load<float>(field), out, 6, kDecimalFlags); return Written(out);
    case C::kName: writer.Append(std::string_view(bytes, strnlen(bytes, kNameFirstRoom))); break;
    case C::kCode12: codes::PrintCode12Combined(bytes, out); return Written(out);
    case C::kCode97: codes::PrintCode97Combined(bytes, out); return Written(out);
    case C::kRefundCode: {
      const int16_t value = Load<int16_t>(field);
      // A code outside 0 to 7 gives an empty text, whereas code 0 gives a blank.
      if (value >= 0 && value < 8) writer.Append(kRefundLetters[value]);
      break;
    }
    case C::kSuffixed: {
      const int32_t value = Load<int32_t>(field);
      // 12365 prints as 123, then "_" and character 65, "123_A". 12300 has no remainder and prints
      // as "123".
      AppendNumber(writer, value / 100);
      if (value % 100 != 0) {
        writer.Append('_');
        writer.Append(static_cast<char>(value % 100));
      }
      break;
    }
  }
  return writer.Length();
}

// text must not be null, as most cases read it at once. The slot functions replace a null text
// before they call.
void TextToField(DbiConverter converter, int32_t size, const char* text, void* field, bool relaxedDates) {
  using C = DbiConverter;
  char* bytes = static_cast<char*>(field);
  switch (converter) {
    case C::kChar: bytes[0] = text[0]; break;
    case C::kCharZ:
      bytes[0] = text[0];
      bytes[1] = 0;
      break;
    case C::kText: {
      // With size 0, room - 1 below would wrap to a huge length.
      if (size <= 0) break;
      const auto room = static_cast<std::size_t>(size);
      const std::size_t length = strnlen(text, room - 1);
      std::memcpy(bytes, text, length);
      std::memset(bytes + length, 0, room - length);
      break;
    }
    case C::kU8: Store(field, LowBits<uint8_t>(ParseInteger(text))); break;
    case C::kI16: Store(field, LowBits<uint16_t>(ParseInteger(text))); break;
    case C::kI32: Store(field, LowBits<uint32_t>(ParseInteger(text))); break;
    case C::kI24: {
      const auto value = LowBits<uint32_t>(ParseInteger(text));
      const uint8_t b[3] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16)};
      std::memcpy(field, b, sizeof b);
      break;
    }
    case C::kDate: {
      std::optional<uint32_t> date = FourteenDigits(text, false);
      // An empty text stores 0 without asking Intl.
      if (!date) date = *text ? Intl::ScanDate(text, 0, nullptr, 0, MaxMonth(relaxedDates)) : 0;
      Store<TPackedDate>(field, *date);
      break;
    }
    case C::kDateHighBit:
      Store<TPackedDate>(field, Intl::ScanDate(text, Intl::kScanNextCentury, nullptr, 0, MaxMonth(relaxedDates)));
      break;
    case C::kBirthDate: {
      std::optional<uint32_t> date = FourteenDigits(text, false);
      // Birth dates take months up to 99 whatever relaxedDates says.
      if (!date) date = Intl::ScanDate(text, kBirthDateReference, nullptr, 0, kRelaxedMaxMonth);
      Store<TPackedDate>(field, *date);
      break;
    }
    case C::kDateTime: {
      std::optional<uint32_t> time = FourteenDigits(text, true);
      if (!time) time = *text ? static_cast<uint32_t>(Intl::ScanDateTime(text, nullptr)) : 0;
      Store<uint32_t>(field, *time);
      break;
    }
    // Rounding removes the noise of the division, so "1234" is stored as the same double as 12.34.
    case C::kHundredths: Store(field, Round(ParseDouble(text) / 100, 8)); break;
    case C::kDecimal: Store(field, Intl::ScanFloat(text, nullptr)); break;
    case C::kSingle: Store(field, static_cast<float>(Intl::ScanFloat(text, nullptr))); break;
    case C::kName: NameToField(field, text, {}); break;
    case C::kUnitCode:
      bytes[0] = text[0];
      // If the first character is the NUL, the text ends there and text[1] must not be read.
      bytes[1] = text[0] ? text[1] : 0;
      break;
    case C::kCode12: DB_ScanCode12(bytes, text, 0, 0); break;
    case C::kCode97: DB_ScanCode97(bytes, text); break;
    case C::kRefundCode: Store(field, RefundCode(text[0])); break;
    case C::kSuffixed: {
      const char* suffix = std::strchr(text, '_');
      // "123_A" gives 123 * 100 + 65 = 12365. For "123_" the byte after the underscore is the NUL,
      // which adds 0.
      const uint64_t value = static_cast<uint64_t>(ParseInteger(text)) * 100 +
                             (suffix ? static_cast<unsigned char>(suffix[1]) : 0u);
      Store(field, static_cast<uint32_t>(value));
      break;
    }
  }
}

// Writes 62 bytes: both parts in the first 60, then the length. The parts are cut one short of
// their room and the block is zeroed first, so each part ends in a NUL.
void NameToField(void* field, std::string_view first, std::string_view second) {
  char* bytes = static_cast<char*>(field);
  first = first.substr(0, std::min(first.size(), kNameFirstRoom - 1));
  second = second.substr(0, std::min(second.size(), kNameSecondRoom - 1));
  std::memset(bytes, 0, kNameSize);
  first.copy(bytes, first.size());
  second.copy(bytes + kNameSecondOffset, second.size());
  Store(bytes + kNameSize, static_cast<int16_t>(first.size() + 1));
}

template <>
void SlotTextToField<DbiConverter::kName>(int32_t, const char* text, void* field) {
  const std::string_view first = text ? text : "";
  // The second part starts just after the first NUL, so a non-null text needs a second NUL even
  // when that part is empty.
  const std::string_view second = text ? text + first.size() + 1 : "";
  NameToField(field, first, second);
}

}  // namespace textconv

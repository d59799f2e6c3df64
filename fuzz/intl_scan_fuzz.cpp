// Intl's readers of typed numbers, dates, times and telephone numbers, under
// settings taken from the first byte. A failed read returns 0; what is read
// is within its range; a number, date or time printed again reads back as
// the same value.
#include <cstring>
#include <string>

#include "base/intl.h"
#include "fuzz/fuzz_support.h"

namespace {

// Intl keeps its settings in static members, so each one is assigned here on every input and
// nothing carries over from the input before.
void ChooseSettings(uint8_t bits) {
  static const uint8_t kOrders[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}};
  Intl::cDecimal = bits & 1 ? ',' : '.';
  // The point groups thousands only while the comma is the decimal sign, so the two separators
  // never coincide.
  Intl::cThousand = bits & 2 ? ' ' : (bits & 1 ? '.' : 0);
  // Two bits give 0 to 3 for three orders, and 3 wraps round to the first.
  const uint8_t* order = kOrders[(bits >> 2) % 3];
  std::memcpy(Intl::bFmDate, order, 3);
  Intl::fTime24 = bits & 16 ? 1 : 0;
  std::strcpy(Intl::szS1159, bits & 32 ? "AM" : "");
  std::strcpy(Intl::szS2359, bits & 32 ? "PM" : "");
  Intl::cSepDate = bits & 64 ? '-' : '/';
  Intl::fZeroDay = Intl::fZeroMon = bits & 128 ? 1 : 0;
}

// Four of the eight low-bit values fall to the default, which takes four more bytes from the
// input, so the text begins later for those.
uint32_t Reference(fuzz::Input& input) {
  const uint8_t choice = input.Byte();
  uint32_t reference;
  switch (choice & 7) {
    case 0: reference = Intl::kScanNoReference; break;
    case 1: reference = Intl::kScanToday; break;
    case 2: reference = Intl::kScanNotAfterNextTwoYears; break;
    case 3: reference = Intl::kScanUnchecked; break;
    default: reference = input.Word() & 0x7FFFFFFF; break;  // a packed date
  }
  if (choice & 8) reference |= Intl::kScanNextCentury;
  return reference;
}

void Number(const char* text) {
  // Neither allowed outcome is -1, so the check after the call also catches a reader that never
  // sets the flag.
  int32_t ok = -1;
  const int32_t value = Intl::ScanNum(text, &ok);
  FUZZ_CHECK(ok == 0 || ok == 1);
  FUZZ_CHECK(ok || value == 0);
  if (ok) {
    char printed[Intl::kNumSize];
    Intl::PrintNum(value, std::span<char>(printed), 0);
    int32_t okAgain = -1;
    FUZZ_CHECK(Intl::ScanNum(printed, &okAgain) == value && okAgain == 1);
  }
  const int16_t small = Intl::ScanShort(text, &ok);
  FUZZ_CHECK(ok || small == 0);
  const double real = Intl::ScanFloat(text, &ok);
  FUZZ_CHECK(ok || real == 0);
  // Infinity minus itself is NaN, as is NaN minus NaN, and NaN equals nothing, so only a finite
  // value passes.
  if (ok) FUZZ_CHECK(real - real == 0);  // finite
}

void Date(const char* text, uint32_t reference, TPackedDate centuryReference) {
  int32_t ok = -1;
  const TPackedDate date = Intl::ScanDate(text, reference, &ok, centuryReference);
  FUZZ_CHECK(ok == 0 || ok == 1);
  const TPackedDate checked = Intl::ScanDate(text, reference, nullptr, centuryReference);
  // Without a flag to report through, a failed read must show as 0; the unchecked mode is exempt
  // from this.
  FUZZ_CHECK(checked == (ok ? date : 0) || (reference & ~Intl::kScanNextCentury) == Intl::kScanUnchecked);
  if (!ok || (reference & ~Intl::kScanNextCentury) == Intl::kScanUnchecked) return;
  FUZZ_CHECK(ValidDate(date));
  if (Year(date) < 100) return;
  char printed[Intl::kDateSize];
  Intl::PrintDate(date, std::span<char>(printed), 1);
  int32_t okAgain = -1;
  // Read back with no reference, so the printed text alone must give the date.
  const TPackedDate again = Intl::ScanDate(printed, Intl::kScanNoReference, &okAgain);
  FUZZ_CHECK(okAgain == 1 && again == date);
}

void Time(const char* text) {
  int32_t ok = -1;
  SYSTEMTIME time{};
  const int32_t seconds = Intl::ScanTime(text, &ok, &time);
  FUZZ_CHECK(ok == 0 || ok == 1);
  FUZZ_CHECK(ok || seconds == 0);
  if (!ok) return;
  FUZZ_CHECK(seconds >= 0 && seconds < 24 * 3600);
  // For example 13:05:09 must give 46800 + 300 + 9 = 47109.
  FUZZ_CHECK(seconds == time.wHour * 3600 + time.wMinute * 60 + time.wSecond);
  if (!Intl::fTime24) return;
  char printed[Intl::kTimeSize];
  Intl::PrintTime(time, std::span<char>(printed), Intl::kTimeSeconds);
  int32_t okAgain = -1;
  FUZZ_CHECK(Intl::ScanTime(printed, &okAgain) == seconds && okAgain == 1);
}

void Telephone(const char* text) {
  char out[16];
  // Filled with non-zero bytes, so a NUL found afterwards was written by the scan, which must
  // terminate the buffer even when it fails.
  std::memset(out, 'x', sizeof out);
  int32_t ok = -1;
  char* result = Intl::ScanTel(out, text, &ok);
  FUZZ_CHECK(ok == 0 || ok == 1);
  FUZZ_CHECK((result == out) == (ok == 1));
  FUZZ_CHECK(std::memchr(out, 0, sizeof out) != nullptr);
  Intl::ValidTel(text);
  FUZZ_CHECK(Intl::CompareTel(text, text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  ChooseSettings(input.Byte());
  const uint8_t what = input.Byte();
  // Only the date case uses up bytes here, and the reference must be taken before the century
  // word; the text is whatever remains, up to its first NUL.
  const uint32_t reference = what % 6 == 1 ? Reference(input) : 0;
  const TPackedDate centuryReference = what % 6 == 1 ? input.Word() : 0;
  const std::string text = input.Text();
  switch (what % 6) {
    case 0: Number(text.c_str()); break;
    case 1: Date(text.c_str(), reference, centuryReference); break;
    case 2: Time(text.c_str()); break;
    case 3: {
      int32_t ok = -1;
      const TDTime time = Intl::ScanDateTime(text.c_str(), &ok);
      FUZZ_CHECK(ok == 0 || ok == 1);
      FUZZ_CHECK(ok || time == TDTime{});
      break;
    }
    case 4: Telephone(text.c_str()); break;
    // The result is not checked, so this case only exercises the reader for crashes.
    default: Intl::ScanMoney(text.c_str()); break;
  }
  return 0;
}

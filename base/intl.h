#pragma once
// Intl: the regional settings of the workstation ([intl] of the system
// profile) and the functions that round, print and read numbers, amounts,
// dates, times and telephone numbers with them. Texts are Windows-1252.
//
// The settings are process-wide: LoadSettings writes them once when the
// library is loaded (host programs may change them afterwards); everything
// else only reads them, so printing and reading may run on any thread.
//
// Printers write a NUL-terminated text into a caller's buffer and return it.
// Each comes in two forms: the exported one, whose buffer must hold the size
// given beside it, and a bounded one taking a std::span, which cuts its text
// to the span (size - 1 characters and the NUL; nothing for an empty span).
// Code of the library uses the bounded forms.
//
// Parsers take an optional result flag `ok`: 1 on success, 0 on failure; on
// failure they return 0.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/dtime.h"
#include "base/export.h"
#include "base/packed_date.h"
#include "base/system_time.h"

// Round half away from zero to `decimals` decimals (negative: to tens,
// hundreds, ...); values within 1e-11 of the scaled unit below a half count
// as halves, and a zero result is +0.
TRM_EXPORT double Round(double value, int32_t decimals);
// The roundest value with `decimals` decimals in [low, high] (the bounds in
// either order), the one nearest `preferred` among equally round ones; 0 when
// the interval touches or spans 0.
TRM_EXPORT double MostRound(int32_t decimals, double low, double high, double preferred);
// The roundest value that `test` (context, candidate) still accepts around
// `preferred`, searched within [preferred / 2, 2 x preferred]; Round
// (preferred, decimals) without a test. `preferred` itself is taken as
// acceptable and the test should accept a contiguous range around it.
using MostRoundTest = bool (*)(void* context, double candidate);
TRM_EXPORT double FindMostRound(int32_t decimals, MostRoundTest test, double preferred,
                                void* context);

// Amount tolerances set by the data model for the host programs.
TRM_EXPORT extern float Intl_MoneyEps;
TRM_EXPORT extern float Intl_MaxMoneyEps;

// The money printer of the data model (amounts in the site's currencies),
// which the directive %k of Intl::VPrintf calls with a buffer of 64
// characters: the low byte of `flags` selects the currency, other bits the
// presentation. Until one is registered %k prints nothing.
using PrintMultiMoneyFunction = char* (*)(uint32_t flags, char* buffer, double amount);
TRM_EXPORT void SetPrintMultiMoney(PrintMultiMoneyFunction printer);

class TRM_EXPORT Intl {
 public:
  // Buffer sizes of the exported printers.
  static constexpr std::size_t kNumSize = 16;
  static constexpr std::size_t kFloatSize = 48;   // 39 characters, a space, the NUL
  static constexpr std::size_t kDateSize = 16;
  static constexpr std::size_t kTimeSize = 24;
  static constexpr std::size_t kAgeSize = 16;
  static constexpr std::size_t kMultiMoneySize = 64;

  // PrintNum flags.
  static constexpr uint32_t kNumUnsigned = 1;
  static constexpr uint32_t kNumThousands = 4;
  static constexpr uint32_t kNumEmptyZero = 32;
  // PrintFloat flags.
  static constexpr uint32_t kFloatDecimalChar = 0x02;
  static constexpr uint32_t kFloatThousands = 0x04;  // implies kFloatDecimalChar
  static constexpr uint32_t kFloatEmptyZero = 0x20;
  static constexpr uint32_t kFloatTrailingSpace = 0x40;
  static constexpr uint32_t kFloatTrimZeros = 0x80;     // keeps one digit after the decimal char
  static constexpr uint32_t kFloatTrimAll = 0x100;      // drops the decimal char too
  // PrintTime flag.
  static constexpr uint32_t kTimeSeconds = 8;

  // Settings, with their values before LoadSettings.
  static char cDecimal;            // '.'
  static char cThousand;           // ' '; 0 = none
  static char cSepDate;            // '/'; 0 = none
  static char cSepTime;            // ':'; 0 = none
  static uint8_t bCurrDigits;      // 2: decimals of amounts
  static uint8_t fZeroDay;         // 1: days on two digits
  static uint8_t fZeroMon;         // 1: months on two digits
  static uint8_t fLZero;           // 1: "0" before the decimal char below 1
  static uint8_t bFmDate[3];       // 0, 1, 2: field i of a date (0 day, 1 month, 2 year)
  static uint8_t fTime24;          // 1: 24-hour clock, else markers
  static uint8_t bDefCentury;      // 19: century of two-digit years (the current one after load)
  static uint8_t fCentury;         // 0: years on four digits
  static uint8_t fTLZero;          // 0: hours below 10 on two digits
  static char szSCurrency[6];      // "": currency symbol, at most 5 characters
  static char szS1159[9];          // "": morning marker, at most 8 characters
  static char szS2359[9];          // "": afternoon marker, at most 8 characters
  static float moneyEps;           // 0: 1 / (2 x 10^bCurrDigits) after load

  // Reads [intl] of the system profile (platform/profile.h) into the
  // settings, or without one the French settings (decimal comma, blank
  // thousands separator, euro, "dd/MM/yyyy", 24-hour clock, leading zeros);
  // keys the profile lacks keep the current values.
  static void LoadSettings();

  // Money: equality within moneyEps, and rounding to bCurrDigits decimals,
  // to bCurrDigits + 2, and down to bCurrDigits after rounding to one more.
  static int32_t EqualMoney(double a, double b);
  static double RoundMoney(double value);
  static double RoundMoneyPA(double value);
  static double RoundMoneyDown(double value);

  // An integer; flags kNum*. kNumSize.
  static char* PrintNum(int32_t value, char* buffer, uint32_t flags);
  static char* PrintNum(int32_t value, std::span<char> out, uint32_t flags);
  // A number with `decimals` decimals (0-31); flags kFloat*. Beyond 1e32 in
  // magnitude, 16 significant digits in general notation. kFloatSize.
  static char* PrintFloat(double value, char* buffer, int32_t decimals, uint32_t flags);
  static char* PrintFloat(double value, std::span<char> out, int32_t decimals, uint32_t flags);
  // An amount with bCurrDigits decimals; flags as PrintFloat. kFloatSize.
  static char* PrintMoney(double value, char* buffer, uint32_t flags);
  static char* PrintMoney(double value, std::span<char> out, uint32_t flags);
  // Appends a space and szSCurrency to the text in the buffer (6 more characters).
  static char* StrCatCurrency(char* buffer);
  static char* StrCatCurrency(std::span<char> out);

  // Dates in the settings' order and separator; 0 prints nothing and 1 prints
  // today. The year on four digits with `century` (fCentury where not given),
  // else on two; PrintShortDate always on two. kDateSize.
  static char* PrintDate(TPackedDate date, char* buffer, int32_t century);
  static char* PrintDate(TPackedDate date, std::span<char> out, int32_t century);
  static char* PrintDate(TPackedDate date, char* buffer);
  static char* PrintDate(TPackedDate date, std::span<char> out);
  static char* PrintShortDate(TPackedDate date, char* buffer);
  static char* PrintShortDate(TPackedDate date, std::span<char> out);
  // Day and month on two digits, no separator ("12052024"). kDateSize.
  static char* PrintDateCompact(TPackedDate date, char* buffer, int32_t century);
  static char* PrintDateCompact(TPackedDate date, std::span<char> out, int32_t century);
  // The date of a time; a time of 0 prints nothing. kDateSize.
  static char* PrintDate(TDTime time, char* buffer);
  static char* PrintDate(TDTime time, std::span<char> out);
  static char* PrintShortDate(TDTime time, char* buffer);
  static char* PrintShortDate(TDTime time, std::span<char> out);
  // Month and year in the settings' order, with fCentury. kDateSize.
  static char* PrintMonthYear(int32_t month, int32_t year, char* buffer);
  static char* PrintMonthYear(int32_t month, int32_t year, std::span<char> out);

  // Hours and minutes (and seconds with kTimeSeconds), with the 12-hour
  // markers when fTime24 is 0; a TDTime prints its time of day. kTimeSize.
  static char* PrintTime(const SYSTEMTIME& time, char* buffer, uint32_t flags);
  static char* PrintTime(const SYSTEMTIME& time, std::span<char> out, uint32_t flags);
  static char* PrintTime(TDTime time, char* buffer, uint32_t flags);
  static char* PrintTime(TDTime time, std::span<char> out, uint32_t flags);
  // Date, `spaces` spaces (at least one), time; 0 prints nothing.
  // kDateSize + spaces + kTimeSize.
  static char* PrintDateTime(TDTime time, char* buffer, uint32_t flags, int32_t spaces);
  static char* PrintDateTime(TDTime time, std::span<char> out, uint32_t flags, int32_t spaces);
  // As PrintDateTime, the year on two digits whatever fCentury says.
  static char* PrintShortDateTime(TDTime time, char* buffer, uint32_t flags, int32_t spaces);
  static char* PrintShortDateTime(TDTime time, std::span<char> out, uint32_t flags, int32_t spaces);
  // Day and month, a space, hours and minutes; 0 prints nothing.
  // kDateSize + kTimeSize.
  static char* PrintDateTimeNoYear(TDTime time, char* buffer);
  static char* PrintDateTimeNoYear(TDTime time, std::span<char> out);
  // The age on today's date in French ("12 jours", "1,5 mois", "3 ans 4 ms");
  // nothing for 0, a birth after today or more than 150 years. kAgeSize.
  static char* PrintAge(TPackedDate birth, char* buffer);
  static char* PrintAge(TPackedDate birth, std::span<char> out);
  // The text with every single quote doubled, for SQL text literals; the
  // buffer holds twice the text's length plus one.
  static char* PrintSQLText(const char* text, char* buffer);
  static char* PrintSQLText(const char* text, std::span<char> out);
  static std::string PrintSQLText(const char* text);
  // The wide text in Windows-1252 ('?' for what it lacks), at most n - 1
  // characters and the NUL.
  static char* wncpy(char* buffer, const char16_t* text, std::size_t n);

  // Character classes of typed input: digits, spaces and cThousand
  // (ValidCharNum), also cDecimal (ValidCharFloat, ValidCharMoney), digits,
  // spaces and cSepDate (ValidCharDate). 1 or 0.
  static int32_t ValidCharNum(char c);
  static int32_t ValidCharFloat(char c);
  static int32_t ValidCharMoney(char c);
  static int32_t ValidCharDate(char c);

  // A 32-bit integer typed with spaces and cThousand anywhere and a sign in
  // front; the first 15 characters count. An empty text is 0; a value beyond
  // 32 bits fails.
  static int32_t ScanNum(const char* text, int32_t* ok = nullptr);
  // As ScanNum, within the 16-bit range.
  static int16_t ScanShort(const char* text, int32_t* ok = nullptr);
  // A decimal number: cDecimal, ',' or '.' as the decimal point, spaces and
  // cThousand anywhere; the first 39 characters count; no exponent.
  static double ScanFloat(const char* text, int32_t* ok = nullptr);
  static double ScanMoney(const char* text, int32_t* ok = nullptr);

  // ScanDate reference modes, and the flag that sends two-digit years below
  // 60 to the next century while bDefCentury is below 20.
  static constexpr uint32_t kScanNoReference = 0;
  static constexpr uint32_t kScanToday = 1;
  static constexpr uint32_t kScanNotAfterNextTwoYears = 2;
  static constexpr uint32_t kScanUnchecked = 4;
  static constexpr uint32_t kScanNextCentury = 0x80000000;
  // A date typed in the settings' order, with separators or as 6 to 8 digits
  // run together. `reference` is a mode above or a packed date that supplies
  // what is not typed; a two-digit year takes the century of
  // `centuryReference` when its year ends with those digits, else follows
  // bDefCentury. With `ok`, an invalid date is returned packed as typed with
  // ok 0; without, it gives 0.
  static TPackedDate ScanDate(const char* text, uint32_t reference, int32_t* ok = nullptr,
                              TPackedDate centuryReference = 0);
  // As ScanDate, with `maxMonth` in place of Intl_maxMonth, which stays as it
  // is: a caller that relaxes the month check need not change the setting.
  static TPackedDate ScanDate(const char* text, uint32_t reference, int32_t* ok,
                              TPackedDate centuryReference, int16_t maxMonth);
  // A time of day ("10h30", "10:30:15", "1230", "10:30 PM" with the 12-hour
  // markers), as seconds since midnight; fills `time`'s hour, minute, second
  // and milliseconds when given. An empty text is 0.
  static int32_t ScanTime(const char* text, int32_t* ok = nullptr, SYSTEMTIME* time = nullptr);
  // A date (today's month and year where not typed, 1980 or later) and an
  // optional time after a space.
  static TDTime ScanDateTime(const char* text, int32_t* ok = nullptr);

  // A telephone number: 8 or 10 digits in 4 or 5 groups separated by one of
  // "-.,:;" are rewritten with spaces; the text, trimmed, is accepted when it
  // has at most 15 characters. Returns `out` (16 characters) or null when refused.
  static char* ScanTel(char* out, const char* text, int32_t* ok = nullptr);
  static bool ValidTel(const char* text);
  static bool CompareTel(const char* a, const char* b);

  // printf for the product's texts, into `out` of `size` characters (always
  // NUL-terminated, cut to the room); returns the characters written. A
  // format value below 65536 is the id of a string of the host program.
  // Directives: %% %a (TPackedDate) %c %d %i %fN (double, N decimals) %k
  // (double amount, uint32_t flags) %ld %li (int32_t) %lt (TDTime with
  // seconds) %m (double amount) %s (null prints nothing) %t (TDTime); other
  // text after a '%' is copied as it stands. Never pass outside text as the format.
  static int32_t Printf(char* out, uint32_t size, const char* format, ...);
  static int32_t VPrintf(char* out, uint32_t size, const char* format, va_list arguments);
};

/*
 * Turns typed text into numbers, dates, times and telephone numbers, following the separators,
 * field order and clock settings held as static members of Intl. The scanners read a bounded head
 * of the text, walk it character by character and finish through Failed or Succeeded, which fill
 * the optional `ok`. ScanShort builds on ScanNum, and ScanDateTime cuts its text in two for
 * ScanDate and ScanTime. Dates go through more steps: fields are split, gaps are filled from a
 * reference date, short years get a century, and only then is the day checked.
 */
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "base/intl.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first `limit` characters of a C text (null counts as empty).
std::string_view Head(const char* text, std::size_t limit) {
  // strnlen stops at the limit, so a longer text is cut silently rather than refused.
  return text ? std::string_view(text, strnlen(text, limit)) : std::string_view();
}

template <class T>
T Failed(int32_t* ok) {
  // Zero is also a valid result, so a caller that must tell the two apart has to pass `ok`.
  if (ok) *ok = 0;
  return T{};
}

template <class T>
T Succeeded(int32_t* ok, T value) {
  if (ok) *ok = 1;
  return value;
}

// The compact date form: the digits `digits` split into the parts of
// bFmDate, each taking what its width allows of what remains.
void SplitCompactDate(std::string_view digits, int64_t (&parts)[3], bool& hasYear) {
  // The parity of the whole length decides the width of the day. "1052024" has 7 digits, so the
  // day takes one (1), the month two (05) and the year four (2024); "12052024" has 8 and the day
  // takes two.
  const std::size_t n = digits.size();
  std::size_t position = 0;
  for (uint8_t part : Intl::bFmDate) {
    const std::size_t remaining = n - position;
    std::size_t take = 0;
    if (part == 0) take = n % 2 == 0 && remaining >= 2 ? 2 : remaining >= 1 ? 1 : 0;
    else if (part == 1) take = remaining >= 2 ? 2 : 0;
    else if (part == 2) take = remaining >= 4 ? 4 : remaining >= 2 ? 2 : 0;
    // A part that gets no digits stays 0, which ScanDate may later fill from its reference date.
    if (take == 0) continue;
    int64_t value = 0;
    for (char c : digits.substr(position, take)) value = value * 10 + (c - '0');
    parts[part] = value;
    hasYear = hasYear || part == 2;
    position += take;
  }
}

// The century of a typed year below 100.
int64_t CompleteYear(int64_t year, uint32_t mode, bool nextCentury, TPackedDate centuryReference,
                     int16_t maxMonth) {
  const int64_t currentYear = Year(ToDay());
  const int64_t referenceYear = Year(centuryReference);
  // A reference date in the same year of a century lends its century: 95 with a reference in 1895
  // becomes 1895. A reference year below 100 has no century to lend.
  if (centuryReference != 0 && referenceYear % 100 == year && referenceYear / 100 != 0) {
    year += 100 * (referenceYear / 100);
  } else {
    // The adjustments come before the century is added. With bDefCentury 19 and nextCentury, 05
    // becomes 105 and then 2005; with bDefCentury 20, 81 becomes -19 and then 1981, while 80 stays
    // in 2080.
    if (nextCentury && Intl::bDefCentury < 20 && year < 60) year += 100;
    if (Intl::bDefCentury >= 20 && year > 80) year -= 100;
    year += 100 * Intl::bDefCentury;
    if (maxMonth == 99 && year > currentYear + 1) year -= 100;
  }
  // Applies to both branches above, so even a century taken from the reference is moved back when
  // it lies too far ahead.
  if (mode == Intl::kScanNotAfterNextTwoYears && year > currentYear + 2) year -= 100;
  return year;
}

// ValidDay with `maxMonth` in place of Intl_maxMonth.
bool DayExists(int64_t day, int64_t month, int64_t year, int16_t maxMonth) {
  if (month < 1 || month > maxMonth || day < 1) return false;
  // Months past 12 have no length to look up, so with such a limit days 1 to 31 are accepted in
  // every month, February included.
  if (maxMonth >= 13) return day < 32;
  return day <= MonthDayCount(static_cast<int32_t>(month), static_cast<int32_t>(year));
}

bool IsTimeSeparator(char c) {
  // An unset separator is 0 and must not match a zero character.
  return (Intl::cSepTime && c == Intl::cSepTime) || c == ':' || c == '.' || c == ' ' || c == 'H' ||
         c == 'h';
}

// Which 12-hour marker the text at `rest` starts with: 1 morning, 2
// afternoon, 0 neither. The text matches a marker while both last, so a
// shortened marker ("P") counts.
int MatchMarker(std::string_view rest) {
  const char* markers[2] = {Intl::szS1159, Intl::szS2359};
  for (int i = 0; i < 2; ++i) {
    const std::string_view marker = markers[i];
    // The empty checks must come first, since the first characters are read right after them.
    if (rest.empty() || marker.empty() || rest[0] != marker[0]) continue;
    const std::size_t common = std::min(rest.size(), marker.size());
    // Morning is tried first, so a shortening shared by both markers counts as morning. Text after
    // a complete marker is not looked at.
    if (rest.substr(0, common) == marker.substr(0, common)) return i + 1;
  }
  return 0;
}

constexpr std::string_view kTelSeparators = "-.,:;";

// 8 digits in 4 groups or 10 in 5, the groups separated by one separator each.
bool IsSeparatedTel(std::string_view text) {
  // The groups may differ in length: "1;2:3,45678" has 8 digits in 4 groups and passes. A
  // separator is accepted only right after a digit, which rules out leading and doubled ones; the
  // final test on afterDigit rules out a trailing one.
  int digits = 0, groups = 0;
  bool afterDigit = false;
  for (char c : text) {
    if (IsDigit(c)) {
      ++digits;
      if (!afterDigit) ++groups;
      afterDigit = true;
    } else if (kTelSeparators.find(c) != kTelSeparators.npos && afterDigit) {
      afterDigit = false;
    } else {
      return false;
    }
  }
  return afterDigit && ((digits == 8 && groups == 4) || (digits == 10 && groups == 5));
}

}  // namespace

int32_t Intl::ValidCharNum(char c) {
  // Without the test for a set cThousand, a zero character would pass whenever the setting is 0.
  return IsDigit(c) || c == ' ' || (cThousand && c == cThousand) ? 1 : 0;
}

// Stricter than ScanFloat, which takes '.' and ',' as decimal points whatever cDecimal is.
int32_t Intl::ValidCharFloat(char c) { return ValidCharNum(c) || c == cDecimal ? 1 : 0; }

int32_t Intl::ValidCharMoney(char c) { return ValidCharFloat(c); }

int32_t Intl::ValidCharDate(char c) {
  return IsDigit(c) || c == ' ' || (cSepDate && c == cSepDate) ? 1 : 0;
}

// Fifteen characters hold at most 15 digits, so the 64-bit sum cannot overflow and one range check
// at the end is enough. Blanks, control characters and, through the signed comparison, bytes from
// 128 up are skipped. Text without digits gives 0 and succeeds.
int32_t Intl::ScanNum(const char* text, int32_t* ok) {
  bool negative = false, started = false;
  int64_t value = 0;
  for (char c : Head(text, 15)) {
    if (IsDigit(c)) {
      value = value * 10 + (c - '0');
      started = true;
    } else if ((c == '-' || c == '+') && !started) {
      negative = c == '-';
      // A sign also counts as a start, so "--1" and "12-3" are both refused.
      started = true;
    } else if (!((cThousand && c == cThousand) || static_cast<signed char>(c) <= 32)) {
      return Failed<int32_t>(ok);
    }
  }
  // Negating before the range check lets INT32_MIN through, whose magnitude does not fit in an
  // int32_t.
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return Failed<int32_t>(ok);
  return Succeeded(ok, static_cast<int32_t>(value));
}

int16_t Intl::ScanShort(const char* text, int32_t* ok) {
  // A local flag is needed because `ok` may be null and a returned 0 does not show a failure.
  int32_t scanned = 0;
  const int32_t value = ScanNum(text, &scanned);
  if (!scanned || value < INT16_MIN || value > INT16_MAX) return Failed<int16_t>(ok);
  return Succeeded(ok, static_cast<int16_t>(value));
}

double Intl::ScanFloat(const char* text, int32_t* ok) {
  // Each of the at most 39 characters read adds at most one here, so the buffer cannot overflow.
  char number[40];
  std::size_t length = 0;
  for (char c : Head(text, 39)) {
    // The unsigned byte keeps characters from 128 up out of the skipped range; unlike in ScanNum,
    // they make the text fail. The thousands separator is tested before the decimal point, so with
    // '.' as cThousand "1.234,5" reads as 1234.5.
    const auto byte = static_cast<unsigned char>(c);
    if (IsDigit(c)) number[length++] = c;
    else if ((c == '-' || c == '+') && length == 0) number[length++] = c;
    else if ((cThousand && c == cThousand) || (byte >= 1 && byte <= 32)) continue;
    else if (c == cDecimal || c == '.' || c == ',') number[length++] = '.';
    else return Failed<double>(ok);
  }
  const char* first = number;
  // std::from_chars accepts a leading minus but no plus.
  if (length > 0 && number[0] == '+') ++first;
  double value = 0;
  // Parsing stops at a second point, so "1.2.3" gives 1.2. An empty text or a lone sign is an
  // error to from_chars but counts here as a successful 0.
  if (std::from_chars(first, number + length, value).ec != std::errc()) value = 0;
  return Succeeded(ok, value);
}

double Intl::ScanMoney(const char* text, int32_t* ok) { return ScanFloat(text, ok); }

TPackedDate Intl::ScanDate(const char* text, uint32_t reference, int32_t* ok,
                           TPackedDate centuryReference) {
  return ScanDate(text, reference, ok, centuryReference, Intl_maxMonth);
}

TPackedDate Intl::ScanDate(const char* text, uint32_t reference, int32_t* ok,
                           TPackedDate centuryReference, int16_t maxMonth) {
  const bool nextCentury = reference & kScanNextCentury;
  // What remains is either one of the kScan modes or a packed date that serves as the reference
  // itself.
  const uint32_t mode = reference & ~kScanNextCentury;
  int64_t parts[3] = {0, 0, 0};  // day, month, year
  bool hasYear = false;

  const std::string_view in = Head(text, 15);
  std::size_t i = 0;
  // Text after the third field is ignored. A trailing separator opens no new field, since a
  // character must be left, so "12/05/" still has no year.
  for (int field = 0; field < 3 && i < in.size(); ++field) {
    char digits[9];
    std::size_t count = 0;
    bool separated = false;
    for (; i < in.size(); ++i) {
      const char c = in[i];
      if (IsDigit(c)) {
        // The tenth digit of a field fails before it could be written past the buffer.
        if (count == sizeof digits) return Failed<TPackedDate>(ok);
        digits[count++] = c;
      } else if ((cSepDate && c == cSepDate) || c == '.' || c == '/' || count >= 4) {
        // Besides the separators, any non-digit ends a field that already has four digits, which
        // is why "12/05/2024x" is read. In shorter fields blanks are skipped and other characters
        // refused.
        ++i;
        separated = true;
        break;
      } else if (c != ' ') {
        return Failed<TPackedDate>(ok);
      }
    }
    // No separator in the whole text means the compact form. An empty text comes here too and
    // leaves all parts at 0.
    if (field == 0 && !separated) {
      SplitCompactDate({digits, count}, parts, hasYear);
      break;
    }
    const uint8_t part = bFmDate[field];
    if (part > 2) continue;
    int64_t value = 0;
    for (std::size_t k = 0; k < count; ++k) value = value * 10 + (digits[k] - '0');
    parts[part] = value;
    hasYear = hasYear || part == 2;
  }
  int64_t& day = parts[0];
  int64_t& month = parts[1];
  int64_t& year = parts[2];

  if (mode != kScanNoReference && mode != kScanNotAfterNextTwoYears && mode != kScanUnchecked) {
    // Missing parts come from this date: "12/00/2024" with a reference in July 2020 becomes 12
    // July 2024. A month above the limit fails here with 0, before anything is packed.
    const TPackedDate base = mode == kScanToday ? ToDay() : mode;
    if (!hasYear) year = Year(base);
    hasYear = true;
    if (month > maxMonth) return Failed<TPackedDate>(ok);
    if (month == 0) month = Month(base);
    if (day == 0) day = Day(base);
  }
  if (!hasYear) return Failed<TPackedDate>(ok);
  if (year < 100) year = CompleteYear(year, mode, nextCentury, centuryReference, maxMonth);

  const TPackedDate packed = PackDate(static_cast<uint32_t>(year), static_cast<uint32_t>(month),
                                      static_cast<uint32_t>(day));
  // This mode skips the day check but still needs a year, typed or completed above.
  if (mode == kScanUnchecked) return Succeeded(ok, packed);
  const bool valid = year >= 0 && year <= 9999 && DayExists(day, month, year, maxMonth);
  // A caller passing `ok` gets the packed date even when it does not exist, such as 31/02/2024,
  // with `ok` at 0. A caller without it gets 0 for such a date.
  if (ok) {
    *ok = valid && year != 0 ? 1 : 0;
    return packed;
  }
  return valid ? packed : 0;
}

// Returns the seconds since midnight. `time` is written only on success, and its date members keep
// their values. Missing fields count as 0, so an empty text is midnight.
int32_t Intl::ScanTime(const char* text, int32_t* ok, SYSTEMTIME* time) {
  static constexpr int32_t kLimits[3] = {23, 59, 59};
  int32_t fields[3] = {0, 0, 0};  // hours, minutes, seconds
  int field = 0, digits = 0;
  bool compact = false;  // a field was ended by a third digit
  int marker = 0;        // 1 morning, 2 afternoon
  const std::string_view in = Head(text, 15);
  std::size_t i = 0;

  // Ends the current field; false when it is above its limit.
  auto endField = [&] {
    // Two digits at most go into a field, so the limit can wait until it ends.
    if (fields[field] > kLimits[field]) return false;
    ++field;
    digits = 0;
    return true;
  };
  // A marker at `i`: both markers must be set; with the 24-hour clock it only
  // ends the reading.
  auto readMarker = [&] {
    if (!szS1159[0] || !szS2359[0]) return false;
    const int found = MatchMarker(in.substr(i));
    if (found == 0) return false;
    if (!fTime24) marker = found;
    return true;
  };

  bool reading = true;
  while (reading && field < 3) {
    const bool atEnd = i >= in.size();
    const char c = atEnd ? 0 : in[i];
    if (!atEnd && IsDigit(c)) {
      // The digit is not consumed: the loop comes back to it with the next field open. "1234567"
      // reads 12, 34 and 56, and the 7 closes the last field.
      if (digits == 2) {  // the digit starts the next field
        if (!endField()) return Failed<int32_t>(ok);
        compact = true;
        continue;
      }
      fields[field] = fields[field] * 10 + (c - '0');
      ++digits;
      ++i;
    } else if (atEnd || IsTimeSeparator(c)) {
      if (compact) {  // only blanks may follow the compact form
        if (!atEnd && (c != ' ' || in.find_first_not_of(' ', i) != in.npos))
          return Failed<int32_t>(ok);
        if (digits > 0 && !endField()) return Failed<int32_t>(ok);
        reading = false;
      } else if (digits == 0) {
        // Runs of separators count as one, so "10::30" is 10:30, and leading blanks are skipped.
        reading = !atEnd;
        ++i;
      } else {
        if (!endField()) return Failed<int32_t>(ok);
        reading = !atEnd;
        ++i;
      }
    } else {
      // The pending field is closed first, so a marker may follow the digits directly, as in
      // "10:30PM".
      if ((digits > 0 && !endField()) || !readMarker()) return Failed<int32_t>(ok);
      reading = false;
    }
  }
  // `reading` is still true only when the third field ended the loop. With the 24-hour clock the
  // rest is ignored: "10:30:15:99" is 10:30:15.
  if (reading && !fTime24) {  // three fields read: a marker may follow
    while (i < in.size() && IsTimeSeparator(in[i])) ++i;
    if (i < in.size() && !readMarker()) return Failed<int32_t>(ok);
  }

  int32_t& hours = fields[0];
  // Hours from 13 up and noon itself stay as typed: "14:00 PM" is 14:00, "12:30 PM" is 12:30, and
  // "12:30 AM" becomes 00:30.
  if (marker == 2 && hours >= 1 && hours <= 11) hours += 12;
  if (marker == 1 && hours == 12) hours = 0;
  if (time) {
    time->wHour = static_cast<uint16_t>(hours);
    time->wMinute = static_cast<uint16_t>(fields[1]);
    time->wSecond = static_cast<uint16_t>(fields[2]);
    time->wMilliseconds = 0;
  }
  return Succeeded(ok, hours * 3600 + fields[1] * 60 + fields[2]);
}

TDTime Intl::ScanDateTime(const char* text, int32_t* ok) {
  std::string_view in = text ? std::string_view(text) : std::string_view();
  // The searches return npos when nothing is found; min turns that into the end of the text, so an
  // all-blank text becomes empty.
  in.remove_prefix(std::min(in.find_first_not_of(' '), in.size()));
  const std::size_t end = std::min(in.find(' '), in.size());
  // ScanDate reads 15 characters only and would quietly cut a longer date.
  if (end > 15) return Failed<TDTime>(ok);
  const std::string token(in.substr(0, end));
  int32_t dateOk = 0;
  // Parts left out come from today, so an empty text is today at midnight.
  const TPackedDate date = ScanDate(token.c_str(), kScanToday, &dateOk, 0);
  if (!dateOk || Year(date) < 1980) return Failed<TDTime>(ok);
  const std::string rest(in.substr(end));
  SYSTEMTIME st{};
  // Midnight is 0 seconds, so only the flag tells it from a failure.
  int32_t timeOk = 0;
  ScanTime(rest.c_str(), &timeOk, &st);
  if (!timeOk) return Failed<TDTime>(ok);
  st.wYear = Year(date);
  st.wMonth = Month(date);
  st.wDay = Day(date);
  return Succeeded(ok, Seconds(st));
}

// `out` needs room for 16 characters. The result is `out`, or null with an empty `out` when the
// trimmed number is longer than 15.
char* Intl::ScanTel(char* out, const char* text, int32_t* ok) {
  std::string number = text ? text : "";
  if (IsSeparatedTel(number))
    for (char& c : number)
      if (!IsDigit(c)) c = ' ';
  // Trimming comes after the separators are replaced, so a grouped number with blanks around it
  // keeps its dots: the blank at the front already made IsSeparatedTel refuse it.
  const std::size_t first = number.find_first_not_of(' ');
  number = first == number.npos
               ? ""
               : number.substr(first, number.find_last_not_of(' ') - first + 1);
  if (number.size() > 15) {
    out[0] = 0;
    return Failed<char*>(ok);
  }
  std::memcpy(out, number.c_str(), number.size() + 1);
  return Succeeded(ok, out);
}

bool Intl::ValidTel(const char* text) {
  if (!text || !*text) return true;
  char number[16];
  // A text of blanks only is trimmed to nothing and is not valid, unlike an empty or null one.
  return ScanTel(number, text) && number[0] != 0;
}

bool Intl::CompareTel(const char* a, const char* b) {
  char first[16], second[16];
  // The results can be ignored because a refused number leaves an empty string, which then equals
  // an empty text. Grouping counts: "0123456789" differs from "01 23 45 67 89".
  ScanTel(first, a);
  ScanTel(second, b);
  return std::strcmp(first, second) == 0;
}

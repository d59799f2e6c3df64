#include <cmath>
#include <cstring>
#include <string>

#include "base/intl.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/text_literal.h"

char Intl::cDecimal = '.';
char Intl::cThousand = ' ';
char Intl::cSepDate = '/';
char Intl::cSepTime = ':';
uint8_t Intl::bCurrDigits = 2;
uint8_t Intl::fZeroDay = 1;
uint8_t Intl::fZeroMon = 1;
uint8_t Intl::fLZero = 1;
uint8_t Intl::bFmDate[3] = {0, 1, 2};
uint8_t Intl::fTime24 = 1;
uint8_t Intl::bDefCentury = 19;
uint8_t Intl::fCentury = 0;
uint8_t Intl::fTLZero = 0;
char Intl::szSCurrency[6] = "";
char Intl::szS1159[9] = "";
char Intl::szS2359[9] = "";
float Intl::moneyEps = 0;

float Intl_MoneyEps = 0.005f;
float Intl_MaxMoneyEps = 0.01f;

namespace {

using namespace platform::literals;
using platform::ProfileContent;

constexpr const char* kSection = "intl";

// The system profile of a workstation without win.ini: the French regional
// settings.
constexpr const char* kFrenchWinIni =
    "[intl]\r\n"
    "iCurrDigits=2\r\n"
    "sDecimal=,\r\n"
    "sThousand=\" \"\r\n"  // a blank, quoted so that it is not trimmed
    "iLZero=1\r\n"
    "sCurrency=€\r\n"
    "iTime=1\r\n"
    "iTLZero=1\r\n"
    "sTime=:\r\n"
    "s1159=\r\n"
    "s2359=\r\n"
    "sShortDate=dd/MM/yyyy\r\n"_w1252;

std::string ReadText(const ProfileContent& profile, const char* key, std::size_t maxLength) {
  return profile.String(kSection, key, "").substr(0, maxLength);
}

uint8_t ReadFlag(const ProfileContent& profile, const char* key, uint8_t current) {
  return profile.Int(kSection, key, current) != 0 ? 1 : 0;
}

template <std::size_t N>
void ReadInto(const ProfileContent& profile, char (&field)[N], const char* key) {
  const std::string value = ReadText(profile, key, N - 1);
  std::memcpy(field, value.c_str(), value.size() + 1);
}

// A one-character setting: its first character, or the character after an
// opening double quote (none when that is the closing quote: `""`).
// An empty value keeps the current one.
void ReadSeparator(const ProfileContent& profile, char& field, const char* key) {
  const std::string value = ReadText(profile, key, 31);
  if (value.empty()) return;
  if (value[0] != '"') field = value[0];
  else field = value.size() > 1 && value[1] != '"' ? value[1] : 0;
}

// The short-date pattern ("dd/MM/yyyy"): order of the fields, their widths
// and the separator, kept only when the pattern has all three fields.
void ReadShortDate(const ProfileContent& profile) {
  const std::string pattern = ReadText(profile, "sShortDate", 31);
  int count[3] = {0, 0, 0};
  int first[3] = {-1, -1, -1};
  char separator = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const char letter = platform::LowerW1252(c);
    const int field = letter == 'd' ? 0 : letter == 'm' ? 1 : letter == 'y' ? 2 : -1;
    if (field < 0) {
      if (!separator) separator = c;
      continue;
    }
    if (first[field] < 0) first[field] = static_cast<int>(i);
    ++count[field];
  }
  if (count[0] == 0 || count[1] == 0 || count[2] == 0) return;
  Intl::cSepDate = separator;
  Intl::fCentury = count[2] >= 3;
  Intl::fZeroMon = count[1] >= 2;
  Intl::fZeroDay = count[0] >= 2;
  uint8_t position = 0;
  for (int i = 0; i < static_cast<int>(pattern.size()); ++i)
    for (uint8_t field = 0; field < 3; ++field)
      if (first[field] == i) Intl::bFmDate[position++] = field;
}

}  // namespace

// [intl] comes from the system profile, or without one from the French
// settings; a missing text is empty.
void Intl::LoadSettings() {
  const ProfileContent profile =
      platform::ReadSystemProfile().value_or(ProfileContent(kFrenchWinIni));
  bCurrDigits = static_cast<uint8_t>(profile.Int(kSection, "iCurrDigits", bCurrDigits));
  if (const std::string decimal = ReadText(profile, "sDecimal", 31); !decimal.empty())
    cDecimal = decimal[0];
  ReadSeparator(profile, cThousand, "sThousand");
  fLZero = ReadFlag(profile, "iLZero", fLZero);
  ReadInto(profile, szSCurrency, "sCurrency");
  fTime24 = ReadFlag(profile, "iTime", fTime24);
  fTLZero = ReadFlag(profile, "iTLZero", fTLZero);
  ReadSeparator(profile, cSepTime, "sTime");
  ReadInto(profile, szS1159, "s1159");
  ReadInto(profile, szS2359, "s2359");
  ReadShortDate(profile);
  bDefCentury = static_cast<uint8_t>(Year(ToDay()) / 100);
  moneyEps = static_cast<float>(1.0 / (2.0 * std::pow(10.0, bCurrDigits)));
}

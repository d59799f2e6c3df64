/*
 * Parses the text commands that change the login-check settings while the server runs. The
 * argument is split into words, and each is checked in full before one setter is called, so a
 * refused command changes nothing. The return value says whether the verb was known; `error` alone
 * says whether the command took effect.
 */
#include "devserver/login_check_commands.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace devserver {
namespace {

// 366 days a year make 316224000 seconds, enough for any ten calendar years.
constexpr long long kMaxClockOffset = 10LL * 366 * 86400;
constexpr long kMaxBias = 24 * 60;

// The whole text as a number within [low, high].
bool Whole(const std::string& text, long long low, long long high, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an older error would otherwise refuse a
  // good number.
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// Runs of blanks count as one separator, and an empty text gives no words.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

bool LoginCheckCommand(Answers& answers, const std::string& verb, const std::string& argument,
                       std::string& error) {
  LoginCheckAnswers& checks = answers.LoginChecks();
  const std::vector<std::string> words = Words(argument);
  // Cleared first, so that text left from an earlier command is not taken for a refusal.
  error.clear();
  if (verb == "computer") {
    if (words.size() != 1 || words[0].size() > kMaxComputerName)
      error = "computer takes one name of at most 15 characters";
    else
      checks.SetComputerName(words[0]);
    return true;
  }
  if (verb == "clock") {
    long long seconds = 0;
    if (words.size() != 1 || !Whole(words[0], -kMaxClockOffset, kMaxClockOffset, seconds))
      error = "clock takes seconds within ten years";
    else
      checks.SetClockOffset(seconds);
    return true;
  }
  if (verb == "zone") {
    long long bias = 0, daylight = 0, id = 0;
    if (words.size() != 3 || !Whole(words[0], -kMaxBias, kMaxBias, bias) ||
        !Whole(words[1], -kMaxBias, kMaxBias, daylight) || !Whole(words[2], 0, 0xFFFFFFFF, id) ||
        (id > 2 && id != 0xFFFFFFFF)) {
      error = "zone takes BIAS DAYLIGHTBIAS (minutes) and ID (0, 1, 2 or 4294967295)";
      return true;
    }
    // Starts from this machine's record, so the fields the command does not carry keep its values.
    TimeZoneRecord zone = CurrentZoneRecord();
    zone.Bias = static_cast<int32_t>(bias);
    zone.DaylightBias = static_cast<int32_t>(daylight);
    zone.zoneId = static_cast<uint32_t>(id);
    checks.SetZone(zone);
    return true;
  }
  if (verb == "counters") {
    long long invoice = 0;
    char* end = nullptr;
    const double lastAssign = words.size() == 2 ? std::strtod(words[1].c_str(), &end) : 0;
    // The word count must be tested first: without two words `end` is still null and *end would be
    // invalid.
    if (words.size() != 2 || !Whole(words[0], INT32_MIN, INT32_MAX, invoice) || *end != '\0' ||
        !std::isfinite(lastAssign))
      error = "counters takes INVOICE (a 32-bit number) and LASTASSIGN (a number)";
    else if (!answers.SetSystemCounters(static_cast<int32_t>(invoice), lastAssign))
      error = "the store refused the SYSTEM row";
    return true;
  }
  return false;
}

}  // namespace devserver

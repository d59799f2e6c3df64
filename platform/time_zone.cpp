/*
 * Turns the C library's local time into a bias, a daylight bias and two names, keeping the result
 * between calls. Read takes the lock, asks Stale whether to call tzset, samples the present moment
 * and lets ReadYear refresh the rules if they are stale or the year differs. The cached fields are
 * touched only under that lock.
 */
#include "platform/time_zone.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/text.h"

namespace platform {
namespace {

struct LocalSample {
  long offsetSeconds;  // local time - universal time
  bool daylight;
  const char* name;    // the zone's abbreviation, owned by the C library
  int year;            // since 1900
};

LocalSample SampleAt(time_t t) {
  struct tm local {};
  localtime_r(&t, &local);
  return {local.tm_gmtoff, local.tm_isdst > 0, local.tm_zone ? local.tm_zone : "", local.tm_year};
}

// Noon on the 15th of `month` (0-11) of `year` (since 1900), local time.
LocalSample SampleInMonth(int year, int month) {
  struct tm when {};
  when.tm_year = year;
  when.tm_mon = month;
  when.tm_mday = 15;
  when.tm_hour = 12;
  // -1 lets mktime decide whether daylight time applies on that day.
  when.tm_isdst = -1;
  return SampleAt(mktime(&when));
}

int32_t Minutes(long seconds) { return static_cast<int32_t>(seconds / 60); }

}  // namespace

bool LocalTimeZone::FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

LocalTimeZone::FileIdentity LocalTimeZone::Identify(const std::string& path) {
  struct stat file {};
  // A file that can't be read gets size -1, so its disappearance or return counts as a change,
  // while two failures in a row compare equal.
  if (stat(path.c_str(), &file) != 0) return {};
  return {file.st_dev, file.st_ino, file.st_size, file.st_mtim};
}

bool LocalTimeZone::Stale(const char* tz, uint64_t monotonicMs) {
  // Null and an empty TZ differ: null means unset, and going from set to unset is a change too.
  bool stale = !loaded_ || (tz ? !tz_ || *tz_ != tz : tz_.has_value());
  // With TZ set the file is not looked at. A stale result also enters here, to record the identity
  // that goes with the rules about to be read.
  if (!tz && (stale || monotonicMs - fileCheckedMs_ >= kFileCheckMs)) {
    const FileIdentity file = Identify(zoneFile_);
    stale = stale || !(file == file_);
    file_ = file;
    fileCheckedMs_ = monotonicMs;
  }
  return stale;
}

void LocalTimeZone::ReadYear(int year) {
  const LocalSample january = SampleInMonth(year, 0);
  const LocalSample july = SampleInMonth(year, 6);
  year_ = year;
  hasDaylight_ = january.daylight != july.daylight;
  if (!hasDaylight_) return;
  // Whichever month has daylight time supplies the daylight offset, so January does in the south.
  const LocalSample& standard = january.daylight ? july : january;
  const LocalSample& daylight = january.daylight ? january : july;
  rules_ = TimeZone{};
  // The bias is what is added to local time to get universal time: offsets of 3600 and 7200
  // seconds give bias -60 and daylightBias -60.
  rules_.bias = -Minutes(standard.offsetSeconds);
  rules_.daylightBias = -Minutes(daylight.offsetSeconds - standard.offsetSeconds);
  rules_.standardName = Utf8ToUtf16(standard.name);
  rules_.daylightName = Utf8ToUtf16(daylight.name);
}

TimeZoneState LocalTimeZone::Read(TimeZone& zone, time_t now, uint64_t monotonicMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  const char* tz = std::getenv("TZ");
  const bool stale = Stale(tz, monotonicMs);
  if (stale) {
    tzset();  // localtime_r keeps the rules it has until then
    tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    loaded_ = true;
  }
  const LocalSample current = SampleAt(now);
  if (stale || current.year != year_) ReadYear(current.year);
  // rules_ may still describe an earlier year or zone here, so the answer comes from the current
  // sample.
  if (!hasDaylight_) {
    zone = TimeZone{};
    zone.bias = -Minutes(current.offsetSeconds);
    zone.standardName = Utf8ToUtf16(current.name);
    zone.daylightName = zone.standardName;
    return kTimeZoneUnknown;
  }
  zone = rules_;
  return current.daylight ? kTimeZoneDaylight : kTimeZoneStandard;
}

}  // namespace platform

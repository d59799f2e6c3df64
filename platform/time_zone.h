#pragma once
// The C library's local time zone (TZ, else the zone file /etc/localtime)
// described as Windows describes it, for the system clock (platform/clock.h).
// The zone's rules are read once, and again only when they may have changed:
// when TZ's value changed or, without TZ, when the zone file changed identity
// (device, inode, size, modification time; checked at most once a second).
// The standard and daylight offsets are those of January and July of the
// current year, so that the answer holds in both hemispheres; they are worked
// out again when a new year begins. Safe to use from any thread.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/export.h"
#include "platform/clock.h"

namespace platform TRM_EXPORT {

class LocalTimeZone {
 public:
  // How often the zone file's identity is checked.
  static constexpr uint64_t kFileCheckMs = 1000;

  // `zoneFile`: the file that applies without TZ.
  explicit LocalTimeZone(std::string zoneFile = "/etc/localtime")
      : zoneFile_(std::move(zoneFile)) {}

  // The zone and whether daylight time is in force at `now`; `monotonicMs`
  // (a count of milliseconds that never goes back) paces the file check.
  TimeZoneState Read(TimeZone& zone, time_t now, uint64_t monotonicMs);

 private:
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    bool operator==(const FileIdentity& other) const;
  };
  static FileIdentity Identify(const std::string& path);
  // Whether the rules may have changed since they were read.
  bool Stale(const char* tz, uint64_t monotonicMs);
  // The standard and daylight offsets and names of `year` (since 1900).
  void ReadYear(int year);

  const std::string zoneFile_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::optional<std::string> tz_;  // TZ's value when the rules were read
  FileIdentity file_;
  uint64_t fileCheckedMs_ = 0;
  int year_ = 0;
  bool hasDaylight_ = false;
  TimeZone rules_;  // of year_, when it has daylight time
};

}  // namespace platform

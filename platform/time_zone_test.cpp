/*
 * Checks when LocalTimeZone goes back to the C library and what it reports for known zones. The
 * tests define their own tzset and mktime, which count each call and pass it on, so that a cached
 * answer shows as an unchanged count. Time is passed in as plain numbers, so no test has to wait
 * for a file check or a new year.
 */
#include "platform/time_zone.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

// The C library's zone readings, counted: tzset reads the rules, mktime is
// how the offsets of a year are found.
namespace {
// Atomic because the race test reaches the counters from several threads.
std::atomic<int> gTzsetCalls{0};
std::atomic<int> gMktimeCalls{0};

template <typename Function>
Function Next(const char* name) {
  // RTLD_NEXT finds the definition after this program's own, so the wrapper does not call itself.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" void tzset() noexcept {
  static const auto next = Next<void (*)()>("tzset");
  ++gTzsetCalls;
  next();
}

extern "C" time_t mktime(struct tm* when) noexcept {
  static const auto next = Next<time_t (*)(struct tm*)>("mktime");
  ++gMktimeCalls;
  return next(when);
}

namespace platform {
namespace {

using testing_support::ScopedEnv;

// Noon UTC on 1 July of `year`.
time_t July(int year) {
  // timegm works in universal time, so the result does not depend on TZ and the mktime count stays
  // untouched.
  struct tm when {};
  when.tm_year = year - 1900;
  when.tm_mon = 6;
  when.tm_mday = 1;
  when.tm_hour = 12;
  return timegm(&when);
}

// POSIX signs run west: CET-1 is one hour ahead of universal time. Daylight time lasts from the
// last Sunday of March to the last Sunday of October.
constexpr const char* kParis = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(LocalTimeZone, TheSystemClockReadsTheZoneOnceNotPerCall) {
  ScopedEnv tz("TZ", kParis);
  TimeZone zone;
  Clock().ReadTimeZone(zone);  // reads the new TZ
  const int tzsets = gTzsetCalls, mktimes = gMktimeCalls;
  for (int i = 0; i < 100; ++i) {
    // The state depends on the day the test runs, so only "unknown" is ruled out; the bias is the
    // standard one all year.
    EXPECT_NE(Clock().ReadTimeZone(zone), kTimeZoneUnknown);
    EXPECT_EQ(zone.bias, -60);
  }
  EXPECT_EQ(gTzsetCalls - tzsets, 0);
  EXPECT_EQ(gMktimeCalls - mktimes, 0);
}

TEST(LocalTimeZone, ReadAgainWhenTzChanges) {
  LocalTimeZone local;
  TimeZone zone;
  ScopedEnv tz("TZ", kParis);
  EXPECT_EQ(local.Read(zone, July(2026), 0), kTimeZoneDaylight);
  EXPECT_EQ(zone.bias, -60);
  EXPECT_EQ(zone.daylightBias, -60);
  EXPECT_EQ(zone.daylightName, u"CEST");
  const int tzsets = gTzsetCalls;
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  // The time is still 0: a changed TZ is noticed at once, without waiting for kFileCheckMs.
  EXPECT_EQ(local.Read(zone, July(2026), 0), kTimeZoneDaylight);
  EXPECT_EQ(zone.bias, 300);
  EXPECT_EQ(zone.standardName, u"EST");
  setenv("TZ", "IST-5:30", 1);
  EXPECT_EQ(local.Read(zone, July(2026), 0), kTimeZoneUnknown);
  // 5:30 ahead is 19800 seconds, or 330 minutes, hence -330.
  EXPECT_EQ(zone.bias, -330);
  EXPECT_EQ(local.Read(zone, July(2026), 0), kTimeZoneUnknown);
  // Two changes of TZ make two reads; the repeated call adds none.
  EXPECT_EQ(gTzsetCalls - tzsets, 2);
}

// The offsets of a year are worked out once in that year.
TEST(LocalTimeZone, OffsetsWorkedOutAgainInANewYear) {
  LocalTimeZone local;
  TimeZone zone;
  ScopedEnv tz("TZ", kParis);
  local.Read(zone, July(2025), 0);
  const int mktimes = gMktimeCalls;
  EXPECT_EQ(local.Read(zone, July(2025) + 86400, 0), kTimeZoneDaylight);
  EXPECT_EQ(gMktimeCalls - mktimes, 0);
  EXPECT_EQ(local.Read(zone, July(2026), 0), kTimeZoneDaylight);
  EXPECT_EQ(gMktimeCalls - mktimes, 2);  // January and July
  // 180 days before 1 July is 2 January of the same year: the state follows the moment asked
  // about, while the cached offsets stay.
  EXPECT_EQ(local.Read(zone, July(2026) - 180 * 86400, 0), kTimeZoneStandard);
  EXPECT_EQ(gMktimeCalls - mktimes, 2);
  EXPECT_EQ(zone.bias, -60);
}

// Without TZ, a zone file that changed identity is read again, noticed at the
// next check.
TEST(LocalTimeZone, ReadAgainWhenTheZoneFileChanges) {
  testing_support::TempFolder folder;
  const std::string file = folder.Native("localtime");
  // The content need not be zone data, since only the file's identity is compared.
  folder.Write("localtime", "first");
  LocalTimeZone local(file);
  TimeZone zone;
  ScopedEnv tz("TZ", nullptr);
  const int tzsets = gTzsetCalls;
  local.Read(zone, July(2026), 5000);
  EXPECT_EQ(gTzsetCalls - tzsets, 1);

  folder.Write("localtime.new", "second, longer");
  // The rename brings in another inode and another size under the same path.
  ASSERT_EQ(std::rename(folder.Native("localtime.new").c_str(), file.c_str()), 0);
  local.Read(zone, July(2026), 5000 + LocalTimeZone::kFileCheckMs - 1);
  EXPECT_EQ(gTzsetCalls - tzsets, 1);  // not checked yet
  local.Read(zone, July(2026), 5000 + LocalTimeZone::kFileCheckMs);
  EXPECT_EQ(gTzsetCalls - tzsets, 2);
  local.Read(zone, July(2026), 5000 + 5 * LocalTimeZone::kFileCheckMs);
  EXPECT_EQ(gTzsetCalls - tzsets, 2);  // checked, the same file

  ASSERT_EQ(std::remove(file.c_str()), 0);
  local.Read(zone, July(2026), 5000 + 6 * LocalTimeZone::kFileCheckMs);
  // The missing file's identity differs from the last one, so the rules are read once more.
  EXPECT_EQ(gTzsetCalls - tzsets, 3);
}

TEST(LocalTimeZoneRace, ReadFromSeveralThreads) {
  ScopedEnv tz("TZ", kParis);
  LocalTimeZone local;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&local, t] {
      for (int i = 0; i < 200; ++i) {
        TimeZone zone;
        // Each thread starts on a different year, so they keep replacing each other's cached rules
        // while every answer must stay whole.
        local.Read(zone, July(2020 + (i + t) % 3), static_cast<uint64_t>(i));  // years alternate
        EXPECT_EQ(zone.bias, -60);
        EXPECT_EQ(zone.daylightName, u"CEST");
      }
    });
  for (std::thread& reader : readers) reader.join();
}

}  // namespace
}  // namespace platform

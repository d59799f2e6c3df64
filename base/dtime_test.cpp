#include "base/dtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_tools.h"
#include "platform/paths.h"
#include "testing/fake_clock.h"
#include "testing/system_time_of.h"
#include "testing/temp_folder.h"

namespace {

constexpr uint64_t k1980AsFileTime = 0x01A8E79FE1D58000ULL;

using testing_support::St;

FILETIME Ft(uint64_t value) { return {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)}; }

TEST(DTime, SecondsOfKnownMoments) {
  struct Case {
    SYSTEMTIME st;
    TDTime time;
  } cases[] = {
      {St(1980, 1, 1), 0},
      {St(1980, 2, 29), 5'097'600},
      {St(1980, 3, 1), 5'184'000},
      {St(1981, 1, 1), 31'622'400},
      {St(1984, 1, 1), 126'230'400},
      {St(2000, 3, 1), 636'336'000},
      {St(2026, 5, 12, 10, 30, 15), 1'463'049'015},
      {St(2048, 1, 19, 3, 14, 6), kLatestTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(Seconds(c.st), c.time);
    SYSTEMTIME back = St(1, 1, 1, 1, 1, 1);
    back.wDayOfWeek = 77;
    back.wMilliseconds = 5;
    DayAndTime(c.time, back);
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMinute, c.st.wMinute);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, 0);
    EXPECT_EQ(back.wDayOfWeek, 77);  // left alone
  }
}

TEST(DTime, OutsideTheRange) {
  EXPECT_EQ(Seconds(St(1979, 12, 31, 23, 59, 59)), 0);
  // The moment the reserved "no limit" value would stand for, and later ones,
  // read as the latest real moment.
  EXPECT_EQ(Seconds(St(2048, 1, 19, 3, 14, 7)), kLatestTime);
  EXPECT_EQ(Seconds(St(2048, 1, 19, 3, 14, 8)), kLatestTime);
  EXPECT_EQ(Seconds(St(9999, 12, 31)), kLatestTime);
  SYSTEMTIME st{};
  DayAndTime(-5, st);  // read as 0
  EXPECT_EQ(st.wYear, 1980);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wSecond, 0);
  EXPECT_EQ(GetDate(-5), PackDate(1980, 1, 1));
  EXPECT_EQ(GetDTime(PackDate(1979, 12, 31)), 0);
}

TEST(DTime, EveryDayRoundTrips) {
  int64_t expected = 13 * 3600 + 7 * 60 + 9;
  for (TPackedDate d = PackDate(1980, 1, 1); d < PackDate(2048, 1, 19); d = IncDate(d)) {
    SYSTEMTIME st = St(Year(d), Month(d), Day(d), 13, 7, 9);
    ASSERT_EQ(Seconds(st), expected) << Year(d) << "-" << Month(d) << "-" << Day(d);
    ASSERT_EQ(GetDate(static_cast<TDTime>(expected)), d);
    ASSERT_EQ(GetDTime(d), expected - (13 * 3600 + 7 * 60 + 9));
    ASSERT_EQ(DayOfWeek(static_cast<TDTime>(expected)), DayOfWeekFromDate(d));
    expected += 86'400;
  }
}

TEST(DTime, DayOfWeek) {
  EXPECT_EQ(DayOfWeek(0), 1);  // 1 January 1980, a Tuesday
  EXPECT_EQ(DayOfWeek(86'399), 1);
  EXPECT_EQ(DayOfWeek(6 * 86'400), 0);
  EXPECT_EQ(DayOfWeek(-86'400), 0);  // 31 December 1979, a Monday
  EXPECT_EQ(DayOfWeek(-2 * 86'400), 6);
  EXPECT_EQ(DayOfWeek(kNoTimeLimit), 6);  // 19 January 2048, a Sunday
}

TEST(DTime, FileTimeForms) {
  EXPECT_EQ(FileTimeToUInt64(TDTimeToFileTime(0)), k1980AsFileTime);
  EXPECT_EQ(FileTimeToTDTime(Ft(k1980AsFileTime)), 0);
  EXPECT_EQ(FileTimeToUInt64(TDTimeToFileTime(1)), k1980AsFileTime + 10'000'000);
  EXPECT_EQ(FileTimeToTDTime(Ft(k1980AsFileTime + 19'999'999)), 1);
  EXPECT_EQ(FileTimeToTDTime(TDTimeToFileTime(kLatestTime)), kLatestTime);
  EXPECT_EQ(FileTimeToTDTime(TDTimeToFileTime(kNoTimeLimit)), kLatestTime);
  EXPECT_EQ(FileTimeToTDTime(Ft(k1980AsFileTime - 1)), 0);
  EXPECT_EQ(FileTimeToTDTime(Ft(0x7FFFFFFFFFFFFFFFULL)), kLatestTime);
  EXPECT_EQ(FileTimeToTDTime(Ft(0xFFFFFFFFFFFFFFFFULL)), kLatestTime);

  SYSTEMTIME st{};
  TDTimeToSystemTime(1'463'049'015, st);
  EXPECT_EQ(st.wYear, 2026);
  EXPECT_EQ(st.wMonth, 5);
  EXPECT_EQ(st.wDay, 12);
  EXPECT_EQ(st.wHour, 10);
  EXPECT_EQ(st.wMinute, 30);
  EXPECT_EQ(st.wSecond, 15);
  EXPECT_EQ(st.wDayOfWeek, 2);  // Windows counts from Sunday
  EXPECT_EQ(SystemTimeToTDTime(st), 1'463'049'015);
  EXPECT_EQ(SystemTimeToTDTime(St(2023, 2, 29)), 0);
  EXPECT_EQ(SystemTimeToTDTime(St(1979, 1, 1)), 0);
}

TEST(DTime, ZoneConversionsUseTheStateOfNow) {
  testing_support::FakeClock clock;
  const TDTime winterNoon = Seconds(St(2026, 1, 15, 12));
  const TDTime summerNoon = Seconds(St(2026, 7, 15, 12));

  clock.ParisSummer();  // every time moves by two hours, whatever its season
  EXPECT_EQ(UTCTime(winterNoon), winterNoon - 7200);
  EXPECT_EQ(UTCTime(summerNoon), summerNoon - 7200);
  EXPECT_EQ(LocalTime(summerNoon - 7200), summerNoon);
  EXPECT_EQ(FrenchTime(summerNoon), summerNoon);  // universal + 1 h ignores daylight time
  EXPECT_EQ(FrenchTime(winterNoon), winterNoon);
  EXPECT_EQ(LocalFromFrenchTime(winterNoon), winterNoon);

  clock.ParisWinter();
  EXPECT_EQ(UTCTime(summerNoon), summerNoon - 3600);
  EXPECT_EQ(LocalTime(winterNoon), winterNoon + 3600);

  clock.SetZone(platform::kTimeZoneUnknown, 300, -60, 20);  // bias only
  EXPECT_EQ(UTCTime(winterNoon), winterNoon + 18'000);
  EXPECT_EQ(FrenchTime(winterNoon), winterNoon + 21'600);
  EXPECT_EQ(LocalFromFrenchTime(winterNoon + 21'600), winterNoon);

  clock.SetZone(platform::kTimeZoneInvalid, 300);
  EXPECT_EQ(UTCTime(winterNoon), winterNoon);
  EXPECT_EQ(LocalTime(winterNoon), winterNoon);
  EXPECT_EQ(FrenchTime(winterNoon), winterNoon + 21'600);  // the answer is not looked at

  clock.ParisSummer();
  EXPECT_EQ(UTCTime(kNoTimeLimit), kNoTimeLimit);
  EXPECT_EQ(LocalTime(kNoTimeLimit), kNoTimeLimit);
  EXPECT_EQ(FrenchTime(kNoTimeLimit), kNoTimeLimit);
  EXPECT_EQ(LocalFromFrenchTime(kNoTimeLimit), kNoTimeLimit);
  EXPECT_EQ(LocalTime(kLatestTime), kLatestTime);  // past the range
  EXPECT_EQ(LocalTime(kLatestTime - 7200), kLatestTime);
  clock.SetZone(platform::kTimeZoneStandard, 300);
  EXPECT_EQ(UTCTime(kLatestTime - 10), kLatestTime);
  EXPECT_EQ(FrenchTime(kLatestTime - 10), kLatestTime);
}

TEST(DTime, NowAndFileTimes) {
  testing_support::FakeClock clock;
  clock.ParisSummer().SetLocal(2026, 7, 1, 0, 30, 15);
  EXPECT_EQ(SystemTime(), Seconds(St(2026, 7, 1, 0, 30, 15)));

  // 22:30:15 universal on 30 June is 00:30:15 in Paris the next day.
  const FILETIME universal = TDTimeToFileTime(Seconds(St(2026, 6, 30, 22, 30, 15)));
  EXPECT_EQ(FileDTime(universal), Seconds(St(2026, 7, 1, 0, 30, 15)));
  clock.ParisWinter();
  EXPECT_EQ(FileDTime(universal), Seconds(St(2026, 6, 30, 23, 30, 15)));

  testing_support::TempFolder folder;
  const std::string path = folder.Write("stamp.txt", "x");
  const int fd = open(platform::ToNativePath(path).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // 1 January 2025 11:00:00 universal, 12:00 in Paris in winter.
  const timespec times[2] = {{1'735'729'200, 0}, {1'735'729'200, 0}};
  ASSERT_EQ(futimens(fd, times), 0);
  EXPECT_EQ(FileDTime(fd), Seconds(St(2025, 1, 1, 12)));
  close(fd);
  EXPECT_EQ(FileDTime(fd), 0);
}

TEST(DTime, TickDiffAcrossTheWrap) {
  EXPECT_EQ(GetTickDiff(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_EQ(GetTickDiff(100, 250), 150u);
  EXPECT_EQ(GetTickDiff(7, 7), 0u);
  EXPECT_EQ(GetTickDiff(0xFFFFFFFFu, 0), 1u);
}

}  // namespace

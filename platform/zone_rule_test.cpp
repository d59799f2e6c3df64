#include "platform/zone_rule.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "platform/clock_setter.h"

namespace {

using platform::ZoneRule;

ZoneRule Paris() {
  ZoneRule rule;
  rule.bias = -60;
  rule.daylightBias = -60;
  rule.toDaylight = {3, 5, 0, 2, 0};
  rule.toStandard = {10, 5, 0, 3, 0};
  return rule;
}

TEST(ZoneRuleTest, Texts) {
  ZoneRule utc;
  ZoneRule newfoundland;
  newfoundland.bias = 210;
  newfoundland.daylightBias = -60;
  newfoundland.toDaylight = {3, 2, 0, 2, 0};
  newfoundland.toStandard = {11, 1, 0, 2, 0};
  ZoneRule standardBias = utc;
  standardBias.bias = -330;
  standardBias.standardBias = 0;
  ZoneRule badMonth = Paris();
  badMonth.toStandard.month = 13;
  ZoneRule badOffset;
  badOffset.bias = 1441;
  struct Case {
    ZoneRule rule;
    std::string text;
  } cases[] = {
      {Paris(), "<STD>-01<DST>-02,M3.5.0/02:00,M10.5.0/03:00"},
      {utc, "<STD>+00"},
      {newfoundland, "<STD>+03:30<DST>+02:30,M3.2.0/02:00,M11.1.0/02:00"},
      {standardBias, "<STD>-05:30"},
      {badMonth, ""},
      {badOffset, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::PosixTzRule(c.rule), c.text);
}

// The rule as the C library applies it: the offset from UTC in minutes at a
// few moments of 2026 (this process's zone only, put back afterwards).
TEST(ZoneRuleTest, TheSystemSetterAppliesTheRuleToThisProcess) {
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ASSERT_EQ(platform::SystemClockSetter().SetZone(platform::PosixTzRule(Paris())), 0u);
  const auto offsetAt = [](time_t t) {
    tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff / 60;
  };
  EXPECT_EQ(offsetAt(1767268800), 60);   // 2026-01-01 12:00 UTC
  EXPECT_EQ(offsetAt(1774745999), 60);   // 2026-03-29 00:59:59 UTC, just before the change
  EXPECT_EQ(offsetAt(1774746000), 120);  // 01:00 UTC = 02:00 local standard time
  EXPECT_EQ(offsetAt(1792889999), 120);  // 2026-10-25 00:59:59 UTC
  EXPECT_EQ(offsetAt(1792890000), 60);   // 01:00 UTC = 03:00 local daylight time
  EXPECT_EQ(platform::SystemClockSetter().SetZone(""), 87u);
  if (previous)
    setenv("TZ", previous->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(ZoneRuleTest, ARecorderThatTakesNoZonesChangesNothing) {
  struct Recorder : platform::ClockSetter {
    uint32_t SetUtc(uint64_t) override { return 0; }
  } recorder;
  platform::ClockSetter* previous = platform::SetClockSetter(&recorder);
  EXPECT_EQ(platform::SystemClockSetter().SetZone("<STD>+05"), 50u);
  platform::SetClockSetter(previous);
}

}  // namespace

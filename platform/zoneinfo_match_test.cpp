#include "platform/zoneinfo_match.h"

#include <gtest/gtest.h>

#include "platform/zone_rule.h"

namespace {

using platform::ParseZoneRule;

TEST(ZoneinfoMatch, RulesParseNamesAside) {
  const auto ours = ParseZoneRule("<STD>-01<DST>-02,M3.5.0/02:00,M10.5.0/03:00");
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours, ParseZoneRule("CET-1CEST,M3.5.0,M10.5.0/3"));  // defaults: one hour, 02:00
  EXPECT_EQ(ours->standardOffset, -3600);
  EXPECT_EQ(ours->daylightOffset, -7200);
  EXPECT_EQ(ours->end[3], 3 * 3600);
  EXPECT_NE(ours, ParseZoneRule("CET-1CEST,M3.5.0,M10.5.0/2"));
  const auto newfoundland = ParseZoneRule("NST3:30NDT,M3.2.0,M11.1.0");
  ASSERT_TRUE(newfoundland);
  EXPECT_EQ(newfoundland->standardOffset, 3 * 3600 + 1800);
  EXPECT_EQ(newfoundland->daylightOffset, 2 * 3600 + 1800);
  const auto plain = ParseZoneRule("<+0530>-5:30");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->daylight);
  EXPECT_EQ(plain->standardOffset, -19800);
  EXPECT_TRUE(ParseZoneRule("<-03>3<-02>,M3.5.0/-2,M10.5.0/-1"));  // times before midnight
  for (const char* bad : {"", "CE-1", "CET", "CET-1CEST", "CET-1CEST,J60,J300", "CET-1CEST,M13.5.0,M10.5.0",
                          "CET-1CEST,M3.5.0,M10.5.0,", "<ST-1"})
    EXPECT_FALSE(ParseZoneRule(bad)) << bad;
}

TEST(ZoneinfoMatch, TheSystemsZonesThatFollowARule) {
  platform::ZoneRule paris;
  paris.bias = -60;
  paris.daylightBias = -60;
  paris.toDaylight = {3, 5, 0, 2, 0};
  paris.toStandard = {10, 5, 0, 3, 0};
  const std::string rule = platform::PosixTzRule(paris);
  const std::string found = platform::MatchZoneinfoZone(rule);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(ParseZoneRule(platform::ZoneFileFooter("/usr/share/zoneinfo/" + found)), ParseZoneRule(rule));
  EXPECT_EQ(platform::MatchZoneinfoZone(rule, "Europe/Paris"), "Europe/Paris");   // the preferred one
  EXPECT_EQ(platform::MatchZoneinfoZone(rule, "America/New_York"), found);       // does not follow it
  EXPECT_EQ(platform::MatchZoneinfoZone("<STD>+13:17"), "");
  EXPECT_EQ(platform::ZoneFileFooter("/usr/share/zoneinfo/Europe/Paris"), "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(platform::ZoneFileFooter("/etc/hostname"), "");
}

}  // namespace

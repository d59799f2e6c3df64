/*
 * Drives the real system clock object with a fake time source and a recording setter, so
 * conversions, rules and error codes can be checked while the machine's own clock and zone stay as
 * they are.
 */
#include "client/system_clock.h"

#include <gtest/gtest.h>

#include "client/testing/fake_system_clock.h"
#include "platform/clock_setter.h"
#include "platform/zoneinfo_match.h"
#include "testing/fake_clock.h"

namespace {

// Records what the system clock is asked; never sets the machine.
struct Recorder final : platform::ClockSetter {
  // Installs itself for its lifetime and restores the previous setter on destruction, so it must
  // outlive the calls under test.
  Recorder() : previous(platform::SetClockSetter(this)) {}
  ~Recorder() override { platform::SetClockSetter(previous); }
  uint32_t SetUtc(uint64_t utc) override {
    utcs.push_back(utc);
    return utcError;
  }
  uint32_t SetZone(const std::string& rule) override {
    rules.push_back(rule);
    return 0;
  }
  uint32_t SetMachineZone(const std::string& name) override {
    names.push_back(name);
    return machineError;
  }
  platform::ClockSetter* previous;
  std::vector<uint64_t> utcs;
  std::vector<std::string> rules, names;
  uint32_t utcError = 0, machineError = 0;
};

TEST(SystemClock, ReadsThroughTheProviderAndSetsThroughTheSetter) {
  testing_support::FakeClock clock;  // 12 May 2026, 10:00 Paris summer time
  Recorder recorder;
  TSystemClock system;
  EXPECT_EQ(system.GetUtcTime(), 1778572800);
  TimeZoneRecord zone;
  system.ReadZone(zone);
  EXPECT_EQ(zone.Bias, -60);
  EXPECT_EQ(zone.DaylightBias, -60);
  EXPECT_EQ(zone.zoneId, 2u);

  EXPECT_TRUE(system.SetClockUtc(1778572800 + 30));
  EXPECT_EQ(recorder.utcs, (std::vector<uint64_t>{(1778572830ull + 11644473600ull) * 10000000}));
  recorder.utcError = 1314;
  EXPECT_FALSE(system.SetClockUtc(0));
  EXPECT_EQ(platform::LastError(), 1314u);

  TimeZoneRecord paris = testing_support::MakeZone(-60, -60, 2);
  // The fields are year, month, weekday, day, hour: day 5 with weekday 0 means the last Sunday,
  // here in October at 3:00.
  paris.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
  paris.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
  EXPECT_EQ(system.SetClockZone(paris), 0u);
  // POSIX counts offsets west of Greenwich, so a bias of -60 minutes is written -01.
  EXPECT_EQ(recorder.rules, (std::vector<std::string>{"<STD>-01<DST>-02,M3.5.0/02:00,M10.5.0/03:00"}));
  ASSERT_EQ(recorder.names.size(), 1u);
  // Compares rules instead of names, as several zones can share one.
  EXPECT_EQ(platform::ParseZoneRule(platform::ZoneFileFooter("/usr/share/zoneinfo/" + recorder.names[0])),
            platform::ParseZoneRule(recorder.rules[0]));
  recorder.machineError = 5;
  EXPECT_EQ(system.SetClockZone(paris), 5u);
  paris.DaylightDate.wMonth = 13;  // no rule
  EXPECT_EQ(system.SetClockZone(paris), 87u);
  // Still two: month 13 was refused before the setter was reached.
  EXPECT_EQ(recorder.rules.size(), 2u);
}

}  // namespace

#include "platform/clock_setter.h"

#include <gtest/gtest.h>

namespace {

TEST(ClockSetterTest, AnInstalledSetterReceivesTheRequestsUntilRemoved) {
  struct Recorder : platform::ClockSetter {
    uint64_t last = 0;
    uint32_t SetUtc(uint64_t utc) override { last = utc; return 0; }
  } recorder;
  platform::ClockSetter* previous = platform::SetClockSetter(&recorder);
  EXPECT_EQ(platform::SystemClockSetter().SetUtc(42), 0u);
  EXPECT_EQ(recorder.last, 42u);
  platform::SetClockSetter(previous);
  EXPECT_NE(&platform::SystemClockSetter(), &recorder);
}

TEST(ClockSetterTest, ATimeBeforeTheUnixEpochIsInvalid) {
  EXPECT_EQ(platform::SystemClockSetter().SetUtc(1), 87u);
}

}  // namespace

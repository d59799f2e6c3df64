#include "Network/liveness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Network/testing/channel.h"

namespace {

using nettest::TickClock;

struct Step {
  uint32_t tick;
  enum { kCheck, kReset } action;
  CLiveness::Verdict expected;  // for a check
};

void RunSteps(uint32_t start, const std::vector<Step>& steps) {
  TickClock clock(start);
  CLiveness liveness(LivenessTimes{});
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    clock.Set(steps[i].tick);
    if (steps[i].action == Step::kReset)
      liveness.Reset();
    else
      EXPECT_EQ(liveness.Check(), steps[i].expected);
  }
}

TEST(CLiveness, ProbesAfterTheIdleTimeAndClosesWhenTheAnswerIsLate) {
  RunSteps(1000, {
                     {6000, Step::kCheck, CLiveness::kNothing},
                     {11000, Step::kCheck, CLiveness::kNothing},  // exactly 10 s: not yet
                     {11001, Step::kCheck, CLiveness::kSendProbe},
                     {16001, Step::kCheck, CLiveness::kNothing},
                     {21001, Step::kCheck, CLiveness::kNothing},  // exactly 10 s after the probe
                     {21002, Step::kCheck, CLiveness::kClose},
                 });
}

TEST(CLiveness, AResetAtTickZeroIsNotAProbeSent) {
  RunSteps(0, {
                  {10001, Step::kCheck, CLiveness::kSendProbe},
                  {20002, Step::kCheck, CLiveness::kClose},
              });
}

TEST(CLiveness, AnAnswerResetsWhetherAProbeIsOutstandingOrNot) {
  RunSteps(1000, {
                     {9000, Step::kReset, {}},  // an answer nobody asked for
                     {11001, Step::kCheck, CLiveness::kNothing},
                     {19001, Step::kCheck, CLiveness::kSendProbe},
                     {20000, Step::kReset, {}},  // the answer
                     {30000, Step::kCheck, CLiveness::kNothing},
                     {30001, Step::kCheck, CLiveness::kSendProbe},
                 });
}

TEST(CLiveness, ATickBelowTheResetTickIsTakenAsTheWrap) {
  const uint32_t wrapped = 0x100u;  // read after the counter went past 2^32
  RunSteps(0xFFFFF000u, {
                            {wrapped, Step::kCheck, CLiveness::kNothing},  // resets there
                            {wrapped + 10000, Step::kCheck, CLiveness::kNothing},
                            {wrapped + 10001, Step::kCheck, CLiveness::kSendProbe},
                        });
}

}  // namespace

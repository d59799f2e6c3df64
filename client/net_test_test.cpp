/*
 * Runs TestNet against a scripted or counting replacement for the network call and captures the
 * message it would show. The duration is a process-wide setting, so each test that shortens it
 * puts 100000 back afterwards.
 */
#include "client/net_test.h"

#include <gtest/gtest.h>

#include <string>

#include "base/intl.h"
#include "client/message_boxes.h"
#include "datamodel/testing/fake_net_call.h"
#include "platform/text_literal.h"

namespace {

using namespace platform::literals;
using testing_support::FakeNetCall;

std::string reported;
// A null text leaves the previously captured message in place.
int Capture(short, const char* text) {
  if (text) reported = text;
  return 0;
}

TEST(TestNet, AlternatesSizesAndStopsAtTheFirstFailingEcho) {
  FakeNetCall server;
  for (int i = 0; i < 5; ++i) server.Script(0);
  // Five successes and then this failure make six calls but five counted blocks.
  server.Script(-4);
  server.Script(0);  // never asked for
  // Far longer than the scripted calls take, so the failure ends the run and not the clock.
  SetNetTestDuration(60000);
  TBatchProc batch(Capture);
  EXPECT_EQ(TestNet(), 1);
  SetNetTestDuration(100000);
  const auto calls = server.Calls();
  ASSERT_EQ(calls.size(), 6u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].code, 0x20001u);
    const uint32_t length = i % 2 == 0 ? 65468 : 65516;
    ASSERT_EQ(calls[i].input.size(), length) << i;
    EXPECT_EQ(calls[i].outputSize, length) << i;
    // Checks the fill pattern at one offset: 34 + 10 = 44.
    EXPECT_EQ(calls[i].input[1234], 1234 % 100 + 1234 % 12);
  }
  // The reply still queued proves that no echo followed the failure.
  EXPECT_EQ(server.Pending(), 1u);
  EXPECT_EQ(reported.rfind("Test est passe avec erreurs (5 blocks, ", 0), 0u) << reported;
}

TEST(TestNet, RunsForItsDurationThenReportsSuccess) {
  int echoes = 0;
  const NetCallFunction previous = SetDbNetCall([&](uint32_t, const void*, uint32_t, void*, uint32_t) {
    ++echoes;
    return 0;
  });
  SetNetTestDuration(200);
  TBatchProc batch(Capture);
  EXPECT_EQ(TestNet(), 0);
  SetNetTestDuration(100000);
  SetDbNetCall(previous);
  EXPECT_GT(echoes, 0);
  // Each call returns 0, so the number of calls must equal the number of blocks reported.
  const std::string expected =
      "Tous les tests sur le réseau sont passés avec succès ("_w1252 + std::to_string(echoes) + " blocks, ";
  EXPECT_EQ(reported.rfind(expected, 0), 0u) << reported;
}

TEST(TestNet, ReportRate) {
  NetTestResult result;
  result.blocks = 30;
  result.elapsedMs = 2000;
  char rate[16];
  // 30 blocks in 2 s are 15 per second. The expected number goes through the same formatter, so
  // the test does not depend on how that writes decimals.
  Intl::Printf(rate, sizeof rate, "%f1", 15.0);
  EXPECT_EQ(NetTestReport(result), std::string("Tous les tests sur le réseau sont passés avec succès (30 blocks, "_w1252) +
                                       rate + " bl/sec)");
  result.failed = true;
  result.elapsedMs = 0;  // no division by zero
  EXPECT_EQ(NetTestReport(result).rfind("Test est passe avec erreurs (30 blocks, ", 0), 0u);
}

}  // namespace

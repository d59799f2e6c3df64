/*
 * Measures request throughput by sending echoes through DbNetCall until a duration is used up or
 * one fails, then turns the count and time into a message. TestNet ties the steps together: it
 * reads the shared duration, runs the loop under the wait cursor and shows the report.
 */
#include "client/net_test.h"

#include <atomic>
#include <vector>

#include "base/intl.h"
#include "base/tick.h"
#include "base/wait_cursor.h"
#include "client/message_boxes.h"
#include "datamodel/db_request.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

std::atomic<uint32_t> testDurationMs{100000};

}  // namespace

NetTestResult RunNetTest(uint32_t durationMs) {
  std::vector<uint8_t> sent(kNetTestBlock), received(kNetTestBlock);
  // The largest value is 99 + 11 = 110, so the cast loses nothing.
  for (uint32_t i = 0; i < kNetTestBlock; ++i) sent[i] = static_cast<uint8_t>(i % 100 + i % 12);
  NetTestResult result;
  const uint64_t start = GetTickCount64Safe();
  // The elapsed time is stored by the loop test itself, so it is already final when the time runs
  // out; a failure measures it again to include the failing echo.
  while ((result.elapsedMs = GetTickCount64Safe() - start) < durationMs) {
    const uint32_t length = (result.blocks % 2 == 0) ? kNetTestShortBlock : kNetTestBlock;
    if (DbNetCall(kEchoRequest, sent.data(), length, received.data(), length) != 0) {
      result.failed = true;
      result.elapsedMs = GetTickCount64Safe() - start;
      break;
    }
    ++result.blocks;
  }
  return result;
}

std::string NetTestReport(const NetTestResult& result) {
  // A zero time counts as 1 ms to avoid dividing by zero.
  const double seconds = static_cast<double>(result.elapsedMs ? result.elapsedMs : 1) / 1000.0;
  const double rate = result.blocks / seconds;
  char text[256];
  Intl::Printf(text, sizeof text,
               result.failed ? "Test est passe avec erreurs (%ld blocks, %f1 bl/sec)"
                             : "Tous les tests sur le réseau sont passés avec succès (%ld blocks, %f1 bl/sec)"_w1252,
               result.blocks, rate);
  return text;
}

void SetNetTestDuration(uint32_t ms) { testDurationMs.store(ms); }

int32_t TestNet() {
  NetTestResult result;
  {
    // The inner block ends the wait cursor before the box is shown.
    TWaitCursor wait;
    result = RunNetTest(testDurationMs.load());
  }
  ShowErrorMessage(NetTestReport(result).c_str());
  return result.failed ? 1 : 0;
}

#pragma once
// The network throughput test of the host programs: echo requests (0x20001)
// of 65468 and 65516 bytes in turn, for 100 seconds or until one fails, and
// a box with the count and the rate.
#include <cstdint>
#include <string>

#include "base/export.h"

inline constexpr uint32_t kEchoRequest = 0x20001;
inline constexpr uint32_t kNetTestBlock = 65516;
inline constexpr uint32_t kNetTestShortBlock = 65468;

struct NetTestResult {
  int32_t blocks = 0;   // echoes that succeeded
  bool failed = false;  // an echo's result was not 0
  uint64_t elapsedMs = 0;
};

// Echoes until `durationMs` have passed or one fails.
NetTestResult RunNetTest(uint32_t durationMs);
// The box's text for a result.
std::string NetTestReport(const NetTestResult& result);
// How long TestNet runs: 100000 ms unless a test shortens it.
void SetNetTestDuration(uint32_t ms);

extern "C" {
// RunNetTest under the wait cursor and its report through ShowErrorMessage;
// 0 when every echo succeeded, 1 otherwise.
TRM_EXPORT int32_t TestNet();
}

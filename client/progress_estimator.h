#pragma once
// The remaining-work estimate of one long task of the host, and the progress
// report texts that drive it. Each new step takes an even share of the work
// left over the steps left; progress units count one for one inside a step.
#include <cstdint>
#include <optional>
#include <string_view>

struct ProgressEstimator {
  static constexpr uint32_t kFirstDrawDelayMs = 1000;

  // Everything as at the start, the first redraw `kFirstDrawDelayMs` from `now`.
  ProgressEstimator(uint32_t id, uint32_t stepCount, int32_t total, uint32_t now);

  // The percentage done after a report, 0 to 100 (0 for a total of 0).
  uint8_t Update(bool relative, uint32_t progress, uint32_t step);

  uint32_t id;
  uint32_t firstDrawTick;
  uint32_t stepCount;
  int32_t total;
  double remaining;
  double onePercent;
  uint32_t lastStep = 0;
  uint32_t lastProgress = 0;
  uint32_t progressBase = 0;
  uint32_t stepBase = 0;
};

// A text whose first byte is 2: byte 1 is 2 for relative positions, then
// "%08X%08X%08X" (progress, step, estimator id), the text to show from byte
// 26 (viewed in the given text). A shorter text or one with a non-hex digit
// is no report.
struct ProgressReport {
  static constexpr uint8_t kMarker = 2;
  static constexpr size_t kTextOffset = 26;

  bool relative;
  uint32_t progress;
  uint32_t step;
  uint32_t id;
  std::string_view text;
};
std::optional<ProgressReport> ParseProgressReport(std::string_view text);

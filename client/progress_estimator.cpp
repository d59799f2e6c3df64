/*
 * Turns step and unit counts into a percentage by tracking the work that remains, and reads the
 * fixed-width texts that carry those counts. Update compares each report with the step and
 * progress stored by the one before, so reports have to be passed in the order they arrive.
 */
#include "client/progress_estimator.h"

#include <cmath>

namespace {

constexpr size_t kHexDigits = 8;

// The caller passes exactly 8 digits, which fill 32 bits; the length is not checked here. Signs
// and blanks are refused like other characters.
std::optional<uint32_t> Hex8(std::string_view digits) {
  uint32_t value = 0;
  for (const char c : digits) {
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else return std::nullopt;
    value = value << 4 | digit;
  }
  return value;
}

}  // namespace

ProgressEstimator::ProgressEstimator(uint32_t id, uint32_t stepCount, int32_t total, uint32_t now)
    : id(id),
      firstDrawTick(now + kFirstDrawDelayMs),
      stepCount(stepCount),
      total(total),
      remaining(total),
      onePercent(total / 100.0) {}

uint8_t ProgressEstimator::Update(bool relative, uint32_t progress, uint32_t step) {
  const uint32_t p = progress + progressBase;
  const uint32_t s = step + stepBase;
  if (relative) {
    progressBase += progress;
    stepBase += step;
  }
  if (s != lastStep) {
    // Step 2 of 4 with 750 remaining: left is 3, the share 250, and 500 remain. One step past the
    // last makes left 0, and the whole remainder is taken instead of dividing by it.
    const uint32_t left = stepCount - s + 1;
    remaining -= left == 0 ? remaining : remaining / left;
    lastStep = s;
  }
  if (p != lastProgress) {
    // The signed cast lets progress fall: from 50 to 0 the difference is -50, which adds 50 back.
    if (remaining > 0) remaining -= static_cast<int32_t>(p - lastProgress);
    lastProgress = p;
  }
  if (onePercent == 0) return 0;
  const double percent = std::floor((total - remaining) / onePercent);
  if (!(percent > 0)) return 0;  // NaN too
  return percent >= 100 ? 100 : static_cast<uint8_t>(percent);
}

std::optional<ProgressReport> ParseProgressReport(std::string_view text) {
  if (text.size() < ProgressReport::kTextOffset || static_cast<uint8_t>(text[0]) != ProgressReport::kMarker)
    return std::nullopt;
  const auto progress = Hex8(text.substr(2, kHexDigits));
  const auto step = Hex8(text.substr(2 + kHexDigits, kHexDigits));
  const auto id = Hex8(text.substr(2 + 2 * kHexDigits, kHexDigits));
  if (!progress || !step || !id) return std::nullopt;
  return ProgressReport{static_cast<uint8_t>(text[1]) == 2, *progress, *step, *id,
                        text.substr(ProgressReport::kTextOffset)};
}

#pragma once
// What the data-model benchmarks share: the best time per item over a
// number of runs of a body, and their report line
// "case=<name> ours_ns=<n> baseline_ns=<n> baseline=<name>".
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>

namespace bench {

template <typename Body>
double BestNsPerItem(int runs, std::size_t items, Body body) {
  double best = 1e300;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / static_cast<double>(items));
  }
  return best;
}

inline void Report(const char* name, double ours, double baseline, const char* baselineName) {
  std::printf("case=%s ours_ns=%.2f baseline_ns=%.2f baseline=%s\n", name, ours, baseline, baselineName);
}

}  // namespace bench

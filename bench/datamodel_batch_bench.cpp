// The batch queue beside plain C++ on the same bytes, one line per case:
//   batch_queue: 100,000 PRODUIT updates queued in a TBatchUpdater, beside
//     appending the same entries (table, operation, record) to a
//     std::vector<unsigned char>, both starting empty.
// Figures are nanoseconds per entry, the best of several runs; nothing is sent.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/best_of.h"
#include "datamodel/batch.h"
#include "datamodel/records.h"

namespace {

constexpr size_t kEntries = 100'000;
constexpr int kRuns = 15;

}  // namespace

int main() {
  DrProduit product{};
  std::memcpy(product.Nom, "DOLIPRANE 1000", 15);
  const double ours = bench::BestNsPerItem(kRuns, kEntries, [&] {
    TBatchUpdater batch(DrProduit::kTableId);
    for (size_t i = 0; i < kEntries; ++i) {
      product.CIP = static_cast<int32_t>(i);
      if (!batch.Update(&product)) std::abort();
    }
    benchmark::DoNotOptimize(batch.Count());
  });
  const double baseline = bench::BestNsPerItem(kRuns, kEntries, [&] {
    std::vector<unsigned char> queue;
    const TBatchUpdater::EntryHeader header{DrProduit::kTableId, TBatchUpdater::opUpdate};
    const auto* headerBytes = reinterpret_cast<const unsigned char*>(&header);
    const auto* recordBytes = reinterpret_cast<const unsigned char*>(&product);
    for (size_t i = 0; i < kEntries; ++i) {
      product.CIP = static_cast<int32_t>(i);
      queue.insert(queue.end(), headerBytes, headerBytes + sizeof header);
      queue.insert(queue.end(), recordBytes, recordBytes + sizeof product);
    }
    benchmark::DoNotOptimize(queue.data());
  });
  std::printf("case=batch_queue ours_ns=%.2f baseline_ns=%.2f baseline=vector_append\n", ours, baseline);
  return 0;
}

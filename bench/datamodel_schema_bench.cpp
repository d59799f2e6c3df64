// Records of the data model beside plain C++ on the same data, one line per case:
//   record_fields: 100,000 PRODUIT records as they come off the wire, each
//     read into a DrProduit and three of its fields summed, beside the same
//     bytes copied into a plain struct and the fields read at their offsets.
//   key_sort: 100,000 CENTRES records sorted by ComparePKey (the system's
//     word order), beside memcmp of their key prefixes.
// Figures are nanoseconds per record, the best of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/best_of.h"
#include "datamodel/records.h"
#include "datamodel/schema.h"
#include "platform/text_literal.h"

namespace {

using namespace platform::literals;

constexpr size_t kRecords = 100'000;
constexpr int kRuns = 15;

void RecordFields() {
  constexpr size_t kSize = sizeof(DrProduit);
  std::vector<unsigned char> wire(kRecords * kSize);
  std::mt19937 random(1);
  for (unsigned char& b : wire) b = static_cast<unsigned char>(random());
  // Finite prices, so that the sums stay numbers.
  for (size_t i = 0; i < kRecords; ++i) {
    const double price = static_cast<double>(i % 1000) / 4, cost = price / 2;
    std::memcpy(&wire[i * kSize + offsetof(DrProduit, Prix_Public)], &price, sizeof price);
    std::memcpy(&wire[i * kSize + offsetof(db::PRODUIT, MoyenPrixAHT)], &cost, sizeof cost);
  }

  const double ours = bench::BestNsPerItem(kRuns, kRecords, [&] {
    double sum = 0;
    for (size_t i = 0; i < kRecords; ++i) {
      DrProduit p;
      std::memcpy(&p, &wire[i * kSize], kSize);
      benchmark::DoNotOptimize(p);
      sum += p.Prix_Public + p.db::PRODUIT::MoyenPrixAHT + p.En_stock;
    }
    benchmark::DoNotOptimize(sum);
  });

  struct Plain {
    alignas(8) unsigned char bytes[kSize];
  };
  const double baseline = bench::BestNsPerItem(kRuns, kRecords, [&] {
    double sum = 0;
    for (size_t i = 0; i < kRecords; ++i) {
      Plain p;
      std::memcpy(&p, &wire[i * kSize], kSize);
      benchmark::DoNotOptimize(p);
      double price, cost;
      int16_t stock;
      std::memcpy(&price, p.bytes + 62, sizeof price);
      std::memcpy(&cost, p.bytes + 70, sizeof cost);
      std::memcpy(&stock, p.bytes + 100, sizeof stock);
      sum += price + cost + stock;
    }
    benchmark::DoNotOptimize(sum);
  });
  bench::Report("record_fields", ours, baseline, "memcpy_plain_struct");
}

void KeySort() {
  const std::string_view letters = "aAbBcCeEéÉèlmnoOprRsStu-0123456789 "_w1252;
  std::mt19937 random(2);
  std::vector<db::CENTRES> records(kRecords);
  for (db::CENTRES& r : records) {
    std::memset(&r, 0, sizeof r);
    const size_t length = 4 + random() % 11;
    for (size_t i = 0; i < length; ++i) r.Code[i] = letters[random() % letters.size()];
  }
  std::vector<const db::CENTRES*> order(kRecords);
  const auto sortWith = [&](auto less) {
    return bench::BestNsPerItem(kRuns, kRecords, [&] {
      for (size_t i = 0; i < kRecords; ++i) order[i] = &records[i];
      std::sort(order.begin(), order.end(), less);
      benchmark::DoNotOptimize(order.data());
    });
  };
  const int32_t key = SizeStruct(db::CENTRES::kTableId, schema::kSizeKey);
  const double ours = sortWith([](const db::CENTRES* a, const db::CENTRES* b) {
    return ComparePKey(db::CENTRES::kTableId, a, b, nullptr) < 0;
  });
  const double baseline = sortWith([key](const db::CENTRES* a, const db::CENTRES* b) {
    return std::memcmp(a, b, static_cast<size_t>(key)) < 0;
  });
  bench::Report("key_sort", ours, baseline, "memcmp_key_prefix");
}

}  // namespace

int main() {
  RecordFields();
  KeySort();
  return 0;
}

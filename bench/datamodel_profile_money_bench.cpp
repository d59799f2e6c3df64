// The profile read and the money rules beside plain C++ on the same data,
// one line per case:
//   profile_read: a profile of 30 sections and 20,000 rows read from the
//     in-process server stand-in (delivery and walk), beside memcpy of the
//     same sections' rows into 30 growing vectors, row by row; per row.
//   mtm_digits: the digit flags of 1,000,000 prices, beside snprintf "%.10f"
//     of each; per price.
//   print_multi_money: 1,000,000 amounts printed with their currency
//     (PrintMultiMoney, two decimals and the euro sign), beside snprintf
//     "%.2f" and the same suffix; per amount.
// Figures are nanoseconds per item, the best of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/best_of.h"
#include "base/intl.h"
#include "datamodel/currency.h"
#include "datamodel/money_print.h"
#include "datamodel/profile.h"
#include "datamodel/records.h"
#include "datamodel/testing/fake_net_call.h"
#include "platform/text_literal.h"

namespace {

using namespace platform::literals;

constexpr int kRuns = 15;
const char* const kEuroSign = "€"_w1252;
constexpr int kRows = 20'000;
constexpr size_t kPrices = 1'000'000;

using Clock = std::chrono::steady_clock;

double NsPer(Clock::time_point start, size_t items) {
  const std::chrono::duration<double, std::nano> took = Clock::now() - start;
  return took.count() / static_cast<double>(items);
}

void ProfileRead() {
  std::vector<unsigned char> reply;
  std::vector<std::pair<size_t, uint32_t>> sections;  // offset and length of each section's rows
  for (int s = 0; s < DB_Profile::kSections; ++s) {
    const int rows = kRows / DB_Profile::kSections + (s < kRows % DB_Profile::kSections ? 1 : 0);
    const uint32_t length = static_cast<uint32_t>(rows) * db_prf[s]->itemSize;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&length);
    reply.insert(reply.end(), bytes, bytes + 4);
    sections.emplace_back(reply.size(), length);
    reply.resize(reply.size() + length, static_cast<unsigned char>(s));
  }
  reply.resize(reply.size() + sizeof mbrAds + sizeof mbrMar, 0);

  testing_support::FakeNetCall fake;
  double ours = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    fake.Script(0, reply);  // the scripted copy stays out of the figure
    const auto start = Clock::now();
    if (DB_ReadProfile() != 0) std::abort();
    ours = std::min(ours, NsPer(start, kRows));
  }

  const double baseline = bench::BestNsPerItem(kRuns, kRows, [&] {
    std::vector<std::vector<unsigned char>> tables(DB_Profile::kSections);
    for (size_t s = 0; s < sections.size(); ++s) {
      const auto [offset, length] = sections[s];
      const uint32_t row = db_prf[s]->itemSize;
      for (uint32_t at = 0; at < length; at += row)
        tables[s].insert(tables[s].end(), reply.data() + offset + at, reply.data() + offset + at + row);
    }
    benchmark::DoNotOptimize(tables);
  });
  bench::Report("profile_read", ours, baseline, "memcpy_rows_into_vectors");
}

std::vector<double> Prices() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> cents(1, 10'000'000);
  std::vector<double> prices(kPrices);
  for (size_t i = 0; i < kPrices; ++i) {
    prices[i] = cents(random) / (i % 3 == 0 ? 1000.0 : 100.0);  // a third with a third decimal
  }
  return prices;
}

void MtmDigits(const std::vector<double>& prices) {
  const double ours = bench::BestNsPerItem(kRuns, kPrices, [&] {
    uint32_t sum = 0;
    for (const double price : prices) sum += MtmDigitsForPrix(price);
    benchmark::DoNotOptimize(sum);
  });
  const double baseline = bench::BestNsPerItem(kRuns, kPrices, [&] {
    char text[400];
    int sum = 0;
    for (const double price : prices) sum += std::snprintf(text, sizeof text, "%.10f", price);
    benchmark::DoNotOptimize(sum);
  });
  bench::Report("mtm_digits", ours, baseline, "snprintf_10f");
}

void PrintMoney(const std::vector<double>& prices) {
  const double ours = bench::BestNsPerItem(kRuns, kPrices, [&] {
    char text[Intl::kMultiMoneySize];
    size_t sum = 0;
    for (const double price : prices) sum += std::strlen(PrintMultiMoney(money::kPrintSuffix, text, price));
    benchmark::DoNotOptimize(sum);
  });
  const double baseline = bench::BestNsPerItem(kRuns, kPrices, [&] {
    char text[Intl::kMultiMoneySize];
    int sum = 0;
    for (const double price : prices) sum += std::snprintf(text, sizeof text, "%.2f %s", price, kEuroSign);
    benchmark::DoNotOptimize(sum);
  });
  bench::Report("print_multi_money", ours, baseline, "snprintf_2f_suffix");
}

}  // namespace

int main() {
  Intl::LoadSettings();
  mbrSys.PrincipalEURO = 'F';
  mbrSys.TauxEuro = 6.55957;
  CreateProfileTables();
  ProfileRead();
  const std::vector<double> prices = Prices();
  MtmDigits(prices);
  PrintMoney(prices);
  DeleteProfileTables();
  return 0;
}

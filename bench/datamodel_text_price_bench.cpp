// Records as text beside plain C on the same fields, one line per case:
//   data2str: 10,000 CLIENTS records (121 fields) written as lines
//     (textconv::DataToLine, separator ';'), beside a loop of snprintf per
//     field (the same numbers, dates and texts, without escapes or settings).
//   str2data: the same lines read back (DB_Str2Data), beside strchr, strtol
//     and strtod per field.
//   prices: the coefficient, margin rate and regulated margin of 100,000
//     products (DrProduit::CoeffFromPrix, TauxFromPrix, CalcTauxMarque over
//     three tiers), beside their closed forms rounded to 4 and 2 decimals
//     without the search for the roundest value.
// Figures are nanoseconds per record (per product), the best of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/best_of.h"
#include "base/intl.h"
#include "datamodel/currency.h"
#include "datamodel/profile.h"
#include "datamodel/records.h"
#include "datamodel/field_converters.h"
#include "datamodel/schema.h"
#include "datamodel/schema_records.h"
#include "datamodel/text_convert.h"

namespace {

using C = DbiConverter;

constexpr int32_t kTable = db::CLIENTS::kTableId;
constexpr size_t kRecords = 10'000;
constexpr int kRuns = 9;
const DbiRecDesc& kDesc = dbi_RecDesc[kTable];

template <typename T>
T Load(const unsigned char* field) {
  T value;
  std::memcpy(&value, field, sizeof value);
  return value;
}

template <typename T>
void Put(unsigned char* field, T value) {
  std::memcpy(field, &value, sizeof value);
}

std::vector<unsigned char> MakeRecords() {
  const size_t size = SizeStruct(kTable, 0);
  std::vector<unsigned char> records(kRecords * size, 0);
  std::mt19937 random(7);
  const auto uniform = [&](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random);
  };
  for (size_t r = 0; r < kRecords; ++r) {
    unsigned char* record = &records[r * size];
    for (int i = 0; i < kDesc.count; ++i) {
      const DbiField& f = kDesc.fields[i];
      const DbiFieldType& t = dbi_FieldType[f.type];
      unsigned char* field = record + f.offset;
      switch (t.converter) {
        case C::kText: {
          const auto length = static_cast<size_t>(uniform(0, std::min<int64_t>(t.size - 1, 20)));
          for (size_t k = 0; k < length; ++k) field[k] = static_cast<unsigned char>(uniform('a', 'z'));
          break;
        }
        case C::kName:
          textconv::NameToField(field, "DUPONT", "Marie");
          ++i;
          break;
        case C::kDate:
        case C::kDateHighBit:
        case C::kBirthDate:
          Put(field, PackDate(static_cast<uint32_t>(uniform(1930, 2030)), static_cast<uint32_t>(uniform(1, 12)),
                              static_cast<uint32_t>(uniform(1, 28))));
          break;
        case C::kDateTime: Put(field, static_cast<int32_t>(uniform(400'000'000, 1'500'000'000))); break;
        case C::kHundredths: Put(field, static_cast<double>(uniform(0, 1'000'000)) / 100); break;
        case C::kDecimal: Put(field, static_cast<double>(uniform(0, 1'000'000)) / 1e6); break;
        case C::kI16: Put(field, static_cast<int16_t>(uniform(0, 999))); break;
        case C::kI32: Put(field, static_cast<int32_t>(uniform(0, 9'999'999))); break;
        case C::kU8: field[0] = static_cast<unsigned char>(uniform(0, 255)); break;
        default: break;
      }
    }
  }
  return records;
}

// The plain writer: snprintf per field in record order, ';' after each.
void PlainLine(const unsigned char* record, std::string& line) {
  char text[64];
  for (int i = 0; i < kDesc.count; ++i) {
    const DbiField& f = kDesc.fields[i];
    const DbiFieldType& t = dbi_FieldType[f.type];
    const unsigned char* field = record + f.offset;
    int n = 0;
    switch (t.converter) {
      case C::kText:
      case C::kName: {
        const char* s = reinterpret_cast<const char*>(field);
        line.append(s, strnlen(s, t.size));
        break;
      }
      case C::kDate:
      case C::kDateHighBit:
      case C::kBirthDate: {
        const uint32_t d = Load<uint32_t>(field);
        if (d) n = std::snprintf(text, sizeof text, "%02u/%02u/%04u", d & 0xFF, d >> 8 & 0xFF, d >> 16);
        break;
      }
      case C::kHundredths: n = std::snprintf(text, sizeof text, "%.8g", Load<double>(field) * 100); break;
      case C::kDecimal: n = std::snprintf(text, sizeof text, "%.6f", Load<double>(field)); break;
      case C::kI16: n = std::snprintf(text, sizeof text, "%d", Load<int16_t>(field)); break;
      case C::kU8: n = std::snprintf(text, sizeof text, "%u", field[0]); break;
      default: n = std::snprintf(text, sizeof text, "%d", Load<int32_t>(field)); break;
    }
    line.append(text, static_cast<size_t>(std::max(n, 0)));
    line += ';';
  }
}

// The plain reader: strchr per token, strtol and strtod per field.
void PlainRead(char* text, unsigned char* record) {
  char* at = text;
  for (int i = 0; i < kDesc.count && at && *at; ++i) {
    char* end = std::strchr(at, ';');
    if (end) *end = 0;
    const DbiField& f = kDesc.fields[i];
    const DbiFieldType& t = dbi_FieldType[f.type];
    unsigned char* field = record + f.offset;
    switch (t.converter) {
      case C::kText:
      case C::kName: std::memcpy(field, at, std::min<size_t>(std::strlen(at), t.size - 1u)); break;
      case C::kDate:
      case C::kDateHighBit:
      case C::kBirthDate: {
        char* next = nullptr;
        const long day = std::strtol(at, &next, 10);
        const long month = *next ? std::strtol(next + 1, &next, 10) : 0;
        const long year = *next ? std::strtol(next + 1, &next, 10) : 0;
        Put(field, PackDate(static_cast<uint32_t>(year), static_cast<uint32_t>(month), static_cast<uint32_t>(day)));
        break;
      }
      case C::kHundredths: Put(field, std::strtod(at, nullptr) / 100); break;
      case C::kDecimal: Put(field, std::strtod(at, nullptr)); break;
      case C::kI16: Put(field, static_cast<int16_t>(std::strtol(at, nullptr, 10))); break;
      case C::kU8: field[0] = static_cast<unsigned char>(std::strtol(at, nullptr, 10)); break;
      default: Put(field, static_cast<int32_t>(std::strtol(at, nullptr, 10))); break;
    }
    at = end ? end + 1 : nullptr;
  }
}

void TextCases() {
  const std::vector<unsigned char> records = MakeRecords();
  const size_t size = SizeStruct(kTable, 0);
  std::vector<std::string> ours(kRecords), plain(kRecords);

  const double write = bench::BestNsPerItem(kRuns, kRecords, [&] {
    for (size_t r = 0; r < kRecords; ++r) {
      ours[r].clear();
      textconv::DataToLine(kTable, &records[r * size], ';', ours[r]);
    }
    benchmark::DoNotOptimize(ours.data());
  });
  const double plainWrite = bench::BestNsPerItem(kRuns, kRecords, [&] {
    for (size_t r = 0; r < kRecords; ++r) {
      plain[r].clear();
      PlainLine(&records[r * size], plain[r]);
    }
    benchmark::DoNotOptimize(plain.data());
  });
  bench::Report("data2str", write, plainWrite, "snprintf_per_field");

  std::vector<unsigned char> record(size);
  std::vector<std::string> work(kRecords);
  const double read = bench::BestNsPerItem(kRuns, kRecords, [&] {
    for (size_t r = 0; r < kRecords; ++r) {
      work[r].assign(ours[r]);
      DB_Str2Data(kTable, record.data(), work[r].data(), ';');
      benchmark::DoNotOptimize(record.data());
    }
  });
  const double plainRead = bench::BestNsPerItem(kRuns, kRecords, [&] {
    for (size_t r = 0; r < kRecords; ++r) {
      work[r].assign(plain[r]);
      std::memset(record.data(), 0, size);
      PlainRead(work[r].data(), record.data());
      benchmark::DoNotOptimize(record.data());
    }
  });
  bench::Report("str2data", read, plainRead, "strtol_strtod_per_field");
}

constexpr size_t kProducts = 100'000;
constexpr double kVat = 0.021;

struct TierRow {
  double threshold, a, b;
};
constexpr TierRow kTiers[] = {{0.82, 0.26, 0}, {1.91, 0.10, 0}, {1e6, 0.06, 0}};

void AddTiers() {
  for (const TierRow& t : kTiers) {
    unsigned char row[30] = {};
    std::memcpy(row + 6, &t.threshold, 8);
    std::memcpy(row + 14, &t.a, 8);
    std::memcpy(row + 22, &t.b, 8);
    db_prf[DB_PrixTauxTbl::kSection]->SetBytes(row, sizeof row, 0, 0);
  }
}

// The regulated margin's purchase price by the tier formula, written out.
double PlainRegulated(double pv) {
  const double x = pv / (1 + kVat);
  double below = 0, paid = 0;
  for (const TierRow& t : kTiers) {
    const double limit = (1 + t.a + t.b) * t.threshold, factor = 1 - t.b / (1 + t.a + t.b);
    if (x < limit) return Round(paid + (x - below) * factor, 2);
    paid += (limit - below) * factor;
    below = limit;
  }
  return 0;
}

void PriceCases() {
  mbrSys.PrincipalEURO = 'F';
  mbrSys.TauxEuro = 6.55957;
  mbrSys.TVA_1 = kVat;
  CreateProfileTables();
  AddTiers();
  InitMoneyEps();
  std::mt19937 random(5);
  std::vector<double> pv(kProducts), pa(kProducts);
  for (size_t i = 0; i < kProducts; ++i) {
    pa[i] = std::uniform_int_distribution<int>(10, 50'000)(random) / 100.0;
    pv[i] = Round(pa[i] * std::uniform_real_distribution<double>(1.1, 2.5)(random), 2);
  }
  double sum = 0;
  const double ours = bench::BestNsPerItem(kRuns, kProducts, [&] {
    for (size_t i = 0; i < kProducts; ++i) {
      double purchase;
      sum += DrProduit::CoeffFromPrix(pv[i], pa[i]) + DrProduit::TauxFromPrix(1, pv[i], pa[i]) +
             DrProduit::CalcTauxMarque(pv[i], kVat, &purchase);
    }
    benchmark::DoNotOptimize(sum);
  });
  const double plain = bench::BestNsPerItem(kRuns, kProducts, [&] {
    for (size_t i = 0; i < kProducts; ++i) {
      const double a = Round(pv[i], 2), b = Round(pa[i], 2), h = a / (1 + kVat);
      const double purchase = PlainRegulated(a);
      sum += Round(a / b, 4) + Round((h - b) / h * 100, 2) + Round((h - purchase) / h * 100, 3);
    }
    benchmark::DoNotOptimize(sum);
  });
  bench::Report("prices", ours, plain, "closed_forms_without_search");
  DeleteProfileTables();
}

}  // namespace

int main() {
  Intl::LoadSettings();
  TextCases();
  PriceCases();
  return 0;
}

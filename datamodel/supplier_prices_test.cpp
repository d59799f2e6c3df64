/*
 * Checks the price lookups, the cache and the price update against a scripted server. Each Script
 * call queues one answer, and the number of recorded calls tells a cached answer from a loaded
 * one. The two race tests install their own request function instead, which can answer several
 * threads, and put the previous one back at the end.
 */
#include "datamodel/supplier_prices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "datamodel/db_request.h"
#include "datamodel/records.h"
#include "datamodel/testing/site.h"

namespace {

template <typename T>
std::vector<unsigned char> Bytes(const T& value) {
  const auto* p = reinterpret_cast<const unsigned char*>(&value);
  return {p, p + sizeof value};
}

constexpr uint32_t kSelectPKey = 0x44700 | DrProdPrix::kTableId;

DrProdPrix Row(int32_t product, const char* supplier, double list = 10, double discount = 0) {
  DrProdPrix row{};
  row.CIP = product;
  std::strncpy(row.Code_Fourn, supplier, 7);
  row.Prix_HT_DA_Tarif = list;
  row.Remise = discount;
  return row;
}

// The cache outlives a test, so it is emptied before and after each one. The reference price 3
// differs from the scripted list prices, which makes the fallback recognisable.
class SupplierPrices : public testing_support::SiteTest {
 protected:
  SupplierPrices() {
    DrProduit::ResetDisp();
    product_.CIP = 4242;
    product_.Prix_RefBD = 3;
  }
  ~SupplierPrices() override { DrProduit::ResetDisp(); }

  // A lookup the cache must answer itself.
  void LookupCached(const char* supplier) {
    const size_t before = fake_.Calls().size();
    DrProdPrix row;
    EXPECT_EQ(product_.GetProdPrix(&row, supplier), 0) << supplier;
    EXPECT_EQ(fake_.Calls().size(), before) << supplier;
    EXPECT_STREQ(row.Code_Fourn, supplier);
  }
  // A lookup that asks the server for the row.
  void LookupLoaded(const char* supplier) {
    fake_.Script(0, Bytes(Row(product_.CIP, supplier)));
    DrProdPrix row;
    EXPECT_EQ(product_.GetProdPrix(&row, supplier), 0) << supplier;
    // Nothing pending means that the queued answer was consumed, hence that the lookup did reach
    // the server.
    EXPECT_EQ(fake_.Pending(), 0u) << supplier;
  }

  DrProduit product_{};
};

TEST_F(SupplierPrices, EleventhLookupEvictsTheLeastUsed) {
  const std::vector<std::string> s = {"S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9", "S10"};
  for (int i = 0; i < 10; ++i) LookupLoaded(s[i].c_str());
  // Loading counts as one use, so this brings nine rows to 2 uses and leaves S6 at 1.
  for (int i = 0; i < 10; ++i)
    if (i != 6) LookupCached(s[i].c_str());  // S6 is now the least used
  LookupLoaded(s[10].c_str());
  for (int i = 0; i <= 10; ++i)
    if (i != 6) LookupCached(s[i].c_str());
  // By now S10 has 2 uses and the other rows 3, so loading S6 again evicts S10.
  LookupLoaded(s[6].c_str());  // it was evicted
  const auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 12u);
  EXPECT_EQ(calls[0].code, kSelectPKey);
  const std::vector<unsigned char> key = Bytes(Row(4242, "S0", 0));
  // The request carries just the key, the first 12 bytes of the row: 4 for the product and 8 for
  // the supplier code.
  EXPECT_EQ(calls[0].input, std::vector<unsigned char>(key.begin(), key.begin() + 12));
}

TEST_F(SupplierPrices, MissingRowsAndLatestPricesAreCachedToo) {
  fake_.Script(dbstatus::kResultNoRow);
  // Filled beforehand, to show that a miss clears the output.
  DrProdPrix row = Row(1, "x");
  EXPECT_EQ(product_.GetProdPrix(&row, "NONE"), 1);
  EXPECT_EQ(+row.CIP, 0);
  EXPECT_EQ(product_.GetProdPrix(&row, "NONE"), 1);  // no second request
  // Without a supplier: the server's latest row (request 0xF00CB, selector 1).
  fake_.Script(0, Bytes(Row(4242, "LAST", 8)));
  EXPECT_EQ(product_.GetProdPrix(&row, nullptr), 0);
  EXPECT_STREQ(row.Code_Fourn, "LAST");
  // A null and an empty supplier share one entry, and GetPrix passes null too, so a single request
  // answers all three.
  EXPECT_EQ(product_.GetProdPrix(&row, ""), 0);
  EXPECT_EQ(product_.GetPrix(1), 8);
  const auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].code, supplier_prices::kLatestOrDefaultRequest);
  const uint32_t input[3] = {4242, 1, 0};
  EXPECT_EQ(calls[1].input, Bytes(input));
  EXPECT_EQ(calls[1].outputSize, sizeof(DrProdPrix));
  // A supplier code is cut to 7 characters.
  LookupLoaded("ABCDEFG");
  DrProdPrix cut;
  EXPECT_EQ(product_.GetProdPrix(&cut, "ABCDEFGH"), 0);
  EXPECT_EQ(fake_.Calls().size(), 3u);
}

TEST_F(SupplierPrices, PriceByMode) {
  fake_.Script(0, Bytes(Row(4242, "F1", 10, 7.5)));
  double discount = -1, coeff = -1;
  // (1 - 7.5 / 100) * 10 = 9.25.
  EXPECT_EQ(product_.GetPrixFourn(2, "F1", &discount, &coeff), 9.25);
  EXPECT_EQ(discount, 7.5);
  EXPECT_EQ(product_.GetPrixFourn(1, "F1"), 10);
  EXPECT_EQ(product_.GetRemiseFourn(2, "F1"), 7.5);
  // A row without a list price: the reference price and no discount.
  fake_.Script(0, Bytes(Row(4242, "F2", 0, 7.5)));
  discount = -1;
  EXPECT_EQ(product_.GetPrixFourn(1, "F2", &discount), 3);
  EXPECT_EQ(discount, 0);
  // Modes 0 and 3 do not consult the supplier's row, even with a usable one for F1 in the cache.
  EXPECT_EQ(product_.GetPrixFourn(0, "F1"), 3);
  EXPECT_EQ(product_.GetPrixFourn(3, "F1"), 3);
  DrProdPrix withCoeff = Row(4242, "F3");
  withCoeff.dCoeffApproch = 1.25;
  fake_.Script(0, Bytes(withCoeff));
  EXPECT_EQ(product_.GetCoeffApproch("F3"), 1.25);
  EXPECT_EQ(fake_.Calls().size(), 3u);
}

TEST_F(SupplierPrices, LatestAndDefaultRequests) {
  DrProdPrix row;
  fake_.Script(0, Bytes(Row(4242, "D1")));
  EXPECT_EQ(row.GetDefault(4242, 5), 0);
  fake_.Script(0, Bytes(Row(99, "D1")));
  // The 7 is ignored: the request compared below holds only the product, the selector and the
  // date.
  EXPECT_EQ(row.GetLast(4242, 7, 0x7E80101), 1);  // another product's row
  fake_.Script(-4);
  EXPECT_EQ(row.GetLast(4242, 0, 0), 1);
  EXPECT_EQ(+row.CIP, 0);
  auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  const uint32_t byDefault[3] = {4242, 0, 5}, latest[3] = {4242, 1, 0x7E80101};
  EXPECT_EQ(calls[0].input, Bytes(byDefault));
  EXPECT_EQ(calls[1].input, Bytes(latest));

  fake_.Script(0, Bytes(Row(99, "OTHER")));
  EXPECT_EQ(product_.GetFournDef(&row, 0), 1);  // another product's row reads as none
  EXPECT_EQ(+row.CIP, 0);
  EXPECT_STREQ(row.Code_Fourn, "");
  char code[8];
  fake_.Script(0, Bytes(Row(4242, "DEF")));
  EXPECT_EQ(product_.GetFourn(code), 0);
  EXPECT_STREQ(code, "DEF");
  // With no default row GetFourn falls back to the product's own code, and returns 1 once that is
  // empty too.
  fake_.Script(dbstatus::kResultNoRow);
  std::memcpy(product_.Code_fourn, "OWN", 4);
  EXPECT_EQ(product_.GetFourn(code), 0);
  EXPECT_STREQ(code, "OWN");
  fake_.Script(dbstatus::kResultNoRow);
  product_.Code_fourn[0] = 0;
  EXPECT_EQ(product_.GetFourn(code), 1);
  EXPECT_STREQ(code, "");
}

// The kind follows the highest bit within 0x7C: 0x83 has none there and gives 0, 0x0C gives 2. The
// last three cases show that 6 needs both the Opt7 bit and the flags2 bit; with either one
// missing, 0x10 reads as 3.
TEST_F(SupplierPrices, SupplierKind) {
  struct Case {
    int32_t flags, flags2;
    int32_t opt7;
    int32_t kind;
  } cases[] = {
      {0x10, 0, 0, 3},     {0, 0, 0, 0},        {0x04, 0, 0, 1},      {0x0C, 0, 0, 2},
      {0x40, 0, 0, 5},     {0x7C, 0, 0, 5},     {0x83, 0, 0, 0},      {0x10, 0x10, 0x200, 6},
      {0x10, 0x10, 0, 3},  {0x10, 0, 0x200, 3},
  };
  for (const Case& c : cases) {
    mbrSys.Opt7 = c.opt7;
    EXPECT_EQ(DrFournis::GetFouType(c.flags, c.flags2), c.kind) << c.flags << " " << c.flags2;
  }
  mbrSys.Opt7 = 0x200;
  for (int32_t kind = 1; kind <= 6; ++kind) {
    DrFournis f{};
    // All kind bits start set, so a bit that SetFouType failed to clear could raise the kind read
    // back.
    f.Flags = 0x7C | 0x100;
    f.Flags2 = 0xFF;
    f.SetFouType(kind);
    EXPECT_EQ(f.GetFouType(), kind);
    EXPECT_EQ(+f.Flags & 0x100, 0x100);  // other bits kept
  }
  DrFournis f{};
  f.SetFouType(0);
  EXPECT_EQ(+f.Flags, 0x02);
  EXPECT_EQ(f.GetFouType(), 0);
}

// The recorded calls add up over the parts: 2 requests for an unchanged row, 3 more for an update
// and 3 more for an insert, which gives the totals 2, 5 and 8.
TEST_F(SupplierPrices, UpdateProdPrix) {
  constexpr uint32_t kFournisSelect = 0x40700 | DrFournis::kTableId;
  DrFournis wholesaler{};
  std::memcpy(wholesaler.Code, "GROS", 5);
  wholesaler.Flags = 4;  // kind flag 0

  // Unchanged price, discount and kind: nothing written (bit 0x20 aside).
  DrProdPrix row = Row(4242, "GROS", 9, 5);
  row.Prioritet = 0x20;
  fake_.Script(0, Bytes(wholesaler));
  fake_.Script(0, Bytes(row));
  EXPECT_EQ(DrProduit::UpdateProdPrix(4242, "GROS", 9, 5, 1), 0);
  auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].code, kFournisSelect);
  EXPECT_EQ(calls[1].code, kSelectPKey);

  // A new price: written, bit 0x20 kept.
  fake_.Script(0, Bytes(wholesaler));
  fake_.Script(0, Bytes(row));
  fake_.Script(0);
  // The discount 6 differs from the stored 5, but the last argument says not to save it.
  EXPECT_EQ(DrProduit::UpdateProdPrix(4242, "GROS", 9.5, 6, 0), 0);
  calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[4].code, 0x70700u | DrProdPrix::kTableId);
  DrProdPrix written;
  std::memcpy(&written, calls[4].input.data(), sizeof written);
  EXPECT_EQ(+written.Prioritet, 0x20);
  EXPECT_EQ(+written.Prix_HT_DA_Tarif, 9.5);
  EXPECT_EQ(+written.Remise, 5);  // without withDiscount

  // Missing row, unknown supplier "001": inserted with kind flag 1.
  fake_.Script(dbstatus::kResultNoRow);
  // The first missing answer is for the supplier, this one for the price row.
  fake_.Script(dbstatus::kResultNoRow);
  fake_.Script(7);  // the new stamp
  EXPECT_EQ(DrProduit::UpdateProdPrix(4242, nullptr, 4.2, 3, 1), 0);
  calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(calls[5].input.data())), "001");
  EXPECT_EQ(calls[7].code, 0x60000u | DrProdPrix::kTableId);
  std::memcpy(&written, calls[7].input.data(), sizeof written);
  EXPECT_EQ(+written.CIP, 4242);
  EXPECT_STREQ(written.Code_Fourn, "001");
  EXPECT_EQ(+written.Prioritet, 1);
  EXPECT_EQ(+written.Prix_HT_DA_Tarif, 4.2);
  EXPECT_EQ(+written.Remise, 3);

  // Without a supplier and without a price nothing is asked.
  EXPECT_EQ(DrProduit::UpdateProdPrix(4242, nullptr, 0, 3, 1), 0);
  EXPECT_EQ(fake_.Calls().size(), 8u);
}

// Lookups from several threads share the cache: each gets its own product's row.
TEST(SupplierPricesRace, ConcurrentLookups) {
  std::atomic<int> requests{0};
  // Answers with the requested key and the product number as the price, so a row mixed from two
  // products would show. It runs on several threads at once, which is why its counter is atomic.
  NetCallFunction previous = SetDbNetCall([&](uint32_t, const void* input, uint32_t, void* output, uint32_t size) {
    ++requests;
    DrProdPrix row{};
    std::memcpy(&row, input, 12);  // the key: product and supplier
    row.Prix_HT_DA_Tarif = row.CIP;
    std::memcpy(output, &row, std::min<size_t>(size, sizeof row));
    return 0;
  });
  DrProduit::ResetDisp();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        DrProduit p{};
        // Products 1 to 15 are more than the 10 slots, so rows are evicted while other threads
        // look theirs up. As 7 and 15 share no factor, each thread visits all 15.
        p.CIP = 1 + (i * 7 + t) % 15;
        DrProdPrix row;
        if (p.GetProdPrix(&row, "F") != 0 || row.CIP != p.CIP || row.Prix_HT_DA_Tarif != p.CIP) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  DrProduit::ResetDisp();
  // The installed function refers to a local of this test, so it has to be replaced before the
  // test returns.
  SetDbNetCall(std::move(previous));
  EXPECT_EQ(wrong.load(), 0);
  // Each of the 15 products must be requested at least once. Fewer than 4 * 300 = 1200 requests
  // means that the cache answered some of the lookups.
  EXPECT_GE(requests.load(), 15);
  EXPECT_LT(requests.load(), 1200);
}

// While one thread waits for a row, another is answered from the cache.
TEST(SupplierPricesRace, CacheServesDuringARequest) {
  DrProduit cached{}, loading{};
  cached.CIP = 1;
  loading.CIP = 2;
  bool servedMeanwhile = false;
  std::promise<void> done;
  std::thread other;
  // The request for product 2 is held open while a second thread looks up product 1. If the mutex
  // were held during a request, that thread would block and the wait would run out.
  NetCallFunction previous = SetDbNetCall([&](uint32_t, const void* input, uint32_t, void* output, uint32_t size) {
    DrProdPrix row{};
    std::memcpy(&row, input, 12);
    std::memcpy(output, &row, std::min<size_t>(size, sizeof row));
    if (row.CIP == loading.CIP) {
      other = std::thread([&] {
        DrProdPrix mine;
        cached.GetProdPrix(&mine, "F");
        done.set_value();
      });
      // The time limit turns such a block into a failed test instead of a hang.
      servedMeanwhile = done.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }
    return 0;
  });
  DrProduit::ResetDisp();
  DrProdPrix row;
  // Puts product 1 into the cache, so that the second thread's lookup needs no request of its own.
  EXPECT_EQ(cached.GetProdPrix(&row, "F"), 0);
  EXPECT_EQ(loading.GetProdPrix(&row, "F"), 0);
  if (other.joinable()) other.join();  // after the request, whatever happened during it
  DrProduit::ResetDisp();
  SetDbNetCall(std::move(previous));
  EXPECT_TRUE(servedMeanwhile);
}

}  // namespace

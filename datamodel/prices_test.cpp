/*
 * Checks the VAT, price, margin and text rules of the product and site records against values
 * worked out by hand. The Prices fixture gives every test the same five VAT rates and cleared site
 * blocks, and its helpers add profile rows or fees. Where a rule asks the server, the test first
 * scripts replies on fake_ in the order the code will request them, then inspects the recorded
 * calls. The unary plus before many fields passes a copy of the value, since EXPECT_EQ binds its
 * arguments by reference.
 */
#include "datamodel/prices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "base/intl.h"
#include "datamodel/currency.h"
#include "datamodel/db_virtual.h"
#include "datamodel/profile.h"
#include "datamodel/records.h"
#include "datamodel/field_converters.h"
#include "datamodel/testing/site.h"

namespace {

using testing_support::ProfileRow;

// Copies the raw bytes of a value, padding included, to serve as a scripted reply or to compare
// with a request's input. It suits trivially copyable types.
template <typename T>
std::vector<unsigned char> Bytes(const T& value) {
  const auto* p = reinterpret_cast<const unsigned char*>(&value);
  return {p, p + sizeof value};
}

// The VAT rates all differ, so a wrong index shows up as a wrong result. Tests that need
// duplicates overwrite them.
class Prices : public testing_support::SiteTest {
 protected:
  Prices() {
    mbrSys.TVA_1 = 0.2;
    mbrSys.TVA_2 = 0.055;
    mbrSys.TVA_3 = 0.1;
    mbrSys.TVA_4 = 0.021;
    mbrSys.TVA_5 = 0.085;
    std::memset(&mbrAds, 0, sizeof mbrAds);
    std::memset(&mbrMar, 0, sizeof mbrMar);
    DrProduit::ResetDisp();
  }
  // mbrAds and mbrMar are globals that outlive the fixture, so a fee or a byte 65 set by one test
  // must be cleared again.
  ~Prices() override {
    std::memset(&mbrAds, 0, sizeof mbrAds);
    std::memset(&mbrMar, 0, sizeof mbrMar);
    DrProduit::ResetDisp();
  }

  // The offsets are those TierAt reads. Append tiers in ascending order of limit, since
  // CalcTauxMarque stops at the first row that fits.
  static void Tier(double threshold, double a, double b) {
    ProfileRow row(DB_PrixTauxTbl::kSection);
    row.Put(6, threshold).Put(14, a).Put(22, b);
    Append(DB_PrixTauxTbl::kSection, row);
  }
  // Writes where CalcTauxMarque reads: the fee at offset 6 and the minimum margin at 14.
  static void Fee(double fee, double minimum) {
    std::memcpy(mbrAds.bytes + 6, &fee, sizeof fee);
    std::memcpy(mbrAds.bytes + 14, &minimum, sizeof minimum);
  }
  // The rate holds up to and including `until`, as the test of former rates shows.
  static void FormerRate(int16_t index, double rate, TPackedDate until) {
    ProfileRow row(DB_AncienTVA::kSection);
    row.Put(4, index).Put(6, rate).Put(14, until);
    Append(DB_AncienTVA::kSection, row);
  }
};

// Index 2 is the one whose rate depends on the date. The first two cases sit on either side of the
// change of 2000-04-01, and without a date the index gives TVA_2.
TEST_F(Prices, VatRatesByIndexAndDate) {
  struct Case {
    int32_t index;
    TPackedDate date;
    double rate;
  } cases[] = {
      {2, 0x7D0031F, 0.206}, {2, 0x7D00401, 0.196}, {2, D(2024, 1, 1), 0.196}, {2, 0, 0.055},
      {1, D(1999, 1, 1), 0.2}, {5, 0, 0.085},     {6, D(2024, 1, 1), 0},      {0, 0, 0},
      {-1, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DB_TVA(c.index, c.date), c.rate) << c.index << " " << c.date;
  // 0.10004 is within kVatTolerance of TVA_3, while 0.3 matches no rate and gives -1.
  EXPECT_EQ(mbrSys.GetTVAIndex(0.10004), 3);
  EXPECT_EQ(mbrSys.GetTVAIndex(0.085), 5);
  EXPECT_EQ(mbrSys.GetTVAIndex(0.3), -1);
}

TEST_F(Prices, FormerRatesOnlyFrom2014) {
  FormerRate(1, 0.196, D(2013, 12, 31));
  FormerRate(3, 0.07, D(2013, 12, 31));
  clock_.SetLocal(2013, 12, 31);
  EXPECT_EQ(mbrSys.TVAHist(1, D(2013, 6, 1)), 0.2);  // before 2014 the history is not read
  // Only the clock moves here: the date asked for stays the same, yet the former rate now applies.
  clock_.SetLocal(2014, 1, 1);
  EXPECT_EQ(mbrSys.TVAHist(1, D(2013, 6, 1)), 0.196);
  EXPECT_EQ(mbrSys.TVAHist(3, D(2013, 12, 31)), 0.07);
  EXPECT_EQ(mbrSys.TVAHist(3, D(2014, 1, 1)), 0.1);
  EXPECT_EQ(mbrSys.TVAHist(1, 0), 0.2);
  EXPECT_EQ(mbrSys.GetTVAHistIndex(0.07, D(2013, 1, 1)), 3);
  // On this date 0.07 is no longer in force at index 3, and no current rate equals it.
  EXPECT_EQ(mbrSys.GetTVAHistIndex(0.07, D(2014, 1, 1)), -1);
  EXPECT_EQ(mbrSys.GetTVAHistIndex(0.2, D(2014, 1, 1)), 1);
}

// Rates 0.2 and 0.055 occur twice, so three distinct rates are counted. Flag 1 sorts from the
// highest rate down. Flag 2 lists the first index of each rate, then the duplicates: 4, 2, 1 and
// after them 5, 3.
TEST_F(Prices, RemapTVAIndexesWithDuplicateRates) {
  mbrSys.TVA_1 = 0.2;
  mbrSys.TVA_2 = 0.055;
  mbrSys.TVA_3 = 0.2;
  mbrSys.TVA_4 = 0.021;
  mbrSys.TVA_5 = 0.055;
  struct Case {
    uint32_t flags;
    int32_t order[5];
  } cases[] = {
      {0, {4, 2, 5, 1, 3}},
      {1, {1, 3, 2, 5, 4}},
      {2, {4, 2, 1, 5, 3}},
      {3, {1, 2, 4, 3, 5}},
  };
  for (const Case& c : cases) {
    int32_t indexes[5] = {};
    EXPECT_EQ(mbrSys.RemapTVAIndexes(c.flags, indexes), 3);
    EXPECT_EQ(std::vector<int32_t>(indexes, indexes + 5), std::vector<int32_t>(c.order, c.order + 5)) << c.flags;
  }
}

TEST_F(Prices, GuardsOfTheFourFormulas) {
  EXPECT_EQ(DrProduit::CoeffFromTaux(1, 100), 0);
  EXPECT_EQ(DrProduit::CoeffFromTaux(1, 99.95), 0);
  EXPECT_NEAR(DrProduit::CoeffFromTaux(1, 99.85), 1.2 / 0.0015, 1e-6);
  EXPECT_NEAR(DrProduit::CoeffFromTaux(1, 50), 2.4, 1e-12);
  EXPECT_EQ(DrProduit::TauxFromCoeff(1, 0), 0);
  EXPECT_EQ(DrProduit::TauxFromCoeff(1, 0.00009), 0);
  EXPECT_NEAR(DrProduit::TauxFromCoeff(1, 2.4), 50, 1e-12);
  // A missing purchase price means a margin of 100 %, but a missing selling price means 0.
  EXPECT_EQ(DrProduit::TauxFromPrix(1, 10, 0), 100);
  EXPECT_EQ(DrProduit::TauxFromPrix(1, 0.004, 5), 0);
  EXPECT_EQ(DrProduit::CoeffFromPrix(10, 0.001), 0);
  EXPECT_EQ(DrProduit::CoeffFromPrix(15, 10), 1.5);
  // 12 with 20 % VAT is 10 without, and 5 is half of that.
  EXPECT_EQ(DrProduit::TauxFromPrix(1, 12, 5), 50);
}

// Where a coefficient of 4 decimals (a rate of 2) gives the rounded selling
// price back, the one found does: generated from such coefficients and rates.
TEST_F(Prices, FoundCoefficientAndRateGiveThePriceBack) {
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> cents(1, 200'000);
  for (int i = 0; i < 2000; ++i) {
    const double pa = cents(random) / 100.0;
    // The selling price is built on the purchase price as the formulas round it; from the
    // unrounded pa a matching coefficient might not exist.
    const double b = RoundDevise23(pa);
    const double coefficient = std::uniform_int_distribution<int>(10'500, 30'000)(random) / 1e4;
    const double pv = RoundDevise(0, b * coefficient);
    const double c = DrProduit::CoeffFromPrix(pv, pa);
    // Several coefficients can give the same price, so the test compares the price and not the
    // coefficient it started from.
    ASSERT_EQ(RoundDevise(0, b * c), pv) << pv << " " << pa << " " << c;
    // The result must also have no more than 4 decimals.
    ASSERT_NEAR(c * 1e4, std::round(c * 1e4), 1e-6) << c;

    const double rate = std::uniform_int_distribution<int>(500, 6000)(random) / 100.0;
    const double pvRate = RoundDevise(0, 1.2 * b / (1 - rate / 100));
    const double t = DrProduit::TauxFromPrix(1, pvRate, pa);
    ASSERT_EQ(RoundDevise(0, 1.2 * b / (1 - t / 100)), pvRate) << pvRate << " " << pa << " " << t;
    ASSERT_NEAR(t * 100, std::round(t * 100), 1e-6) << t;
  }
}

// With b at 0 the factor is 1, so the purchase price is simply x. The limit is 1.26 * 22.90 =
// 28.854, which 28.85 stays below and 28.86 exceeds.
TEST_F(Prices, RegulatedMarginInOneTier) {
  Tier(22.90, 0.26, 0);
  Fee(2, 0);
  const double h = 12;  // x = 10, below L = 28.854
  double pa = -1;
  EXPECT_EQ(DrProduit::CalcTauxMarque(h * 1.021, 0.021, &pa), Round((h - 10) / h * 100, 3));
  EXPECT_EQ(pa, 10);
  EXPECT_EQ(DrProduit::CalcTauxMarque(28.85 + 2, 0, &pa), Round((30.85 - 28.85) / 30.85 * 100, 3));
  EXPECT_EQ(pa, 28.85);
  // Past the last limit: no purchase price and no rate.
  EXPECT_EQ(DrProduit::CalcTauxMarque(28.86 + 2, 0, &pa), 0);
  EXPECT_EQ(pa, 0);
  // Below the fee: the (negative) rest is the purchase price.
  EXPECT_EQ(DrProduit::CalcTauxMarque(1.5, 0, &pa), 0);
  EXPECT_EQ(pa, -0.5);
}

TEST_F(Prices, RegulatedMarginInThreeTiers) {
  Tier(10, 0.3, 0.2);    // L 15, f 13/15
  Tier(20, 0.1, 0.15);   // L 25, f 0.88
  Tier(100, 0.05, 0.2);  // L 125, f 0.84
  struct Case {
    double fee, minimum, pv, pa, rate;
  } cases[] = {
      {0, 0, 12, 10.40, 13.333},  // tier 0: 12 x 13/15
      {0, 0, 20, 17.40, 13.0},    // tier 1: 5 x 0.88 + 13
      {0, 0, 50, 42.80, 14.4},    // tier 2: 25 x 0.84 + 8.8 + 13
      {2, 0, 14, 10.40, 25.714},  // the fee comes off first
      {0, 3, 12, 10.50, 12.5},    // a margin of 2.4 is below the minimum 3
      {0, 2, 12, 10.40, 13.333},  // above the minimum
  };
  for (const Case& c : cases) {
    Fee(c.fee, c.minimum);
    // Starts from a value no case expects, so an output left unwritten would fail the comparison.
    double pa = -1;
    EXPECT_EQ(DrProduit::CalcTauxMarque(c.pv, 0, &pa), c.rate) << c.pv;
    EXPECT_NEAR(pa, c.pa, 1e-9) << c.pv;
  }
  // mbrMar byte 65 '1': the purchase price is never written.
  Fee(0, 0);
  mbrMar.bytes[65] = '1';
  double pa = -1;
  EXPECT_EQ(DrProduit::CalcTauxMarque(20, 0, &pa), 13.0);
  EXPECT_EQ(pa, -1);
  // A null output is allowed and the rate stays the same.
  EXPECT_EQ(DrProduit::CalcTauxMarque(20, 0, nullptr), 13.0);
  mbrMar.bytes[65] = 0;

  // The member form writes Prix_RefBD of reimbursed products only.
  DrProduit p{};
  // Index 4 is 2.1 %, so the price without VAT is 20 and the second case of the table applies.
  p.Prix_Public = 20 * 1.021;
  p.TVA = 4;
  p.Code_rembt = 1;
  EXPECT_EQ(p.CalcTauxMarque(1), 13.0);
  EXPECT_NEAR(+p.Prix_RefBD, 17.40, 1e-9);
  // These are the codes the member form refuses. The 1 put in beforehand shows that the field was
  // not touched.
  for (int16_t code : {0, 4, 5, 8}) {
    p.Code_rembt = code;
    p.Prix_RefBD = 1;
    EXPECT_EQ(p.CalcTauxMarque(1), 0);
    EXPECT_EQ(+p.Prix_RefBD, 1);
  }
  p.Code_rembt = 2;
  // A zero flag stops the calculation even for a code that would qualify.
  EXPECT_EQ(p.CalcTauxMarque(0), 0);
  EXPECT_EQ(+p.Prix_RefBD, 1);
}

TEST_F(Prices, MarginOfSpecialAndOrdinaryLines) {
  EXPECT_EQ(DrProduit::CalcMarge(-6, 1, 12.345), 12.35);
  EXPECT_EQ(DrProduit::CalcMarge(-3, 1, 10), 2.5);
  EXPECT_EQ(DrProduit::CalcMarge(-1, 1, 10), 2.5);
  EXPECT_EQ(DrProduit::CalcMarge(-13, 1, 10), 2.5);
  EXPECT_EQ(DrProduit::CalcMarge(-14, 1, 0.001), 0);  // no request for a negative product of no amount

  // -8: the server's amount without the VAT of its index.
  std::vector<unsigned char> reply = Bytes(24.0);
  const auto index = Bytes(int32_t{1});
  reply.insert(reply.end(), index.begin(), index.end());
  fake_.Script(0, reply);
  EXPECT_DOUBLE_EQ(DrProduit::CalcMarge(-8, 1, 99), 20);
  // A failed request gives a margin of 0.
  fake_.Script(-4);
  EXPECT_EQ(DrProduit::CalcMarge(-9, 1, 99), 0);
  auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].code, prices::kSpecialAmountRequest);
  EXPECT_EQ(calls[0].input, Bytes(int32_t{-8}));
  EXPECT_EQ(calls[0].outputSize, 12u);

  // An ordinary product out of stock: its latest supplier's net price.
  DrProduit product{};
  product.CIP = 4242;
  fake_.Script(0, Bytes(product));
  DrProdPrix row{};
  row.CIP = 4242;
  row.Prix_HT_DA_Tarif = 10;
  row.Remise = 7.5;
  fake_.Script(0, Bytes(row));
  EXPECT_DOUBLE_EQ(DrProduit::CalcMarge(4242, 2, 30), 11.5);  // 30 - 2 x 9.25
  calls = fake_.Calls();
  // The list still holds the two special requests above, so the new ones start at position 2.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].code, 0x41000u);
  EXPECT_EQ(calls[3].code, 0xF00CBu);
  fake_.Script(dbstatus::kResultNoRow);
  EXPECT_EQ(DrProduit::CalcMarge(77, 2, 30), 0);  // no such product
}

// Each source has its own value, so the result tells which one was used. The steps follow the
// order in which MoyenPrixAHT tests its flags.
TEST_F(Prices, AveragePurchasePrice) {
  DrProduit p{};
  p.CIP = 1234;
  p.Prix_RefBD = 4;
  p.db::PRODUIT::MoyenPrixAHT = 3.3;
  p.wFlag = 0x2000;
  EXPECT_EQ(p.MoyenPrixAHT(), 0);
  p.wFlag = 0;
  p.Flag3 = 0x100;
  EXPECT_EQ(p.MoyenPrixAHT(), 3.3);
  p.Flag3 = 0;
  p.En_stock = 2;
  fake_.Script(0, Bytes(3.456));
  EXPECT_EQ(p.MoyenPrixAHT(), 3.46);
  // A failed request gives 0, although the reference price of 4 is there.
  fake_.Script(-4);
  EXPECT_EQ(p.MoyenPrixAHT(), 0);
  const auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].code, prices::kAveragePriceRequest);
  EXPECT_EQ(calls[0].input, Bytes(int32_t{1234}));
  EXPECT_EQ(calls[0].outputSize, 8u);
  fake_.Script(0, Bytes(2.5));
  EXPECT_EQ(p.GetPrix(4), 2.5);  // mode 4 is the average price
  p.En_stock = 0;
  fake_.Script(0);  // no latest supplier price: the reference price
  EXPECT_EQ(p.CalcMoyenPrixAHT(), 4);
}

TEST_F(Prices, SellingPriceFromCoefficientAndLock) {
  DrProduit p{};
  p.Code_rembt = 4;
  p.Prix_RefBD = 10;
  p.TVA = 1;
  // Mode 0 takes Prix_RefBD as the purchase price: 10 * 1.5 = 15, and 10 * 2.4 = 24 below.
  p.CalcPrixNR(1.5, 0, 0);
  EXPECT_EQ(+p.Prix_Public, 15);
  p.CalcPrixNRTaux(50, 0, 0);  // coefficient 2.4
  EXPECT_EQ(+p.Prix_Public, 24);

  clock_.SetLocal(2024, 3, 5, 9, 30);
  p.BloquerPVente(true, 7);
  EXPECT_EQ(+p.Flag2 & 0x80, 0x80);
  EXPECT_EQ(+p.BlPVente_Time, At(2024, 3, 5, 9, 30));
  EXPECT_EQ(+p.BlPVente_Flags, 7);
  clock_.SetLocal(2024, 3, 6);
  p.BloquerPVente(true, 9);  // no change: no new stamp
  EXPECT_EQ(+p.BlPVente_Time, At(2024, 3, 5, 9, 30));
  EXPECT_EQ(+p.BlPVente_Flags, 7);

  // The price comes back as passed even though the lock keeps 24 in the field.
  EXPECT_EQ(p.SetPrixPublic(30), 30);
  EXPECT_EQ(+p.Prix_Public, 24);  // locked
  p.CalcPrixNR(1.5, 0, 0);
  EXPECT_EQ(+p.Prix_Public, 24);
  p.CalcPrixNR(1.5, 0, 1);  // forced
  EXPECT_EQ(+p.Prix_Public, 15);
  p.BloquerPVente(false, 0);
  EXPECT_EQ(+p.Flag2 & 0x80, 0);
  EXPECT_EQ(p.SetPrixPublic(12.345), 12.345);
  EXPECT_EQ(+p.Prix_Public, 12.35);
  p.Code_rembt = 1;  // reimbursed: not priced from a coefficient
  // Force overrides the lock but not the reimbursement code.
  p.CalcPrixNR(3, 0, 1);
  EXPECT_EQ(+p.Prix_Public, 12.35);
}

TEST_F(Prices, ComputedFieldsOfProduct) {
  DrProduit p{};
  p.CIP = 3400935;
  p.Prix_Public = 12;
  p.Prix_RefBD = 5;
  p.TVA = 1;
  char text[textconv::kFieldTextSize];
  DB_Virtual::ReadField(&p, text, 0, 0);
  EXPECT_STREQ(text, "3400935");
  // 12 / 5 is 2.4, and the margin rate is half of the 10 left without VAT. Both texts use a
  // decimal comma and a fixed number of decimals.
  DB_Virtual::ReadField(&p, text, 0, DB_Virtual::kCoefficient);
  EXPECT_STREQ(text, "2,4000");
  DB_Virtual::ReadField(&p, text, 0, DB_Virtual::kTauxMarge);
  EXPECT_STREQ(text, "50,00");
  // Four bytes hold three characters and the terminator, so the text is cut and the count is that
  // of the characters stored.
  char small[4];
  EXPECT_EQ(DB_Virtual::ReadField(&p, std::span(small), 0, DB_Virtual::kCoefficient), 3u);
  EXPECT_STREQ(small, "2,4");
  EXPECT_EQ(fake_.Calls().size(), 0u);  // the reference price needs no request
}

TEST_F(Prices, QuantityAndStockTexts) {
  DrProduit p{};
  char text[DrProduit::kShortTextSize];
  p.U_commande = 12;
  EXPECT_STREQ(p.FormatUnitCmd(25, text), "3x12");
  EXPECT_STREQ(p.FormatUnitCmd(0, text), "0");
  p.U_commande = 1;
  EXPECT_STREQ(p.FormatUnitCmd(25, text), "25");
  EXPECT_STREQ(DrProduit::PrintContenance(text, 0), "");
  EXPECT_STREQ(DrProduit::PrintContenance(text, 1500), "1,5");
  EXPECT_STREQ(DrProduit::PrintContenance(text, 1250), "1,25");
  EXPECT_STREQ(DrProduit::PrintContenance(text, 1234), "1,234");
  EXPECT_STREQ(DrProduit::PrintEnStock(text, 10, 3, 1), "7/3");
  EXPECT_STREQ(DrProduit::PrintEnStock(text, 10, 3, 0), "10");
  char tiny[3];
  // The subtraction goes beyond 32 bits here, and the result counts the two characters that fit,
  // not the full length.
  EXPECT_EQ(DrProduit::PrintEnStock(std::span(tiny), -2147483647, 5, 1), 2u);

  p.En_stock = 4;
  p.SetQteReserve(6);
  EXPECT_EQ(+p.QteEnReserve, 6);
  // With this option on, the reserve is capped at the stock of 4; a smaller quantity is kept as it
  // is.
  mbrSys.Opt6 = 0x100;
  p.SetQteReserve(6);
  EXPECT_EQ(+p.QteEnReserve, 4);
  p.SetQteReserve(3);
  EXPECT_EQ(+p.QteEnReserve, 3);
}

}  // namespace

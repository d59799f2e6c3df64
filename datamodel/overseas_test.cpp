/*
 * Runs the overseas corrections on a small act table that SetUp builds row by row. The tests look
 * up rows, read coefficients with their fallbacks and correct prices both ways, switching the site
 * to overseas or to a currency without decimals through the bits of mbrSys. Expected prices follow
 * from the coefficients in that table, so changing a row there changes results throughout.
 */
#include "datamodel/overseas.h"

#include <gtest/gtest.h>

#include <cstring>

#include "datamodel/records.h"
#include "datamodel/testing/site.h"

namespace {

using testing_support::ProfileRow;

// The same Options bit that IsOverseasSite tests.
constexpr uint32_t kOverseas = 1u << 26;

// The act rows of a small site: codes, act codes, reimbursement codes and
// the three coefficients.
class OverseasTest : public testing_support::SiteTest {
 protected:
  // Writes the fields at the byte offsets overseas.cpp reads: code, act code, reimbursement code,
  // then the selling, base and purchase coefficients.
  static void Act(int16_t code, const char* act, int16_t rembt, double sell, double base, double buy) {
    ProfileRow row(10);
    row.Put(4, code).Text(34, act).Put(40, rembt).Put(121, sell).Put(129, base).Put(137, buy);
    Append(10, row);
  }
  // The tests address rows by index, which is the order of these calls, so a new row belongs at
  // the end. Row 5 is the last one, and index 6 stands for a row outside the table.
  void SetUp() override {
    Act(1, "PH1", 0, 1.3, 1.2, 1.1);  // row 0
    Act(2, "PH4", 0, 1.3, 1.2, 0);    // row 1
    Act(3, "MX4", 0, 1.0, 1.0, 1.0);  // row 2
    Act(4, "MX7", 0, 1.0, 0, 0);      // row 3
    Act(5, "LPP", 9, 1.5, 1.25, 0);   // row 4
    Act(6, "PHN", 0, 2.0, 2.0, 2.0);  // row 5
  }
  // Works on its own copy of the price and also checks that the row index comes back, even for
  // rows that do not exist.
  static double Corrected(int32_t row, uint32_t flags, double price, double coeff = 0, int32_t vat = 0) {
    EXPECT_EQ(DOMTOM_CorrectI(row, flags, &price, coeff, vat), row);
    return price;
  }
};

TEST_F(OverseasTest, ActRowsOfReimbursementCodes) {
  // Starts at a value no lookup returns, so the 0 below proves that the output was cleared.
  int16_t out = 99;
  EXPECT_EQ(Rembt2Acte(3, &out, 0), 0);  // "PH1"
  EXPECT_EQ(out, 0);
  EXPECT_EQ(Rembt2Acte(1, &out, 0), 1);  // "PH4"
  EXPECT_EQ(Rembt2Acte(2, &out, 3), 3);  // an "MX4" act: "MX7" and its code
  EXPECT_EQ(out, 4);
  // Act 1 is "PH1" and not an "MX" act, so the search is for "PH2", which this table lacks.
  EXPECT_EQ(Rembt2Acte(7, &out, 1), -1);  // "PH2": none
  EXPECT_EQ(Rembt2Acte(9, &out, 0), 4);   // by the reimbursement code
  EXPECT_EQ(Rembt2Acte(8, nullptr, 0), -1);
}

TEST_F(OverseasTest, CoefficientsFallBack) {
  EXPECT_DOUBLE_EQ(DOMTOM_Coeff(1, 2), 1.2);   // purchase 0: the reimbursement base
  EXPECT_DOUBLE_EQ(DOMTOM_Coeff(3, 2), 1.0);   // both 0: the selling price
  EXPECT_DOUBLE_EQ(DOMTOM_Coeff(0, 1), 1.2);
  EXPECT_DOUBLE_EQ(DOMTOM_Coeff(-3, 0), -3);
  EXPECT_DOUBLE_EQ(DOMTOM_Coeff(6, 0), 0);     // outside the table: no row
  EXPECT_DOUBLE_EQ(DOMTOM_Coeff(1000, 0), 0);
}

TEST_F(OverseasTest, VignettesAndLppr) {
  DsCodeActe act;
  // Changes are made to a copy, leaving the shared table as SetUp built it.
  std::memcpy(act.bytes, db_prf[10]->At(0), sizeof act.bytes);
  EXPECT_EQ(act.NumberVIGNETTES(), 0);
  // Four bytes include the NUL. Lower case must still match "PHN" at position 9.
  std::memcpy(act.bytes + 34, "phn", 4);
  EXPECT_EQ(act.NumberVIGNETTES(), 9);
  std::memcpy(act.bytes + 34, "ABC", 4);
  EXPECT_EQ(act.NumberVIGNETTES(), 10);
  EXPECT_TRUE(DsCodeActe::IsLPPR("opt"));
  // "PA" belongs only to the wider list of IsLPPRType4F.
  EXPECT_FALSE(DsCodeActe::IsLPPR("PA"));
  EXPECT_TRUE(DrProduit::IsLPPRType4F("PA"));
  EXPECT_TRUE(DrProduit::IsLPPRType4F("dvo"));
  EXPECT_FALSE(DrProduit::IsLPPRType4F("PH1"));
}

TEST_F(OverseasTest, Regions) {
  // The blanks are removed before the prefix is read, giving "97400".
  EXPECT_EQ(DOMTOM_Region("97 4 00", 0), 2);
  EXPECT_EQ(DOMTOM_Region("97100", 0), 1);
  EXPECT_EQ(DOMTOM_Region("97200", 1), 0);
  EXPECT_EQ(DOMTOM_Region("97300", 1), 6);
  EXPECT_EQ(DOMTOM_Region("75001", 1), -1);
  EXPECT_EQ(DOMTOM_Region("75001", 0), 0);
  EXPECT_EQ(DOMTOM_Region(nullptr, 1), -1);
  std::strcpy(mbrSys.Code_Postal, "75001");
  EXPECT_TRUE(mbrSys.ForcedMetroCodePostalCheck());
  std::strcpy(mbrSys.Code_Postal, "97400");
  EXPECT_FALSE(mbrSys.ForcedMetroCodePostalCheck());
  // Four characters are refused although the code does not start with 97 or 98.
  std::strcpy(mbrSys.Code_Postal, "7500");
  EXPECT_FALSE(mbrSys.ForcedMetroCodePostalCheck());
}

TEST_F(OverseasTest, MainlandSiteIsNotCorrected) {
  double price = 10;
  // -1 comes from the site check, before any row is looked up; act 1 does exist.
  EXPECT_EQ(DOMTOM_CorrectCA(1, 0, 0, &price, 0, 0), -1);
  EXPECT_EQ(price, 10);
  EXPECT_EQ(DOMTOM_IsNotLocal(1, 0), 0);
}

TEST_F(OverseasTest, CorrectionsBothWays) {
  mbrSys.Options |= kOverseas;
  EXPECT_DOUBLE_EQ(Corrected(0, 0, 10.0), 13.0);
  EXPECT_DOUBLE_EQ(Corrected(0, overseas::kInverse, 13.0), 10.0);
  EXPECT_DOUBLE_EQ(Corrected(0, 0, 10.0, 1.5), 15.0);  // the given coefficient wins
  // Flag 2 selects the purchase coefficient of row 0: 10 * 1.1 = 11.
  EXPECT_DOUBLE_EQ(Corrected(0, 2, 10.0), 11.0);
  // An inverse that does not come back is nudged by a cent.
  const double back = Corrected(0, overseas::kInverse, 13.01);
  // 13.01 / 1.3 = 10.0077 rounds to 10.01, and 10.01 * 1.3 = 13.013 rounds back to 13.01, so the
  // first quotient stands.
  EXPECT_NEAR(back, 10.01, 1e-9);
  EXPECT_DOUBLE_EQ(Corrected(6, 0, 10.0), 10.0);   // no such row
  EXPECT_DOUBLE_EQ(Corrected(-1, 0, 10.0), 10.0);
  double price = 10;
  EXPECT_EQ(DOMTOM_CorrectCA(0, 3, 0, &price, 0, 0), 0);  // "PH1" by reimbursement code 3
  EXPECT_DOUBLE_EQ(price, 13.0);
  // Act 99 has no row, so the call returns -1 and leaves the price at 13.
  EXPECT_EQ(DOMTOM_CorrectCA(99, 0, 0, &price, 0, 0), -1);
  EXPECT_EQ(DOMTOM_IsNotLocal(1, 0), 1);
  // Act 3 has a coefficient of exactly 1.0, which is not above 1.0 and so counts as local.
  EXPECT_EQ(DOMTOM_IsNotLocal(3, 0), 0);
  EXPECT_EQ(DOMTOM_IsNotLocal(0, 3), 1);
}

// The two forms kept for the host programs correct nothing, even overseas.
TEST_F(OverseasTest, KeptFormsLeaveThePrice) {
  mbrSys.Options |= kOverseas;
  double price = 10;
  EXPECT_EQ(DOMTOM_Correct(&price, 0), 0);
  EXPECT_EQ(DOMTOM_Correct(1, 3, 0, &price), 0);
  EXPECT_EQ(price, 10);
}

TEST_F(OverseasTest, UnalignedPriceInARecord) {
  mbrSys.Options |= kOverseas;
  DrProduit product{};
  product.Prix_Public = 10;
  EXPECT_EQ(DOMTOM_CorrectI(0, 0, &product.Prix_Public, 0, 0), 0);
  // The unary plus makes a copy, so the assertion does not bind a reference to a field that may be
  // unaligned.
  EXPECT_DOUBLE_EQ(+product.Prix_Public, 13.0);
}

TEST_F(OverseasTest, CurrencyWithoutDecimals) {
  // This bit gives the site a primary currency without decimals. The overseas bit is not set,
  // which DOMTOM_CorrectI does not ask for.
  mbrSys.Opt6 |= 0x2;
  // Vignette "PH1": VAT 2.1%; 1021 / 1.021 = 1000, times 1.3.
  EXPECT_DOUBLE_EQ(Corrected(0, 0, 1021.0), 1300.0);
  // The way back: 1300 / 1.3 = 1000, times 1.021 for the VAT.
  EXPECT_DOUBLE_EQ(Corrected(0, overseas::kInverse, 1300.0), 1021.0);
  // The given index overrides the 2.1% of "PH1": 1196 / 1.196 = 1000, times 1.3.
  EXPECT_DOUBLE_EQ(Corrected(0, 0, 1196.0, 0, 2), 1300.0);  // VAT index 2: 19.6%
  EXPECT_DOUBLE_EQ(Corrected(0, 1, 1000.0), 1200.0);        // flags exactly 1: the price itself
  EXPECT_DOUBLE_EQ(Corrected(0, 2, 1000.0), 1100.0);        // purchase price: no VAT
}

TEST_F(OverseasTest, BaseOfReimbursement) {
  DrProduit product{};
  product.CodeActe = 1;
  EXPECT_TRUE(product.SetBaseRembt(10, 2, 0));  // mainland: as given
  EXPECT_DOUBLE_EQ(+product.Base_rembt, 10);
  mbrSys.Options |= kOverseas;
  struct Case {
    int32_t code, mode;
    bool result;
    double base;
  } cases[] = {
      {2, 3, false, 10}, {2, -1, false, 10}, {2, 1, false, 10}, {3, 0, false, 10}, {3, 2, false, 10},
      {3, 1, true, 12}, {2, 0, true, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " mode " << c.mode);
    // Reset before each case, so a refused call must show the 10 still in place.
    product.Base_rembt = 10;
    EXPECT_EQ(product.SetBaseRembt(10, c.code, c.mode), c.result);
    EXPECT_DOUBLE_EQ(+product.Base_rembt, c.base);
  }
  product.CodeActe = 3;  // coefficient 1: unchanged, refused for the mode's own code only
  EXPECT_FALSE(product.SetBaseRembt(10, 2, 0));
  // Code 5 is not the own code of mode 0, so the unchanged base is stored and the call succeeds.
  EXPECT_TRUE(product.SetBaseRembt(10, 5, 0));
}

TEST_F(OverseasTest, LpprCoefficient) {
  DrLPPHis history{};
  history.MAJO_DOM_3 = 1.4;
  std::memcpy(history.CODE_ACTE, "LPP", 4);
  // The site check comes first, so the 1.4 set for 973 is ignored.
  EXPECT_DOUBLE_EQ(history.GetCoeffDOM("97300"), 1.0);  // mainland
  mbrSys.Options |= kOverseas;
  EXPECT_DOUBLE_EQ(history.GetCoeffDOM("97300"), 1.4);
  // 975 is outside 971 to 974, so the base coefficient of the "LPP" row applies.
  EXPECT_DOUBLE_EQ(history.GetCoeffDOM("97500"), 1.25);
  mbrSys.Opt2 |= static_cast<int32_t>(0x80000000u);
  EXPECT_DOUBLE_EQ(history.GetCoeffDOM("97500"), 1.25 / 1.055);
  std::memcpy(history.CODE_ACTE, "XYZ", 4);
  // Without an act row the result is a plain 1.0; the division by 1.055 is not reached, although
  // its bit is still set.
  EXPECT_DOUBLE_EQ(history.GetCoeffDOM("97500"), 1.0);
}

}  // namespace

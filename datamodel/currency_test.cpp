/*
 * Checks the currency functions by value: rounding, digit rendering, digit flags, tolerance
 * comparisons, currency records, conversions and VAT text. The tests start from the fixture's
 * site, where the euro is primary and the secondary currency is FRF at 6.55957, and change mbrSys
 * or Intl in place to reach another setting. Such a change holds until the next assignment in the
 * same test, so the order of the statements matters. Most amounts are compared with EXPECT_EQ on
 * doubles, so an expected value is often written as the same last operation as the computation it
 * checks.
 */
#include "datamodel/currency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "datamodel/money_print.h"
#include "datamodel/testing/site.h"

namespace {

using namespace money;
using testing_support::ProfileRow;

// The fixture supplies the site settings; the rows added here live in the DB_Devise profile table
// that GetDeviseInfo searches by letter.
class Currency : public testing_support::SiteTest {
 protected:
  // A DB_Devise row appended as it stands.
  void AddDevise(char letter, const char* name, double rate, uint16_t decimals, uint32_t deleted = 0) {
    // Offsets are those Describe reads back: letter at 4 and again at 5, decimals at 8, name at
    // 10, rate at 58. A non-zero value at 70 marks the row deleted.
    ProfileRow row(DB_Devise::kSection);
    row.Put(4, letter).Put(5, letter).Put<uint16_t>(8, decimals).Text(10, name).Put(58, rate).Put(70, deleted);
    row.Put<uint16_t>(74, 840);
    Append(DB_Devise::kSection, row);
  }
};

// The fields of a currency record copied out by offset, so that a test can compare them by name.
struct Info {
  unsigned char letter, copy;
  uint16_t decimals;
  std::string name;
  double rate;
  uint16_t code;
};

// The record is filled with 0x5A first, so a field that GetDeviseInfo leaves unwritten shows up as
// garbage instead of a plausible zero. The numbers are copied with memcpy because an offset such
// as 58 is not aligned for a double.
Info Describe(uint8_t code) {
  DsDevise record;
  std::memset(&record, 0x5A, sizeof record);
  GetDeviseInfo(&record, code);
  Info info;
  info.letter = record.bytes[4];
  info.copy = record.bytes[5];
  std::memcpy(&info.decimals, record.bytes + 8, 2);
  info.name = reinterpret_cast<const char*>(record.bytes + 10);
  std::memcpy(&info.rate, record.bytes + 58, 8);
  std::memcpy(&info.code, record.bytes + 74, 2);
  return info;
}

TEST_F(Currency, RoundDevise) {
  // 10 / 6.55957 is 1.5245, which rounds to 1.52 in the secondary currency and is then multiplied
  // back. The expected side does the same product, which keeps the comparison exact.
  EXPECT_EQ(RoundDevise(1, 10.0), 1.52 * 6.55957);
  EXPECT_EQ(RoundDevise(1, 0.0), kZeroMarker);
  EXPECT_EQ(kZeroMarker, std::ldexp(1.0, -20));
  // kExtraDecimals adds two decimals to the primary two, so the rounding is to four.
  EXPECT_EQ(RoundDevise(0x10000, 1.23456), 1.2346);
  EXPECT_EQ(RoundDevise(0, 2.345), 2.35);    // half away from zero
  EXPECT_EQ(RoundDevise(0, -2.345), -2.35);
  EXPECT_EQ(RoundDevise(0x10001, 10.0), 1.524 * 6.55957);  // one more secondary decimal
  double value = 1.23456;
  RoundDevise(&value, 0);
  EXPECT_EQ(value, 1.23);

  // A site without primary decimals: RoundDevise follows the site, RoundMoney the workstation.
  mbrSys.Opt2 = static_cast<int32_t>(0x80000000u);
  EXPECT_EQ(RoundDevise(0, 12.5), 13.0);
  EXPECT_EQ(Intl::RoundMoney(12.5), 12.5);
  mbrSys.Opt2 = 0;
  mbrSys.Opt6 = 2;
  EXPECT_EQ(RoundDevise(0, 12.49), 12.0);
  // Zero primary decimals plus the two extra ones: 12.345 rounds to 12.35.
  EXPECT_EQ(RoundDevise(0x10000, 12.345), 12.35);
  // The workstation's digits with PrincipalEURO bit 0x100.
  mbrSys.PrincipalEURO = 0x100 | 'F';
  // Opt6 is still 2 here, so the result of three decimals also shows that bit 0x100 goes before
  // the zero-decimals options.
  Intl::bCurrDigits = 3;
  EXPECT_EQ(RoundDevise(0, 1.23456), 1.235);
  // The inverse rate with bit 0x1000.
  mbrSys.PrincipalEURO = 0x1000 | 'F';
  EXPECT_EQ(SecondaryRate(), 1 / 6.55957);
  // Dividing by the inverse rate multiplies by 6.55957: 1.0 becomes 6.56 after rounding, then goes
  // back through the rate. Bit 0x200 is not set, so bCurrDigits = 3 does not count.
  EXPECT_EQ(RoundDevise(1, 1.0), Round(1.0 * 6.55957, 2) / 6.55957);
}

TEST_F(Currency, FixedDigitsAsTheRuntimeGivesThem) {
  // Every case asks for 10 decimals. A value that rounds to nothing has no digits and point -10,
  // while 99.99999999999 carries into a third whole digit and gives 3 + 10 = 13 digits.
  struct Case {
    double value;
    const char* digits;
    int32_t point;
    bool negative;
  } cases[] = {
      {0.0004, "4000000", -3, false},
      {-12.345, "123450000000", 2, true},
      {12.3456, "123456000000", 2, false},
      {0.0, "", -10, false},
      {1e-11, "", -10, false},
      {0.00000000005, "1", -9, false},  // rounded up into the tenth decimal
      {99.99999999999, "1000000000000", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    FixedDigits fixed;
    RenderFixedDigits(c.value, 10, fixed);
    EXPECT_STREQ(fixed.digits, c.digits);
    EXPECT_EQ(fixed.length, static_cast<int32_t>(std::strlen(c.digits)));
    EXPECT_EQ(fixed.point, c.point);
    EXPECT_EQ(fixed.negative, c.negative);
  }
  // The largest magnitudes have 309 whole digits: with 10 decimals that makes 319, with 31 it
  // makes 340, and the NUL still fits in the 352 bytes.
  FixedDigits huge;
  RenderFixedDigits(-1.7e308, 10, huge);
  EXPECT_EQ(huge.point, 309);
  EXPECT_EQ(huge.length, 319);
  RenderFixedDigits(1.7e308, 31, huge);
  EXPECT_EQ(huge.length, 340);
  EXPECT_EQ(huge.point, 309);
  // The same struct is used again, so the length of 340 left by the previous call must be reset to
  // 0.
  RenderFixedDigits(NAN, 10, huge);
  EXPECT_EQ(huge.length, 0);
}

TEST_F(Currency, DigitFlags) {
  // With two primary decimals, 12.345 needs one more and 12.3456 two. 12.3405 also needs two,
  // because its fourth decimal counts even after a zero third one; 12.34001 differs only in the
  // fifth and gives 0.
  struct Case {
    double value;
    uint32_t flags;
  } cases[] = {
      {12.345, 0x10000}, {12.3456, 0x210000}, {12.34, 0},    {kZeroMarker, 1}, {0.0004, 0x10000},
      {-12.345, 0x10000}, {0.0, 0},            {12.3405, 0x210000}, {12.3401, 0x210000},     {12.34001, 0},
      {-0.001, 0x10000},  {12.3045, 0x210000}, {1e15, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MtmDigitsForPrix(c.value), c.flags) << c.value;
  // With no primary decimals the first decimal is the extra one.
  mbrSys.Opt6 = 2;
  EXPECT_EQ(MtmDigitsForPrix(12.3), 0x10000u);
  EXPECT_EQ(MtmDigitsForPrix(12.0), 0u);
  // Back to two primary decimals, which the expectations below count on.
  mbrSys.Opt6 = 0;

  EXPECT_EQ(GetDevise(12.345), 0u);
  EXPECT_EQ(GetDevise(kZeroMarker), 1u);
  EXPECT_EQ(RoundDevise23(12.3456), 12.3456);
  // The marker's flag 1 would select the secondary currency in RoundDevise; here it counts as 0,
  // so 2^-20 rounds to 0.0 in the primary currency.
  EXPECT_EQ(RoundDevise23(kZeroMarker), 0.0);
  EXPECT_EQ(RoundDevise23(1.2), 1.2);
  // The reference 12.345 has kExtraDecimals, so RoundEM rounds to four decimals. RoundEM2 goes
  // through GetDevise, which turns that flag into 0, and rounds to two.
  EXPECT_EQ(RoundEM(1.23456, 12.345), 1.2346);
  EXPECT_EQ(RoundEM2(1.23456, 12.345), 1.23);
  EXPECT_EQ(RoundEM2(10.0, kZeroMarker), 1.52 * 6.55957);
}

TEST_F(Currency, ComparisonsAtCurrencyPrecision) {
  // The thresholds below derive from this value, so the test stops at once if the fixture supplies
  // another one.
  ASSERT_EQ(Intl::moneyEps, 0.005f);
  EXPECT_FALSE(IsDiffPA(1.0, 1.0004));
  EXPECT_TRUE(IsDiffPA(1.0, 1.004));
  EXPECT_TRUE(IsDiffPA(1.0, 1.01));
  EXPECT_FALSE(IsDiffPA(1.0, 1.0));
  EXPECT_FALSE(IsDiffPA(1.0, 1.00006));  // one significant extra decimal: eps 0.0005
  EXPECT_TRUE(IsDiffPA(1.0, 1.00045));   // two: eps 0.00005
  EXPECT_TRUE(IsGtPA(1.01, 1.0));
  EXPECT_FALSE(IsGtPA(1.0004, 1.0));
  EXPECT_TRUE(IsGtPA(1.0006, 1.0));
  EXPECT_FALSE(IsGtPA(1.0, 1.01));
  EXPECT_TRUE(IsLsPA(1.0, 1.01));
  EXPECT_FALSE(IsLsPA(1.0, 1.0004));
  EXPECT_TRUE(IsLsPA(1.0, 1.0006));
  EXPECT_FALSE(IsLsPA(1.01, 1.0));
}

TEST_F(Currency, DeviseInfoOfTheSiteCurrencies) {
  // With the euro primary, codes 0, 3 and 'E' must give the same record; the next loop does the
  // same for 1, 2 and 'F'.
  for (const uint8_t code : {uint8_t{0}, uint8_t{'E'}, uint8_t{3}}) {
    const Info primary = Describe(code);
    EXPECT_EQ(primary.name, "EUR");
    EXPECT_EQ(primary.letter, 'E');
    EXPECT_EQ(primary.copy, 'E');
    EXPECT_EQ(primary.decimals, 2);
    EXPECT_EQ(primary.rate, 1.0);
    EXPECT_EQ(primary.code, 978);
  }
  for (const uint8_t code : {uint8_t{1}, uint8_t{'F'}, uint8_t{2}}) {
    const Info secondary = Describe(code);
    EXPECT_EQ(secondary.name, "FRF");
    EXPECT_EQ(secondary.letter, 'F');
    EXPECT_EQ(secondary.rate, 6.55957);
    EXPECT_EQ(secondary.decimals, 2);
    EXPECT_EQ(secondary.code, 250);
  }
  // The symbol of the workstation with bits 0x100 and 0x200.
  mbrSys.PrincipalEURO = 0x300 | 'F';
  Intl::bCurrDigits = 3;
  std::strcpy(Intl::szSCurrency, "$");
  EXPECT_EQ(Describe(0).letter, '$');
  EXPECT_EQ(Describe(0).copy, 'E');
  EXPECT_EQ(Describe(0).decimals, 3);
  EXPECT_EQ(Describe(1).letter, '$');
  EXPECT_EQ(Describe(1).decimals, 3);
  // ... except a primary symbol equal to PrincipalEURO's low byte.
  std::strcpy(Intl::szSCurrency, "F");
  // The symbol "F" equals the low byte of PrincipalEURO, so the primary letter falls back to 'E';
  // the secondary one takes the symbol as usual.
  EXPECT_EQ(Describe(0).letter, 'E');
  EXPECT_EQ(Describe(1).letter, 'F');

  // The national currency primary; a name with a digit, or none, is "F".
  mbrSys.PrincipalEURO = 0;
  EXPECT_EQ(Describe(0).name, "FRF");
  EXPECT_EQ(Describe('E').name, "EUR");
  EXPECT_EQ(Describe('E').rate, 6.55957);
  // The digit sits in the sixth byte, behind the NULs, so the whole field is searched and not just
  // the string. The literal is split because "\01" would be read as one octal escape.
  std::memcpy(mbrSys.NameSecDevise, "FR\0\0\0" "1", 6);
  EXPECT_EQ(Describe(0).name, "F");
  std::memset(mbrSys.NameSecDevise, 0, 6);
  EXPECT_EQ(Describe(2).name, "F");
  std::memcpy(mbrSys.NameSecDevise, "ABCDEF", 6);  // all six bytes, no NUL
  EXPECT_EQ(Describe(2).name, "ABCDEF");
}

TEST_F(Currency, DeviseInfoFromTheTable) {
  // A row outside the accepted values: the rate 0.000001 comes back as 1.0 and the 7 decimals as
  // 5. The letter is upper-cased at 4 and kept as stored at 5.
  AddDevise('d', "Dollar", 0.000001, 7);
  AddDevise('L', "Livre", 1.25, 3, 1);
  const Info dollar = Describe('d');
  EXPECT_EQ(dollar.letter, 'D');
  EXPECT_EQ(dollar.copy, 'd');
  EXPECT_EQ(dollar.rate, 1.0);
  EXPECT_EQ(dollar.decimals, 5);
  EXPECT_EQ(dollar.name, "Dollar");
  EXPECT_EQ(dollar.code, 840);
  const Info pound = Describe('L');  // deleted rows count
  EXPECT_EQ(pound.rate, 1.25);
  EXPECT_EQ(pound.decimals, 3);

  // Without a row the letters and the code are those of the primary currency, so the letter turns
  // to 'F' once PrincipalEURO is 0.
  const Info missing = Describe('X');
  EXPECT_EQ(missing.name, "?");
  EXPECT_EQ(missing.rate, 1.0);
  EXPECT_EQ(missing.decimals, 2);
  EXPECT_EQ(missing.letter, 'E');
  EXPECT_EQ(missing.copy, 'E');
  EXPECT_EQ(missing.code, 978);
  mbrSys.PrincipalEURO = 0;
  EXPECT_EQ(Describe('X').letter, 'F');

  // 10 / 1.25 = 8. A zero stays a plain 0.0 here and does not become the zero marker.
  EXPECT_EQ(CalcOriginalDevise('L', 10.0), 8.0);
  EXPECT_EQ(CalcOriginalDevise('L', 0.0), 0.0);

  char name[8];
  // The fill shows that a size of 0 writes nothing, not even a NUL; size 3 then leaves room for
  // two characters.
  std::memset(name, '#', sizeof name);
  EXPECT_EQ(GetDeviseLibelle('L', name, 0), name);
  EXPECT_EQ(name[0], '#');
  GetDeviseLibelle('L', name, 3);
  EXPECT_STREQ(name, "Li");
  GetDeviseLibelle(0, name, sizeof name);
  EXPECT_STREQ(name, "FRF");
}

TEST_F(Currency, Conversions) {
  EXPECT_EQ(CalcOriginalDevise(0, 65.5957), 65.5957);
  EXPECT_EQ(CalcOriginalDevise(1, 65.5957), 10.0);
  EXPECT_EQ(MultiMoney(0, 1.234), 1.234);
  EXPECT_EQ(MultiMoney(1, 65.5957), 10.0);
  EXPECT_EQ(MultiMoney(2, 65.5957), 10.0);   // the national currency is the secondary one
  EXPECT_EQ(MultiMoney(3, 1.234), 1.23);     // the euro is primary
  // 10 * 6.55957 = 65.5957 is rounded to 65.6 in the primary currency; with 0x100 the product
  // keeps its four decimals.
  EXPECT_EQ(MultiMoney(4, 10.0), 65.6);
  EXPECT_EQ(MultiMoney(0x104, 10.0), 65.5957);
  EXPECT_EQ(MultiMoney(4, 0.0), 0.0);
  EXPECT_EQ(MultiMoney(7, 12.0), 0.0);
  // The national currency is now primary, so codes 2 and 3 swap roles: 2 only rounds and 3 divides
  // by the rate.
  mbrSys.PrincipalEURO = 0;
  EXPECT_EQ(MultiMoney(2, 1.234), 1.23);
  EXPECT_EQ(MultiMoney(3, 65.5957), 10.0);

  EXPECT_EQ(CheckEMSecond(1e-11, 0), 1e-11 + 2e-10);
  EXPECT_EQ(CheckEMSecond(5.0, 2), 5.0);
  EXPECT_EQ(CheckEMSecond(0.0, 2), 2e-10);
}

TEST_F(Currency, MoneyTolerances) {
  Intl::moneyEps = 0.005f;
  InitMoneyEps();  // rate 6.55957 >= 1
  // The expected products are taken in float, with the rate converted before the multiplication; a
  // product in double could differ in the last bit.
  EXPECT_EQ(Intl_MoneyEps, 0.005f);
  EXPECT_EQ(Intl_MaxMoneyEps, 0.005f * 6.55957f);
  mbrSys.PrincipalEURO = 0x1000 | 'F';  // rate 1 / 6.55957 < 1
  InitMoneyEps();
  EXPECT_EQ(Intl_MoneyEps, 0.005f * static_cast<float>(1 / 6.55957));
  EXPECT_EQ(Intl_MaxMoneyEps, 0.005f);
  mbrSys.PrincipalEURO = 'F';
  // A rate of exactly 1 is the boundary: both tolerances stay equal to moneyEps.
  mbrSys.TauxEuro = 1.0;
  InitMoneyEps();
  EXPECT_EQ(Intl_MoneyEps, 0.005f);
  EXPECT_EQ(Intl_MaxMoneyEps, 0.005f);
}

TEST_F(Currency, VatRates) {
  // A rate keeps at least one decimal (20,0) and drops a trailing zero in the second (2,1).
  char text[Intl::kFloatSize];
  EXPECT_STREQ(DB_PrintTVA(text, 19.6), "19,6");
  EXPECT_STREQ(DB_PrintTVA(text, 2.10), "2,1");
  EXPECT_STREQ(DB_PrintTVA(text, 5.55), "5,55");
  EXPECT_STREQ(DB_PrintTVA(text, 20.0), "20,0");
}

}  // namespace

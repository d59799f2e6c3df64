/*
 * Checks the record classes by filling records in memory, calling one operation and comparing the
 * fields it leaves. Operations that reach the database take their answers from fake_, which hands
 * out scripted replies in the order they were queued and keeps the calls, so a test can also tell
 * which requests were sent. Sales counters are compared through Of, which turns the raw counter
 * fields into sparse maps. SiteParameters swaps the client's parameter functions for an in-memory
 * map while a test runs, so settings can be set, saved and read back.
 */
#include "datamodel/domain_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "base/intl.h"
#include "datamodel/client_seams.h"
#include "datamodel/testing/site.h"

namespace {

using testing_support::SiteTest;

// May 2026, the fixture's today (the 12th).
constexpr int32_t kMay2026 = (2026 - 1980) * 12 + 4;

class DomainRecords : public SiteTest {};

TEST_F(DomainRecords, InvoiceStateTruthTable) {
  // A row holds the amounts, the flags and the two share states before the call, then the three
  // states expected after it. A share with nothing due counts as paid once the other is paid: 0
  // due and 5 of 5 paid gives 'R'. With nothing due on either side Etat stays 0. Paying a share
  // turns 't' or 'e' into its capital and clears 'L'.
  struct Case {
    double ssDue, ssPaid, mutuDue, mutuPaid;
    int32_t type;
    int16_t rang;
    char etatSS, etatMutu;
    // In the rows where nothing is paid, the flags decide: type 0x1000 clears the SS 'L' and 0x10
    // capitalises the Mutu letter, both leaving Etat at 0. Type 0x8 gives 'R' and 'T' together
    // with 0x8000 or with Rang 0x100, while 0x8000 alone changes nothing.
    char etat, wantSS, wantMutu;
  } cases[] = {
      {10, 10, 5, 5, 0, 0, 't', 't', 'R', 'T', 'T'},
      {10, 10, 5, 0, 0, 0, 'e', 't', 'S', 'E', 't'},
      {10, 0, 5, 5, 0, 0, 'L', 'L', 'M', 'L', 0},
      {0, 0, 5, 5, 0, 0, 't', 'e', 'R', 'T', 'E'},
      {10, 0, 5, 0, 0, 0, 't', 't', 0, 't', 't'},
      {10, 0, 5, 0, 0x1000, 0, 'L', 't', 0, 0, 't'},
      {10, 0, 5, 0, 0x10, 0, 't', 'e', 0, 't', 'E'},
      {10, 0, 5, 0, 0x8 | 0x8000, 0, 't', 't', 'R', 'T', 't'},
      {10, 0, 5, 0, 0x8, 0x100, 't', 't', 'R', 'T', 't'},
      {10, 0, 5, 0, 0x8000, 0, 't', 't', 0, 't', 't'},  // no 'T': stays
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ssDue << " " << c.ssPaid << " " << c.mutuDue << " " << c.mutuPaid << " "
                                    << c.type);
    DrOrder order{};
    order.Total_Remb_SS = c.ssDue;
    order.SS_Regle = c.ssPaid;
    order.Total_Remb_Mutu = c.mutuDue;
    order.Mutu_Regle = c.mutuPaid;
    order.Type_facture = c.type;
    order.Rang = c.rang;
    order.EtatT_SS = c.etatSS;
    order.EtatT_Mutu = c.etatMutu;
    order.CalcEtat();
    // The unary plus yields a temporary int, so EXPECT_EQ does not bind a reference to the
    // record's own field.
    EXPECT_EQ(+order.Etat, c.etat);
    EXPECT_EQ(+order.EtatT_SS, c.wantSS);
    EXPECT_EQ(+order.EtatT_Mutu, c.wantMutu);
  }
}

// The result is the first date minus the second. Real days are counted within a month and between
// neighbouring months. Months further apart, or day 0 in the month before, give a fixed 26 with
// the sign of the difference. That 26 is no clamp, since 2 May against 3 June gives 2 - 34 = -32.
TEST_F(DomainRecords, DaysDifference) {
  EXPECT_EQ(DrStProduit::VenteDaysDifference(kMay2026, 12, kMay2026, 10), 2);
  EXPECT_EQ(DrStProduit::VenteDaysDifference(kMay2026, 12, kMay2026, 0), 12);  // same month first
  EXPECT_EQ(DrStProduit::VenteDaysDifference(kMay2026, 12, kMay2026 - 1, 0), 26);
  EXPECT_EQ(DrStProduit::VenteDaysDifference(0, 12, kMay2026, 3), -26);
  EXPECT_EQ(DrStProduit::VenteDaysDifference(kMay2026, 2, kMay2026 + 1, 3), 2 - (31 + 3));
  EXPECT_EQ(DrStProduit::VenteDaysDifference(kMay2026, 2, kMay2026 - 1, 28), 2 + 30 - 28);  // April
  EXPECT_EQ(DrStProduit::VenteDaysDifference(kMay2026, 2, kMay2026 + 3, 1), -26);
  EXPECT_EQ(DrStProduit::VenteDaysDifference(kMay2026, 2, kMay2026 - 3, 1), 26);
}

struct Sales {
  std::map<int, int> months, days;  // index: counter
};
// Index 0 is the newest month or day, so V1 lands at 0 and V30 at 29. Zero counters are left out,
// which lets one map comparison also prove that the remaining slots are empty.
Sales Of(const DrStProduit& s) {
  Sales out;
  int32_t months[30];
  int16_t days[21];
  // The counters are separate named fields copied as one block, so V1 to V30 and nO1 to n21 must
  // each stay contiguous and in order, and the STPROD data must begin at the object's own address.
  std::memcpy(months, reinterpret_cast<const char*>(&s) + offsetof(db::STPROD, V1), sizeof months);
  std::memcpy(days, reinterpret_cast<const char*>(&s) + offsetof(db::STPROD, nO1), sizeof days);
  for (int i = 0; i < 30; ++i)
    if (months[i]) out.months[i] = months[i];
  for (int i = 0; i < 21; ++i)
    if (days[i]) out.days[i] = days[i];
  return out;
}

// LastMonth and LastDay date slot 0 of the two series. A newer sale shifts the series before it is
// counted, and an older one goes into the slot of its age. The record carries over from call to
// call, so the order of the steps matters.
TEST_F(DomainRecords, AddCountsSales) {
  DrStProduit s{};
  s.Add(0, kMay2026, 10, 2);  // first sale: both series start there
  EXPECT_EQ(+s.LastMonth, kMay2026);
  EXPECT_EQ(+s.LastDay, 10);
  s.Add(0, kMay2026, 10, 3);  // same day
  EXPECT_EQ(Of(s).days, (std::map<int, int>{{0, 5}}));
  s.Add(0, kMay2026, 12, 1);  // two days later: shift by 2
  EXPECT_EQ(Of(s).days, (std::map<int, int>{{0, 1}, {2, 5}}));
  EXPECT_EQ(+s.LastDay, 12);
  s.Add(0, kMay2026, 11, 4);  // an earlier day in range
  EXPECT_EQ(Of(s).days, (std::map<int, int>{{0, 1}, {1, 4}, {2, 5}}));
  s.Add(0, kMay2026 - 1, 1, 7);  // beyond 21 days: months only
  EXPECT_EQ(Of(s).days, (std::map<int, int>{{0, 1}, {1, 4}, {2, 5}}));
  // Month slot 0 holds the four May sales, 2 + 3 + 1 + 4 = 10. The 7 of April sits in slot 1
  // although its day was too old for the daily series.
  EXPECT_EQ(Of(s).months, (std::map<int, int>{{0, 10}, {1, 7}}));
  s.Add(0, kMay2026 - 30, 1, 9);  // older than the 30 months: ignored
  EXPECT_EQ(Of(s).months, (std::map<int, int>{{0, 10}, {1, 7}}));
  // 29 months back is the oldest age that still has a slot, V30.
  s.Add(0, kMay2026 - 29, 1, 9);
  EXPECT_EQ(Of(s).months.at(29), 9);
  // The 20th is counted as the 12th, so nothing shifts and day slot 0 goes from 1 to 2.
  s.Add(0, kMay2026, 20, 1);  // past tomorrow: today
  EXPECT_EQ(+s.LastDay, 12);
  EXPECT_EQ(Of(s).days.at(0), 2);
  s.Add(0, kMay2026 + 2, 1, 1);  // a future month: today
  EXPECT_EQ(+s.LastMonth, kMay2026);
  EXPECT_EQ(Of(s).days.at(0), 3);
}

// From 28 April to 1 May is 1 + 30 - 28 = 3 days, so the daily 2 moves from slot 0 to slot 3,
// while the monthly 4 and 3 move by one slot.
TEST_F(DomainRecords, AddInANewMonthShifts) {
  DrStProduit s{};
  s.LastMonth = kMay2026 - 1;  // April, the 28th
  s.LastDay = 28;
  s.V1 = 4;
  s.V2 = 3;
  s.nO1 = 2;
  s.Add(0, kMay2026, 1, 1);  // three days later, a month later
  EXPECT_EQ(Of(s).days, (std::map<int, int>{{0, 1}, {3, 2}}));
  EXPECT_EQ(Of(s).months, (std::map<int, int>{{0, 1}, {1, 4}, {2, 3}}));
  DrStProduit old{};
  old.LastMonth = kMay2026 - 40;
  old.V1 = 4;
  old.Add(0, kMay2026, 1, 1);  // 30 months or more: all zero
  EXPECT_EQ(Of(old).months, (std::map<int, int>{{0, 1}}));
}

TEST_F(DomainRecords, AddWithAProductReadsAndWrites) {
  DrStProduit stored{};
  stored.CIP = 1234567;
  stored.LastMonth = kMay2026;
  stored.LastDay = 12;
  stored.V1 = 5;
  // The first reply answers the read and the second the write, so they must be queued in that
  // order.
  fake_.Script(0, &stored, sizeof stored);
  fake_.Script(0);
  DrStProduit s{};
  EXPECT_EQ(s.Add(1234567, kMay2026, 12, 2), 0);
  const auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].code, 0x40000u | 0x700 | 32);
  EXPECT_EQ(calls[1].code, 0x70000u | 32);  // found: updated
  // The sale is added to the stored row, 5 + 2, not to the empty record that Add was called on.
  EXPECT_EQ(+s.V1, 7);
  fake_.Script(0x7FFFFFFB);  // no row
  // The insert's reply of 5 is not passed on: Add still returns 0.
  fake_.Script(5);
  EXPECT_EQ(s.Add(7654321, kMay2026, 12, 2), 0);
  EXPECT_EQ(fake_.Calls()[3].code, 0x60000u | 32);  // inserted
  // Without a row the counters restart from zero. Were the previous product's 7 still in s, this
  // would be 9.
  EXPECT_EQ(+s.V1, 2);
}

// 30 April lies 12 + 30 - 30 = 12 days before 12 May, so b's daily slot 0 is added to a's slot 12
// and its monthly slot 0 to slot 1. The 99s would land in month slot 30 and day slot 32, past the
// end of both series.
TEST_F(DomainRecords, StatisticsAlignOnTheLaterMonth) {
  DrStProduit a{}, b{};
  a.LastMonth = kMay2026;
  a.LastDay = 12;
  a.V1 = 1;
  a.nO1 = 1;
  b.LastMonth = kMay2026 - 1;
  b.LastDay = 30;  // 12 days before
  b.V1 = 10;
  b.V30 = 99;  // shifted past 30 months: dropped
  b.nO1 = 10;
  b.n21 = 99;
  a.AddStatistiq(b);
  EXPECT_EQ(Of(a).months, (std::map<int, int>{{0, 1}, {1, 10}}));
  EXPECT_EQ(Of(a).days, (std::map<int, int>{{0, 1}, {12, 10}}));
  EXPECT_EQ(+a.LastMonth, kMay2026);
  // The other way round: the later record's dates are kept.
  DrStProduit c{};
  c.LastMonth = kMay2026 - 1;
  c.LastDay = 30;
  c.V1 = 10;
  c.nO1 = 10;
  DrStProduit d{};
  d.LastMonth = kMay2026;
  d.LastDay = 12;
  d.V1 = 1;
  d.nO1 = 1;
  // Here the receiver is the older record, so its own counters are shifted before d's are added,
  // and it takes over d's dates.
  c.AddStatistiq(d);
  EXPECT_EQ(Of(c).months, (std::map<int, int>{{0, 1}, {1, 10}}));
  EXPECT_EQ(Of(c).days, (std::map<int, int>{{0, 1}, {12, 10}}));
  EXPECT_EQ(+c.LastMonth, kMay2026);
  EXPECT_EQ(+c.LastDay, 12);
}

TEST_F(DomainRecords, CustomsCodes) {
  // Starts at neither 0 nor 1, so the first check proves that the flag is written. The flag is
  // also what tells a valid "0" from a refused text, as both return 0.
  int32_t ok = 9;
  // Short codes are filled with zeros on the right to eight digits. A ninth digit, a sign or a
  // trailing letter is refused.
  EXPECT_EQ(DsCategDouances::ConvertCode("30", &ok), 30000000);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(DsCategDouances::ConvertCode("30049099", &ok), 30049099);
  EXPECT_EQ(DsCategDouances::ConvertCode("0", &ok), 0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(DsCategDouances::ConvertCode("100000000", &ok), 0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(DsCategDouances::ConvertCode("-3", &ok), 0);
  EXPECT_EQ(DsCategDouances::ConvertCode("3x", &ok), 0);
  EXPECT_EQ(ok, 0);
  char text[16];
  // Printing drops the zero pairs at the end and puts a blank after the fourth and sixth digits. A
  // zero pair with digits after it is kept, so 30040099 prints as "3004 00 99".
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {{0, ""}, {30000000, "30"}, {30040000, "3004"}, {30049000, "3004 90"}, {30049099, "3004 90 99"},
               {30040099, "3004 00 99"}};
  for (const Case& c : cases) EXPECT_STREQ(DsCategDouances::PrintCodeI(c.code, text), c.text) << c.code;

  DrCategor category;
  EXPECT_EQ(+category.OM, -100);
  EXPECT_EQ(+category.OMR, -100);
  std::memcpy(category.Code_Categorie, "30049099", 9);
  std::strcpy(category.Libelle, "Médicaments");
  category.OM = 2.5;
  DsCategDouances customs{};
  customs.Init(category);
  EXPECT_EQ(customs.code, 30049099);
  EXPECT_STREQ(customs.label, "Médicaments");
  EXPECT_STREQ(customs.PrintCode(text), "3004 90 99");
  DrCategor saved;
  customs.code = 30;
  customs.Save(saved);
  EXPECT_STREQ(saved.Code_Categorie, "30");
  // saved starts at -100, so the 2.5 can only have travelled from category through Init and Save.
  EXPECT_EQ(+saved.OM, 2.5);
  EXPECT_EQ(+saved.OMR, -100);
}

TEST_F(DomainRecords, InsurerLinks) {
  DrMutuel insurer{};
  std::strcpy(insurer.Code, "MUT1");
  insurer.Code_MutuRemb = -1;  // 65535
  DrMutuRemb link;
  // Without a CodeVitale no link is made and 0 is returned. Once the code is set, GetMutuRemb with
  // 0 builds the link from the insurer itself.
  EXPECT_EQ(insurer.Gen0TIMutuRemb(link), 0);
  EXPECT_EQ(+link.CodeMRembt, -1);
  insurer.SetCodeVitale0("123456789012345");
  // Fifteen characters go in and eleven are kept.
  EXPECT_STREQ(insurer.CodeVitale, "12345678901");
  EXPECT_EQ(insurer.GetMutuRemb(link, 0), 1);
  EXPECT_STREQ(link.Mutu_Code, "MUT1");
  EXPECT_STREQ(link.CodeVitale, "12345678901");
  EXPECT_EQ(insurer.GetMutuRemb(link, 2), 0);  // no MutFlg 0x40: nothing asked
  insurer.MutFlg = 0x40;
  DrMutuRemb stored{};
  std::strcpy(stored.Mutu_Code, "MUT1");
  stored.TIMutuContrat = 2;
  stored.CodeMRembt = 17;
  fake_.Script(0, &stored, sizeof stored);
  EXPECT_EQ(insurer.GetCodeMRemb(2), 17);
  // This is call 0, which proves that none of the earlier lookups sent a request.
  EXPECT_EQ(fake_.Calls()[0].code, 0x40000u | 0x1000 | 101);
  fake_.Script(0x7FFFFFFB);
  EXPECT_EQ(insurer.GetCodeMRemb(3), -1);

  TCollectionMutuRemb links;
  EXPECT_EQ(+links.InsertNew()->TIMutuContrat, 0);
  reinterpret_cast<DrMutuRemb*>(links.At(0))->TIMutuContrat = 4;
  // The new entry is numbered one above the 4 just set, not by its position in the list.
  EXPECT_EQ(+links.InsertNew()->TIMutuContrat, 5);
  EXPECT_EQ(links.count, 2);
}

TEST_F(DomainRecords, SmallMembers) {
  char text[16];
  // The result is the index of the first digit after the padding: 'C' and four zeros give 5, and
  // an unpadded number gives 1.
  EXPECT_EQ(DrBordEnt::PrintCliNoBord(42, text, sizeof text), 5);
  EXPECT_STREQ(text, "C000042");
  EXPECT_EQ(DrBordEnt::PrintCliNoBord(123456789, text, sizeof text), 1);
  EXPECT_STREQ(text, "C123456789");
  char small[8] = "xxxxxxx";
  // Eight characters and the NUL need nine bytes. On -1 the buffer is left as it was.
  EXPECT_EQ(DrBordEnt::PrintCliNoBord(1234567, small, sizeof small), -1);  // "C1234567" does not fit
  EXPECT_STREQ(small, "xxxxxxx");
  EXPECT_EQ(DrBordEnt::PrintCliNoBord(123456, small, sizeof small), 1);
  EXPECT_STREQ(small, "C123456");

  int32_t length = 0;
  EXPECT_STREQ(DrMutCli::GetMutCode(3, &length), "FON");
  EXPECT_EQ(length, 3);
  EXPECT_STREQ(DrMutCli::GetMutCode(1, &length), "MPL");
  // This option bit changes the text for code 3, so it must be set after the "FON" check.
  mbrSys.Opt6 |= 0x2;
  EXPECT_STREQ(DrMutCli::GetMutCode(3, &length), "CPS");
  EXPECT_TRUE(DrComGros{}.IsModuleSelEnabled());
}

// The values 1, 2 and 4 are matched whole, not as bits: 3 gives a zero byte, not 'S' or 'I'.
TEST_F(DomainRecords, PrescriptionTypeByte) {
  const struct {
    int32_t type;
    char byte;
  } cases[] = {{1, 'S'}, {2, 'I'}, {4, 'P'}, {3, 0}, {0, 0}, {-1, 0}};
  for (const auto& c : cases) {
    DrMQ_Form form{};
    std::memcpy(form.Liste, "XYZ", 4);
    form.SetProdPrescrType(c.type);
    EXPECT_EQ(form.Liste[0], c.byte) << c.type;
    EXPECT_EQ(std::memcmp(form.Liste + 1, "YZ", 3), 0) << c.type;  // the one byte only
  }
}

TEST_F(DomainRecords, TestLoadChainReplacesTheRecord) {
  DrStProduit reply{};
  reply.CIP = 99;
  fake_.Script(0, &reply, sizeof reply);
  DrStProduit s{};
  s.CIP = 5;
  EXPECT_EQ(s.TestLoadChain(), 0);
  EXPECT_EQ(+s.CIP, 99);
  const auto calls = fake_.Calls();
  EXPECT_EQ(calls[0].code, 0xF00E8u);
  EXPECT_EQ(calls[0].input.size(), 294u);
  EXPECT_EQ(TestLoadChain(), 0);  // the form kept for the host programs sends nothing
  // calls is an earlier copy, so the count is asked for again.
  EXPECT_EQ(fake_.Calls().size(), 1u);
}

// The client's parameters through the slots.
class SiteParameters : public SiteTest {
 protected:
  SiteParameters() {
    // Parameters are keyed "section/name". A missing one returns 0 and leaves value untouched;
    // otherwise the result is the length after the cut to size.
    previousGet_ = clientseam::SetGetParam([this](const char* section, const char* name, char* value, int32_t size) {
      const auto it = params_.find(std::string(section) + "/" + name);
      if (it == params_.end()) return 0;
      std::snprintf(value, static_cast<size_t>(size), "%s", it->second.c_str());
      return static_cast<int32_t>(std::strlen(value));
    });
    previousSet_ = clientseam::SetSetParam([this](const char* section, const char* name, const char* value) {
      params_[std::string(section) + "/" + name] = value;
      written_.push_back(name);
      return 0;
    });
  }
  // Both functions hold this, so the previous ones are put back before the map they use is
  // destroyed.
  ~SiteParameters() override {
    clientseam::SetGetParam(std::move(previousGet_));
    clientseam::SetSetParam(std::move(previousSet_));
  }
  std::map<std::string, std::string> params_;
  std::vector<std::string> written_;
  clientseam::GetParamFunction previousGet_;
  clientseam::SetParamFunction previousSet_;
};

TEST_F(SiteParameters, CommandDay) {
  const TDTime now = SystemTime();
  EXPECT_EQ(siteparams::GetCmdToDay(), now);
  params_["C?/PA_FalseToday"] = "01/02/2026 08:30";
  EXPECT_EQ(siteparams::GetCmdToDay(), At(2026, 2, 1, 8, 30));
  // A text that does not parse as a date falls back to the system time.
  params_["C?/PA_FalseToday"] = "x01/02/2026";
  EXPECT_EQ(siteparams::GetCmdToDay(), now);
}

TEST_F(SiteParameters, SaveDistanceRegime) {
  EXPECT_EQ(siteparams::GetSaDRegimeFromIni(), 2);
  params_["CSaveDistance/NoLite"] = "1";
  EXPECT_EQ(siteparams::GetSaDRegimeFromIni(), 0);
  siteparams::SaveSaDRegime(1);
  // The saved regime takes precedence over NoLite, which is still "1" here and gave 0 before.
  EXPECT_EQ(siteparams::GetSaDRegimeFromIni(), 1);
  siteparams::SaveSaDRegime(0);
  EXPECT_EQ(params_["CSaveDistance/Install"], "0,1");
  // The two saves write SaD twice but Install only once.
  EXPECT_EQ(written_, (std::vector<std::string>{"SaD", "Install", "SaD"}));
  EXPECT_EQ(siteparams::GetSaDRegimeFromIni(), 0);
}

TEST_F(SiteParameters, ClientCompletionDates) {
  TCollect list(sizeof(CliCompDates), 0, 0);
  // Client 0 is skipped whatever its dates, and so is a client with both dates zero.
  siteparams::FillCliCompDates(0, 5, 5, list);
  siteparams::FillCliCompDates(7, 0, 0, list);
  EXPECT_EQ(list.count, 0);
  siteparams::FillCliCompDates(7, 10, 0, list);
  siteparams::FillCliCompDates(8, 0, 3, list);
  // A second call for client 7 updates its entry: the missing second date becomes 20, while the
  // first stays 10 and is not lowered to 5.
  siteparams::FillCliCompDates(7, 5, 20, list);
  ASSERT_EQ(list.count, 2);
  CliCompDates item;
  std::memcpy(&item, list.At(0), sizeof item);
  EXPECT_EQ(item.client, 7);
  EXPECT_EQ(item.date1, 10u);
  EXPECT_EQ(item.date2, 20u);
}

}  // namespace

/*
 * Exercises the exported coverage functions against the real built-in tables, so the expected
 * codes, rates and counts are those of the table rows. The fixture fixes today's date and resets
 * the shared SSV parameter around each test, which keeps the validity of rows predictable. Request
 * builds the input of a conversion and Codes reads back the records it filled. Changing a table
 * row can therefore break a test here although the lookup code is unchanged.
 */
#include "datamodel/coverage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/intl.h"
#include "base/testing/intl.h"

namespace {

// The French settings, a fixed today (12 May 2026) and no SSV parameter.
class CoverageTest : public IntlTest {
 protected:
  CoverageTest() { RefreshSSVGlobParam(0); }
  // The parameter is global to the process, so a test that sets it would otherwise change which
  // rows later tests see.
  ~CoverageTest() override { RefreshSSVGlobParam(0); }

  // The request starts zeroed, so unused record slots read as code 0. `paper` may have at most
  // five characters, as strcpy adds the terminator in the six-byte field.
  static CvSesamRequest Request(const char* paper, TPackedDate date = 0, uint32_t longIllness = 0) {
    CvSesamRequest request{};
    std::strcpy(request.paperCode, paper);
    request.date = date;
    request.longIllness = longIllness;
    return request;
  }
  static std::vector<int> Codes(const CvSesamRequest& request) {
    std::vector<int> codes;
    // Code 0 marks an empty slot and is skipped, so the result shows the order of the stored codes
    // but not a gap between them.
    for (const CvCodeRecord& record : request.records)
      if (record.code != 0) codes.push_back(record.code);
    return codes;
  }
};

TEST_F(CoverageTest, FindsTheRowOfThePeriod) {
  CvCodeRecord record;
  // The end date is inclusive: 1 May 2011 still gives the old rate of 0.35, and the next day gives
  // 0.3.
  ASSERT_EQ(CV_FindCVCode(1001, D(2011, 5, 1), &record, sizeof record), 0);
  EXPECT_STREQ(record.name, "CV TP");
  // The unary plus makes a temporary copy. The fields are packed, and the macros take their
  // arguments by reference, which a packed field cannot be bound to.
  EXPECT_DOUBLE_EQ(+record.rates[0], 0.35);
  EXPECT_EQ(+record.endDate, D(2011, 5, 1));
  ASSERT_EQ(CV_FindCVCode(1001, D(2011, 5, 2), &record, sizeof record), 0);
  EXPECT_DOUBLE_EQ(+record.rates[0], 0.3);
  EXPECT_EQ(+record.endDate, 0u);  // "always"
  ASSERT_EQ(CV_FindCVCode(1001, 0, &record, sizeof record), 0);  // today
  EXPECT_DOUBLE_EQ(+record.rates[3], 0.6);
  // No row of 1011 is valid today. The record still held 1001 from the previous call, so a code of
  // 0 proves that it was cleared.
  EXPECT_EQ(CV_FindCVCode(1011, 0, &record, sizeof record), 1);
  EXPECT_EQ(+record.code, 0);
}

TEST_F(CoverageTest, WrongSizesLeaveTheRecordAlone) {
  unsigned char bytes[800];
  // The pattern fills more than the largest record (718 bytes), so a stray write through any of
  // the calls below would show. The sizes passed are wrong by one byte, or belong to another
  // record type.
  std::memset(bytes, 0xAB, sizeof bytes);
  auto untouched = [&] {
    for (unsigned char byte : bytes)
      if (byte != 0xAB) return false;
    return true;
  };
  EXPECT_EQ(CV_FindCVCode(1001, 0, reinterpret_cast<CvCodeRecord*>(bytes), 69), 1);
  EXPECT_EQ(CV_GetActeTaux(reinterpret_cast<CvActeTaux*>(bytes), 25), 1);
  EXPECT_EQ(CV_SesamCvt2Navette(-1, reinterpret_cast<CvSesamRequest*>(bytes), 717, 10), 1);
  EXPECT_EQ(CV_CheckCodePerso(reinterpret_cast<CvCodeListItem*>(bytes), 70, nullptr), 1);
  EXPECT_TRUE(untouched());
  // An item size of 23 fits neither the 24-byte act items nor the 76-byte code items, so both list
  // functions must refuse it before inserting.
  TCollect wrong(23, 0, 0);
  EXPECT_EQ(CV_GetTarifActeListe(1001, 0, &wrong), 1);
  EXPECT_EQ(CV_GetCodesListe(&wrong), 1);
  EXPECT_EQ(wrong.count, 0);
}

TEST_F(CoverageTest, ParameterDateRowsWaitForTheParameter) {
  CvSesamRequest request = Request("00302");
  EXPECT_EQ(CV_SesamCvt2Navette(-1, &request, sizeof request, 10), 1);
  // The parameter's date lies before the fixed today, but being set is what brings the row to
  // life.
  RefreshSSVGlobParam(D(2026, 1, 1));
  request = Request("00302");
  EXPECT_EQ(CV_SesamCvt2Navette(-1, &request, sizeof request, 10), 0);
  EXPECT_EQ(Codes(request), std::vector<int>{1003});
}

TEST_F(CoverageTest, SesamConversion) {
  struct Case {
    const char* paper;
    TPackedDate date;
    uint32_t longIllness;
    int32_t maxCodes;
    std::vector<int> codes;
    uint32_t regional;
  } cases[] = {
      {"00401", 0, 0, 10, {1001, 1025}, 0},
      {"00401", 0, 1, 10, {1001, 1025, 1002}, 0},
      {"00401", 0, 1, 2, {1001, 1025}, 0},           // no room for the long-illness code
      {"00401", 0, 1, 12, {1001, 1025, 1002}, 0},    // clamped to 10
      {"00105", 0, 1, 10, {1015, 1034}, 1},          // regional: the regional long-illness code
      {"00401", D(2011, 4, 1), 0, 10, {1001, 1025}, 0},
      {"99999", 0, 0, 10, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.paper) + " max " + std::to_string(c.maxCodes));
    CvSesamRequest request = Request(c.paper, c.date, c.longIllness);
    // A paper code without any row stores nothing, and the conversion reports that as 1.
    EXPECT_EQ(CV_SesamCvt2Navette(-1, &request, sizeof request, c.maxCodes), c.codes.empty() ? 1 : 0);
    EXPECT_EQ(Codes(request), c.codes);
    EXPECT_EQ(+request.regional, c.regional);
  }
}

TEST_F(CoverageTest, SesamConversionNeverWritesPastTenRecords) {
  // Every record full: a start of 10 or more has no room at all.
  CvSesamRequest request = Request("00401", 0, 1);
  // A nonzero code in each slot shows that the function goes by `start` and not by looking for an
  // empty record.
  for (CvCodeRecord& record : request.records) record.code = 9999;
  EXPECT_EQ(CV_SesamCvt2Navette(10, &request, sizeof request, 12), 1);
  EXPECT_EQ(CV_SesamCvt2Navette(11, &request, sizeof request, 12), 1);
  EXPECT_EQ(+request.longIllness, 1u);  // the flag after the records is untouched
  request.records[9].code = 0;
  // With 12 clamped to 10, a start of 9 leaves exactly one slot. It ends where `regional` begins,
  // so writing one record too many would spoil the two flags checked below.
  EXPECT_EQ(CV_SesamCvt2Navette(9, &request, sizeof request, 12), 0);
  EXPECT_EQ(+request.records[9].code, 1002);
  EXPECT_EQ(+request.regional, 0u);
  EXPECT_EQ(+request.longIllness, 1u);
}

TEST_F(CoverageTest, RecordsCarryTheirPeriod) {
  CvSesamRequest request = Request("00100", D(2011, 1, 1));
  EXPECT_EQ(CV_SesamCvt2Navette(-1, &request, sizeof request, 10), 0);
  EXPECT_EQ(+request.records[0].endDate, D(2011, 5, 1));
  request = Request("00404");
  // Room for one record: the first row found is kept and later ones are dropped.
  EXPECT_EQ(CV_SesamCvt2Navette(-1, &request, sizeof request, 1), 0);
  EXPECT_EQ(Codes(request), std::vector<int>{1041});
}

TEST_F(CoverageTest, ActRates) {
  CvActeTaux acte{};
  acte.code = 1031;
  std::strcpy(acte.acteCode, "MAC");
  // A leftover rate, which the lookup must replace. The end date stays 0 and so asks for the
  // open-ended row.
  acte.rate = 9;
  EXPECT_EQ(CV_GetActeTaux(&acte, sizeof acte), 0);
  EXPECT_DOUBLE_EQ(+acte.rate, 1.45);
  EXPECT_EQ(+acte.found, 1u);
  std::strcpy(acte.acteCode, "mac");  // case-sensitive
  EXPECT_EQ(CV_GetActeTaux(&acte, sizeof acte), 1);
  EXPECT_EQ(+acte.found, 0u);
  EXPECT_EQ(+acte.rate, 0);
  // The earlier period's rows have passed by today.
  acte.code = 1001;
  std::strcpy(acte.acteCode, "B");
  acte.endDate = D(2011, 5, 1);
  EXPECT_EQ(CV_GetActeTaux(&acte, sizeof acte), 1);

  TCollect list(sizeof(CvActeTaux), 0, 0);
  EXPECT_EQ(CV_GetTarifActeListe(1038, 0, &list), 0);
  ASSERT_EQ(list.count, 5);
  CvActeTaux last;
  std::memcpy(&last, list.At(4), sizeof last);
  EXPECT_STREQ(last.acteCode, "KGP");
  EXPECT_EQ(+last.code, 1038);
  // The call succeeds without adding anything, because rows that ended in 2011 are not valid
  // today; the five items from before remain.
  EXPECT_EQ(CV_GetTarifActeListe(1001, D(2011, 5, 1), &list), 0);
  EXPECT_EQ(list.count, 5);
}

TEST_F(CoverageTest, CodesList) {
  TCollect list(sizeof(CvCodeListItem), 0, 0);
  ASSERT_EQ(CV_GetCodesListe(&list), 0);
  // 74 paper rows valid today (00302 waits for the parameter), one code row each; then 6 codes.
  ASSERT_EQ(list.count, 74 + 6);
  CvCodeListItem item;
  std::memcpy(&item, list.At(0), sizeof item);
  EXPECT_STREQ(item.paperCode, "00100");
  EXPECT_EQ(+item.record.code, 1001);
  std::memcpy(&item, list.At(list.count - 1), sizeof item);
  EXPECT_STREQ(item.paperCode, "");
  EXPECT_EQ(+item.record.code, 1042);
}

TEST_F(CoverageTest, CheckCodePerso) {
  CvCodeListItem item{};
  std::strcpy(item.paperCode, "00400");
  ASSERT_EQ(CV_FindCVCode(1010, 0, &item.record, sizeof item.record), 0);
  TCollect acts(sizeof(CvActeTaux), 0, 0);
  CvActeTaux act{};
  // Lower case on purpose: this check ignores case, unlike CV_GetActeTaux. The rate may differ
  // from the table's by less than 0.001, which 0.6505 does and 0.66 does not.
  std::strcpy(act.acteCode, "ppi");
  act.rate = 0.6505;
  acts.Insert(-1, &act);
  EXPECT_EQ(CV_CheckCodePerso(&item, sizeof item, &acts), 0);
  act.rate = 0.66;
  // The matching act is still in the collection, so this shows that a single deviating act is
  // enough to fail.
  acts.Insert(-1, &act);
  EXPECT_EQ(CV_CheckCodePerso(&item, sizeof item, &acts), 1);
  // With no acts left to compare, the changed rate alone must cause the failure.
  acts.SetCountZero();
  item.record.rates[0] += 0.01;
  EXPECT_EQ(CV_CheckCodePerso(&item, sizeof item, &acts), 1);
}

TEST_F(CoverageTest, SecondCoverageBetter) {
  EXPECT_EQ(CV_Is2ndCouvertBetter("00101", "00100"), -5);
  EXPECT_EQ(CV_Is2ndCouvertBetter("00100", "00101"), 5);
  EXPECT_EQ(CV_Is2ndCouvertBetter("10100", "00101"), 0);  // A prefixed, B not: no gain
  EXPECT_EQ(CV_Is2ndCouvertBetter("00101", "10100"), 0);  // B prefixed, A not: no loss
  EXPECT_EQ(CV_Is2ndCouvertBetter("10101", "20100"), -5);
  EXPECT_EQ(CV_Is2ndCouvertBetter("x0101", "00100"), -5);  // other first characters are '0'
}

TEST_F(CoverageTest, PaperLetters) {
  // Filled beforehand, so that an empty result proves the function wrote the terminator itself.
  char code[6] = "xxxxx";
  EXPECT_EQ(CV_GetCouvertFromCodePapier(3, code, "b"), 0);
  EXPECT_STREQ(code, "10103");
  EXPECT_EQ(CV_GetCouvertFromCodePapier(2, code, "B"), 0);
  EXPECT_STREQ(code, "");
  EXPECT_EQ(CV_GetCouvertFromCodePapier(3, code, "Z"), 0);
  EXPECT_STREQ(code, "");
  EXPECT_EQ(CV_GetCodePapierList(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace

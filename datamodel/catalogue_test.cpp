/*
 * Exercises the groupment catalogue as a whole cycle: a parameter text is read into a list,
 * tidied, and written back as text plus a request of number pairs. The fixture stands in for both
 * ends, serving the parameter from param_ through the client's slots and catching requests in
 * fake_. Tests therefore set param_ or fill the list first, script an answer if a request is due,
 * and then compare text, pairs, write count and log.
 */
#include "datamodel/catalogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/client_log.h"
#include "datamodel/client_seams.h"
#include "datamodel/testing/fake_net_call.h"

namespace {

using testing_support::FakeNetCall;

// The server parameters in a map, through the client's slots; the log kept.
class Catalogue : public ::testing::Test {
 protected:
  Catalogue() {
    // The returned length is taken after the cut to size - 1 characters, since snprintf itself
    // would report the uncut length.
    previousGet_ = clientseam::SetGetParam([this](const char*, const char*, char* value, int32_t size) {
      std::snprintf(value, static_cast<size_t>(size), "%s", param_.c_str());
      return static_cast<int32_t>(std::strlen(value));
    });
    // Counting the writes lets a test tell a refused write from one that stores the same text
    // again.
    previousSet_ = clientseam::SetSetParam([this](const char* section, const char* name, const char* value) {
      EXPECT_STREQ(section, "C?");
      EXPECT_STREQ(name, "GroupmentCtlg");
      param_ = value;
      ++writes_;
      return 0;
    });
    previousLog_ = SetClientLogWriter([this](const char* text, const char*, bool) { log_.push_back(text); });
  }
  // The slots outlive the fixture and their lambdas hold `this`, so the previous functions must go
  // back before the members are destroyed. The last check fails a test that made a request without
  // scripting an answer.
  ~Catalogue() override {
    clientseam::SetGetParam(std::move(previousGet_));
    clientseam::SetSetParam(std::move(previousSet_));
    SetClientLogWriter(std::move(previousLog_));
    EXPECT_EQ(fake_.Unscripted(), 0);
  }
  // Views a request's input as 32-bit numbers in host byte order; memcpy avoids reading the byte
  // buffer through a misaligned pointer.
  static std::vector<uint32_t> Pairs(const FakeNetCall::Call& call) {
    std::vector<uint32_t> pairs(call.input.size() / 4);
    std::memcpy(pairs.data(), call.input.data(), pairs.size() * 4);
    return pairs;
  }

  FakeNetCall fake_;
  std::string param_;
  int writes_ = 0;
  std::vector<std::string> log_;
  clientseam::GetParamFunction previousGet_;
  clientseam::SetParamFunction previousSet_;
  ClientLogWriter previousLog_;
};

TEST(Groupment, LettersAndTypes) {
  EXPECT_EQ(Groupment::GetChar(3), 'T');
  EXPECT_EQ(Groupment::GetChar(66), 'N');
  EXPECT_EQ(Groupment::GetChar(70), 'R');
  EXPECT_EQ(Groupment::GetChar(10), ' ');
  EXPECT_EQ(Groupment::GetChar(-1), ' ');
  EXPECT_EQ(Groupment::GetNo('n', "N-xxxxxxxx-dnp"), 64);
  EXPECT_EQ(Groupment::GetNo('R', "R-xxxxxxxx-otc"), 70);
  EXPECT_EQ(Groupment::GetNo('n', "N-xxxxxxxx-otc"), 0);  // the letter's own type
  EXPECT_EQ(Groupment::GetNo('R', "R-xxxxxxxx-GEN"), 69);  // "-gen" twice: the one of the letter
  EXPECT_EQ(Groupment::GetNo('N', "N-xxxxxxxx-gen"), 67);
  EXPECT_EQ(Groupment::GetNo('v', "x"), 4);
  EXPECT_EQ(Groupment::GetNo('x', "x"), -1);
  DrProdPrix price{};
  // A zeroed price reads as -1, so "no groupment" is distinct from a number. Setting returns 1
  // when the value changes and 0 when it was already there.
  EXPECT_EQ(Groupment::GetGroupment(price), -1);
  EXPECT_EQ(Groupment::SetGroupment(price, 68), 1);
  EXPECT_EQ(Groupment::SetGroupment(price, 68), 0);
  EXPECT_EQ(Groupment::GetGroupment(price), 68);
  EXPECT_STREQ(szGroupmentSpecialCode, "100");
  EXPECT_EQ(std::strlen(szGroupmentFournisCode), 4u);
}

TEST_F(Catalogue, ReadAndWriteBackKeepsOnePrefixEntry) {
  // Five entries go in. The second prefix entry takes over index 1 together with its number 22, so
  // 21 disappears and four remain.
  param_ = "N-xxxxxxxx-dnp,11,groupement_catalogue_A,21,R-xxxxxxxx-otc,31,GROUPEMENT_Catalogue_B,22,zzz,40";
  GroupmCtlgCommon catalogue;
  catalogue.Read();
  EXPECT_EQ(catalogue.changed, 1u);
  ASSERT_EQ(catalogue.list.count, 4);  // the second prefix entry replaced the first
  EXPECT_STREQ(catalogue.list.At(1), "GROUPEMENT_CATALOGUE_B");
  ASSERT_EQ(catalogue.types.count, 3);  // 64, 1, 70
  // Read has left `changed` set, so Write will send one request and needs one scripted answer.
  fake_.Script(0);
  EXPECT_TRUE(catalogue.Write(2));
  EXPECT_EQ(param_, "N-XXXXXXXX-DNP,11,GROUPEMENT_CATALOGUE_B,22,R-XXXXXXXX-OTC,31,ZZZ,40");
  const auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The pairs are number then type in list order, closed by 0 and the argument of Write, here 2.
  // Number 40 is left out along with "ZZZ".
  EXPECT_EQ(calls[0].code, GroupmCtlgCommon::kWriteGroupment);
  // "ZZZ" has no type; the prefix entry's letter 'G' gives type 1.
  EXPECT_EQ(Pairs(calls[0]), (std::vector<uint32_t>{11, 64, 22, 1, 31, 70, 0, 2}));
}

TEST_F(Catalogue, LaterPrefixEntriesAreDroppedOnWrite) {
  GroupmCtlgCommon catalogue;
  // Filling the list directly bypasses Read, so the names keep their case and both prefix entries
  // are present when Write starts.
  for (const char* name : {"GROUPEMENT_Catalogue_A", "x", "GROUPEMENT_Catalogue_B"}) {
    GrCtlg entry{};
    std::strcpy(entry.name, name);
    catalogue.list.Insert(-1, &entry);  // as a derived CheckExists could have left them
  }
  EXPECT_TRUE(catalogue.Write(0));  // not changed: no request
  EXPECT_EQ(param_, "GROUPEMENT_Catalogue_A,0,x,0");
}

TEST_F(Catalogue, EmptyListStillSendsTheClosingPair) {
  GroupmCtlgCommon catalogue;
  fake_.Script(0);
  // Called directly, the request goes out without Write's test of `changed`; 5 comes back as the
  // second half of the closing pair.
  EXPECT_EQ(catalogue.WriteGroupment(5), 0);
  EXPECT_EQ(Pairs(fake_.Calls()[0]), (std::vector<uint32_t>{0, 5}));
}

TEST_F(Catalogue, CutParameterIsNotWrittenBack) {
  // Each entry is 17 characters long. 120 whole ones take 2040, so the text of 2047 ends with the
  // first 7 characters of another, as a cut parameter would.
  std::string full;
  while (full.size() < 2047) full += "N-abcdefgh-dnp,1,";
  param_ = full.substr(0, 2047);
  GroupmCtlgCommon catalogue;
  catalogue.Read();
  const std::string before = param_;
  EXPECT_FALSE(catalogue.Write(0));  // neither the parameter nor the request
  EXPECT_EQ(writes_, 0);
  EXPECT_EQ(param_, before);
  EXPECT_TRUE(fake_.Calls().empty());
  // Reading and the refused write together leave a single log line.
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(Catalogue, ListTooLongForTheParameterIsNotWritten) {
  GroupmCtlgCommon catalogue;
  for (int i = 0; i < 10; ++i) {
    GrCtlg entry{};
    // Ten names of 250 letters make 2500 characters before any comma or number is added. The
    // zeroed entry supplies the NUL after each name.
    std::memset(entry.name, 'A' + i, 250);
    catalogue.list.Insert(-1, &entry);
  }
  EXPECT_FALSE(catalogue.Write(0));
  EXPECT_EQ(writes_, 0);
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(Catalogue, LongNamesAreCut) {
  // Of the 300 letters, 259 are kept.
  param_ = std::string(300, 'A') + ",7";
  GroupmCtlgCommon catalogue;
  catalogue.Read();
  ASSERT_EQ(catalogue.list.count, 1);
  EXPECT_EQ(std::strlen(catalogue.list.At(0)), 259u);
}

}  // namespace

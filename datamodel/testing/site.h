#pragma once
// Fixture of the profile and money tests: the French workstation settings
// (IntlTest), a site whose primary currency is the euro (PrincipalEURO 'F',
// TauxEuro 6.55957, national currency "FRF"), the 30 profile tables built
// and empty, and a fake server. Everything is put back afterwards.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/client_log.h"
#include "base/testing/intl.h"
#include "datamodel/profile.h"
#include "datamodel/records.h"
#include "datamodel/testing/fake_net_call.h"

namespace testing_support {

// A profile row of a section's size, written field by field.
class ProfileRow {
 public:
  explicit ProfileRow(int section) : bytes_(static_cast<size_t>(db_prf[section]->itemSize), 0) {}
  template <class T>
  ProfileRow& Put(size_t offset, T value) {
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
    return *this;
  }
  ProfileRow& Text(size_t offset, const std::string& text) {
    std::memcpy(bytes_.data() + offset, text.c_str(), text.size() + 1);
    return *this;
  }
  unsigned char* Data() { return bytes_.data(); }
  const std::vector<unsigned char>& Bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

class SiteTest : public IntlTest {
 protected:
  SiteTest() {
    std::memcpy(&savedSystem_, &mbrSys, sizeof mbrSys);
    std::memset(&mbrSys, 0, sizeof mbrSys);
    mbrSys.PrincipalEURO = 'F';
    mbrSys.TauxEuro = 6.55957;
    std::memcpy(mbrSys.NameSecDevise, "FRF", 4);
    mbrSys.CodeDevisePri = 978;
    mbrSys.CodeDeviseSec = 250;
    CreateProfileTables();
    previousLog_ = SetClientLogWriter([this](const char* text, const char*, bool) { log_.push_back(text); });
  }
  ~SiteTest() override {
    SetClientLogWriter(std::move(previousLog_));
    DeleteProfileTables();
    std::memcpy(&mbrSys, &savedSystem_, sizeof mbrSys);
    Intl_MoneyEps = savedEps_;
    Intl_MaxMoneyEps = savedMaxEps_;
    EXPECT_EQ(fake_.Unscripted(), 0);
  }

  // Appends rows to a table as they come, without sorting.
  static void Append(int section, ProfileRow& row) {
    db_prf[section]->SetBytes(row.Data(), db_prf[section]->itemSize, 0, 0);
  }

  FakeNetCall fake_;
  std::vector<std::string> log_;

 private:
  DrSystem savedSystem_;
  float savedEps_ = Intl_MoneyEps, savedMaxEps_ = Intl_MaxMoneyEps;
  ClientLogWriter previousLog_;
};

}  // namespace testing_support

// A host program that loads the shared library at run time finds the data
// model's exports by their names.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// Opens the library for each test and looks names up through that handle. RTLD_LOCAL keeps the
// library's symbols out of the global scope, and RTLD_NOW makes an unresolved function fail the
// load instead of a later call.
class DataModelExports : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(TRM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    // A failed load ends SetUp and skips the test body, but TearDown still runs, hence its null
    // check.
    ASSERT_NE(library_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (library_) dlclose(library_);
  }
  // Gives null for a name the library does not export. It returns a bare address, so each caller's
  // cast must match the real type; the compiler cannot check it.
  void* Find(const char* name) { return dlsym(library_, name); }

  void* library_ = nullptr;
};

// dlsym needs the exact symbol name, so a listed function that lost its C linkage would no longer
// be found. EXPECT rather than ASSERT lets one run report every missing name.
TEST_F(DataModelExports, FoundByName) {
  for (const char* name : {"SizeStruct", "GetFieldDescription", "ComparePKey", "GetTableName", "dbi_FieldType",
                           "dbi_RecDesc", "dbiPrimary", "dbiCompound", "mbrSys", "VersionFromStr", "WriteArray",
                           "ReadArray", "CopyPosteName", "MaxDay", "DB_Data2Str", "DB_Str2Data", "DB_ReadField",
                           "DB_WriteField", "DB_ReadMemo", "DB_FreeMemo", "DB_CalcKey12", "DB_ScanCode12",
                           "DB_CheckKey12", "DB_PrintCode12", "DB_CalcKey12A", "DB_ScanCode12A", "DB_PrintCode12A",
                           "DB_CalcKey97", "DB_ScanCode97", "DB_PrintCode97", "MakeCompKey"})
    EXPECT_NE(Find(name), nullptr) << name;
}

TEST_F(DataModelExports, AnswerThroughTheirAddresses) {
  const auto sizeStruct = reinterpret_cast<uint16_t (*)(int32_t, uint32_t)>(Find("SizeStruct"));
  ASSERT_NE(sizeStruct, nullptr);
  EXPECT_EQ(sizeStruct(0, 0), 314);
  EXPECT_EQ(sizeStruct(111, 1), 60);

  const auto* compound = static_cast<const unsigned char*>(Find("dbiCompound"));
  ASSERT_NE(compound, nullptr);
  // Only these first 18 bytes of the table are compared, not its whole content.
  const unsigned char start[] = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1, 1, 3, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(compound, start, sizeof start), 0);
  const auto* primary = static_cast<const unsigned char*>(Find("dbiPrimary"));
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary[2], 2);

  const auto versionFromStr = reinterpret_cast<int32_t (*)(const char*)>(Find("VersionFromStr"));
  ASSERT_NE(versionFromStr, nullptr);
  EXPECT_EQ(versionFromStr("8.1.78"), 801007800);
}

TEST_F(DataModelExports, RequestsProfileAndMoneyFoundByName) {
  for (const char* name :
       {"pTimeMod", "DB_Select", "DB_SelectPKey", "DB_FindKey", "DB_UpdateRow", "DB_UpdateWithPKey", "DB_InsertRow",
        "DB_DeleteRow", "DB_DeleteRowsByKey", "DB_GetPercent", "DB_SelectTempTable", "db_prf", "mbrAds", "mbrMar",
        "DB_ReadProfile", "DB_UpdateAddSystem", "DB_UpdateMartCoeff", "NTypeRegle_RefreshDeleted",
        "Devise_RefreshDeleted", "GetSecondaryDeviseCours", "GetDeviseInfo", "GetDeviseLibelle", "CheckEMSecond",
        "RoundDevise", "MtmDigitsForPrix", "GetDevise", "RoundDevise23", "RoundEM", "RoundEM2", "CalcOriginalDevise",
        "MultiMoney", "IsDiffPA", "IsGtPA", "IsLsPA", "InitMoneyEps", "PrintMultiMoney", "DB_PrintTVA",
        "Intl_MoneyEps", "Intl_MaxMoneyEps"})
    EXPECT_NE(Find(name), nullptr) << name;
}

// The forms kept for the host programs: the no-op record and overseas
// exports and the default constructions of the base library's classes.
TEST_F(DataModelExports, KeptFormsFoundByName) {
  // The last three are C++ symbols, whose mangled names encode the parameter types. Changing a
  // parameter of DOMTOM_Correct would therefore rename that symbol, and a host program asking for
  // the old name would not find it. The plain DOMTOM_Correct is a separate symbol, and both must
  // resolve.
  for (const char* name : {"TestLoadChain", "DOMTOM_Correct",
                           "_Z14DOMTOM_CorrectiijPv",     // DOMTOM_Correct (actCode, rembtCode, flags, price)
                           "_ZN13TGlobalBufferC1Ev",     // TGlobalBuffer ()
                           "_ZN15TTextDictionaryC1Ev"})  // TTextDictionary ()
    EXPECT_NE(Find(name), nullptr) << name;
  const auto testLoadChain = reinterpret_cast<int32_t (*)()>(Find("TestLoadChain"));
  ASSERT_NE(testLoadChain, nullptr);
  EXPECT_EQ(testLoadChain(), 0);
}

// Loading the library installs the money printer behind Intl's %k.
TEST_F(DataModelExports, PercentKPrintsMoneyOnceLoaded) {
  using Printf = int32_t (*)(char*, uint32_t, const char*, ...);
  // Calling it through a plain function pointer works only because Printf takes no object.
  const auto printf = reinterpret_cast<Printf>(Find("_ZN4Intl6PrintfEPcjPKcz"));  // Intl::Printf
  ASSERT_NE(printf, nullptr);
  char text[64];
  // Variadic arguments are not converted to what the callee expects, so the types matter here: a
  // double, then a 32-bit unsigned value.
  printf(text, sizeof text, "%k", 12.5, uint32_t{0});
  EXPECT_STREQ(text, "12,50");  // French settings without win.ini, two decimals
}

}  // namespace

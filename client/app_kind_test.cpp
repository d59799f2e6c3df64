/*
 * Checks the declared kind and name, the cut of the server's version text, the escaping of
 * patterns and the reads of the ini named by szINIFILE. Kind, name, version and ini path are
 * process-wide, so the tests put back what they set. The ini tests share a fixture that points
 * szINIFILE at a file in its own temporary folder.
 */
#include "client/app_kind.h"

#include <gtest/gtest.h>

#include <cstring>

#include "client/library_state.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::TempFolder;

TEST(AppKind, NetCallInitDeclaresKindAndName) {
  struct Case {
    const char* text;
    AppKind kind;
    char letter;
    const char* name;
  } cases[] = {
      {"WABC", kAppMain, 'W', "ABC"},
      {"wABC", kAppUndeclared, '\0', "ABC"},
      {"SServeur", kAppS, 'S', "Serveur"},
      {"OOutil", kAppO, 'O', "Outil"},
      {"CCaisse", kAppC, 'C', "Caisse"},
      {"DDaemon", kAppD, 'D', "Daemon"},
      {"W123456789012", kAppMain, 'W', "123456789"},
      {"", kAppUndeclared, '\0', ""},
  };
  // The version is set again in each pass so that its clearing by NetCallInit shows, even for a
  // letter that declares no kind.
  for (const Case& c : cases) {
    SetServerVersion("8.1.80");
    EXPECT_STREQ(NetCallInit(c.text), c.name) << c.text;
    EXPECT_EQ(CurrentAppKind(), c.kind) << c.text;
    EXPECT_EQ(GetAppKindLetter(), c.letter) << c.text;
    char version[10] = "x";
    EXPECT_STREQ(GetServerVersion(version, sizeof version), "") << c.text;
  }
  EXPECT_STREQ(NetCallInit(nullptr), "");  // changes nothing
  EXPECT_EQ(CurrentAppKind(), kAppUndeclared);
  ResetAppKind();
}

TEST(AppKind, ServerVersionCut) {
  SetServerVersion("8.1.80");
  // Four bytes hold min(4, 10) - 1 = 3 characters and the NUL.
  char small[4];
  EXPECT_STREQ(GetServerVersion(small, 4), "8.1");
  char large[64];
  EXPECT_STREQ(GetServerVersion(large, 64), "8.1.80");
  SetServerVersion("");
}

TEST(AppKind, EncodePattern) {
  EXPECT_EQ(EncodePatternForRegExp("a.b\\c d9"), "a\\.b\\\\c d9");
  const std::string specials = "()[].\\,^{}|?*$+-<>";
  std::string expected;
  for (char c : specials) expected += std::string("\\") + c;
  // Each of the 18 specials becomes two characters: 36 and the NUL.
  char out[2 * 18 + 1];
  char* end = EncodePattern4RegExp(out, specials.c_str());
  EXPECT_EQ(std::string(out), expected);
  EXPECT_EQ(end, out + expected.size());
}

class IniExports : public ::testing::Test {
 protected:
  IniExports() {
    const std::string ini = folder_.Windows("HOST.INI");
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
  }
  ~IniExports() override { szINIFILE[0] = '\0'; }
  TempFolder folder_;
};

TEST_F(IniExports, TickDb) {
  struct Case {
    const char* value;
    int32_t interval;
  } cases[] = {{"30000", 30000}, {"30001", 5990}, {"1", 1},       {"0", 5990},
               {"-5", 5990},     {"abc", 5990},   {"250ms", 250}, {nullptr, 5990}};
  // A null value leaves the file empty, without section or key; "250ms" counts by its leading
  // digits.
  for (const Case& c : cases) {
    folder_.Write("HOST.INI", c.value ? std::string("[NetCall]\r\nTICK_DB=") + c.value : "");
    EXPECT_EQ(GetTICK_DB(), c.interval) << (c.value ? c.value : "missing");
  }
}

TEST_F(IniExports, ChannelName) {
  char buffer[8] = "x";
  EXPECT_STREQ(GetChannelName(buffer, sizeof buffer), "");
  EXPECT_NE(SetChannelName("Officine1"), 0);
  // Eight bytes take 7 of the 9 characters and the NUL.
  EXPECT_STREQ(GetChannelName(buffer, sizeof buffer), "Officin");
  EXPECT_EQ(GetChannelName(buffer, 0), buffer);
}

}  // namespace

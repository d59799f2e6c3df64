#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/errors.h"
#include "platform/text_literal.h"
#include "testing/temp_folder.h"

namespace platform {
namespace {

using namespace literals;

std::string Content(const testing_support::TempFolder& folder, const char* name) {
  std::ifstream file(folder.Native(name), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

constexpr std::string_view kIni =
    "; the workstation\r\n"
    "orphan=before any section\r\n"
    "[NetCall]\r\n"
    "  AutoRun =  \"C:\\Prog\\run.exe\" /x  \r\n"
    "Debug=3\r\n"
    ";Debug=4\r\n"
    "[Empty]\r\n"
    "[netcall]\r\n"
    "Debug=5\r\n"
    "Extra=second section\r\n"
    "[Numbers]\r\n"
    "negative=-42\r\n"
    "plus=+7\r\n"
    "junk=12abc\r\n"
    "word=abc\r\n"
    "empty=\r\n"
    "huge=99999999999\r\n"
    "tiny=-99999999999\r\n";

TEST(Profile, ReadsValuesAsWindowsDoes) {
  testing_support::TempFolder folder;
  const std::string path =
      folder.Write("host.ini", std::string(kIni) + "[Accents]\r\nÉTÉ=été\nlast=no line break"_w1252);
  struct Case {
    const char* section;
    const char* key;
    std::string expected;
  } cases[] = {
      {"NetCall", "AutoRun", "\"C:\\Prog\\run.exe\" /x"},  // blanks dropped, quotes kept
      {"NETCALL", "debug", "3"},                           // the first occurrence wins
      {"netcall", "Extra", "second section"},              // a section met twice is searched on
      {" NetCall ", " Debug ", "3"},
      {"NetCall", "orphan", "default"},
      {"NetCall", ";Debug", "default"},  // comments are no keys
      {"Empty", "Debug", "default"},
      {"Missing", "Debug", "default"},
      {"Numbers", "empty", ""},
      {"Accents", "été"_w1252, "été"_w1252},  // accented names ignore case too
      {"Accents", "last", "no line break"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadProfileString(path, c.section, c.key, "default"), c.expected)
        << c.section << "/" << c.key;
  EXPECT_EQ(ReadProfileString(folder.Windows("none.ini"), "NetCall", "Debug", "default"),
            "default");
}

TEST(Profile, ReadsIntegers) {
  testing_support::TempFolder folder;
  const std::string path = folder.Write("host.ini", std::string(kIni));
  struct Case {
    const char* key;
    int32_t expected;
  } cases[] = {
      {"negative", -42},    {"plus", 7},           {"junk", 12},          {"word", 0},
      {"empty", 99},        {"missing", 99},       {"huge", INT32_MAX},   {"tiny", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadProfileInt(path, "Numbers", c.key, 99), c.expected) << c.key;
  EXPECT_EQ(ReadProfileInt(path, "NetCall", "Debug", 99), 3);
  EXPECT_EQ(ReadProfileInt(folder.Windows("none.ini"), "NetCall", "Debug", 99), 99);
}

TEST(Profile, WritesKeepTheRestOfTheFile) {
  testing_support::TempFolder folder;
  const std::string path = folder.Write(
      "host.ini", "; keep me\r\n[NetCall]\r\nDebug=3\r\nAutoRun=x\r\n\r\n[Other]\r\nKey=1\r\n");
  chmod(folder.Native("host.ini").c_str(), 0640);

  ASSERT_TRUE(WriteProfileString(path, "netcall", "DEBUG", "7"));  // the file's names stay
  ASSERT_TRUE(WriteProfileString(path, "NetCall", "New", "added"));
  ASSERT_TRUE(WriteProfileString(path, "Third", "Key", "été"_w1252));
  EXPECT_EQ(Content(folder, "host.ini"),
            "; keep me\r\n[NetCall]\r\nDebug=7\r\nAutoRun=x\r\nNew=added\r\n\r\n[Other]\r\nKey=1\r\n"
            "\r\n[Third]\r\nKey=" + std::string("été"_w1252) + "\r\n");
  EXPECT_EQ(ReadProfileString(path, "Third", "Key", ""), "été"_w1252);
  EXPECT_EQ(ReadProfileInt(path, "NetCall", "Debug", 0), 7);
  struct stat info {};
  ASSERT_EQ(stat(folder.Native("host.ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(Profile, WritesNewFilesAndUnixLineBreaks) {
  testing_support::TempFolder folder;
  const std::string fresh = folder.Windows("fresh.ini");
  ASSERT_TRUE(WriteProfileString(fresh, "A", "k", "v"));
  ASSERT_TRUE(WriteProfileString(fresh, "A", "k2", "v2"));
  EXPECT_EQ(Content(folder, "fresh.ini"), "[A]\r\nk=v\r\nk2=v2\r\n");

  const std::string unix = folder.Write("unix.ini", "[A]\nk=v");  // no final line break
  ASSERT_TRUE(WriteProfileString(unix, "A", "k2", "v2"));
  ASSERT_TRUE(WriteProfileString(unix, "B", "k", ""));
  EXPECT_EQ(Content(folder, "unix.ini"), "[A]\nk=v\nk2=v2\n\n[B]\nk=\n");
}

TEST(Profile, WriteRefusesWhatWouldBreakTheFile) {
  testing_support::TempFolder folder;
  const std::string path = folder.Write("host.ini", "[A]\r\nk=v\r\n");
  const struct {
    const char *section, *key, *value;
  } cases[] = {
      {"A", "k", "two\r\nlines"}, {"A", "k=x", "v"}, {"A]", "k", "v"}, {"", "k", "v"},
      {"A", "", "v"},             {"A", "[B]", "v"}, {"A", ";k", "v"}, {"A\n", "k", "v"},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(WriteProfileString(path, c.section, c.key, c.value)) << c.section << "/" << c.key;
    EXPECT_EQ(LastError(), kErrorInvalidParameter);
  }
  EXPECT_EQ(Content(folder, "host.ini"), "[A]\r\nk=v\r\n");

  SetLastError(0);
  EXPECT_FALSE(WriteProfileString(folder.Windows("missing\\host.ini"), "A", "k", "v"));
  EXPECT_NE(LastError(), 0u);
}

// Sets TRM_WIN_INI for one test and puts the previous value back.
class SystemProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TRM_WIN_INI");
    if (old) saved_ = old;
  }
  void TearDown() override {
    if (saved_) setenv("TRM_WIN_INI", saved_->c_str(), 1);
    else unsetenv("TRM_WIN_INI");
  }
  std::optional<std::string> saved_;
};

TEST_F(SystemProfile, NoneWithoutAFile) {
  testing_support::TempFolder folder;
  unsetenv("TRM_WIN_INI");
  EXPECT_FALSE(ReadSystemProfile().has_value());
  setenv("TRM_WIN_INI", "", 1);
  EXPECT_FALSE(ReadSystemProfile().has_value());
  setenv("TRM_WIN_INI", folder.Native("absent.ini").c_str(), 1);
  EXPECT_FALSE(ReadSystemProfile().has_value());
}

TEST_F(SystemProfile, TheFileNamedByTheEnvironment) {
  testing_support::TempFolder folder;
  folder.Write("win.ini", "[intl]\r\nsDecimal=.\r\niCurrDigits=3\r\n[windows]\r\ndevice=lp\r\n");
  setenv("TRM_WIN_INI", folder.Native("win.ini").c_str(), 1);
  const std::optional<ProfileContent> profile = ReadSystemProfile();
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->String("intl", "sDecimal", "?"), ".");
  EXPECT_EQ(profile->Int("Intl", "ICURRDIGITS", 9), 3);
  EXPECT_EQ(profile->String("intl", "sThousand", "?"), "?");
  EXPECT_EQ(profile->Int("intl", "iLZero", 9), 9);
  EXPECT_EQ(profile->String("windows", "device", "?"), "lp");
}

}  // namespace
}  // namespace platform

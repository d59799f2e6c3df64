/*
 * Checks the naming of the ini and the per-user copy on real files in a temporary folder. Each
 * PerUser test starts with a host ini and an empty [Users] section, and rewrites the shared file
 * where it needs an entry. Results are compared as path text and, where a copy matters, by the
 * file's content.
 */
#include "client/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_folder.h"

namespace {

using testing_support::TempFolder;

// Binary mode keeps the "\r\n" line ends, so contents compare byte for byte.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(IniNameOf, ThreeCharacterExtensionOrAppended) {
  // The rows include a dot in a folder name and a two-character extension, neither of which may be
  // replaced.
  struct Case {
    const char *host, *ini;
  } cases[] = {
      {"/opt/gv/X.EXE", "/opt/gv/X.INI"},       {"/opt/gv/x.exe", "/opt/gv/x.INI"},
      {"C:\\GV\\Main.Exe", "C:\\GV\\Main.INI"}, {"/opt/gv/galvorn", "/opt/gv/galvorn.INI"},
      {"/opt/g.v/prog", "/opt/g.v/prog.INI"},   {"/opt/gv/p.ex", "/opt/gv/p.ex.INI"},
  };
  for (const Case& c : cases) EXPECT_EQ(IniNameOf(c.host), c.ini) << c.host;
}

class PerUser : public ::testing::Test {
 protected:
  PerUser() {
    ini_ = folder_.Write("Host.INI", "[NetCall]\r\nDebug=1\r\n");
    shared_ = folder_.Write("TERMINALS_SHARED.INI", "[Users]\r\n");
  }
  TempFolder folder_;
  std::string ini_, shared_;
};

TEST_F(PerUser, FolderBesideTheIniCopiedOnce) {
  const std::string userIni = PerUserIni(ini_, shared_, "John Doe");
  EXPECT_EQ(userIni, folder_.Windows("$John_Doe\\Host.INI"));
  EXPECT_EQ(ReadAll(folder_.Native("$John_Doe/Host.INI")), "[NetCall]\r\nDebug=1\r\n");
  // With the common ini changed, a second copy would show in the user's file; the old text proves
  // that there was none.
  folder_.Write("Host.INI", "changed");
  EXPECT_EQ(PerUserIni(ini_, shared_, "John Doe"), userIni);
  EXPECT_EQ(ReadAll(folder_.Native("$John_Doe/Host.INI")), "[NetCall]\r\nDebug=1\r\n");
}

TEST_F(PerUser, LongNameCutForTheFolderWholeForTheLookup) {
  // Longer than the 32 characters used for the folder: first the name is cut to make "$uuu...",
  // then the entry below is found only under all 40.
  const std::string user(40, 'u');
  EXPECT_EQ(PerUserIni(ini_, shared_, user),
            folder_.Windows("$" + std::string(32, 'u') + "\\Host.INI"));
  std::filesystem::create_directory(folder_.Native("own"));
  folder_.Write("TERMINALS_SHARED.INI",
                "[Users]\r\n" + user + "=" + folder_.Native("own") + "\r\n");
  EXPECT_EQ(PerUserIni(ini_, shared_, user), folder_.Native("own") + "\\Host.INI");
}

TEST_F(PerUser, UsersValueWithTrailingBackslash) {
  std::filesystem::create_directory(folder_.Native("Users"));
  folder_.Write("TERMINALS_SHARED.INI",
                "[Users]\r\nDOMAIN_ann=" + folder_.Windows("Users") + "\\\r\n");
  // The backslash in the user name becomes "_" to match the key, and the value's trailing one is
  // dropped so that the path does not double it.
  EXPECT_EQ(PerUserIni(ini_, shared_, "DOMAIN\\ann"), folder_.Windows("Users\\Host.INI"));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_.Native("Users/Host.INI")));
}

TEST_F(PerUser, KeepsTheIniWithoutUserOrFolder) {
  EXPECT_EQ(PerUserIni(ini_, shared_, ""), ini_);
  // The parent "no" is missing as well, so making one level fails and the common ini is returned.
  folder_.Write("TERMINALS_SHARED.INI", "[Users]\r\nann=" + folder_.Native("no/such") + "\r\n");
  EXPECT_EQ(PerUserIni(ini_, shared_, "ann"), ini_);
}

}  // namespace

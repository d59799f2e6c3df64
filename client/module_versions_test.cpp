/*
 * Checks the path rule, the two ways of reading a version and the finished catalogue lines against
 * small files made for each test. The fixture starts a FileVersionApi and offers folders named
 * "host", "fsv" and "win", in which the catalogue finds its files. The server's version is
 * process-wide and set by the test itself in place of a login. Files that a test does not write
 * count as missing, which the line counts rely on.
 */
#include "client/module_versions.h"

#include <gtest/gtest.h>

#include <string>

#include "base/intl.h"
#include "client/app_kind.h"
#include "client/testing/kit_folders.h"
#include "client/testing/pe_image.h"
#include "platform/list_box.h"

namespace {

using namespace testing_support;

// Uses the same Intl::Printf format as the code under test, so that the expected time has the same
// form whatever the regional settings.
std::string Line(const std::string& name, const std::string& version, TDTime time, int32_t size) {
  char line[kVersionLineSize];
  Intl::Printf(line, sizeof line, "%s\t%s\t%t\t%ld", name.c_str(), version.c_str(), time, size);
  return line;
}

TEST(ResolveLibraryRelativePath, ClimbsFromTheLibrary) {
  // Has three separators, so at most two "..\" groups can be climbed; a third would need a fourth
  // separator.
  const std::string library = "C:\\prog\\bin\\TRMCall.dll";
  struct Case {
    const char* path;
    std::string resolved;
  } cases[] = {
      {"..\\data\\x.dll", "C:\\prog\\data\\x.dll"},
      {"\\..\\data\\x.dll", "C:\\prog\\data\\x.dll"},  // one leading "\" dropped
      {"..\\..\\x.dll", "C:\\x.dll"},
      {"..\\..\\..\\x.dll", "..\\..\\..\\x.dll"},      // too many groups: unchanged
      {".\\x.dll", "C:\\prog\\bin\\.\\x.dll"},
      {"D:\\x.dll", "D:\\x.dll"},
      {"\\\\srv\\x.dll", "\\srv\\x.dll"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveLibraryRelativePath(c.path, library), c.resolved) << c.path;
  // The library path may use "/", while the groups of the relative path are still written with
  // "\".
  EXPECT_EQ(ResolveLibraryRelativePath("..\\x.so", "/usr/lib/trm/libTRMCall.so"), "/usr/lib/x.so");
}

class Versions : public ::testing::Test {
 protected:
  Versions() { Start_GetFileVer(&api_); }
  // The kind of application is kept outside the fixture, so it is reset for the tests that follow.
  ~Versions() override { ResetAppKind(); }
  KitFolders kit_;
  FileVersionApi api_{};
};

TEST_F(Versions, FileVersionOfAPeFileAndNoneForOthers) {
  const auto image = PeImageWithVersion(WideVersionBlock("4.5.6.7"));
  kit_.Write("host", "GALVORN.EXE", std::string(image.begin(), image.end()));
  // The literal is split after \x7F because the hex escape would otherwise take in the 'E'.
  kit_.Write("host", "elf.so", "\x7F" "ELF\2\1\1\0\0\0\0\0\0\0\0\0 more bytes");
  EXPECT_NE(api_.module, nullptr);
  char out[32] = "x";
  EXPECT_TRUE(GetFileVer(&api_, kit_.Windows("host", "GALVORN.EXE").c_str(), out, sizeof out));
  EXPECT_STREQ(out, "4.5.6.7");
  EXPECT_FALSE(GetFileVer(&api_, kit_.Windows("host", "elf.so").c_str(), out, sizeof out));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(GetFileVer(&api_, kit_.Windows("host", "missing.dll").c_str(), out, sizeof out));
  // A table that was never started has null readers and must be refused, just like a null table.
  FileVersionApi none{};
  EXPECT_FALSE(GetFileVer(&none, kit_.Windows("host", "GALVORN.EXE").c_str(), out, sizeof out));
  EXPECT_FALSE(GetFileVer(nullptr, kit_.Windows("host", "GALVORN.EXE").c_str(), out, sizeof out));
}

TEST_F(Versions, KitTableVersion) {
  // The limits in numbers: 25 + 17 is 42, one more than the 41 bytes of that file; 302 + 17 is 319
  // and just fits; 303 + 17 is 320, so the last digit is not read.
  struct Case {
    std::string content;
    std::string version;
  } cases[] = {
      {std::string(20, ' ') + "tablebin.ssvX0150" + std::string(20, ' '), "01.50"},
      {"tablebin.ssv" + std::string(1, '\0') + "0150" + std::string(20, '-'), "01.50"},
      {std::string(25, 'a') + "tablebin.ssvX015", ""},          // match + 17 beyond what was read
      {"tablebin.ssvX0150", ""},                                // 32 bytes or fewer read
      {std::string(302, 'z') + "tablebin.ssvX0150", "01.50"},   // ends at byte 319
      {std::string(303, 'z') + "tablebin.ssvX0150", ""},        // past the first 319 bytes
      {std::string(40, 'q'), ""},
  };
  for (const Case& c : cases) {
    kit_.Write("fsv", "TABLE01.BIN", c.content);
    EXPECT_EQ(ReadKitTableVersion(kit_.Windows("fsv", "TABLE01.BIN")), c.version) << c.content;
  }
  EXPECT_EQ(ReadKitTableVersion(kit_.Windows("fsv", "MISSING.BIN")), "");
}

TEST_F(Versions, LinesOfTheCatalogue) {
  const auto image = PeImageWithVersion(NarrowVersionBlock("8.2.1"));
  kit_.Write("host", "GALVORN.EXE", std::string(image.begin(), image.end()));
  kit_.Write("fsv", "TABLE02.BIN", std::string(30, ' ') + "tablebin.ssv_0150" + std::string(10, ' '));
  // A file without a version block still gets its line, with nothing between the first two tabs.
  kit_.Write("win", "SVKAPI.DLL", "no version here");
  SetServerVersion("8.1.80");

  platform::WindowHandle list = platform::CreateListBox({});
  EXPECT_STREQ(GetModulesVersions(list), "8.1.80");
  const auto lines = platform::ListBoxLines(list);
  platform::DestroyWindow(list);
  // Three files were written, and the server row is added although its file is missing.
  ASSERT_EQ(lines.size(), 4u);
  bool found = false;
  const std::string galvorn = ModuleVersionLine(&api_, 0, found);
  // "GALVORN.EXE" has 11 characters, so its tab is at index 11 and a search from 12 finds the tab
  // after the version.
  EXPECT_EQ(galvorn.substr(0, galvorn.find('\t', 12)), "GALVORN.EXE\t8.2.1");
  // The end of the line is taken from the row itself, since time and size depend on the file just
  // written.
  EXPECT_EQ(lines[0], "galvorn.exe\t8.2.1" + galvorn.substr(galvorn.find('\t', 12)));
  EXPECT_EQ(lines[1], Line("rivadovo.exe", "8.1.80", 0, 0));  // row 3 without its file
  // The search from 11 hits the second tab at once, because the version is empty.
  EXPECT_EQ(lines[2].substr(0, lines[2].find('\t', 11)), "svkapi.dll\t");
  EXPECT_EQ(lines[3].substr(0, 18), "table02.bin\t01.50\t");

  EXPECT_STREQ(GetModuleVersionStr(&api_, 3), Line("RIVADOVO.EXE", "8.1.80", 0, 0).c_str());
  // A row whose file is missing gives an empty text, while a row outside the catalogue gives null.
  EXPECT_STREQ(GetModuleVersionStr(&api_, 5), "");  // missing file
  EXPECT_EQ(GetModuleVersionStr(&api_, 107), nullptr);
  EXPECT_EQ(GetModuleVersionStr(&api_, -1), nullptr);
  EXPECT_STREQ(GetModuleVersionStr(&api_, 0), galvorn.c_str());  // not lower-cased

  // Puts back the state before a login, also for later tests. The server row keeps its line then,
  // only without a version.
  SetServerVersion("");
  EXPECT_STREQ(GetModulesVersions(0), "");
  EXPECT_STREQ(GetModuleVersionStr(&api_, 3), Line("RIVADOVO.EXE", "", 0, 0).c_str());
}

}  // namespace

/*
 * Checks the folder letters, the ini-based paths, the program catalogue and the registry value
 * against real files in temporary folders. The fixture names a Host.exe in one such folder as the
 * host program, so that GetModuleDir and the host's ini lead there. Environment variables set
 * through scoped guards stand in for the system folders and the registry.
 */
#include "client/file_locations.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "client/library_state.h"
#include "client/program_catalogue.h"
#include "platform/registry.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempFolder;

// A host "Host.exe" in a temporary folder, with its own "Host.INI".
class Locations : public ::testing::Test {
 protected:
  Locations() { SetHostProgramPath(folder_.Windows("Host.exe")); }
  // The host path is process-wide, so it is cleared for the tests that follow.
  ~Locations() override { SetHostProgramPath(""); }
  std::string Dir() const { return folder_.Path() + "\\"; }
  void Ini(const std::string& content) { folder_.Write("Host.INI", content); }
  TempFolder folder_;
  TempFolder other_;
};

TEST_F(Locations, LettersOfFixedFolders) {
  ScopedEnv windows("TRM_WINDOWS_DIR", "/srv/win");
  // Already ends with a separator, unlike the other two, to show that none is added twice.
  ScopedEnv system("TRM_SYSTEM_DIR", "/srv/win/sys\\");
  ScopedEnv data("TRM_COMMON_APPDATA_DIR", "/srv/data");
  EXPECT_EQ(GetModuleDir(), Dir());
  EXPECT_EQ(GetModuleIniName(), folder_.Windows("Host.INI"));
  struct Case {
    char letter;
    std::string folder;
  } cases[] = {
      {'B', Dir()},
      {'X', Dir()},
      {'W', "/srv/win\\"},
      {'S', "/srv/win/sys\\"},
      {'P', Dir() + "PLANNING\\"},
      {'A', "/srv/data\\"},
      {'Z', "/srv/data\\SESAM\\fsv\\"},
      {'T', Dir() + "Telecom\\"},
      {'M', Dir() + "TM\\"},
      {'E', Dir()},
  };
  // X is not a listed letter and falls to the host's folder; E gets there through the ini's
  // folder, as no ini was written.
  for (const Case& c : cases) EXPECT_EQ(ResolveFolder(c.letter), c.folder) << c.letter;
}

TEST_F(Locations, LetterCInThreeCases) {
  // nullptr leaves the variable unset, so a value from the surrounding environment cannot decide
  // the result.
  ScopedEnv unset("GALVORN_CCA", nullptr);
  EXPECT_EQ(ResolveFolder('C'), Dir() + "CCA\\");
  {
    ScopedEnv named("GALVORN_CCA", other_.Path());
    EXPECT_EQ(ResolveFolder('C'), other_.Path() + "\\");
    // With both folders present the one beside the host wins; it is removed again so that the
    // later cases get past it.
    std::filesystem::create_directory(folder_.Native("CCA"));
    EXPECT_EQ(ResolveFolder('C'), Dir() + "CCA\\");
    std::filesystem::remove(folder_.Native("CCA"));
  }
  ScopedEnv missing("GALVORN_CCA", other_.Path() + "/none");
  EXPECT_EQ(ResolveFolder('C'), Dir() + "CCA\\");
  std::string tooLong = other_.Path();
  while (tooLong.size() < 260) tooLong += "/" + std::string(60, 'c');
  // Created for real, so that only its length, at least 260, can be what rejects it.
  std::filesystem::create_directories(tooLong);
  ScopedEnv longName("GALVORN_CCA", tooLong);
  EXPECT_EQ(ResolveFolder('C'), Dir() + "CCA\\");
}

TEST_F(Locations, DirectoryTableValues) {
  Ini("[Telecom]\r\nTelecomDir=C:\\Tele\r\n[TeamViewer]\r\nTeamViewerDir=tv\\x\r\n");
  EXPECT_EQ(ResolveFolder('T'), "C:\\Tele\\");
  EXPECT_EQ(ResolveFolder('M'), Dir() + "tv\\x\\");
  char buffer[260];
  EXPECT_STREQ(GetIniDirByIndex(0, buffer), "C:\\Tele\\");
  EXPECT_STREQ(GetIniDirByIndex(9, buffer), "");
  Ini("[Telecom]\r\nTelecomDir=/srv/tele\r\n");  // a native absolute path
  EXPECT_EQ(ResolveFolder('T'), "/srv/tele\\");
  const IniFolder missing = ReadIniPath(folder_.Windows("Host.INI"), "Main", "ImpEtiquette", "");
  EXPECT_EQ(missing.path, Dir());
  EXPECT_FALSE(missing.found);
}

TEST_F(Locations, LetterEFromTheLabelProgram) {
  Ini("[Main]\r\nImpEtiquette=prog.exe,-x\r\n");
  EXPECT_EQ(ResolveFolder('E'), Dir());
  // ImpWinEtiquette wins though it stands second in the file, and the cut is at the first comma:
  // C:\Etiq\win.exe,/a,b leaves C:\Etiq\win.exe, whose folder is expected.
  Ini("[Main]\r\nImpEtiquette=other\\prog.exe,-x\r\nImpWinEtiquette=C:\\Etiq\\win.exe,/a,b\r\n");
  EXPECT_EQ(ResolveFolder('E'), "C:\\Etiq\\");
  Ini("[Main]\r\nImpWinEtiquette=\r\nImpEtiquette=lab\\prog.exe,-x\r\n");
  EXPECT_EQ(ResolveFolder('E'), Dir() + "lab\\");
}

TEST_F(Locations, ServerProgramPath) {
  const std::string ini = folder_.Windows("Host.INI");
  EXPECT_EQ(GetServerProgramPath(ini), Dir() + "RIVADOVO.EXE");
  Ini("[NetCall]\r\nLocal Serveur=C:\\Srv\\srv.exe\r\n");
  EXPECT_EQ(GetServerProgramPath(ini), "C:\\Srv\\srv.exe");
}

TEST_F(Locations, CatalogueRows) {
  // Pins row 3, which IsServerRow is asked about at the end.
  ASSERT_EQ(std::string(GetCatalogue()[3].name), "RIVADOVO.EXE");
  folder_.Write("GVPRINTS.DLL", std::string(1234, 'x'));
  // Read back below as 1451790000: the Unix time 1767322800 less 315532800, the seconds from the
  // start of 1970 to that of 1980.
  std::filesystem::last_write_time(
      folder_.Native("GVPRINTS.DLL"),
      std::filesystem::file_time_type::clock::from_sys(
          std::chrono::sys_seconds{std::chrono::seconds{1767322800}}));  // 2 January 2026 03:00 UTC
  struct Case {
    // The kind can move the cursor: row 7 stays for kinds 0 and 1 but becomes 9 for 2 and 5. Only
    // row 9's file was written, so only there are a size and a time expected.
    int32_t row, kind, resolvedRow;
  } cases[] = {{7, 0, 7}, {7, 1, 7}, {7, 2, 9}, {7, 5, 9}, {10, 4, 12}, {79, 6, 80}, {79, 0, 79}};
  for (const Case& c : cases) {
    CatalogueCursor cursor(c.row);
    CatalogueEntryInfo info{};
    // Starts true, so the check proves that ResolveEntry writes it even when it finds nothing.
    bool found = true;
    const std::string path = ResolveEntry(cursor, info, found, c.kind);
    EXPECT_EQ(cursor.row, c.resolvedRow);
    EXPECT_EQ(path, Dir() + GetCatalogue()[c.resolvedRow].name);
    EXPECT_EQ(found, c.resolvedRow == 9);
    EXPECT_EQ(info.size, c.resolvedRow == 9 ? 1234u : 0u);
    // 2 January 2026 03:00 UTC, read field by field.
    EXPECT_EQ(info.time, c.resolvedRow == 9 ? 1451790000 : 0) << c.row;
    EXPECT_EQ(GetEntryPath(cursor, info), path);
  }
  CatalogueCursor past(107);
  CatalogueEntryInfo info{};
  bool found = true;
  EXPECT_EQ(ResolveEntry(past, info, found, 0), "");
  EXPECT_FALSE(found);
  CatalogueCursor planning(54);
  EXPECT_EQ(ResolveEntry(planning, info, found, 0), Dir() + "PLANNING\\PLANNING.XLS");
  EXPECT_EQ(info.letter, 'P');
  EXPECT_FALSE(IsServerRow(planning));
  EXPECT_TRUE(IsServerRow(CatalogueCursor(3)));
}

}  // namespace

namespace {

TEST(BdeDllPath, ReadFromTheMachineKeyAndCutToTheBuffer) {
  TempFolder folder;
  // Points the registry at a fresh temporary folder, so the first read finds no value.
  ScopedEnv registry("TRM_REGISTRY", folder.Native("registry"));
  char buffer[16] = "x";
  EXPECT_FALSE(GetBdeDllPath(buffer, sizeof buffer));
  ASSERT_TRUE(platform::RegistrySetValue(platform::RegistryRoot::kLocalMachine,
                                         "SOFTWARE\\Borland\\Database Engine", "DLLPATH",
                                         platform::TextValue("C:\\BDE32")));
  ASSERT_TRUE(GetBdeDllPath(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "C:\\BDE32");
  char small[4];
  ASSERT_TRUE(GetBdeDllPath(small, sizeof small));
  EXPECT_STREQ(small, "C:\\");
  EXPECT_FALSE(GetBdeDllPath(small, 0));
}

}  // namespace

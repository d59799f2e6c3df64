#include "platform/case_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "testing/temp_folder.h"

namespace platform {
namespace {

using testing_support::TempFolder;

TEST(ResolvePathCase, MatchesExistingNamesWithoutRegardToCase) {
  TempFolder folder;
  const std::string base = folder.Path();
  std::filesystem::create_directories(base + "/Data/Sub");
  folder.Write("Data/Sub/Probe.ini", "x");
  folder.Write("Data/exact.TXT", "x");
  folder.Write("Data/EXACT.txt", "x");
  folder.Write("Data/b.log", "x");
  folder.Write("Data/B.log", "x");
  folder.Write("Data/Été.txt", "x");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/DATA/SUB/PROBE.INI", "/Data/Sub/Probe.ini"},
      {"/data/sub/", "/Data/Sub/"},
      {"/Data/exact.TXT", "/Data/exact.TXT"},  // exact spelling first
      {"/DATA/EXACT.TXT", "/Data/EXACT.txt"},  // else the first in byte order
      {"/data/b.LOG", "/Data/B.log"},
      {"/DATA/ÉTÉ.TXT", "/Data/Été.txt"},            // French upper case
      {"/DATA/NEW/File.Txt", "/Data/NEW/File.Txt"},  // a new name keeps its spelling
      {"/data/sub/../SUB/probe.ini", "/Data/Sub/../Sub/Probe.ini"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvePathCase(base + c.in), base + c.out) << c.in;
}

TEST(ResolvePathCase, NativePathsOfFileCallsAreResolved) {
  TempFolder folder;
  folder.Write("Host.ini", "[a]\n");
  EXPECT_EQ(ToNativePath(folder.Path() + "\\HOST.INI"), folder.Path() + "/Host.ini");
}

TEST(ResolvePathCase, KeepsErrno) {
  errno = 42;
  ResolvePathCase("/no/such/Folder/file");
  EXPECT_EQ(errno, 42);
}

}  // namespace
}  // namespace platform

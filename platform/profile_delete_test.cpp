#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/profile.h"
#include "testing/temp_folder.h"

namespace platform {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DeleteProfileEntry, RemovesAKeyOrASectionOfTheFirstSectionOnly) {
  testing_support::TempFolder folder;
  const std::string text = "; head\r\n[A]\r\nk=1\r\nK=2\r\n[b]\r\nk=3\r\n[a]\r\nk=4\r\n";
  const std::string ini = folder.Write("x.ini", text);
  EXPECT_TRUE(DeleteProfileEntry(ini, " a ", "K"));
  EXPECT_EQ(ReadAll(folder.Native("x.ini")), "; head\r\n[A]\r\nK=2\r\n[b]\r\nk=3\r\n[a]\r\nk=4\r\n");
  EXPECT_TRUE(DeleteProfileEntry(ini, "A", ""));
  EXPECT_EQ(ReadAll(folder.Native("x.ini")), "; head\r\n[b]\r\nk=3\r\n[a]\r\nk=4\r\n");
  EXPECT_TRUE(DeleteProfileEntry(ini, "missing", "k"));  // nothing to delete
  EXPECT_TRUE(DeleteProfileEntry(folder.Windows("none.ini"), "A", "k"));
  EXPECT_FALSE(std::ifstream(folder.Native("none.ini")).good());
}

}  // namespace
}  // namespace platform

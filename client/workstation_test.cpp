/*
 * Runs the workstation functions against an environment the tests make up. ScopedEnv variables
 * choose the session, the user and the files that stand for the accounts, mounts and shares, while
 * TempFolder holds those files. Expected names that depend on the machine are built from
 * GetComputerNameStr, so the tests do not rely on a particular computer name. Window and file name
 * tests work on process-wide state and put it back at the end.
 */
#include "client/workstation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/printable_encoding.h"
#include "base/system_info.h"
#include "client/library_state.h"
#include "platform/message_queue.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempFolder;

TEST(PosteName, LocalOrRemoteUser) {
  ScopedEnv version("TRM_WINDOWS_VERSION", nullptr);
  char name[16];
  uint32_t session = 99;
  {
    // Limited to this block, so that the local setting is gone before the remote one is made.
    ScopedEnv local("TRM_REMOTE_SESSION", "0");
    const std::string computer = GetComputerNameStr();
    EXPECT_EQ(GetPosteName(name, &session), static_cast<int32_t>(computer.size()));
    EXPECT_EQ(std::string(name), computer);
    EXPECT_EQ(session, 0u);
  }
  ScopedEnv remote("TRM_REMOTE_SESSION", "1");
  const std::string longUser = "pharmacien.titulaire";  // 20 characters
  // Takes the CRC of the name as given, before upper-casing, as GetPosteName does.
  const auto crcOf = [](const std::string& text) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", CalcCrc16(text.data(), text.size()));
    return std::string(digits);
  };
  struct Case {
    std::string user, name;
  } cases[] = {
      {"ann", "$ANN"},
      {"ann.14.chars.x", "$ANN.14.CHARS.X"},  // 14 characters: whole
      {longUser, "$PHARMACIEN" + crcOf(longUser)},
      {"pharmacien.adjoint", "$PHARMACIEN" + crcOf("pharmacien.adjoint")},
  };
  for (const Case& c : cases) {
    ScopedEnv user("TRM_USER_NAME", c.user);
    // Passes null for the session id, which the function must accept.
    EXPECT_EQ(GetPosteName(name, nullptr), static_cast<int32_t>(c.name.size())) << c.user;
    EXPECT_EQ(std::string(name), c.name);
    EXPECT_LE(std::strlen(name), 15u);
  }
  EXPECT_NE(cases[2].name, cases[3].name);  // ten shared characters, different names
}

TEST(GVClassName, CheckDigits) {
  char buffer[16];
  // Known check digits catch a change in the CRC itself, which a value computed by the same
  // function would not. The empty text must keep its leading zeros, four digits in all.
  EXPECT_STREQ(GetGVClassName(buffer, "123456789"), "GVH_frameCS6E90");
  EXPECT_STREQ(GetGVClassName(buffer, ""), "GVH_frameCS0000");
}

TEST(Users, CapacityLimitsTheCount) {
  TempFolder folder;
  // Five accounts against a capacity of two, so the limit and not the end of the accounts stops
  // the loop.
  std::string passwd;
  for (int i = 0; i < 5; ++i)
    passwd += "user" + std::to_string(i) + ":x:" + std::to_string(1000 + i) + ":100::/h:/bin/sh\n";
  folder.Write("passwd", passwd);
  ScopedEnv file("TRM_PASSWD_FILE", folder.Native("passwd"));
  char* names[5] = {};
  ASSERT_EQ(GetUsers(names, 2), 2);
  EXPECT_STREQ(names[0], "user0");
  EXPECT_STREQ(names[1], "user1");
  EXPECT_EQ(names[2], nullptr);
  // The entries that were not filled are still null, and delete[] of null does nothing.
  for (char* name : names) delete[] name;
  EXPECT_EQ(GetUsers(names, 0), 0);
}

class UniversalName : public ::testing::Test {
 protected:
  UniversalName() {
    folder_.Write("mountinfo",
                  "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                  "40 22 0:50 / /mnt/pharma rw - cifs //srv/Officine rw\n");
    shares_.Write("data", "path=/srv/Data\nsharename=Donnees\n");
  }
  // Order matters: the folders are declared before the variables that name them, so they exist
  // first and are removed last. The files themselves are written afterwards, in the constructor's
  // body.
  TempFolder folder_, shares_;
  ScopedEnv mounts_{"TRM_MOUNTINFO", folder_.Native("mountinfo")};
  ScopedEnv usershares_{"TRM_USERSHARE_DIR", shares_.Path()};
};

TEST_F(UniversalName, MountShareOrNothing) {
  char out[128];
  EXPECT_STREQ(PathToUNC("/mnt/pharma/Factures/f1.pdf", out, sizeof out),
               "\\\\srv\\Officine\\Factures\\f1.pdf");
  const std::string computer = GetComputerNameStr();
  // Through a share the rest of the path comes back upper-cased, while the mounted path above
  // keeps its case.
  EXPECT_EQ(std::string(PathToUNC("/srv/Data/Stock/a.txt", out, sizeof out)),
            "\\\\" + computer + "\\Donnees\\STOCK\\A.TXT");
  EXPECT_EQ(PathToUNC("/srv/Other/a.txt", out, sizeof out), nullptr);
  // Begins with the letters of the mount point "/mnt/pharma" but lies in another folder, so it
  // must not match.
  EXPECT_EQ(PathToUNC("/mnt/pharmacie/a.txt", out, sizeof out), nullptr);
}

TEST_F(UniversalName, OutputMustHoldTheTerminator) {
  const std::string computer = GetComputerNameStr();
  const std::string expected = "\\\\" + computer + "\\Donnees\\A.TXT";
  const int32_t exact = static_cast<int32_t>(expected.size() + 1);  // computer + share + rest + 5
  char out[128];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(PathToUNC("/srv/Data/a.txt", out, exact - 1), nullptr);
  // The mark is still there: one byte too few must leave the output unwritten, not cut short.
  EXPECT_EQ(out[0], '#');
  EXPECT_STREQ(PathToUNC("/srv/Data/a.txt", out, exact), expected.c_str());
  const std::string mounted = "\\\\srv\\Officine\\x";
  // The size given is the text without its NUL, one byte short for the mount branch, which has its
  // own length test.
  EXPECT_EQ(PathToUNC("/mnt/pharma/x", out, static_cast<int32_t>(mounted.size())), nullptr);
  EXPECT_STREQ(PathToUNC("/mnt/pharma/x", out, static_cast<int32_t>(mounted.size() + 1)),
               mounted.c_str());
}

TEST(FileNames, BesideTheHostOrTheIni) {
  SetHostProgramPath("/opt/gv/Host.exe");
  // The ini path mixes both separators; the folder is expected to end at the last one, here the
  // backslash, which is kept.
  std::strcpy(szINIFILE, "/HOME/U/$U\\HOST.INI");
  char buffer[260];
  EXPECT_STREQ(GetFileAppDirName(buffer, "a.txt"), "/opt/gv/a.txt");
  EXPECT_STREQ(GetFileIniDirName(buffer, "a.txt"), "/HOME/U/$U\\a.txt");
  // szINIFILE and the host path are global, so they are emptied again for later tests.
  szINIFILE[0] = '\0';
  SetHostProgramPath("");
}

TEST(MainWindow, FirstUnownedTopLevelWindow) {
  using namespace platform;
  // No window has been created here yet, so the fallback to the active window is what is tested.
  EXPECT_EQ(GetMainWindow(0), GetActiveWindow());
  const WindowHandle main = CreateWindowObject({});
  WindowParams owned;
  owned.owner = main;
  const WindowHandle popup = CreateWindowObject(owned);
  // With the owned window active, the two calls below differ: 0 still gives the owner, 1 gives its
  // popup.
  SetActiveWindow(popup);
  EXPECT_EQ(GetMainWindow(0), main);
  EXPECT_EQ(GetMainWindow(1), popup);
  DestroyWindow(popup);
  DestroyWindow(main);
}

}  // namespace

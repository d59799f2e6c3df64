/*
 * Runs the session queries against scoped environment variables, literal file contents and a
 * temporary folder, so most expectations do not depend on the machine. The parsers are called
 * directly with text; the share reader goes through real files in the folder.
 */
#include "platform/session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace platform {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempFolder;

TEST(Session, RemoteFromSettingOrRemoteLogin) {
  {
    // Set in a block of its own so that the forced answer is gone before the other cases.
    ScopedEnv forced("TRM_REMOTE_SESSION", "1");
    EXPECT_TRUE(IsRemoteSession());
  }
  ScopedEnv local("TRM_REMOTE_SESSION", nullptr);
  // All four are cleared because the tests may themselves be run from a remote login.
  ScopedEnv ssh("SSH_CONNECTION", nullptr), client("SSH_CLIENT", nullptr), tty("SSH_TTY", nullptr),
      xrdp("XRDP_SESSION", nullptr);
  EXPECT_FALSE(IsRemoteSession());
  ScopedEnv rdp("XRDP_SESSION", "1");
  EXPECT_TRUE(IsRemoteSession());
  // XRDP_SESSION is still set here, which shows that the setting wins over detection.
  ScopedEnv forcedLocal("TRM_REMOTE_SESSION", "0");
  EXPECT_FALSE(IsRemoteSession());
}

TEST(Session, UserNameFromSettingOrAccount) {
  // Without TRM_USER_NAME set, this needs the account running the tests to have a password entry.
  EXPECT_FALSE(SessionUserName().empty());
  ScopedEnv user("TRM_USER_NAME", "Jean Dupont");
  EXPECT_EQ(SessionUserName(), "Jean Dupont");
}

TEST(Session, LoginAccountsHaveAUserIdAndAShell) {
  // Each rejected line fails for one reason: an id below 1000, a shell that refuses logins, the id
  // 65534, an empty shell or too few fields. The entry for bob ends in "\r\n" and must still be
  // accepted.
  const char* passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "daemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n"
      "alice:x:1000:1000::/home/alice:/bin/bash\n"
      "svc:x:1001:1001::/srv:/usr/sbin/nologin\n"
      "locked:x:1002:1002::/home/l:/bin/false\n"
      "nobody:x:65534:65534::/nonexistent:/bin/sh\n"
      "noshell:x:1003:1003::/home/n:\n"
      "bob:x:1004:1004::/home/bob:/usr/bin/zsh\r\n"
      "broken line\n";
  EXPECT_EQ(LoginAccountsOf(passwd), (std::vector<std::string>{"alice", "bob"}));
}

TEST(Session, SmbMountsOfMountinfo) {
  // The ext4 line must be skipped. The doubled backslash puts the four characters \040 in the
  // text, which must come out as a blank.
  const char* mountinfo =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "40 22 0:50 / /mnt/pharma rw,relatime - cifs //srv/Officine rw,vers=3.0\n"
      "41 22 0:51 /sub /mnt/my\\040share rw - smb3 //nas/docs/sub rw\n";
  const std::vector<NetworkMount> mounts = NetworkMountsOf(mountinfo);
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0].mountPoint, "/mnt/pharma");
  EXPECT_EQ(mounts[0].universalName, "\\\\srv\\Officine");
  EXPECT_EQ(mounts[1].mountPoint, "/mnt/my share");
  EXPECT_EQ(mounts[1].universalName, "\\\\nas\\docs\\sub");
}

TEST(Session, UserSharesInNameOrder) {
  TempFolder folder;
  // Written in the reverse of the expected order, so the result shows the sorting. "public" has no
  // sharename line and keeps its file name; "empty" has no path and is left out.
  folder.Write("public", "#VERSION 2\npath=/srv/public\ncomment=\n");
  folder.Write("data", "#VERSION 2\npath=/srv/data\nsharename=Data\n");
  folder.Write("empty", "#VERSION 2\ncomment=no path\n");
  ScopedEnv dir("TRM_USERSHARE_DIR", folder.Path());
  const std::vector<DiskShare> shares = DiskShares();
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0].name, "Data");
  EXPECT_EQ(shares[0].path, "/srv/data");
  EXPECT_EQ(shares[1].name, "public");
}

TEST(Session, SystemFoldersFromSettings) {
  ScopedEnv windows("TRM_WINDOWS_DIR", "/srv/win/");
  EXPECT_EQ(WindowsFolder(), "/srv/win");
  ScopedEnv unset("TRM_SYSTEM_DIR", nullptr);
  EXPECT_EQ(SystemFolder(), "C:\\WINDOWS\\SYSTEM32");
}

}  // namespace
}  // namespace platform

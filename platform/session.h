#pragma once
// The login session and the accounts of this computer, as the client asks
// Windows for them: whether the session is remote (a terminal-server session),
// the user's name and session id, the system folders, the login accounts, and
// the network shares and mounts that give a path its universal (UNC) name.
// Texts are Windows-1252; every source can be replaced by a setting (an
// environment variable), which the tests use.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"

namespace platform TRM_EXPORT {

// TRM_REMOTE_SESSION "1" (remote) or "0" (local) when set; otherwise remote
// in an SSH or XRDP session (SSH_CONNECTION, SSH_CLIENT, SSH_TTY or
// XRDP_SESSION set).
bool IsRemoteSession();

// The user's login name (TRM_USER_NAME when set, else the account of the real
// user id); empty when it cannot be read.
std::string SessionUserName();

// The kernel's session id of this process (/proc/self/sessionid); 0 when
// there is none.
uint32_t SessionId();

// The Windows folder (TRM_WINDOWS_DIR, default "C:\WINDOWS"), the system
// folder (TRM_SYSTEM_DIR, default "C:\WINDOWS\SYSTEM32") and the all-users
// application-data folder (TRM_COMMON_APPDATA_DIR, default "C:\ProgramData"),
// as path text without a trailing separator.
std::string WindowsFolder();
std::string SystemFolder();
std::string CommonAppDataFolder();

// The login accounts of a passwd file's content: user id 1000 or more (but
// not 65534, nobody), with a shell that lets them log in (not empty, not
// "nologin" or "false"); in file order.
std::vector<std::string> LoginAccountsOf(std::string_view passwd);
// Those of TRM_PASSWD_FILE (a native path), default /etc/passwd.
std::vector<std::string> LoginAccounts();

// An SMB/CIFS mount: its native mount point and the "\\server\share" (with
// the mounted sub-folder, if any) it shows.
struct NetworkMount {
  std::string mountPoint;
  std::string universalName;
};
// The SMB mounts (file system "cifs", "smb3" or "smbfs") of a mountinfo
// file's content.
std::vector<NetworkMount> NetworkMountsOf(std::string_view mountinfo);
// Those of TRM_MOUNTINFO (a native path), default /proc/self/mountinfo.
std::vector<NetworkMount> NetworkMounts();

// A folder this computer shares: the share's name and its local path text.
struct DiskShare {
  std::string name;
  std::string path;
};
// Samba's user shares: one file per share in the folder TRM_USERSHARE_DIR
// (default /var/lib/samba/usershares) with "path=" and "sharename=" lines
// (the file's name when sharename is missing); in file-name order.
std::vector<DiskShare> DiskShares();

}  // namespace TRM_EXPORT

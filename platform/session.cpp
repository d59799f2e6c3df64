/*
 * Answers questions about the session, accounts, folders, mounts and shares from environment
 * variables, the password database and system files. Setting is consulted first, so a non-empty
 * variable replaces either the answer or the path it is read from. Accounts and mounts have a
 * reader that loads the text and a parser that takes it as an argument, which lets the parsers run
 * on literal text. Sources that cannot be read give an empty or zero result instead of an error.
 * Nothing is cached: a call looks at its sources again.
 */
#include "platform/session.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text.h"

namespace platform {
namespace {

// An empty variable counts as unset, so NAME="" falls back to the default. The pointer refers to
// the environment itself and is only good until that variable changes.
const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Reads to the end of the stream instead of asking for a size first, because files under /proc
// report size 0. A file that cannot be opened gives an empty string.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Keeps empty parts, so field numbers stay fixed: "a::b" gives "a", "" and "b", and empty text
// gives one empty part. The parts are views into `text`, whose storage must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Mountinfo escapes blanks, tabs, newlines and backslashes as "\ooo".
std::string Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An escape needs three octal digits after the backslash; the bound on i + 3 keeps the check
    // inside the field. "\040" becomes 0 * 64 + 4 * 8 + 0 = 32, a blank. Anything else is copied
    // as it stands.
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Drops trailing separators of either kind but keeps the last character, so "/srv/win/" becomes
// "/srv/win" while "/" stays "/".
std::string FolderSetting(const char* name, const char* fallback) {
  const char* value = Setting(name);
  std::string folder = value != nullptr ? value : fallback;
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

}  // namespace

bool IsRemoteSession() {
  // Only the exact text "0" means local; any other non-empty value means remote.
  if (const char* forced = Setting("TRM_REMOTE_SESSION")) return std::string_view(forced) != "0";
  return Setting("SSH_CONNECTION") || Setting("SSH_CLIENT") || Setting("SSH_TTY") ||
         Setting("XRDP_SESSION");
}

std::string SessionUserName() {
  if (const char* forced = Setting("TRM_USER_NAME")) return Utf8ToW1252(forced);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fallback size. The strings of
  // `entry` lie in this buffer, so it must live until the name has been converted.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  // A user id without an account is no error for getpwuid_r: it returns 0 and leaves `found` null,
  // so both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  return Utf8ToW1252(found->pw_name);
}

uint32_t SessionId() {
  std::ifstream in("/proc/self/sessionid");
  uint64_t id = 0;
  // Read into 64 bits so that a larger number is caught here instead of being cut to 32 bits.
  if (!(in >> id) || id >= 0xFFFFFFFF) return 0;  // 4294967295: no audit session
  return static_cast<uint32_t>(id);
}

std::string WindowsFolder() { return FolderSetting("TRM_WINDOWS_DIR", "C:\\WINDOWS"); }
std::string SystemFolder() { return FolderSetting("TRM_SYSTEM_DIR", "C:\\WINDOWS\\SYSTEM32"); }
std::string CommonAppDataFolder() {
  return FolderSetting("TRM_COMMON_APPDATA_DIR", "C:\\ProgramData");
}

std::vector<std::string> LoginAccountsOf(std::string_view passwd) {
  std::vector<std::string> accounts;
  for (std::string_view line : Split(passwd, '\n')) {
    const std::vector<std::string_view> fields = Split(line, ':');
    if (fields.size() < 7 || fields[0].empty()) continue;
    // strtoul needs a terminated string, which a view into the line does not provide.
    const std::string uidText(fields[2]);
    char* end = nullptr;
    const unsigned long uid = std::strtoul(uidText.c_str(), &end, 10);
    // `end` must have reached the terminator, so "1000x" is rejected as a whole instead of being
    // read as 1000.
    if (uidText.empty() || *end != '\0' || uid < 1000 || uid == 65534) continue;
    std::string_view shell = fields[6];
    // With CRLF line ends the '\r' stays on the last field, where it would turn "nologin" into an
    // unknown program.
    if (!shell.empty() && shell.back() == '\r') shell.remove_suffix(1);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the program
    // name.
    const std::string_view program = shell.substr(shell.rfind('/') + 1);
    if (program.empty() || program == "nologin" || program == "false") continue;
    accounts.push_back(Utf8ToW1252(fields[0]));
  }
  return accounts;
}

std::vector<std::string> LoginAccounts() {
  const char* file = Setting("TRM_PASSWD_FILE");
  return LoginAccountsOf(ReadWholeFile(file != nullptr ? file : "/etc/passwd"));
}

std::vector<NetworkMount> NetworkMountsOf(std::string_view mountinfo) {
  std::vector<NetworkMount> mounts;
  for (std::string_view line : Split(mountinfo, '\n')) {
    // The number of optional fields before the dash varies. Splitting there first gives fixed
    // positions on both sides: the mount point is field 4 before it, the file system type and the
    // source are fields 0 and 1 after it.
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::vector<std::string_view> before = Split(line.substr(0, dash), ' ');
    const std::vector<std::string_view> after = Split(line.substr(dash + 3), ' ');
    if (before.size() < 5 || after.size() < 2) continue;
    if (after[0] != "cifs" && after[0] != "smb3" && after[0] != "smbfs") continue;
    // Unescaped only after the split, since a decoded blank would otherwise divide the field.
    std::string source = Unescape(after[1]);
    if (source.size() < 3 || (source[0] != '/' && source[0] != '\\')) continue;
    std::replace(source.begin(), source.end(), '/', '\\');
    while (source.size() > 2 && source.back() == '\\') source.pop_back();
    // The mount point keeps its native bytes, as it is compared with native paths; only the
    // universal name is converted. "//srv/Officine" has become "\\srv\Officine" by now.
    mounts.push_back({Unescape(before[4]), Utf8ToW1252(source)});
  }
  return mounts;
}

std::vector<NetworkMount> NetworkMounts() {
  const char* file = Setting("TRM_MOUNTINFO");
  return NetworkMountsOf(ReadWholeFile(file != nullptr ? file : "/proc/self/mountinfo"));
}

std::vector<DiskShare> DiskShares() {
  const char* setting = Setting("TRM_USERSHARE_DIR");
  const std::filesystem::path folder = setting != nullptr ? setting : "/var/lib/samba/usershares";
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // With an error code given, a missing or unreadable folder yields an end iterator instead of
  // throwing, and so no shares.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_regular_file(error)) files.push_back(entry.path());
  // Directory iteration has no defined order.
  std::sort(files.begin(), files.end());
  std::vector<DiskShare> shares;
  for (const auto& file : files) {
    DiskShare share{file.filename().string(), {}};
    // Held in a variable because the lines are views into it; a temporary would be gone before the
    // loop body ran.
    const std::string content = ReadWholeFile(file.string());
    for (std::string_view line : Split(content, '\n')) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.starts_with("path=")) share.path = line.substr(5);
      // "sharename=" is 10 characters long, so an empty value leaves the file's name in place.
      if (line.starts_with("sharename=") && line.size() > 10) share.name = line.substr(10);
    }
    if (share.path.empty()) continue;
    shares.push_back({Utf8ToW1252(share.name), Utf8ToW1252(share.path)});
  }
  return shares;
}

}  // namespace platform

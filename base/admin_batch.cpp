#include "base/admin_batch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/access_rights.h"
#include "base/admin_registry.h"
#include "base/file_util.h"
#include "base/process_tools.h"
#include "base/service_manager.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace {

constexpr std::size_t kMaxBatchFile = 1 << 20;
constexpr std::size_t kPathBuffer = 260;

using Fields = std::vector<std::string>;

// Decimal, as the commands read numbers: an optional sign and digits; text
// that is not a number is 0.
long Number(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  return end == text.c_str() || errno == ERANGE ? 0 : value;
}

uint32_t Unsigned(const std::string& text) {
  const long value = Number(text);
  return value < 0 ? 0 : value > static_cast<long>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(value);
}

std::string Native(const std::string& path) { return platform::ToNativePath(path); }

bool CopyOver(const std::string& source, const std::string& destination) {
  const int in = open(Native(source).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return platform::SetLastErrorFromErrno(errno), false;
  struct stat st {};
  fstat(in, &st);
  const int out = open(Native(destination).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       st.st_mode & 0777);
  bool copied = out >= 0 && S_ISREG(st.st_mode);
  char chunk[65536];
  for (ssize_t n; copied && (n = read(in, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    copied = n > 0 && write(out, chunk, static_cast<std::size_t>(n)) == n;
  }
  if (!copied) platform::SetLastErrorFromErrno(errno);
  close(in);
  if (out >= 0) copied = close(out) == 0 && copied;
  return copied;
}

bool CopyFileCommand(const Fields& f) {
  ClearReadOnly(f[2].c_str());
  return CopyOver(f[1], f[2]);
}

bool MoveFileCommand(const Fields& f) {
  ClearReadOnly(f[1].c_str());
  ClearReadOnly(f[2].c_str());
  return CopyOver(f[1], f[2]) && DeleteFileForce(f[1].c_str());
}

bool DeleteFileCommand(const Fields& f) { return DeleteFileForce(f[1].c_str()) != 0; }
bool CreateDirectoryCommand(const Fields& f) { return CreateDirectoryTree(f[1].c_str()); }
bool RemoveDirectoryCommand(const Fields& f) { return DeleteDirectoryTree(f[1].c_str(), true); }

bool AllowFullAccessCommand(const Fields& f) {
  ClearReadOnly(f[1].c_str());
  return SetFileDirAccess(f[1].c_str(), kWinWorldSid, kGenericAll, kObjectInherit | kContainerInherit);
}

bool AllowReadAccessCommand(const Fields& f) {
  return SetFileDirAccess(f[1].c_str(), kWinWorldSid, kGenericRead | kGenericExecute,
                          kObjectInherit | kContainerInherit);
}

// section, key (empty: the whole section goes), value (empty: the key goes), file.
bool WriteIniStringCommand(const Fields& f) {
  ClearReadOnly(f[4].c_str());
  if (f[2].empty() || f[3].empty()) return platform::DeleteProfileEntry(f[4], f[1], f[2]);
  return platform::WriteProfileString(f[4], f[1], f[2], f[3]);
}

// A shell link is a symbolic link here: an older link of that name is replaced.
bool ShellLinkSaveCommand(const Fields& f) {
  const std::string link = Native(f[1]);
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
  if (symlink(Native(f[2]).c_str(), link.c_str()) == 0) return true;
  platform::SetLastErrorFromErrno(errno);
  return false;
}

bool InstallServiceCommand(const Fields& f) {
  return InstallService(f[1].c_str(), f[2].c_str(), f[3].c_str(), f[4].c_str(), Unsigned(f[5]), Unsigned(f[6]),
                        Unsigned(f[7]));
}

bool StartServiceCommand(const Fields& f) { return StartService(f[1].c_str(), Fields(f.begin() + 2, f.end())); }
bool StopServiceCommand(const Fields& f) { return StopService(f[1].c_str(), Unsigned(f[2])); }
bool UninstallServiceCommand(const Fields& f) { return UninstallService(f[1].c_str(), Unsigned(f[2])); }

// program, command line, folder, wait flag: the program (else the command
// line's first word) runs with the command line's words as its arguments.
bool CreateProcessCommand(const Fields& f) {
  std::vector<std::string> argv = platform::SplitCommandLine(f[2]);
  if (!f[1].empty()) {
    if (argv.empty()) argv.emplace_back();
    argv[0] = Native(f[1]);
  } else if (!argv.empty() && argv[0].find_first_of("/\\") != std::string::npos) {
    argv[0] = Native(argv[0]);
  }
  if (argv.empty()) return false;
  const std::string folder = Native(f[3]);
  const platform::StartOptions options{.folder = f[3].empty() ? nullptr : folder.c_str()};
  return Number(f[4]) != 0 ? platform::RunToEnd(argv, options).has_value()
                           : platform::Process::Start(argv, options) != nullptr;
}

bool RegisterClassIDCommand(const Fields& f) { return RegisterClassID(f[1].c_str(), f[2].c_str()); }

bool EnableSTIServerCommand(const Fields& f) {
  return EnableSTIServer(Number(f[1]) != 0, f[2].c_str(), f[3].c_str(), f[4].c_str());
}

struct Command {
  const char* name;
  std::size_t fields;  // the name included
  bool more;           // any number of further fields
  bool (*run)(const Fields&);
};

constexpr Command kCommands[] = {
    {"CopyFile", 3, false, CopyFileCommand},
    {"MoveFile", 3, false, MoveFileCommand},
    {"DeleteFile", 2, false, DeleteFileCommand},
    {"CreateDirectory", 2, false, CreateDirectoryCommand},
    {"RemoveDirectory", 2, false, RemoveDirectoryCommand},
    {"AllowFullAccess", 2, false, AllowFullAccessCommand},
    {"AllowReadAccess", 2, false, AllowReadAccessCommand},
    {"WriteIniString", 5, false, WriteIniStringCommand},
    {"ShellLinkSave", 3, false, ShellLinkSaveCommand},
    {"InstallService", 8, false, InstallServiceCommand},
    {"StartService", 2, true, StartServiceCommand},
    {"StopService", 3, false, StopServiceCommand},
    {"UninstallService", 3, false, UninstallServiceCommand},
    {"CreateProcess", 5, false, CreateProcessCommand},
    {"RegisterClassID", 3, false, RegisterClassIDCommand},
    {"EnableSTIServer", 5, false, EnableSTIServerCommand},
};

bool RunCommand(std::string_view line) {
  const std::vector<std::string_view> parts = SplitAdminLine(line);
  for (const Command& command : kCommands) {
    if (parts[0] != command.name) continue;
    if (parts.size() != command.fields && !(command.more && parts.size() > command.fields)) return false;
    Fields fields(parts.begin(), parts.end());
    const bool done = command.run(fields);
    for (std::string& field : fields) explicit_bzero(field.data(), field.size());
    return done;
  }
  return false;
}

bool IsPrivateFolder(const std::string& folder) {
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

std::vector<std::string_view> SplitAdminLine(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t cut = line.find('|');
    fields.push_back(line.substr(0, cut));
    if (cut == std::string_view::npos) return fields;
    line.remove_prefix(cut + 1);
  }
}

std::vector<std::string_view> AdminBatchLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end != 0) lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
  }
  return lines;
}

bool ProcessAdminCommand(const char* batchFile, const char* line) {
  const std::string_view text = line ? line : "";
  if (RunCommand(text)) return true;
  if (batchFile) AppendAdminCommand(batchFile, line ? line : "");
  return false;
}

uint32_t InvokingUser() {
  if (geteuid() == 0)
    if (const char* uid = std::getenv("PKEXEC_UID"); uid && *uid) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(uid, &end, 10);
      if (*end == '\0' && value <= UINT32_MAX) return static_cast<uint32_t>(value);
    }
  return getuid();
}

bool AppendAdminCommand(const char* batchFile, const char* line) {
  if (!batchFile || !line || std::strpbrk(line, "\r\n")) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return false;
  }
  const int fd = open(Native(batchFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    platform::SetLastErrorFromErrno(errno);
    return false;
  }
  // Written back by the elevated side: the file stays the invoking user's.
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size == 0 && st.st_uid != InvokingUser() && geteuid() == 0)
    (void)fchown(fd, InvokingUser(), static_cast<gid_t>(-1));
  const std::string text = std::string(line) + "\r\n";
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!written) platform::SetLastErrorFromErrno(errno);
  return close(fd) == 0 && written;
}

int OpenTrustedBatch(const char* batchFile) {
  if (!batchFile) return -1;
  const int fd = open(Native(batchFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    platform::SetLastErrorFromErrno(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != InvokingUser() || (st.st_mode & 022) != 0 ||
      static_cast<std::size_t>(st.st_size) > kMaxBatchFile) {
    close(fd);
    platform::SetLastError(platform::kErrorAccessDenied);
    return -1;
  }
  return fd;
}

bool ProcessAdminBatch(const char* batchFile) {
  const int fd = OpenTrustedBatch(batchFile);
  if (fd < 0) return false;
  std::string text(kMaxBatchFile + 1, '\0');
  std::size_t size = 0;
  for (ssize_t n; size < text.size() && (n = read(fd, text.data() + size, text.size() - size)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    size += static_cast<std::size_t>(n);
  }
  close(fd);
  if (size == 0 || size > kMaxBatchFile) {
    explicit_bzero(text.data(), text.size());
    return false;
  }
  unlink(Native(batchFile).c_str());
  for (const std::string_view part : AdminBatchLines(std::string_view(text.data(), size))) {
    std::string line(part);
    ProcessAdminCommand(batchFile, line.c_str());
    explicit_bzero(line.data(), line.size());
  }
  explicit_bzero(text.data(), text.size());
  struct stat st {};
  return lstat(Native(batchFile).c_str(), &st) != 0;
}

std::string PrivateAdminFolder() {
  std::string folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && IsPrivateFolder(runtime))
    folder = std::string(runtime) + "/TRMCall";
  else
    folder = "/tmp/TRMCall-" + std::to_string(geteuid());
  mkdir(folder.c_str(), 0700);
  return IsPrivateFolder(folder) ? folder : std::string();
}

char* CreateAdminBatch(char* buffer, const char* fileName) {
  buffer[0] = '\0';
  const std::string name = fileName ? fileName : "";
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) return buffer;
  const std::string folder = PrivateAdminFolder();
  if (folder.empty()) return buffer;
  const std::string path = folder + "/" + name;
  if (path.size() >= kPathBuffer) return buffer;
  unlink(path.c_str());  // a batch left over from an earlier run
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return buffer;
  close(fd);
  unlink(path.c_str());
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return buffer;
}

#include "base/access_rights.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/admin_batch.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {

constexpr const char* kProbeName = "_Test_Access_.tmp";

bool SystemCanWrite(const std::string& file) { return faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0; }

bool SystemCanCreateIn(const std::string& folder) {
  const std::string probe = folder + "/" + kProbeName;
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

std::mutex gProbeMutex;
AccessProbe gProbe;

AccessProbe CurrentProbe() {
  std::lock_guard<std::mutex> lock(gProbeMutex);
  AccessProbe probe = gProbe;
  if (!probe.canWrite) probe.canWrite = SystemCanWrite;
  if (!probe.canCreateIn) probe.canCreateIn = SystemCanCreateIn;
  return probe;
}

// A POSIX access list in its extended-attribute form (version 2, then
// entries of tag, permission, id).
struct AclEntry {
  uint16_t tag;
  uint16_t permission;
  uint32_t id;
};
static_assert(sizeof(AclEntry) == 8);

bool SetDefaultAcl(const std::string& folder, mode_t mode) {
  struct {
    uint32_t version = 2;
    AclEntry entries[3];
  } acl;
  static_assert(sizeof acl == 28);
  acl.entries[0] = {0x01, static_cast<uint16_t>((mode >> 6) & 7), 0xFFFFFFFF};  // owner
  acl.entries[1] = {0x04, static_cast<uint16_t>((mode >> 3) & 7), 0xFFFFFFFF};  // owning group
  acl.entries[2] = {0x20, static_cast<uint16_t>(mode & 7), 0xFFFFFFFF};         // others
  if (lsetxattr(folder.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) == 0) return true;
  return errno == ENOTSUP || errno == EOPNOTSUPP;  // a file system without access lists
}

void QueueFullAccess(const char* batchFile, const std::string& path) {
  ProcessAdminCommand(batchFile, ("AllowFullAccess|" + path).c_str());
}

bool Representable(const char* name) { return !std::strpbrk(name, "|\r\n"); }

// Queues the refused files of `folder` and below, then `folder` when marked.
void WalkTree(const char* batchFile, const std::string& folder, const AccessProbe& probe) {
  const std::string native = platform::ToNativePath(folder);
  bool marked = false;
  if (DIR* dir = opendir(native.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (!std::strcmp(name, ".") || !std::strcmp(name, "..") || !Representable(name)) continue;
      struct stat st {};
      if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
      const std::string child = folder + "\\" + name;
      if (S_ISDIR(st.st_mode)) {
        WalkTree(batchFile, child, probe);
      } else if (strcasecmp(name, kProbeName) != 0 && !probe.canWrite(native + "/" + name)) {
        QueueFullAccess(batchFile, child);
        marked = true;
      }
    }
    closedir(dir);
  }
  if (!probe.canCreateIn(native)) marked = true;
  if (marked) QueueFullAccess(batchFile, folder);
}

}  // namespace

AccessProbe SetAccessProbe(AccessProbe probe) {
  std::lock_guard<std::mutex> lock(gProbeMutex);
  std::swap(probe, gProbe);
  return probe;
}

bool SetFileDirAccess(const char* path, uint32_t wellKnownGroup, uint32_t accessMask, uint32_t inheritance) {
  if (!path || wellKnownGroup != kWinWorldSid) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return false;
  }
  const std::string native = platform::ToNativePath(path);
  struct stat st {};
  if (lstat(native.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
    platform::SetLastErrorFromErrno(errno ? errno : ELOOP);
    return false;
  }
  const bool all = accessMask & kGenericAll;
  const bool runnable = S_ISDIR(st.st_mode) || st.st_mode & S_IXUSR;
  // Others may read (and run) what they are given, never write: write access
  // goes to the owner and the owning group.
  mode_t mode = st.st_mode & 07770;
  if (all || accessMask & (kGenericRead | kGenericWrite)) mode |= S_IROTH;
  if ((all || accessMask & (kGenericExecute | kGenericWrite)) && runnable) mode |= S_IXOTH;
  if (all || accessMask & kGenericWrite) {
    mode |= S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP;
    if (runnable) mode |= S_IXUSR | S_IXGRP;
  }
  if (chmod(native.c_str(), mode) != 0) {
    platform::SetLastErrorFromErrno(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode) && inheritance & (kObjectInherit | kContainerInherit) && !SetDefaultAcl(native, mode)) {
    platform::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

void AllowFullFileAccess(const char* batchFile, const char* path) {
  if (!path || !Representable(path)) return;
  const std::string native = platform::ToNativePath(path);
  struct stat st {};
  if (stat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  if (!CurrentProbe().canWrite(native)) QueueFullAccess(batchFile, path);
}

void AllowFullDirTreeAccess(const char* batchFile, const char* folder) {
  if (!folder || !*folder || !Representable(folder)) return;
  std::string path = folder;
  if (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  struct stat st {};
  if (stat(platform::ToNativePath(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  WalkTree(batchFile, path, CurrentProbe());
}

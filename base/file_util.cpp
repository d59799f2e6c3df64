#include "base/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/assertion.h"
#include "base/file_tools.h"
#include "base/find_data.h"
#include "base/path_text.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {

constexpr size_t kMaxPath = 260;

std::string Native(std::string_view path) { return platform::ToNativePath(path); }

bool Fails(int result) {
  if (result == 0) return false;
  platform::SetLastErrorFromErrno(errno);
  return true;
}

// The path without its trailing separators (a root keeps its own): a link
// named "link/" would otherwise be taken for the folder it points to.
std::string WithoutTrailingSeparators(std::string_view path) {
  while (path.size() > 1 && IsPathSeparator(path.back()) && path[path.size() - 2] != ':')
    path.remove_suffix(1);
  return std::string(path);
}

bool IsLink(std::string_view path) {
  struct stat st;
  return lstat(Native(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool Exists(std::string_view path) {
  struct stat st;
  return lstat(Native(path).c_str(), &st) == 0;
}

// Sets the read-only attribute, the only one kept here, as the owner's write
// permission. A link has no attributes of its own: nothing changes.
bool SetAttributes(std::string_view path, uint32_t attributes) {
  struct stat st;
  const std::string native = Native(path);
  if (Fails(lstat(native.c_str(), &st))) return false;
  if (S_ISLNK(st.st_mode)) return true;
  const mode_t writable = S_IWUSR | S_IWGRP | S_IWOTH;
  const mode_t mode = (attributes & kFileAttributeReadOnly) ? st.st_mode & ~writable
                                                            : st.st_mode | S_IWUSR;
  return !Fails(chmod(native.c_str(), mode & 07777));
}

bool IsReadOnlyFile(const struct stat& st) {
  return !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR);
}

// Deletes a file as Windows does: a read-only one is refused (error 5).
bool DeleteFilePath(std::string_view path) {
  const std::string native = Native(path);
  struct stat st;
  if (lstat(native.c_str(), &st) == 0 && IsReadOnlyFile(st)) {
    platform::SetLastError(platform::kErrorAccessDenied);
    return false;
  }
  return !Fails(unlink(native.c_str()));
}

bool MakeFolder(std::string_view path) { return !Fails(mkdir(Native(path).c_str(), 0777)); }

// A level of CreateFolderPath, where "already exists" counts as success.
bool MakeFolderOrExisting(std::string_view path) {
  if (mkdir(Native(path).c_str(), 0777) == 0) return true;
  const int err = errno;
  platform::SetLastErrorFromErrno(err);
  return err == EEXIST;
}

// The index after the root that CreateDirectoryTree keeps whole: a drive root,
// "\\server\share\" or one leading separator; 0 without a root.
size_t TreeRootEnd(std::string_view path) {
  const size_t first = path.find_first_of("\\/");
  if (first == 2 && path[1] == ':') return 3;
  if (first != 0) return 0;
  if (path.size() < 2 || !IsPathSeparator(path[1])) return 1;
  const size_t afterServer = path.find_first_of("\\/", 2);
  if (afterServer == std::string_view::npos) return 0;
  const size_t afterShare = path.find_first_of("\\/", afterServer + 1);
  return afterShare == std::string_view::npos ? 0 : afterShare + 1;
}

// Where CreateFolderPath starts looking for the separators that end its
// levels: past the drive, past the server name of a network path, past a
// leading separator.
size_t LevelSearchStart(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 3;
  if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    const size_t afterServer = path.find_first_of("\\/", 2);
    return afterServer == std::string_view::npos ? path.size() : afterServer + 1;
  }
  return 1;
}

// How a tree walk treats what it meets.
struct TreeRules {
  bool force;               // read-only files are made writable and deleted
  bool stopAtFailure;       // a sub-folder that stays ends the walk
  bool skipDoubleDotNames;  // names starting with ".." are left alone
};

// Removes the folder `name` of the folder `parent` (a descriptor, or
// AT_FDCWD for a path) with its content, each level opened without following
// a link, so that nothing outside the tree is reached even when entries
// change during the walk. True when the folder itself could be removed.
bool RemoveTreeAt(int parent, const char* name, const TreeRules& rules) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    platform::SetLastErrorFromErrno(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (rules.skipDoubleDotNames && entryName.starts_with("..")) continue;
    names.emplace_back(entryName);
  }
  bool complete = true;
  for (const std::string& entry : names) {
    struct stat st;
    if (fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!RemoveTreeAt(fd, entry.c_str(), rules) && rules.stopAtFailure) {
        complete = false;
        break;
      }
      continue;
    }
    if (IsReadOnlyFile(st)) {
      if (!rules.force) continue;  // refused, as Windows refuses it
      fchmodat(fd, entry.c_str(), (st.st_mode | S_IWUSR) & 07777, AT_SYMLINK_NOFOLLOW);
    }
    unlinkat(fd, entry.c_str(), 0);
  }
  closedir(dir);
  return complete && !Fails(unlinkat(parent, name, AT_REMOVEDIR));
}

}  // namespace

bool IsDirectory(const char* path) {
  struct stat st;
  return path != nullptr && stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExistingFile(const char* path) {
  struct stat st;
  return path != nullptr && stat(Native(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int32_t ClearReadOnly(const char* path) {
  TFindData data;
  if (!ReadFindData(path, data) || !(data.attributes & kFileAttributeReadOnly)) return 1;
  return SetAttributes(path, data.attributes & ~kFileAttributeReadOnly);
}

int32_t DeleteFileForce(const char* path) {
  ClearReadOnly(path);
  return DeleteFilePath(path);
}

int32_t DeleteFileWithAttributes(const char* path, uint32_t attributes) {
  if (attributes & kFileAttributeReadOnly)
    SetAttributes(path, (attributes & ~kFileAttributeReadOnly) | kFileAttributeNormal);
  return DeleteFilePath(path);
}

bool CreateDirectoryTree(const char* path) {
  const std::string_view text = path;
  const size_t rootEnd = TreeRootEnd(text);
  std::string built(text.substr(0, rootEnd));
  size_t start = rootEnd;
  while (start < text.size()) {
    size_t end = text.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      built.append(text.substr(start, end - start));
      if (!IsDirectory(built.c_str()) && !MakeFolder(built)) return false;
      built += '\\';
    }
    start = end + 1;
  }
  return IsDirectory(path);
}

bool CreateFolderPath(const char* path, bool isFolder) {
  std::string folder = path;
  if (folder.size() >= kMaxPath) {
    platform::SetLastError(platform::kErrorFilenameExcedRange);
    return false;
  }
  if (!isFolder) {
    const size_t last = folder.find_last_of("\\/");
    if (last == std::string::npos) return false;
    folder.resize(last);
  }
  if (mkdir(Native(folder).c_str(), 0777) == 0) return true;
  const int err = errno;
  platform::SetLastErrorFromErrno(err);
  if (err == EEXIST) return IsDirectory(folder.c_str());
  if (err != ENOENT) return false;
  for (size_t i = LevelSearchStart(folder); i < folder.size(); ++i)
    if (IsPathSeparator(folder[i]) && !MakeFolderOrExisting(folder.substr(0, i))) return false;
  return MakeFolderOrExisting(folder);
}

bool DeleteDirectoryTree(const char* path, bool force) {
  if (path == nullptr || !IsDirectory(path)) return true;
  const std::string tree = WithoutTrailingSeparators(path);
  if (IsLink(tree)) {
    DeleteFilePath(tree);
    return !Exists(tree);
  }
  RemoveTreeAt(AT_FDCWD, Native(tree).c_str(), TreeRules{force, true, false});
  return !Exists(tree);
}

int32_t DeletePathTree(char* path) {
  size_t n = std::strlen(path);
  if (n == 0) return 0;
  if (path[n - 1] == '\\') path[--n] = '\0';
  const std::string tree = WithoutTrailingSeparators(path);
  TFindData data;
  if (!ReadFindData(tree, data)) return 0;
  const bool folder = (data.attributes & kFileAttributeDirectory) &&
                      !(data.attributes & kFileAttributeReparsePoint);
  if (!folder)
    return DeleteFileWithAttributes(tree.c_str(), data.attributes);
  return RemoveTreeAt(AT_FDCWD, Native(tree).c_str(), TreeRules{true, false, true});
}

TDTime GetFileDTime(const char* path) {
  // Only inspected: a FIFO or device must not block the open.
  const int fd = open(Native(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    platform::SetLastErrorFromErrno(errno);
    return 0;
  }
  const TDTime time = FileDTime(fd);
  close(fd);
  return time;
}

uint64_t GetFileModificationTimeAsUInt64(int a_File) {
  struct stat modificationTime;
  if (fstat(a_File, &modificationTime) != 0) {
    platform::SetLastErrorFromErrno(errno);
    if (!AssertionFailed(__FILE__, "GetFileModificationTimeAsUInt64", __LINE__,
                         "GetFileTime(a_File, NULL, NULL, &modificationTime)"))
      platform::BreakIntoDebugger();
    return 0;
  }
  return FileTimeToUInt64(
      FileTimeFromUnix(modificationTime.st_mtim.tv_sec, modificationTime.st_mtim.tv_nsec));
}

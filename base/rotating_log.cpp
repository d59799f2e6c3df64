#include "base/rotating_log.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/path_util.h"
#include "base/strprintf.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {

constexpr int32_t kMaxCopies = 100;
// A log rotated by another process under our feet is opened again; this many
// times at most, then it is used as it is.
constexpr int kMaxReopen = 16;

bool ValidRequest(const char* path, int32_t copies) {
  if (copies >= 1 && copies <= kMaxCopies && path != nullptr && *path != '\0') return true;
  platform::SetLastError(platform::kErrorInvalidParameter);
  return false;
}

// Opens the log at `native` for `flags`, never through a symbolic link;
// error 5 when it is not a regular file. O_NONBLOCK keeps a FIFO from
// blocking the open; it is cleared again on the file.
int OpenLog(const std::string& native, int flags) {
  const int fd = open(native.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP);
  if (fd < 0) {
    // ELOOP: a link; ENXIO: a FIFO without reader.
    platform::SetLastErrorFromErrno(errno == ELOOP || errno == ENXIO ? EACCES : errno);
    return kInvalidFile;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
    close(fd);
    platform::SetLastError(platform::kErrorAccessDenied);
    return kInvalidFile;
  }
  return fd;
}

// Created owner and group read-write (before the umask).
int OpenForAppend(const std::string& native) {
  return OpenLog(native, O_WRONLY | O_CREAT | O_APPEND);
}

bool LockExclusive(int fd) {
  while (flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Whether `fd` is still the file at `native`: false once another process
// has moved the log away.
bool IsFileAtPath(int fd, const std::string& native) {
  struct stat open, named;
  return fstat(fd, &open) == 0 && lstat(native.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// The rotation proper; the caller holds the lock of the log when there is one.
int RotateLocked(const char* path, int32_t copies) {
  const std::string native = platform::ToNativePath(path);
  std::string chosen, oldest;
  timespec oldestTime{};
  for (int32_t n = 0; n < copies && chosen.empty(); ++n) {
    const std::string copy = platform::ToNativePath(ReplaceExtension(path, StrPrintf(".l%02d", n)));
    // Only looked at, never opened: a name held by anything but a regular
    // file (a link, a FIFO, a folder) is neither free nor a copy.
    struct stat st;
    if (lstat(copy.c_str(), &st) != 0) {
      if (errno == ENOENT) chosen = copy;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const timespec written = st.st_mtim;
    if (oldest.empty() || written.tv_sec < oldestTime.tv_sec ||
        (written.tv_sec == oldestTime.tv_sec && written.tv_nsec < oldestTime.tv_nsec)) {
      oldest = copy;
      oldestTime = written;
    }
  }
  if (chosen.empty()) {
    if (oldest.empty()) return OpenForAppend(native);  // no copy to replace
    if (unlink(oldest.c_str()) != 0 && errno != ENOENT) {
      platform::SetLastErrorFromErrno(errno);
      return kInvalidFile;
    }
    chosen = oldest;
  }
  // Never over a copy that appeared meanwhile: the log then stays in use.
  renameat2(AT_FDCWD, native.c_str(), AT_FDCWD, chosen.c_str(), RENAME_NOREPLACE);
  return OpenForAppend(native);
}

}  // namespace

int OpenLogFile(const char* path, int32_t copies, int64_t maxSize) {
  const std::string native = platform::ToNativePath(path);
  int fd = OpenForAppend(native);
  if (fd < 0 || copies == 0 || maxSize <= 0) return fd;
  for (int attempt = 0; attempt < kMaxReopen; ++attempt) {
    if (!LockExclusive(fd)) return fd;
    if (!IsFileAtPath(fd, native)) {
      close(fd);
      if ((fd = OpenForAppend(native)) < 0) return fd;
      continue;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < maxSize) {
      flock(fd, LOCK_UN);
      return fd;
    }
    const int rotated = ValidRequest(path, copies) ? RotateLocked(path, copies) : kInvalidFile;
    close(fd);  // releases the lock, after the new log exists
    return rotated;
  }
  return fd;
}

int RotateLogFile(const char* path, int32_t copies) {
  if (!ValidRequest(path, copies)) return kInvalidFile;
  const std::string native = platform::ToNativePath(path);
  struct stat st;
  if (lstat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    platform::SetLastError(platform::kErrorAccessDenied);  // a link, a FIFO: not moved
    return kInvalidFile;
  }
  // The lock is taken on the log as it is now; a missing log needs none.
  int lock = OpenLog(native, O_WRONLY);
  for (int attempt = 0; lock >= 0 && attempt < kMaxReopen; ++attempt) {
    if (LockExclusive(lock) && IsFileAtPath(lock, native)) break;
    close(lock);
    lock = OpenLog(native, O_WRONLY);
  }
  const int fd = RotateLocked(path, copies);
  if (lock >= 0) close(lock);
  return fd;
}

#include "platform/named_objects.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/errors.h"

namespace platform {
namespace {

constexpr uint32_t kSessionFolderMode = 0700;
constexpr uint32_t kGlobalFolderMode = 01777;

bool IsValidName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

// Closes `fd` keeping the last error as it was.
void CloseKeepingError(int fd) {
  if (fd < 0) return;
  const uint32_t error = LastError();
  close(fd);
  SetLastError(error);
}

std::string FolderPath(bool global) {
  const char* root = std::getenv("TRM_SHARED_OBJECTS_ROOT");
  std::string path = root && *root ? root : "/dev/shm";
  return path + (global ? "/trm-global" : "/trm-user-" + std::to_string(geteuid()));
}

// Whether the folder we found is one we can trust with our names: a real
// folder; the session one ours and closed to others, the global one sticky
// when others may write in it.
bool IsTrustedFolder(int fd, bool global) {
  struct stat info;
  if (fstat(fd, &info) != 0) return SetLastErrorFromErrno(errno), false;
  if (!S_ISDIR(info.st_mode)) return Fail(kErrorAccessDenied);
  if (!global) return info.st_uid == geteuid() && (info.st_mode & 077) == 0 ? true : Fail(kErrorAccessDenied);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
    return Fail(kErrorAccessDenied);
  return true;
}

// The namespace folder, made when `create` and missing; -1 with the last
// error set (2 when it does not exist and is not to be made).
int OpenFolder(bool global, bool create) {
  const std::string path = FolderPath(global);
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    if (mkdir(path.c_str(), 0700) == 0) {
      fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // Set explicitly: the umask would narrow the global folder's mode.
      if (fd >= 0 && fchmod(fd, global ? kGlobalFolderMode : kSessionFolderMode) != 0) {
        close(fd);
        fd = -1;
      }
    } else if (errno == EEXIST) {
      fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);  // made meanwhile
    }
  }
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  if (!IsTrustedFolder(fd, global)) {
    CloseKeepingError(fd);
    return -1;
  }
  return fd;
}

// Whether an object found under a name may be used by an opener.
bool IsAcceptable(int fd, bool global, uint32_t maxMode, bool fifo) {
  struct stat info;
  if (fstat(fd, &info) != 0) return SetLastErrorFromErrno(errno), false;
  if (fifo ? !S_ISFIFO(info.st_mode) : !S_ISREG(info.st_mode)) return Fail(kErrorInvalidHandle);
  if (!global && info.st_uid != geteuid()) return Fail(kErrorAccessDenied);
  if ((info.st_mode & 07777 & ~maxMode) != 0) return Fail(kErrorAccessDenied);
  return true;
}

bool SameFile(int fd, int folderFd, const std::string& name) {
  struct stat mine, named;
  return fstat(fd, &mine) == 0 && fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

// Removes what `name` holds when it is a leftover: its creator's lock is
// free. True when the name may be tried again (removed, or gone meanwhile).
bool ReclaimLeftover(int folderFd, const std::string& name, std::span<const std::string> companions) {
  const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  bool retry = false;
  // Held while removing: a second reclaimer finds it taken, and the name
  // is checked to be still the one locked.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (!SameFile(fd, folderFd, name)) {
      retry = true;  // replaced meanwhile: try again against the new one
    } else {
      for (const std::string& companion : companions)
        if (IsValidName(companion)) unlinkat(folderFd, companion.c_str(), 0);
      retry = unlinkat(folderFd, name.c_str(), 0) == 0;
    }
  }
  close(fd);
  return retry;
}

// A new zeroed file of `size` bytes, locked, with `mode`, published under
// `name` only once it is complete (so that nobody sees it unlocked); -1 with
// errno EEXIST when the name is taken.
int PublishLockedFile(int folderFd, const std::string& name, uint32_t size, uint32_t mode) {
  const int fd = openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fchmod(fd, mode) != 0 || ftruncate(fd, size) != 0 ||
      linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

uint32_t PageSize() {
  static const auto size = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// SharedMapping --------------------------------------------------------------

SharedMapping::SharedMapping(void* data, uint32_t size, int lockFd, int folderFd, std::string name)
    : data_(data), size_(size), lockFd_(lockFd), folderFd_(folderFd), name_(std::move(name)) {}

std::unique_ptr<SharedMapping> SharedMapping::Create(std::string_view name, bool global, uint32_t size,
                                                     uint32_t mode, std::span<const std::string> companions) {
  if (!IsValidName(name)) return Fail(kErrorInvalidName), nullptr;
  if (size == 0) return Fail(kErrorInvalidParameter), nullptr;
  const int folder = OpenFolder(global, true);
  if (folder < 0) return nullptr;
  const std::string own(name);
  int fd = PublishLockedFile(folder, own, size, mode);
  int error = errno;
  if (fd < 0 && error == EEXIST && ReclaimLeftover(folder, own, companions)) {
    fd = PublishLockedFile(folder, own, size, mode);
    error = errno;
  }
  if (fd < 0) {
    if (error == EEXIST) SetLastError(kErrorAlreadyExists);
    else SetLastErrorFromErrno(error);
    CloseKeepingError(folder);
    return nullptr;
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    SetLastErrorFromErrno(errno);
    unlinkat(folder, own.c_str(), 0);
    CloseKeepingError(fd);
    CloseKeepingError(folder);
    return nullptr;
  }
  return std::unique_ptr<SharedMapping>(new SharedMapping(data, size, fd, folder, own));
}

std::unique_ptr<SharedMapping> SharedMapping::Open(std::string_view name, bool global, uint32_t maxMode) {
  if (!IsValidName(name)) return Fail(kErrorInvalidName), nullptr;
  const int folder = OpenFolder(global, false);
  if (folder < 0) return nullptr;
  const int fd = openat(folder, std::string(name).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) SetLastErrorFromErrno(errno);
  CloseKeepingError(folder);
  if (fd < 0) return nullptr;
  std::unique_ptr<SharedMapping> mapping;
  struct stat info;
  if (!IsAcceptable(fd, global, maxMode, false)) {
  } else if (fstat(fd, &info) != 0) {
    SetLastErrorFromErrno(errno);
  } else if (info.st_size <= 0 || info.st_size > 0xFFFFFFFFll) {
    SetLastError(kErrorInvalidParameter);
  } else {
    const auto size = static_cast<uint32_t>(info.st_size);
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
      SetLastErrorFromErrno(errno);
    else
      mapping.reset(new SharedMapping(data, size, -1, -1, std::string(name)));
  }
  CloseKeepingError(fd);  // the view keeps the mapping
  return mapping;
}

SharedMapping::~SharedMapping() {
  RemoveName();
  if (lockFd_ >= 0) close(lockFd_);
  munmap(data_, size_);
}

void SharedMapping::RemoveName() {
  if (folderFd_ < 0) return;
  // Ours while we hold the lock; checked all the same, in case someone
  // removed it by hand and another creator took the name.
  if (SameFile(lockFd_, folderFd_, name_)) unlinkat(folderFd_, name_.c_str(), 0);
  close(folderFd_);
  folderFd_ = -1;
}

// NamedSignal ----------------------------------------------------------------

NamedSignal::NamedSignal(int fd, int folderFd, std::string name)
    : Handle(fd, POLLIN), folderFd_(folderFd), name_(std::move(name)) {}

NamedSignal::~NamedSignal() { RemoveName(); }

void NamedSignal::RemoveName() {
  if (folderFd_ < 0) return;
  if (SameFile(Fd(), folderFd_, name_)) unlinkat(folderFd_, name_.c_str(), 0);
  close(folderFd_);
  folderFd_ = -1;
}

int NamedSignal::CreateFifo(std::string_view name, bool global, uint32_t mode, int& folderFd) {
  if (!IsValidName(name)) return Fail(kErrorInvalidName), -1;
  folderFd = OpenFolder(global, true);
  if (folderFd < 0) return -1;
  const std::string own(name);
  // A FIFO under this name is a leftover: the caller created the mapping it
  // goes with first, so the name's owner is the caller now.
  unlinkat(folderFd, own.c_str(), 0);
  int fd = -1;
  if (mkfifoat(folderFd, own.c_str(), 0600) == 0) {
    fd = openat(folderFd, own.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && fchmod(fd, mode) != 0) {
      close(fd);
      fd = -1;
    }
    if (fd < 0) {
      const int error = errno;
      unlinkat(folderFd, own.c_str(), 0);
      errno = error;
    }
  }
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    CloseKeepingError(folderFd);
    folderFd = -1;
  }
  return fd;
}

int NamedSignal::OpenFifo(std::string_view name, bool global, uint32_t maxMode) {
  if (!IsValidName(name)) return Fail(kErrorInvalidName), -1;
  const int folder = OpenFolder(global, false);
  if (folder < 0) return -1;
  const int fd = openat(folder, std::string(name).c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) SetLastErrorFromErrno(errno);
  CloseKeepingError(folder);
  if (fd >= 0 && !IsAcceptable(fd, global, maxMode, true)) {
    CloseKeepingError(fd);
    return -1;
  }
  return fd;
}

bool NamedSignal::Write(uint32_t count) {
  static const std::array<char, kMaxReleaseBytes> kSignals{};
  for (;;) {
    if (write(Fd(), kSignals.data(), count) == static_cast<ssize_t>(count)) return true;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? Fail(kErrorTooManyPosts) : (SetLastErrorFromErrno(errno), false);
  }
}

bool NamedSignal::TakeOne() {
  char signal;
  for (;;) {
    if (read(Fd(), &signal, 1) == 1) return true;
    if (errno != EINTR) return false;  // EAGAIN: another waiter took it
  }
}

bool NamedSignal::TakeAll() {
  std::array<char, kMaxReleaseBytes> signals;
  bool taken = false;
  for (;;) {
    const ssize_t n = read(Fd(), signals.data(), signals.size());
    if (n > 0) {
      taken = true;
      if (static_cast<std::size_t>(n) < signals.size()) return true;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return taken;
    }
  }
}

void NamedSignal::Fill() {
  // Bounded by the FIFO's capacity (at most 1 MiB, the system's limit).
  static const std::array<char, kMaxReleaseBytes> kSignals{};
  for (int i = 0; i < 256; ++i) {
    if (write(Fd(), kSignals.data(), kSignals.size()) > 0) continue;
    if (errno == EINTR) continue;
    break;  // full, or a smaller room than one write: top it up byte by byte
  }
  while (write(Fd(), kSignals.data(), 1) == 1) {
  }
}

// NamedEvent -----------------------------------------------------------------

std::unique_ptr<NamedEvent> NamedEvent::Create(std::string_view name, bool global, uint32_t mode) {
  int folder = -1;
  const int fd = CreateFifo(name, global, mode, folder);
  if (fd < 0) return nullptr;
  return std::unique_ptr<NamedEvent>(new NamedEvent(fd, folder, std::string(name)));
}

std::unique_ptr<NamedEvent> NamedEvent::Open(std::string_view name, bool global, uint32_t maxMode) {
  const int fd = OpenFifo(name, global, maxMode);
  if (fd < 0) return nullptr;
  return std::unique_ptr<NamedEvent>(new NamedEvent(fd, -1, std::string(name)));
}

bool NamedEvent::Set() {
  // A full FIFO is an event signalled already.
  return Write(1) || LastError() == kErrorTooManyPosts;
}

// NamedSemaphore -------------------------------------------------------------

std::unique_ptr<NamedSemaphore> NamedSemaphore::Create(std::string_view name, bool global, int32_t initial,
                                                       uint32_t mode) {
  if (initial < 0 || initial > kMaxRelease) return Fail(kErrorInvalidParameter), nullptr;
  int folder = -1;
  const int fd = CreateFifo(name, global, mode, folder);
  if (fd < 0) return nullptr;
  std::unique_ptr<NamedSemaphore> semaphore(new NamedSemaphore(fd, folder, std::string(name)));
  if (initial > 0 && !semaphore->Write(static_cast<uint32_t>(initial))) return nullptr;
  return semaphore;
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::Open(std::string_view name, bool global, uint32_t maxMode) {
  const int fd = OpenFifo(name, global, maxMode);
  if (fd < 0) return nullptr;
  return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(fd, -1, std::string(name)));
}

bool NamedSemaphore::Release(int32_t count) {
  if (count <= 0 || count > kMaxRelease) return Fail(kErrorInvalidParameter);
  return Write(static_cast<uint32_t>(count));
}

}  // namespace platform

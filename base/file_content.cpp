#include "base/file_content.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>

#include "platform/errors.h"
#include "platform/paths.h"

namespace {

// Closes the descriptor it holds.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens an existing file for reading; -1 with the last error set on failure.
// O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for files.
int OpenForReading(const std::string& nativePath) {
  const int fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) platform::SetLastErrorFromErrno(errno);
  return fd;
}

// The size of the regular file open on `fd`; nullopt with the last error set
// for anything else.
std::optional<off_t> RegularFileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    platform::SetLastErrorFromErrno(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    platform::SetLastError(platform::kErrorAccessDenied);
    return std::nullopt;
  }
  return st.st_size;
}

// RegularFileSize within 32 bits, stored in `size` too; nullopt with the last
// error set beyond.
std::optional<uint32_t> ContentSize(int fd, uint32_t* size) {
  const std::optional<off_t> full = RegularFileSize(fd);
  if (!full) return std::nullopt;
  if (*full > off_t{UINT32_MAX}) {
    platform::SetLastError(platform::kErrorNotEnoughMemory);
    return std::nullopt;
  }
  const auto length = static_cast<uint32_t>(*full);
  if (size) *size = length;
  return length;
}

// Reads `length` bytes of `fd` from `offset` on; false with the last error set
// when a read fails or the file ends first (it shrank meanwhile: error 38).
bool ReadExactly(int fd, void* into, size_t length, off_t offset) {
  auto* at = static_cast<char*>(into);
  while (length > 0) {
    const ssize_t got = pread(fd, at, length, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      platform::SetLastErrorFromErrno(errno);
      return false;
    }
    if (got == 0) {
      platform::SetLastError(platform::kErrorHandleEof);
      return false;
    }
    at += got;
    offset += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

// The length of every live view, so that a view is released by address alone.
struct ViewRegistry {
  std::mutex lock;
  std::unordered_map<const void*, size_t> lengths;
};

ViewRegistry& Views() {
  static ViewRegistry views;
  return views;
}

}  // namespace

char* ReadWholeFile(std::string_view path, uint32_t* size) {
  Descriptor fd(OpenForReading(platform::ToNativePath(path)));
  if (fd.get() < 0) return nullptr;
  const std::optional<uint32_t> length = ContentSize(fd.get(), size);
  if (!length || *length == 0) return nullptr;
  std::unique_ptr<char[]> block(new (std::nothrow) char[size_t{*length} + 2]);
  if (!block) {
    platform::SetLastError(platform::kErrorNotEnoughMemory);
    return nullptr;
  }
  if (!ReadExactly(fd.get(), block.get(), *length, 0)) return nullptr;
  block[*length] = 0;
  block[*length + 1] = 0;
  return block.release();
}

const void* MapFileHandleReadOnly(int fd, uint32_t* size) {
  const std::optional<uint32_t> length = ContentSize(fd, size);
  if (!length || *length == 0) return nullptr;
  // A copy, not a mapping of the file: pages mapped from a file that another
  // process truncates fault when read.
  void* view = mmap(nullptr, *length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (view == MAP_FAILED) {
    platform::SetLastErrorFromErrno(errno);
    return nullptr;
  }
  if (!ReadExactly(fd, view, *length, 0)) {
    munmap(view, *length);
    return nullptr;
  }
  ViewRegistry& views = Views();
  std::lock_guard<std::mutex> hold(views.lock);
  views.lengths[view] = *length;
  return view;
}

const void* MapFileReadOnly(std::string_view path, uint32_t* size) {
  Descriptor fd(OpenForReading(platform::ToNativePath(path)));
  return fd.get() < 0 ? nullptr : MapFileHandleReadOnly(fd.get(), size);
}

const void* MapFileReadOnlyW(std::u16string_view path, uint32_t* size) {
  Descriptor fd(OpenForReading(platform::ToNativePath(path)));
  return fd.get() < 0 ? nullptr : MapFileHandleReadOnly(fd.get(), size);
}

bool UnmapFileView(const void* view) {
  size_t length = 0;
  {
    ViewRegistry& views = Views();
    std::lock_guard<std::mutex> hold(views.lock);
    const auto found = views.lengths.find(view);
    if (found == views.lengths.end()) {
      platform::SetLastError(platform::kErrorInvalidParameter);
      return false;
    }
    length = found->second;
    views.lengths.erase(found);
  }
  munmap(const_cast<void*>(view), length);
  return true;
}

bool ReadFileInPieces(std::string_view path,
                      const std::function<void(const unsigned char*, size_t)>& consume) {
  Descriptor fd(OpenForReading(platform::ToNativePath(path)));
  if (fd.get() < 0) return false;
  const std::optional<off_t> size = RegularFileSize(fd.get());
  if (!size) return false;
  std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[kFilePieceSize]);
  if (!piece) {
    platform::SetLastError(platform::kErrorNotEnoughMemory);
    return false;
  }
  for (off_t offset = 0; offset < *size;) {
    const size_t length = static_cast<size_t>(std::min<off_t>(*size - offset, kFilePieceSize));
    if (!ReadExactly(fd.get(), piece.get(), length, offset)) return false;
    consume(piece.get(), length);
    offset += static_cast<off_t>(length);
  }
  return true;
}

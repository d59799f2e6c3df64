/*
 * Moves blobs between the server and memory or files. A write builds one message of id, flag and
 * data; writing from a file loads the whole file first and then takes the same way. A read goes
 * straight to the caller's buffer, or is collected in memory and put in place of a file by way of
 * a temporary one, so that a failed transfer leaves the old file whole. File errors are shown with
 * a line number that tells the failing step, and most of them set the thread's last error first.
 */
#include "datamodel/blobs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/collect.h"
#include "base/error_sink.h"
#include "base/error_texts.h"
#include "base/file_util.h"
#include "base/library_startup.h"
#include "base/module_strings.h"
#include "datamodel/db_request.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {

constexpr uint32_t kSystemFailure = 11008;
constexpr int32_t kOpenLine = 615, kCreateLine = 685, kWriteLine = 691;

// String 11008 ("$Ligne %i : Erreur de systeme"), a blank and the file name,
// with the thread's last error.
void ShowFileError(int32_t line, const char* fileName) {
  // The text's %i takes the line and the added %s the file name, so the arguments must keep this
  // order.
  const std::string format = LoadModuleString(LibraryModule(), kSystemFailure).value_or("$") + " %s";
  errorFmt(format.c_str(), 0u, line, fileName);
}

class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }
  // Gives the result of close, which may report a write error that came late. The descriptor is
  // forgotten first, so the destructor does not close it again.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Goes on after partial writes and interrupted calls until all bytes are out; on failure the
// thread's last error is set.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied in place of a stale value.
      if (written == 0) errno = ENOSPC;
      platform::SetLastErrorFromErrno(errno);
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Writes the bytes to a temporary file beside `fileName` and renames it into place.
int32_t ReplaceFile(const char* fileName, const char* data, size_t size, int32_t result) {
  const std::string native = platform::ToNativePath(fileName);
  // Being in the same folder keeps the temporary file on the same file system, which rename needs
  // to swap the files in one step. mkstemp replaces the six X.
  std::string temporary = native + ".tmpXXXXXX";
  File file(::mkstemp(temporary.data()));
  if (file.fd() < 0) {
    platform::SetLastErrorFromErrno(errno);
    ShowFileError(kCreateLine, fileName);
    return 0;
  }
  // mkstemp creates the file for its owner alone, hence the fchmod. Closing comes before the
  // rename, so an error reported only by close still keeps the old file.
  const bool written = WriteAll(file.fd(), data, size) && ::fchmod(file.fd(), 0644) == 0 && file.Close();
  if (!written) {
    ::unlink(temporary.c_str());
    ShowFileError(kWriteLine, fileName);
    return 0;
  }
  ClearReadOnly(fileName);
  if (::rename(temporary.c_str(), native.c_str()) != 0) {
    platform::SetLastErrorFromErrno(errno);
    ::unlink(temporary.c_str());
    ShowFileError(kCreateLine, fileName);
    return 0;
  }
  return result;
}

int32_t ReadBlobToFile(uint32_t code, uint32_t blobId, const char* fileName) {
  TCollect reply(1, 0, 0);
  const int32_t result = DbNetCall(code, &blobId, sizeof blobId, &reply, netcall::kOutputCollect + 1);
  if (result < 0) return result;  // no answer: the file stays
  // The unsigned-looking sizes above the limit and "no blob" both end here, after the negative
  // results have left: only a real answer may delete the file.
  if (result == 0 || result > blobs::kMaxFileBlob) {
    DeleteFileForce(fileName);
    return result;
  }
  if (reply.count < result) {  // the answer holds fewer bytes than it announces
    platform::SetLastError(0x1E);  // ERROR_READ_FAULT
    ShowFileError(kWriteLine, fileName);
    return 0;
  }
  return ReplaceFile(fileName, reply.At(0), static_cast<size_t>(result), result);
}

}  // namespace

extern "C" {

int32_t DB_WriteBlob(uint32_t blobId, const void* data, uint32_t size, uint8_t flag) {
  std::vector<unsigned char> message;
  try {
    // Four bytes of id, four of flag, then the data: 3 bytes of data make a message of 11.
    message.resize(size_t{8} + size);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const uint32_t flagWord = flag;
  std::memcpy(message.data(), &blobId, 4);
  std::memcpy(message.data() + 4, &flagWord, 4);
  if (size > 0) std::memcpy(message.data() + 8, data, size);
  const int32_t result = DbNetCall(blobs::kWrite, message.data(), static_cast<uint32_t>(message.size()), nullptr, 0);
  // Negative results of the request become 0; the -1 above is kept for a message that could not be
  // allocated.
  return result >= 0 ? result : 0;
}

int32_t DB_WriteFileToBlob(uint32_t blobId, const char* fileName, uint8_t flag) {
  if (fileName == nullptr) return 0;
  File file(::open(platform::ToNativePath(fileName).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (file.fd() < 0 || ::fstat(file.fd(), &status) != 0) {
    platform::SetLastErrorFromErrno(errno);
    ShowFileError(kOpenLine, fileName);
    return 0;
  }
  // Tested before the buffer is allocated. The limit itself is refused: 16777215 bytes pass,
  // 16777216 do not.
  if (static_cast<uint64_t>(status.st_size) >= blobs::kMaxFileSize) {
    ShowErrorText("Le fichier est trop grand.");
    return 0;
  }
  std::vector<char> data(static_cast<size_t>(status.st_size));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t got = ::read(file.fd(), data.data() + done, data.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // Besides a read error, this catches a file that became shorter after fstat: read then gives 0
    // before the buffer is full.
    if (got <= 0) return -2;
    done += static_cast<size_t>(got);
  }
  // An empty file is sent too, as a message of 8 bytes without data.
  return DB_WriteBlob(blobId, data.data(), static_cast<uint32_t>(data.size()), flag);
}

int32_t DB_ReadBlob(uint32_t blobId, void* buffer, int32_t size, int32_t withFlag) {
  const uint32_t code = withFlag ? blobs::kReadWithFlag : blobs::kRead;
  if (size == blobs::kToFile) return ReadBlobToFile(code, blobId, static_cast<const char*>(buffer));
  return DbNetCall(code, &blobId, sizeof blobId, buffer, static_cast<uint32_t>(size));
}

int32_t DB_GetBlobSize(uint32_t blobId) { return DbNetCall(blobs::kSize, &blobId, sizeof blobId, nullptr, 0); }

}  // extern "C"

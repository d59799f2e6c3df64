/*
 * Moves files between the local disk and the server with one request per step: open, chunks,
 * close. Downloads go through DownloadChunks into a Landing, a temporary file that replaces the
 * target only once complete; uploads go through UploadChunks. The function that opened a server
 * file closes it, save where UploadChunks has already done so or a param upload leaves the id with
 * its caller. Local failures mostly give -2, while many other results are passed on as the server
 * call returned them.
 */
#include "client/file_transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/collect.h"
#include "base/error_texts.h"
#include "base/file_tools.h"
#include "base/library_startup.h"
#include "base/module_info.h"
#include "base/path_util.h"
#include "client/message_boxes.h"
#include "client/netcall_bytes.h"
#include "datamodel/db_request.h"
#include "platform/code_trust.h"
#include "platform/errors.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "platform/text_literal.h"
#include "platform/write_behind.h"

using namespace platform::literals;

namespace filetransfer {
namespace {

constexpr uint32_t kOpenFile = 0x1A000A;
constexpr uint32_t kNewFileParam = 0x1A0002;
constexpr uint32_t kOpenFileParam = 0x1A0003;
constexpr uint32_t kReadChunk = 0x1A0004;
constexpr uint32_t kWriteChunk = 0x1A0005;
constexpr uint32_t kCloseFile = 0x1A0006;
constexpr uint32_t kFindFile = 0x1A0007;
constexpr uint32_t kDeleteFile = 0x1A000B;
constexpr uint32_t kSystemErrorString = 11008;
constexpr size_t kMaxPath = 259;
constexpr size_t kMaxFindName = 251;
constexpr int64_t kFreshTicks = 2 * 10000000LL;  // 2 seconds of file time
// File times count 100 ns ticks from 1601, Unix times seconds from 1970; this is the gap in
// seconds.
constexpr int64_t kUnixEpochSeconds = 11644473600LL;

std::mutex cacheMutex;
std::string cacheOverride;

// Moves the origin to 1601 before scaling: 1 s and 500 ns of Unix time give 11644473601 * 10000000
// + 5 ticks, split into two 32-bit halves. What lies below 100 ns is lost.
FILETIME ToFileTime(const struct timespec& time) {
  const uint64_t ticks = static_cast<uint64_t>((time.tv_sec + kUnixEpochSeconds) * 10000000LL + time.tv_nsec / 100);
  return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}
int64_t Ticks(const FILETIME& time) {
  return static_cast<int64_t>(static_cast<uint64_t>(time.high) << 32 | time.low);
}
struct timespec ToTimespec(const FILETIME& time) {
  const int64_t ticks = Ticks(time);
  return {static_cast<time_t>(ticks / 10000000LL - kUnixEpochSeconds), static_cast<long>(ticks % 10000000LL * 100)};
}

// Creation (when the file system keeps it), last access, last write.
void LocalTimes(int fd, FILETIME times[3]) {
  struct statx extended {};
  times[0] = times[1] = times[2] = {0, 0};
  // The empty path with AT_EMPTY_PATH asks about the descriptor itself. On failure all three times
  // stay zero; the creation time alone does when the file system does not report it.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_ATIME | STATX_MTIME, &extended) != 0) return;
  if (extended.stx_mask & STATX_BTIME) times[0] = ToFileTime({extended.stx_btime.tv_sec, extended.stx_btime.tv_nsec});
  times[1] = ToFileTime({extended.stx_atime.tv_sec, extended.stx_atime.tv_nsec});
  times[2] = ToFileTime({extended.stx_mtime.tv_sec, extended.stx_mtime.tv_nsec});
}

void ShowSystemError(int line) {
  errorFmt(kSystemErrorString, LibraryModule(), 0, line);
}

// The 4-byte word, the name, then a zero left by the vector's fill: the name "A.TXT" makes 4 + 5 +
// 1 = 10 bytes.
std::vector<unsigned char> WordAndName(uint32_t word, const std::string& name) {
  std::vector<unsigned char> payload(4 + name.size() + 1, 0);
  std::memcpy(payload.data(), &word, 4);
  std::memcpy(payload.data() + 4, name.data(), name.size());
  return payload;
}

std::vector<unsigned char> HeaderAndName(const FileHeader& header, const std::string& name) {
  std::vector<unsigned char> payload(sizeof header + name.size() + 1, 0);
  std::memcpy(payload.data(), &header, sizeof header);
  std::memcpy(payload.data() + sizeof header, name.data(), name.size());
  return payload;
}

int32_t CloseServerFile(uint32_t id) { return DbNetCall(kCloseFile, &id, 4, nullptr, 0); }

std::string AfterLastBackslash(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so it is reported as a full disk; taking it for
    // progress would repeat it endlessly.
    if (written <= 0) {
      platform::SetLastErrorFromErrno(written < 0 ? errno : ENOSPC);
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// A download into a temporary file beside the native `target`, written in
// sequence (its disk writing begun as it grows), fsynced and renamed over
// the target once complete; `times` (access, write) are applied first when
// given.
struct Landing {
  platform::TempBeside temp;
  uint64_t written = 0;
  std::unique_ptr<platform::WriteBehind> behind;
  bool Open(const std::string& target) {
    temp = platform::CreateTempBeside(target, 0600);
    if (temp.fd >= 0) behind = std::make_unique<platform::WriteBehind>(temp.fd);
    return temp.fd >= 0;
  }
  bool Write(const unsigned char* data, size_t size) {
    if (!WriteAll(temp.fd, data, size)) return false;
    written += size;
    behind->Wrote(written);
    return true;
  }
  // The data is synced before the rename, so the target's name does not lead to a partly written
  // file; a failed step leaves the old target in place.
  bool Finish(const std::string& target, const FILETIME* accessAndWrite) {
    bool ok = ::fsync(temp.fd) == 0;
    if (ok && accessAndWrite) {
      const struct timespec times[2] = {ToTimespec(accessAndWrite[0]), ToTimespec(accessAndWrite[1])};
      ok = ::futimens(temp.fd, times) == 0;
    }
    ok = ok && ::rename(temp.path.c_str(), target.c_str()) == 0;
    // errno is saved before Drop, whose close and unlink could overwrite it.
    if (!ok) platform::SetLastErrorFromErrno(errno);
    Drop(!ok);
    return ok;
  }
  // Setting fd to -1 makes a second Drop do nothing, so after Finish the destructor has no effect;
  // on paths that leave without Finish it removes the temporary file. The helper is released
  // before the descriptor it was given.
  void Drop(bool remove) {
    if (temp.fd < 0) return;
    behind.reset();
    ::close(temp.fd);
    if (remove) ::unlink(temp.path.c_str());
    temp.fd = -1;
  }
  ~Landing() { Drop(true); }
};

// The chunks of a server file into `landing` until one shorter than kChunk:
// 0 once complete, a result below 1 as it came, -2 after a bad answer or a
// write failure (shown with `writeLine`).
int32_t DownloadChunks(uint32_t id, Landing& landing, int writeLine) {
  TCollect chunk(1, static_cast<int>(kChunk), 0);
  for (;;) {
    const int32_t r = CallForBytes(kReadChunk, &id, 4, chunk);
    // The result is the byte count. A file of exactly two chunks takes three calls: two full ones,
    // then a 0 that is returned here as completion.
    if (r < 1) return r;
    // A count above the bytes received would make Write read past the buffer.
    if (static_cast<uint32_t>(r) > kChunk || chunk.count < r) return -2;
    if (!landing.Write(reinterpret_cast<const unsigned char*>(chunk.At(0)), static_cast<size_t>(r))) {
      ShowSystemError(writeLine);
      return -2;
    }
    if (static_cast<uint32_t>(r) < kChunk) return 0;
  }
}

std::string LocalCacheDir() {
  {
    std::lock_guard lock(cacheMutex);
    if (!cacheOverride.empty()) return cacheOverride;
  }
  return ExtractDirectory(GetModuleFileNameStr(LibraryModule())) + "CACHE\\";
}

// Sends the upload chunks of `fd` (at most `limit` bytes): the last chunk's
// result, -2 after a read failure (the server file is then closed).
int32_t UploadChunks(uint32_t id, int fd, uint64_t limit, FileProgressCallback callback, void* data,
                     bool& cancelled) {
  std::vector<unsigned char> message(4 + kUploadData);
  // The id stays in the first four bytes for the whole upload; each read puts its data right
  // behind it, so both leave as one payload of 4 + got bytes.
  std::memcpy(message.data(), &id, 4);
  uint64_t sent = 0;
  int32_t result = 0;
  cancelled = false;
  while (sent < limit) {
    const size_t want = static_cast<size_t>(limit - sent < kUploadData ? limit - sent : kUploadData);
    const ssize_t got = ::read(fd, message.data() + 4, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Only this way out closes the server file; after the others that is left to the caller.
      CloseServerFile(id);
      return -2;
    }
    if (got == 0) break;
    sent += static_cast<uint64_t>(got);
    result = DbNetCall(kWriteChunk, message.data(), static_cast<uint32_t>(4 + got), nullptr, 0);
    if (result != 0) return result;
    // Asked after each accepted chunk, the last included. `cancelled` tells this 1 from a 1 that
    // the server returned.
    if (callback && callback(data) != 0) {
      cancelled = true;
      return 1;
    }
  }
  return result;
}

}  // namespace

// Accepts relative names without a drive and without a ".." part, so that the path stays below the
// cache folder put before it. Parts are compared whole: a\..\b is refused, a..b accepted.
bool IsContainedCacheName(const std::string& name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Names are joined to this folder as it is, so it must end with a separator. An empty text
// restores the default.
void SetLocalCacheDirForTesting(std::string folder) {
  std::lock_guard lock(cacheMutex);
  cacheOverride = std::move(folder);
}

}  // namespace filetransfer

using namespace filetransfer;

extern "C" {

int32_t GetLocalCacheDir(char* buffer) {
  std::string folder = LocalCacheDir();
  if (folder.size() > kMaxPath) folder.resize(kMaxPath);
  std::memcpy(buffer, folder.c_str(), folder.size() + 1);
  return static_cast<int32_t>(folder.size());
}

int32_t NetCall_GetFile(uint32_t folderWord, const char* name, char* localPath) {
  const std::string fileName = name ? name : "";
  // Without kCallerPath the path is an output: cache folder plus name, written to localPath before
  // the server is asked. With it, localPath is an input and stays unchanged.
  if (!(folderWord & kCallerPath)) {
    char cache[kMaxPath + 1];
    GetLocalCacheDir(cache);
    const std::string path = std::string(cache) + fileName;
    if (!IsContainedCacheName(fileName) || path.size() > kMaxPath) return -2;
    std::memcpy(localPath, path.c_str(), path.size() + 1);
  }
  FileHeader header{};
  header.folderWord = folderWord | kReplace;
  const auto request = HeaderAndName(header, fileName);
  FileOpenAnswer answer{};
  const int32_t opened = DbNetCall(kOpenFile, request.data(), static_cast<uint32_t>(request.size()), &answer,
                                   sizeof answer);
  // A refused open leaves nothing to close; past this line every path ends at the CloseServerFile
  // below.
  if (opened != 0) return opened;
  const std::string target = platform::ToNativePath(std::string_view(localPath));
  int32_t result = 0;
  struct stat status {};
  bool fresh = false;
  if (::stat(target.c_str(), &status) == 0) {
    // The same size and times within 2 s either way count as unchanged: 1.5 s is 15000000 ticks
    // and skips the download, 3 s is 30000000 and does not. Finish gives a downloaded file the
    // server's time, so the next call can find it fresh.
    const int64_t difference = Ticks(ToFileTime(status.st_mtim)) - Ticks(answer.lastWrite);
    fresh = static_cast<uint64_t>(status.st_size) == answer.size && difference <= kFreshTicks &&
            difference >= -kFreshTicks;
  }
  if (!fresh) {
    Landing landing;
    bool open = landing.Open(target);
    // ENOENT points to a missing folder. mkdir creates one level only, and the second Open shows
    // whether that was enough.
    if (!open && errno == ENOENT) {
      ::mkdir(platform::ToNativePath(ExtractDirectory(localPath)).c_str(), 0700);
      open = landing.Open(target);
    }
    if (!open) {
      errorFmt("$Erreur d'écriture du fichier '%s' (ligne %i)"_w1252, 0, localPath, 344);
      result = -2;
    } else {
      result = DownloadChunks(answer.fileId, landing, 356);
      const FILETIME times[2] = {answer.lastAccess, answer.lastWrite};
      // Only a complete download reaches Finish; otherwise the Landing removes its temporary file
      // and the earlier local file stays.
      if (result == 0 && !landing.Finish(target, times)) {
        ShowSystemError(356);
        result = -2;
      }
    }
  }
  CloseServerFile(answer.fileId);
  return result;
}

int32_t NetCall_SetFile(uint32_t folderWord, const char* localPath, char* nameOut) {
  const std::string name = AfterLastBackslash(localPath);
  const int fd = ::open(platform::ToNativePath(std::string_view(localPath)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    platform::SetLastErrorFromErrno(errno);
    ShowSystemError(385);
    if (nameOut) nameOut[0] = 0;
    return -2;
  }
  FILETIME times[3];
  LocalTimes(fd, times);
  FileHeader header{folderWord | kUpload, times[0], times[1], times[2], 0};
  // Has two uses: on success its first four bytes are the server file's id, on kExists it holds
  // the text shown in the question.
  char answer[260] = {};
  auto request = HeaderAndName(header, name);
  int32_t r = DbNetCall(kOpenFile, request.data(), static_cast<uint32_t>(request.size()), answer, sizeof answer);
  // A No leaves r at kExists, so it ends below with -2 like any refused open. A Yes sends the same
  // request again with kReplace added.
  if (r == kExists && !(folderWord & kReplace)) {
    answer[sizeof answer - 1] = 0;
    char question[512];
    std::snprintf(question, sizeof question, "%s existe déjà. Voulez-vous le remplacer ?"_w1252, answer);
    if (ShowMessageBox(question, platform::kMbYesNo | platform::kMbIconQuestion) == platform::kIdYes) {
      header.folderWord |= kReplace;
      request = HeaderAndName(header, name);
      std::memset(answer, 0, sizeof answer);
      r = DbNetCall(kOpenFile, request.data(), static_cast<uint32_t>(request.size()), answer, 4);
    }
  }
  if (r != 0) {
    if (nameOut) nameOut[0] = 0;
    ::close(fd);
    return -2;
  }
  uint32_t id = 0;
  std::memcpy(&id, answer, 4);
  bool cancelled = false;
  const int32_t result = UploadChunks(id, fd, UINT64_MAX, nullptr, nullptr, cancelled);
  ::close(fd);
  if (result == -2) {
    if (nameOut) nameOut[0] = 0;
    return -2;  // the server file was closed
  }
  // A refused chunk comes here too: the server file is closed, the name is given and the server's
  // result returned.
  CloseServerFile(id);
  if (nameOut) std::memcpy(nameOut, name.c_str(), name.size() + 1);
  return result;
}

int32_t NetCall_FindFile(uint32_t folderWord, const char* name, char** answer) {
  std::string text = name ? name : "";
  // Keeps the payload within 4 + 251 + 1 = 256 bytes; a longer name is cut, not refused.
  if (text.size() > kMaxFindName) text.resize(kMaxFindName);
  const auto payload = WordAndName(folderWord, text);
  return DbNetCall(kFindFile, payload.data(), static_cast<uint32_t>(payload.size()), answer,
                   netcall::kOutputAllocated);
}

int32_t NetCall_DeleteFile(uint32_t folderWord, const char* path) {
  if (!path || !*path) return 0;
  // The folder comes from folderWord alone; the one in `path` is dropped.
  const auto payload = WordAndName(folderWord, AfterLastBackslash(path));
  return DbNetCall(kDeleteFile, payload.data(), static_cast<uint32_t>(payload.size()), nullptr, 0);
}

int32_t NetCall_GetFileParam(uint32_t id, const char* localPath) {
  const int32_t opened = DbNetCall(kOpenFileParam, &id, 4, nullptr, 0);
  if (opened != 0) return opened;
  const std::string target = platform::ToNativePath(std::string_view(localPath));
  Landing landing;
  if (!landing.Open(target)) {
    ShowSystemError(292);
    CloseServerFile(id);
    return -2;
  }
  int32_t result = DownloadChunks(id, landing, 299);
  if (result == 0 && !landing.Finish(target, nullptr)) {
    ShowSystemError(299);
    result = -2;
  }
  // A failed close replaces the earlier result with -4, even when the target has already been put
  // in place.
  if (CloseServerFile(id) != 0) return -4;
  return result;
}

int32_t NetCall_SetFileParamCB(const char* localPath, uint32_t* id, FileProgressCallback callback, void* data,
                               uint32_t maximum) {
  const int fd = ::open(platform::ToNativePath(std::string_view(localPath)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    platform::SetLastErrorFromErrno(errno);
    ShowSystemError(243);
    return -2;
  }
  struct stat status {};
  ::fstat(fd, &status);
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  uint64_t limit = UINT64_MAX;
  // A nonzero maximum sends the end of the file: with 1000 bytes and a maximum of 300, the limit
  // is 300 and reading starts at 700. A maximum above the size sends it all; 0 reads to the end
  // without a limit.
  if (maximum != 0) {
    limit = maximum < size ? maximum : size;
    ::lseek(fd, static_cast<off_t>(size - limit), SEEK_SET);
  }
  FILETIME times[3];
  LocalTimes(fd, times);
  const int32_t created = DbNetCall(kNewFileParam, times, sizeof times, id, 4);
  if (created != 0) {
    ::close(fd);
    return created;
  }
  bool cancelled = false;
  const int32_t result = UploadChunks(*id, fd, limit, callback, data, cancelled);
  ::close(fd);
  // A cancelled upload is closed here, and a failed read was closed in UploadChunks; otherwise the
  // id is left with the caller.
  if (cancelled) CloseServerFile(*id);
  return result;
}

char* GetTempFileNameA(char* output, const char* prefix) {
  std::string folder = GetTempPathStr();
  struct stat status {};
  if (folder.empty() || ::stat(platform::ToNativePath(folder).c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    folder = platform::WindowsFolder() + "\\";
  const std::string name = prefix ? prefix : "";
  // A text longer than four characters is taken as the file's own name; a shorter one is handed
  // over as the prefix of a generated name.
  std::string path = name.size() > 4 ? folder + name : GetTempFileNameStr(folder, name);
  // An overlong path becomes empty, since a cut one would name another file.
  if (path.size() > kMaxPath) path.clear();
  std::memcpy(output, path.c_str(), path.size() + 1);
  return output;
}

int32_t NetCall_SetFileParam(const char* localPath, uint32_t* id) {
  return NetCall_SetFileParamCB(localPath, id, nullptr, nullptr, 0);
}

}  // extern "C"

/*
 * Serves the file requests: Answer checks a request's size and name, then works on a table of open
 * descriptors keyed by id. Downloads and uploads take ids from 0x40000000 up and file parameters
 * stay below that, so one map holds both. An upload grows in a temporary file and gets its
 * target's name only when Close calls Drop with keepUpload; any other Drop discards it. Room runs
 * before an entry is added, since it first frees the entries of callers that are gone. Refusals go
 * through Fail, which logs the reason and returns it as text.
 */
#include "devserver/file_answers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/little_endian.h"
#include "base/strprintf.h"
#include "platform/code_trust.h"
#include "platform/text.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace devserver {
namespace {

constexpr uint32_t kNewParam = 0x1A0002;
constexpr uint32_t kOpenParam = 0x1A0003;
constexpr uint32_t kReadChunk = 0x1A0004;
constexpr uint32_t kWriteChunk = 0x1A0005;
constexpr uint32_t kClose = 0x1A0006;
constexpr uint32_t kFind = 0x1A0007;
constexpr uint32_t kOpen = 0x1A000A;
constexpr uint32_t kDelete = 0x1A000B;
constexpr uint32_t kUploadBit = 0x80000000;
constexpr uint32_t kReplaceBit = 0x01000000;
constexpr size_t kHeader = 32;
constexpr size_t kChunk = 65520;
constexpr size_t kUploadData = 65516;
constexpr size_t kMaxName = 251;
constexpr int32_t kExists = 0x7FFFFFFA;
constexpr int32_t kMissing = 0x7FFFFFFB;
// Seconds from 1601-01-01, where FILETIME starts, to 1970-01-01, where Unix time starts.
constexpr int64_t kUnixEpochSeconds = 11644473600LL;

// FILETIME counts steps of 100 ns: 0 s and 250 ns after the Unix epoch give 116444736000000000 +
// 2.
uint64_t FileTimeOf(const struct timespec& time) {
  return static_cast<uint64_t>((time.tv_sec + kUnixEpochSeconds) * 10000000LL + time.tv_nsec / 100);
}
// The inverse of FileTimeOf. The cast to signed comes before the subtraction, so a time before
// 1970 gives negative seconds instead of wrapping. The remainder times 100 stays below one second,
// as a timespec needs.
struct timespec TimespecOf(uint64_t ticks) {
  return {static_cast<time_t>(static_cast<int64_t>(ticks / 10000000ULL) - kUnixEpochSeconds),
          static_cast<long>(ticks % 10000000ULL * 100)};
}

// {id, creation, last access, last write, size} of an open file.
Bytes InfoAnswer(uint32_t id, int fd) {
  struct stat status {};
  ::fstat(fd, &status);
  Bytes answer(32, 0);
  StoreLittle<uint32_t>(answer.data(), id);
  StoreLittle<uint64_t>(answer.data() + 4, FileTimeOf(status.st_mtim));  // no creation time here
  StoreLittle<uint64_t>(answer.data() + 12, FileTimeOf(status.st_atim));
  StoreLittle<uint64_t>(answer.data() + 20, FileTimeOf(status.st_mtim));
  StoreLittle<uint32_t>(answer.data() + 28, static_cast<uint32_t>(status.st_size));
  return answer;
}

// The entries of a folder but "." and "..", each given to `each` (may be null).
size_t CountEntries(const std::string& folder, const std::function<void(const char*)>& each = nullptr) {
  size_t count = 0;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that can't be opened counts as empty. CountFiles needs this before the first upload,
  // when "files" does not exist yet.
  if (!dir) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    ++count;
    if (each) each(entry->d_name);
  }
  ::closedir(dir);
  return count;
}

// Relies on the '/' that PathOf puts before the name: ".../files/0002/a.txt" gives
// ".../files/0002".
std::string FolderPart(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The NUL-terminated name at `offset` (at most kMaxName characters).
bool NameAt(const uint8_t* input, size_t size, size_t offset, std::string& name) {
  // Must come before the memchr: with size below offset, size - offset would wrap to a huge
  // length.
  if (size <= offset) return false;
  const auto* start = reinterpret_cast<const char*>(input + offset);
  const void* end = std::memchr(start, 0, size - offset);
  if (!end) return false;
  name.assign(start, static_cast<const char*>(end));
  return name.size() <= kMaxName;
}

}  // namespace

FileAnswers::FileAnswers(std::string dataDir, Answers::LogSink log, size_t maxFiles)
    : dataDir_(std::move(dataDir)), log_(std::move(log)), maxFiles_(maxFiles) {}

// Drop erases the entry it is given, so the loop takes the first one again until none is left.
// Uploads not yet closed are discarded and their targets stay as they were.
FileAnswers::~FileAnswers() {
  while (!open_.empty()) Drop(open_.begin()->first, false);
}

// The log gets the reason as UTF-8. The client's text is Windows-1252, so the reason is converted
// to match the format literal, and a final NUL is counted in the data. The log sink may be null.
Reply FileAnswers::Fail(uint32_t code, const std::string& reason) {
  if (log_) log_(StrPrintf("refused file request %X: %s", code, reason.c_str()));
  const std::string text = StrPrintf("Requête %X : fichier refusé (%s)."_w1252, code, platform::Utf8ToW1252(reason).c_str());
  Reply reply{kFileRefused, Bytes(text.begin(), text.end())};
  reply.data.push_back(0);
  return reply;
}

// Only the low 16 bits of the word pick the folder, so 0x81000002 and 2 both lead to files/0002.
// Both separators are refused, which keeps the name inside that folder.
std::string FileAnswers::PathOf(uint32_t word, const std::string& name) const {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
    return {};
  return StrPrintf("%s/files/%04X/%s", dataDir_.c_str(), word & 0xFFFF, name.c_str());
}

// Counts on disk at each call instead of keeping a total, so files that were added or removed by
// other means are included.
size_t FileAnswers::CountFiles() const {
  const std::string files = dataDir_ + "/files";
  size_t count = 0;
  CountEntries(files, [&](const char* folder) { count += CountEntries(files + "/" + folder); });
  return count;
}

// An id opened by another caller looks the same as an unknown id. The pointer leads into open_ and
// ends with the entry, so it must not be used after a Drop of that id.
FileAnswers::OpenFile* FileAnswers::Find(const std::shared_ptr<const void>& caller, uint32_t id) {
  const auto found = open_.find(id);
  if (found == open_.end() || found->second.caller.lock() != caller) return nullptr;
  return &found->second;
}

bool FileAnswers::Room() {
  for (auto it = open_.begin(); it != open_.end();) {
    const uint32_t id = it->first;
    // Step on before Drop: erasing from a map invalidates only the iterator of the erased entry.
    ++it;
    if (open_[id].caller.expired()) Drop(id, false);
  }
  return open_.size() < kMaxOpen;
}

// Closes an entry and decides what becomes of its upload. A file parameter has no temporary file,
// so it is merely closed and keeps what was written, whatever keepUpload says.
void FileAnswers::Drop(uint32_t id, bool keepUpload) {
  const auto found = open_.find(id);
  if (found == open_.end()) return;
  OpenFile& file = found->second;
  if (!file.temp.empty()) {
    bool kept = false;
    // The order matters: the data reaches the disk first, then the time is set, and the rename
    // comes last. The target's name therefore leads to the old content or the whole new one. If
    // the fsync fails, the upload is discarded.
    if (keepUpload && ::fsync(file.fd) == 0) {
      const struct timespec times[2] = {TimespecOf(file.lastWrite), TimespecOf(file.lastWrite)};
      // A zero time in the header leaves the time the writing gave the file.
      if (file.lastWrite != 0) ::futimens(file.fd, times);
      kept = ::rename(file.temp.c_str(), file.target.c_str()) == 0;
    }
    if (!kept) {
      ::unlink(file.temp.c_str());
      ::rmdir(FolderPart(file.target).c_str());  // kept while it holds a file
    }
  }
  // It was built on this descriptor, so it goes before the close; afterwards the same number can
  // belong to another file.
  file.behind.reset();
  ::close(file.fd);
  open_.erase(found);
}

// Requests with a layout of their own are handled first; the rest begin with a 4-byte id.
Reply FileAnswers::Answer(const std::shared_ptr<const void>& caller, uint32_t code, const uint8_t* input,
                          size_t size) {
  if (code == kOpen) return Open(caller, code, input, size);
  if (code == kNewParam) {
    if (size != 24) return Fail(code, "24 octets attendus");
    return NewParam(caller, code);
  }
  if (code == kFind || code == kDelete) {
    std::string name;
    if (size < 4 || !NameAt(input, size, 4, name)) return Fail(code, "nom illisible");
    const std::string path = PathOf(LoadLittle<uint32_t>(input), name);
    if (path.empty()) return Fail(code, "nom refusé");
    if (code == kDelete) {
      if (::unlink(path.c_str()) != 0) return Fail(code, "fichier absent");
      ::rmdir(FolderPart(path).c_str());  // kept while it holds a file
      return {};
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that can't be opened is an ordinary answer to a find, so it is not logged as a
    // refusal.
    if (fd < 0) return {kMissing, {}};
    Reply reply{0, InfoAnswer(0, fd)};
    ::close(fd);
    return reply;
  }
  // Checked once for the requests below, so that size - 4 in the write case can't wrap.
  if (size < 4) return Fail(code, "identifiant absent");
  const uint32_t id = LoadLittle<uint32_t>(input);
  // Comes before Find, because the parameter need not be open yet.
  if (code == kOpenParam) {
    if (size != 4) return Fail(code, "4 octets attendus");
    return OpenParam(caller, code, id);
  }
  OpenFile* file = Find(caller, id);
  if (!file) return Fail(code, "fichier non ouvert");
  switch (code) {
    case kReadChunk:
      if (size != 4) return Fail(code, "4 octets attendus");
      return Read(code, *file);
    case kWriteChunk:
      if (size - 4 > kUploadData) return Fail(code, "morceau trop long");
      return Write(code, *file, input + 4, size - 4);
    case kClose:
      if (size != 4) return Fail(code, "4 octets attendus");
      return Close(code, id);
    default: return Fail(code, "requête de fichier inconnue");
  }
}

Reply FileAnswers::Open(const std::shared_ptr<const void>& caller, uint32_t code, const uint8_t* input,
                        size_t size) {
  std::string name;
  if (size < kHeader || !NameAt(input, size, kHeader, name)) return Fail(code, "en-tête ou nom illisible");
  const uint32_t word = LoadLittle<uint32_t>(input);
  const bool upload = (word & kUploadBit) != 0;
  const std::string path = PathOf(word, name);
  if (path.empty()) return Fail(code, "nom refusé");
  if (!Room()) return Fail(code, "trop de fichiers ouverts");
  OpenFile file;
  file.caller = caller;
  if (upload) {
    const bool exists = ::access(path.c_str(), F_OK) == 0;
    // Nothing has been created so far. Word 0x80000002 gets the name back as a question; the
    // client can repeat the request as 0x81000002 to replace the file.
    if (exists && !(word & kReplaceBit)) {
      Reply question{kExists, Bytes(name.begin(), name.end())};
      question.data.push_back(0);
      return question;
    }
    // Comes before the mkdir calls, so a refused upload leaves no new folder. A replacement skips
    // the count.
    if (!exists && CountFiles() >= maxFiles_) return Fail(code, "trop de fichiers sur le serveur");
    ::mkdir((dataDir_ + "/files").c_str(), 0700);
    ::mkdir(FolderPart(path).c_str(), 0700);
    // Beside the target means on the same file system, which the rename in Drop needs.
    platform::TempBeside temp = platform::CreateTempBeside(path, 0600);
    if (temp.fd < 0) return Fail(code, "création impossible");
    file.fd = temp.fd;
    file.writing = true;
    file.temp = temp.path;
    file.target = path;
    file.lastWrite = LoadLittle<uint64_t>(input + 20);
    file.behind = std::make_unique<platform::WriteBehind>(file.fd);
  } else {
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) return Fail(code, "fichier absent");
  }
  const uint32_t id = nextId_++;
  // After 0xFFFFFFFF the counter wraps to 0 and starts again above the parameter ids.
  if (nextId_ == 0) nextId_ = 0x40000000;
  const int fd = file.fd;
  open_[id] = std::move(file);
  if (upload) {
    Bytes answer(4);
    StoreLittle<uint32_t>(answer.data(), id);
    return {0, answer};
  }
  return {0, InfoAnswer(id, fd)};
}

// The descriptor's own position marks the next chunk, so the request carries no offset. At the end
// of the file the result is 0 with no data.
Reply FileAnswers::Read(uint32_t code, OpenFile& file) {
  if (file.writing) return Fail(code, "fichier ouvert en écriture");
  Bytes chunk(kChunk);
  ssize_t got;
  do got = ::read(file.fd, chunk.data(), chunk.size());
  while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(code, "lecture impossible");
  chunk.resize(static_cast<size_t>(got));
  return {static_cast<int32_t>(got), std::move(chunk)};
}

Reply FileAnswers::Write(uint32_t code, OpenFile& file, const uint8_t* data, size_t size) {
  if (!file.writing) return Fail(code, "fichier ouvert en lecture");
  // Written is 64 bits wide and size at most kUploadData, so the sum can't overflow. A file of
  // exactly kMaxFileBytes is accepted.
  if (file.written + size > kMaxFileBytes) return Fail(code, "fichier trop grand");
  size_t done = 0;
  // A write may take only part of the data, so the loop goes on from where it stopped.
  while (done < size) {
    const ssize_t written = ::write(file.fd, data + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // Counts the part that did reach the file, so that written still matches its length.
      file.written += done;
      return Fail(code, "écriture impossible");
    }
    done += static_cast<size_t>(written);
  }
  file.written += size;
  if (file.behind) file.behind->Wrote(file.written);
  return {};
}

Reply FileAnswers::Close(uint32_t, uint32_t id) {
  Drop(id, true);
  return {};
}

Reply FileAnswers::NewParam(const std::shared_ptr<const void>& caller, uint32_t code) {
  if (!Room()) return Fail(code, "trop de fichiers ouverts");
  const std::string folder = dataDir_ + "/fileparams";
  ::mkdir(folder.c_str(), 0700);
  // The new id is one past the highest number in the folder: files 1, 2 and 7 give 8. A name that
  // is no number reads as 0 and changes nothing. The upper limit keeps the id below 0x40000000.
  uint32_t id = 1;
  const size_t count = CountEntries(folder, [&id](const char* name) {
    const unsigned long value = std::strtoul(name, nullptr, 10);
    if (value >= id && value < 0x3FFFFFFF) id = static_cast<uint32_t>(value) + 1;
  });
  if (count >= maxFiles_) return Fail(code, "trop de fichiers sur le serveur");
  OpenFile file;
  file.caller = caller;
  file.writing = true;
  // Created under its final name, with no temporary file. O_EXCL makes the call fail rather than
  // reuse an existing parameter.
  file.fd = ::open((folder + "/" + std::to_string(id)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file.fd < 0) return Fail(code, "création impossible");
  open_[id] = std::move(file);
  Bytes answer(4);
  StoreLittle<uint32_t>(answer.data(), id);
  return {0, answer};
}

Reply FileAnswers::OpenParam(const std::shared_ptr<const void>& caller, uint32_t code, uint32_t id) {
  if (id == 0 || id >= 0x40000000) return Fail(code, "identifiant refusé");
  // An entry still open under this id, such as the one that wrote it, must be closed first: the
  // assignment below would replace it and leave its descriptor open. Reading then starts at the
  // first byte.
  if (open_.count(id)) Drop(id, false);
  if (!Room()) return Fail(code, "trop de fichiers ouverts");
  OpenFile file;
  file.caller = caller;
  file.fd = ::open((dataDir_ + "/fileparams/" + std::to_string(id)).c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return Fail(code, "paramètre absent");
  open_[id] = std::move(file);
  return {};
}

}  // namespace devserver

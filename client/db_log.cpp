/*
 * Builds the log's path from the ini's, opens the file, appends one line and closes it again, so
 * no descriptor is kept between writes. WriteToDBLog and WriteClientLine share one process-wide
 * ClientLogFile, whose state is the first-write flag and the last resolved path. A failure to open
 * or write is dropped silently, so logging never disturbs the caller.
 */
#include "client/db_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/intl.h"
#include "base/packed_date.h"
#include "base/rotating_log.h"
#include "base/system_time.h"
#include "client/library_state.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// One less than the 260 bytes of the caller's buffer, which leaves room for the NUL.
constexpr std::size_t kMaxPath = 259;

ClientLogFile& ProcessLog() {
  static ClientLogFile log;
  return log;
}

// Opens a regular file for appending (created owner and group read-write),
// never through a symbolic link and never blocking on a FIFO.
int OpenForAppend(const std::string& native) {
  const int fd =
      open(native.c_str(),
           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0660);
  struct stat st;
  // The check is made on the open descriptor, so the file tested is the one that will be written.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    return kInvalidFile;
  }
  return fd;
}

std::string DatePrefix() {
  SYSTEMTIME now;
  GetLocalTime(now);
  char date[Intl::kDateSize], time[Intl::kTimeSize];
  Intl::PrintDate(PackDate(now.wYear, now.wMonth, now.wDay), date);
  Intl::PrintTime(now, time, Intl::kTimeSeconds);
  return std::string(date) + " " + time + "  ";
}

}  // namespace

std::string ClientLogFile::PathOf(std::string_view ini, const char* name) {
  std::string path(ini.substr(0, kMaxPath));
  if (name != nullptr) {
    // Without a separator find_last_of gives npos, and npos + 1 is 0: the path is emptied and the
    // name stands alone.
    path.resize(path.find_last_of("\\/") + 1);
    path += name;
    // The added dot becomes the last one, so "trace" in a folder "g.v" gives "trace.log" and the
    // folder's dot is left alone.
    if (std::strchr(name, '.') == nullptr) path += '.';
  }
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return path + ".log";
  return path.substr(0, dot + 1) + "log";
}

std::string ClientLogFile::Resolved(const std::string& path, bool fresh) {
  {
    std::lock_guard lock(cacheMutex_);
    if (!fresh && path == cachedPath_) return cachedResolved_;
  }
  // Resolved outside the lock, so that slow file system work does not hold up other threads. Two
  // threads may resolve at once; each stores its path and result together, so the pair always
  // matches.
  std::string resolved = platform::ToNativePath(path);
  std::lock_guard lock(cacheMutex_);
  cachedPath_ = path;
  cachedResolved_ = resolved;
  return resolved;
}

void ClientLogFile::Write(std::string_view ini, const char* text, const char* name, bool dated) {
  const std::string path = PathOf(ini, name);
  // Compared without regard to case: the name "host" beside HOST.INI is the default log too.
  const bool isDefault = platform::UpperW1252(path) == platform::UpperW1252(PathOf(ini, nullptr));
  // The first write to the default log rotates it through the base library;
  // the others open the resolved path directly, resolved again once when a
  // folder moved.
  int fd;
  // The exchange runs for the default log alone, so other logs leave the flag set, and it lets
  // exactly one thread through to the rotation.
  if (isDefault && firstWrite_.exchange(false)) {
    fd = OpenLogFile(path.c_str(), kCopies, kRotationSize);
  } else {
    fd = OpenForAppend(Resolved(path, false));
    if (fd == kInvalidFile) fd = OpenForAppend(Resolved(path, true));
  }
  if (fd == kInvalidFile) return;
  std::string line = dated ? DatePrefix() : std::string();
  line += text != nullptr ? text : "";
  line += "\r\n";
  // Text and line end go out in a single call; splitting them would let another writer's line fall
  // between.
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

void WriteClientLine(const char* text, const char* name, bool dated) {
  ProcessLog().Write(szINIFILE, text, name, dated);
}

void WriteToDBLog(char* text, const char* name, int32_t dated) {
  if (text != nullptr && text[0] == '\x01' && text[1] == '\0') {
    // A longer path is cut to 259 characters so that the copy with its NUL fits the buffer.
    const std::string path = ClientLogFile::PathOf(szINIFILE, name).substr(0, kMaxPath);
    std::memcpy(text, path.c_str(), path.size() + 1);
    return;
  }
  WriteClientLine(text, name, dated != 0);
}

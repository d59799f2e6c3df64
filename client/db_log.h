#pragma once
// The client log: one line appended to a text log beside the configuration
// ini, for the whole library (the base library's log hook writes through it).
// The default log is the ini's own name with the extension "log"; it rotates
// into ten numbered copies (".l00"...) when the process's first write to it
// finds it at 1 MiB or more. Each line is one write() to the log opened for
// appending, so lines of several threads or processes never mix. Texts and
// paths are Windows-1252.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/export.h"

class ClientLogFile {
 public:
  static constexpr int64_t kRotationSize = 1048576;
  static constexpr int32_t kCopies = 10;

  // The log's path for the ini: its file name replaced by `name` (with a dot
  // appended when the name has none) when a name is given, then what follows
  // the last dot replaced by "log" (".log" appended without a dot).
  static std::string PathOf(std::string_view ini, const char* name);

  // Appends [date, space, time with seconds, two spaces when `dated`] the
  // text, CR and LF; nothing when the log cannot be opened.
  void Write(std::string_view ini, const char* text, const char* name, bool dated);

 private:
  // The native path with its names as the file system spells them
  // (case-insensitive resolution, remembered for the last path).
  std::string Resolved(const std::string& path, bool fresh);

  std::atomic<bool> firstWrite_{true};
  std::mutex cacheMutex_;
  std::string cachedPath_, cachedResolved_;
};

extern "C" {
// ClientLogFile::Write for szINIFILE, with one process-wide first-write flag.
// A text made of the single byte 1 instead receives the log's path (the
// buffer holds 260 bytes) and nothing is written.
TRM_EXPORT void WriteToDBLog(char* text, const char* name, int32_t dated);
}

// WriteToDBLog for a text that is never asked for the path.
void WriteClientLine(const char* text, const char* name, bool dated);

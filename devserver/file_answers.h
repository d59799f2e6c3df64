#pragma once
// The development server's files for the client's file requests (class
// 0x1A): server files under DATADIR/files/XXXX (XXXX: the folder word's low
// 16 bits in hexadecimal) and file parameters under DATADIR/fileparams/N.
//   0x1A000A  open: a download answers {id, three file times, size}; an
//             upload (bit 31) answers the id, or 0x7FFFFFFA and the name when
//             the file exists and bit 24 is clear. An upload lands in a
//             temporary file renamed over the name at its close (0x1A0006)
//             with the header's last-write time.
//   0x1A0004  the next chunk (at most 65520 bytes; the result is its size)
//   0x1A0005  an upload chunk (id, at most 65516 bytes)
//   0x1A0006  close
//   0x1A0007  find: 0 and the 32-byte open answer (id 0), or 0x7FFFFFFB
//   0x1A000B  delete
//   0x1A0002  a new file parameter (its id); each chunk is written through,
//             so a parameter needs no close
//   0x1A0003  opens a file parameter for reading under its own id
// Names are single file names (no separator, not "." or "..", at most 251
// characters); at most kMaxOpen files are open at once, each for the caller
// that opened it, and one closes when its caller goes. The server keeps at
// most `maxFiles` server files (all folders together, the temporary files of
// uploads in progress included) and as many file parameters: an upload of a
// new name or a new parameter beyond that is refused, a replacement is not.
// A folder is made for the first file it gets and removed with its last.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "devserver/answers.h"
#include "platform/write_behind.h"

namespace devserver {

constexpr int32_t kFileRefused = static_cast<int32_t>(0x80000104u);

class FileAnswers {
 public:
  static constexpr size_t kMaxOpen = 64;
  static constexpr uint64_t kMaxFileBytes = 1ull << 32;
  static constexpr size_t kMaxFiles = 1000;

  FileAnswers(std::string dataDir, Answers::LogSink log, size_t maxFiles = kMaxFiles);
  ~FileAnswers();
  static bool Serves(uint32_t code) { return (code >> 16) == 0x1A; }
  Reply Answer(const std::shared_ptr<const void>& caller, uint32_t code, const uint8_t* input, size_t size);

 private:
  struct OpenFile {
    std::weak_ptr<const void> caller;
    int fd = -1;
    bool writing = false;
    uint64_t written = 0;      // bytes written so far
    std::string target, temp;  // uploads
    uint64_t lastWrite = 0;    // FILETIME for the upload's target
    std::unique_ptr<platform::WriteBehind> behind;  // uploads: their disk writing begun as they grow
  };
  Reply Fail(uint32_t code, const std::string& reason);
  Reply Open(const std::shared_ptr<const void>& caller, uint32_t code, const uint8_t* input, size_t size);
  Reply Read(uint32_t code, OpenFile& file);
  Reply Write(uint32_t code, OpenFile& file, const uint8_t* data, size_t size);
  Reply Close(uint32_t code, uint32_t id);
  Reply NewParam(const std::shared_ptr<const void>& caller, uint32_t code);
  Reply OpenParam(const std::shared_ptr<const void>& caller, uint32_t code, uint32_t id);
  // The file of a folder word and name; empty for a name that is refused.
  std::string PathOf(uint32_t word, const std::string& name) const;
  // The server files in all folders, temporary ones included.
  size_t CountFiles() const;
  OpenFile* Find(const std::shared_ptr<const void>& caller, uint32_t id);
  bool Room();
  void Drop(uint32_t id, bool keepUpload);

  const std::string dataDir_;
  const Answers::LogSink log_;
  const size_t maxFiles_;
  std::map<uint32_t, OpenFile> open_;
  uint32_t nextId_ = 0x40000000;  // above every file parameter id
};

}  // namespace devserver

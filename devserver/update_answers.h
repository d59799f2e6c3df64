#pragma once
// The development server's code for the workstations, from DATADIR/update:
//   dadazeru.dll     the update library (request 0x20000)
//   GalvoUpdate.exe  the updater program (request 0x20016)
//   modules/LNAME    the module file NAME of folder letter L (request 0x20015)
//   signing_key.pem  the Ed25519 private key that seals code files
// Code files (the library, the updater and module files whose names end in
// .exe, .dll or .so) are sent sealed with the trust block of
// platform/code_trust.h; without the key they go unsealed, which the
// workstation refuses.
//   0x20000  {magic, MD5}: 0x7FFFFFFE without a library, 0 when the MD5 is
//            the sealed image's, else the image (result = its size)
//   0x20016  the updater's image (result = its size)
//   0x20015  34 or 270 bytes: chunk size 0 asks for the 32-byte info (bytes
//            16-23 the file's local FILETIME, 24-27 the transfer value);
//            otherwise at most min(chunk size, 0xFFF0) bytes from the offset
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "devserver/answers.h"

namespace devserver {

class UpdateAnswers {
 public:
  UpdateAnswers(std::string dataDir, Answers::LogSink log);
  static bool Serves(uint32_t code) { return code == 0x20000 || code == 0x20015 || code == 0x20016; }
  Reply Answer(uint32_t code, const uint8_t* input, size_t size);

 private:
  Reply Fail(uint32_t code, const std::string& reason);
  // The file's image as it is sent (sealed when it is code); false when the
  // file cannot be read.
  bool Image(const std::string& path, bool code, Bytes& image);
  Reply SelfUpdate(uint32_t code, const uint8_t* input, size_t size);
  Reply Module(uint32_t code, const uint8_t* input, size_t size);

  const std::string dataDir_;
  const Answers::LogSink log_;
  // What tells one version of a file from another: a file replaced,
  // rewritten to another size or touched differs in one of these. A missing
  // file has size -1.
  struct FileVersion {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modified = 0;  // ns
    int64_t changed = 0;   // ns
    bool operator==(const FileVersion&) const = default;
  };
  static FileVersion VersionOf(const struct stat& status);

  // The last image made, kept while neither its file nor the key changes.
  std::string cachedPath_;
  FileVersion cachedFile_;
  FileVersion cachedKey_;
  Bytes cachedImage_;
};

}  // namespace devserver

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
  // The last image made, kept while its file is unchanged.
  std::string cachedPath_;
  int64_t cachedStamp_ = 0;
  Bytes cachedImage_;
};

}  // namespace devserver

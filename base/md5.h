#pragma once
// MD5 message digest (RFC 1321), with the reference implementation's
// interface and results: MD5Init, any number of MD5Update calls, MD5Final.
#include <cstdint>
#include <string_view>

#include "base/export.h"

// The digest state: four chaining values, the number of bits processed so far
// (low word first) and the input not yet digested.
struct MD5Context {
  uint32_t state[4];
  uint32_t count[2];
  unsigned char buffer[64];
};
static_assert(sizeof(MD5Context) == 88);

constexpr uint32_t kMD5DigestSize = 16;

extern "C" {
// Starts a digest.
TRM_EXPORT void MD5Init(MD5Context* context);
// Adds `length` bytes of `input`.
TRM_EXPORT void MD5Update(MD5Context* context, const unsigned char* input, uint32_t length);
// Pads the input, writes the 16-byte digest and clears the whole context to zero.
TRM_EXPORT void MD5Final(unsigned char digest[16], MD5Context* context);
}

// The digest of one block of memory, written to `digest`; returns `digest`.
TRM_EXPORT unsigned char* ComputeMD5(const void* data, uint32_t length, unsigned char digest[16]);

// The digest of the whole content of the regular file at `path`, read piece by
// piece (ReadFileInPieces), so that memory stays bounded whatever its size,
// written to `digest`. False with the last error set, and 16 zero bytes in
// `digest`, when the file cannot be read whole (missing, not a regular file,
// or shrinking while it is read).
TRM_EXPORT bool ComputeFileMD5(std::string_view path, unsigned char digest[16]);

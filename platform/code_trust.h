#pragma once
// The trust layer for code received from the server: the development server
// (and the real one) appends a fixed block to every program or library file
// it sends; the workstation checks that block before it puts the file in
// place, loads it or starts it.
//
// Block (the file's last 112 bytes, little-endian): SHA-256 of the content
// before the block, an Ed25519 signature of that digest, the content's
// length, zero, and the magic kCodeTrustMagic. The public key is the PEM
// file named by the environment variable TRM_UPDATE_KEY_FILE; without one a
// check that requires a signature fails.
//
// A received file is written to a new temporary file beside its target
// (exclusive, owner-only: 0700 for programs, 0600 otherwise), fsynced,
// checked from that descriptor, then renamed over the target; any failure
// removes the temporary file and leaves the target as it was. The checked
// descriptor is what is loaded (/proc/self/fd/N) or started.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"

namespace platform TRM_EXPORT {

// One named constant for both ends.
constexpr uint32_t kCodeTrustMagic = 0xD4D0225D;

struct CodeTrustBlock {
  unsigned char digest[32];     // SHA-256 of the content
  unsigned char signature[64];  // Ed25519 over the digest
  uint64_t length;              // content bytes before the block
  uint32_t reserved;            // 0
  uint32_t magic;               // kCodeTrustMagic
};
static_assert(sizeof(CodeTrustBlock) == 112);
static_assert(offsetof(CodeTrustBlock, signature) == 32);
static_assert(offsetof(CodeTrustBlock, length) == 96);
static_assert(offsetof(CodeTrustBlock, magic) == 108);

enum class TrustResult {
  kTrusted,         // digest right, and the signature when one was checked
  kNoBlock,         // shorter than a block, wrong magic or reserved word
  kBadLength,       // the block's length is not the content's
  kBadDigest,
  kNoKey,           // a signature is required and no usable key is set
  kBadSignature,
  kReadFailed,
};

enum class SignatureRule {
  kRequired,   // update library, updater program
  kWhenKeySet  // other code files: the digest always, the signature with a key
};

// Checks a whole file image (content followed by its block).
TrustResult CheckCodeImage(const unsigned char* data, size_t size, SignatureRule rule);
// Checks the file behind `fd` from its start (the position is left alone).
TrustResult CheckCodeDescriptor(int fd, SignatureRule rule);
// A short French text for the log.
const char* TrustResultText(TrustResult result);

// Content followed by its block, signed with the PEM private key file;
// empty when the key cannot be read.
std::vector<unsigned char> SealCodeImage(const unsigned char* data, size_t size,
                                         const std::string& privateKeyFile);
// Writes a new Ed25519 key pair as PEM files (tests and the demo).
bool MakeCodeKeyPair(const std::string& privateKeyFile, const std::string& publicKeyFile);

// What PlaceReceivedFile does with the file before it is renamed.
enum class PlaceCheck { kNone, kCode };
struct PlaceOptions {
  PlaceCheck check = PlaceCheck::kNone;
  SignatureRule rule = SignatureRule::kRequired;
  bool program = false;  // mode 0700, else 0600
};
struct PlaceResult {
  bool placed = false;
  TrustResult trust = TrustResult::kTrusted;  // when the check failed
  uint32_t error = 0;                         // system error when writing failed
  int fd = -1;  // the placed file, read-only, close-on-exec; the caller closes it
};
// Writes `data` beside the native path `target` and renames it over the
// target as described above.
PlaceResult PlaceReceivedFile(const std::string& target, const unsigned char* data, size_t size,
                              const PlaceOptions& options);

// A temporary file created beside the native path `target` (exclusive,
// with `mode`): its path and descriptor (-1 on failure).
struct TempBeside {
  std::string path;
  int fd = -1;
};
TempBeside CreateTempBeside(const std::string& target, unsigned mode);

// The path by which a descriptor is loaded or started: /proc/self/fd/N.
std::string DescriptorPath(int fd);
// dlopen of the descriptor's file; null when it cannot be loaded.
void* LoadDescriptorLibrary(int fd);

}  // namespace platform

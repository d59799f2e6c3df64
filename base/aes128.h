#pragma once
// AES block cipher (FIPS-197), table-driven, and the library's buffer helpers
// built on it: electronic code book with 128-bit keys, each 16-byte block on
// its own, a short last block completed with zero bytes (never removed again).
#include <cstddef>
#include <cstdint>

#include "base/export.h"

// Round keys of one direction; the decryption context holds those of the
// equivalent inverse cipher.
struct AesContext {
  uint32_t roundKeys[60];
  int32_t rounds;  // 10, 12 or 14 for 128-, 192- and 256-bit keys
};
static_assert(sizeof(AesContext) == 244);

constexpr uint32_t kAesBlockSize = 16;

// Builds the context from `key`, whose length is given in bytes (16, 24, 32)
// or in bits (128, 192, 256): 0, or -1 for any other length.
TRM_EXPORT int32_t AesSetEncryptKey(AesContext* context, const uint8_t* key, int32_t keyLength);
TRM_EXPORT int32_t AesSetDecryptKey(AesContext* context, const uint8_t* key, int32_t keyLength);

// Encrypts or decrypts one 16-byte block (`in` and `out` may be the same): 0,
// or -1 when the context's round count is not 10, 12 or 14.
TRM_EXPORT int32_t AesEncryptBlock(const AesContext* context, const uint8_t in[16], uint8_t out[16]);
TRM_EXPORT int32_t AesDecryptBlock(const AesContext* context, const uint8_t in[16], uint8_t out[16]);

// Overwrites `size` bytes with zeros in a way the compiler keeps, for keys
// and clear texts that must not stay in memory.
TRM_EXPORT void WipeBytes(void* data, size_t size);

extern "C" {
// Encrypts `length` bytes of `input` into `output`, which needs
// AES_CalcSizeEncrypt(length) bytes (`input` and `output` may be the same
// buffer when it has that room): 0 on success, -1 for a length whose size
// does not fit 32 bits.
TRM_EXPORT int32_t AES_Encrypt128(const uint8_t key[16], const void* input, void* output,
                                  uint32_t length);
// The same with decryption; `output` needs the same room.
TRM_EXPORT int32_t AES_Decrypt128(const uint8_t key[16], const void* input, void* output,
                                  uint32_t length);
// `length` rounded up to a multiple of 16 (0 stays 0); 0 for a length above
// 0xFFFFFFF0, whose rounded size does not fit 32 bits.
TRM_EXPORT uint32_t AES_CalcSizeEncrypt(uint32_t length);
}

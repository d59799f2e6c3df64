/*
 * Checks the cipher against published examples, against digests of longer ciphertexts and by
 * decrypting its own output. The block functions are run with all three key sizes, the buffer
 * functions with 128-bit keys, where padding, room and length limits matter. Keys and expected
 * blocks are kept as hex text and turned into bytes by FromHex.
 */
#include "base/aes128.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/md5.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits at a time; an odd last digit is ignored, and std::stoi throws on text that does
// not start as hex.
Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// FIPS-197, appendix C: the same plaintext under 128-, 192- and 256-bit keys.
const char* const kPlain = "00112233445566778899aabbccddeeff";
struct KeyCase {
  const char* key;
  const char* cipher;
};
const KeyCase kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(Aes, Fips197AppendixC) {
  const Bytes plain = FromHex(kPlain);
  for (const KeyCase& c : kFips197) {
    SCOPED_TRACE(c.key);
    const Bytes key = FromHex(c.key);
    const Bytes expected = FromHex(c.cipher);
    // Each key is set up twice, with its length in bytes and in bits (16 and 128 for the first),
    // and both must give the same cipher.
    for (int32_t length : {static_cast<int32_t>(key.size()), static_cast<int32_t>(8 * key.size())}) {
      AesContext encrypt, decrypt;
      ASSERT_EQ(AesSetEncryptKey(&encrypt, key.data(), length), 0);
      ASSERT_EQ(AesSetDecryptKey(&decrypt, key.data(), length), 0);
      // A key of 16 bytes has 4 words, and 4 + 6 gives 10 rounds; 24 and 32 bytes give 12 and 14.
      EXPECT_EQ(encrypt.rounds, static_cast<int32_t>(key.size() / 4 + 6));
      uint8_t block[16];
      ASSERT_EQ(AesEncryptBlock(&encrypt, plain.data(), block), 0);
      EXPECT_EQ(Bytes(block, block + 16), expected);
      ASSERT_EQ(AesDecryptBlock(&decrypt, block, block), 0);  // in place
      EXPECT_EQ(Bytes(block, block + 16), plain);
    }
  }
  // The exported 128-bit helpers on the same example.
  const Bytes key = FromHex(kFips197[0].key);
  uint8_t out[16], back[16];
  EXPECT_EQ(AES_Encrypt128(key.data(), plain.data(), out, 16), 0);
  EXPECT_EQ(Bytes(out, out + 16), FromHex(kFips197[0].cipher));
  EXPECT_EQ(AES_Decrypt128(key.data(), out, back, 16), 0);
  EXPECT_EQ(Bytes(back, back + 16), plain);
}

TEST(Aes, KeyLengthsAndRoundCounts) {
  const uint8_t key[32] = {};
  AesContext context;
  // Values next to the accepted ones, in bytes and in bits, along with zero and a negative length.
  for (int32_t bad : {0, 8, 15, 17, 20, 64, 127, 129, -16}) {
    EXPECT_EQ(AesSetEncryptKey(&context, key, bad), -1) << bad;
    EXPECT_EQ(AesSetDecryptKey(&context, key, bad), -1) << bad;
  }
  // Starts from a context that works, so the altered round count is the only reason for the errors
  // below.
  ASSERT_EQ(AesSetEncryptKey(&context, key, 16), 0);
  uint8_t block[16] = {};
  for (int32_t rounds : {0, 9, 11, 13, 15}) {
    context.rounds = rounds;
    EXPECT_EQ(AesEncryptBlock(&context, block, block), -1) << rounds;
    EXPECT_EQ(AesDecryptBlock(&context, block, block), -1) << rounds;
  }
}

TEST(Aes, BuffersAreZeroPaddedBlocks) {
  struct SizeCase {
    uint32_t length, size;
  };
  // Covers both sides of each limit: 16 stays while 17 grows to 32, and 0xFFFFFFF0 is the largest
  // length whose rounded size fits.
  for (const SizeCase& c : {SizeCase{0, 0}, {1, 16}, {16, 16}, {17, 32}, {64, 64},
                            {0xFFFFFFF0, 0xFFFFFFF0}, {0xFFFFFFF1, 0}})
    EXPECT_EQ(AES_CalcSizeEncrypt(c.length), c.size) << c.length;

  const Bytes key = FromHex(kFips197[0].key);
  Bytes data(20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  // One byte more than the 32 needed, filled with a marker that reveals a write past the end.
  Bytes encrypted(33, 0xEE);
  EXPECT_EQ(AES_Encrypt128(key.data(), data.data(), encrypted.data(), 20), 0);
  EXPECT_EQ(encrypted[32], 0xEE);  // nothing written past the 32 bytes

  // Each block on its own: the second block is the encryption of bytes 16 to
  // 19 followed by twelve zeros.
  Bytes second(16, 0);
  std::memcpy(second.data(), data.data() + 16, 4);
  uint8_t expected[16];
  // Encrypting the padded tail by itself must equal the second half of the long result, which
  // holds only if no block influences the next.
  AES_Encrypt128(key.data(), second.data(), expected, 16);
  EXPECT_EQ(Bytes(encrypted.begin() + 16, encrypted.begin() + 32), Bytes(expected, expected + 16));

  Bytes decrypted(32);
  EXPECT_EQ(AES_Decrypt128(key.data(), encrypted.data(), decrypted.data(), 32), 0);
  // Decryption does not remove the padding, so the 20 bytes come back followed by twelve zeros.
  Bytes padded(32, 0);
  std::copy(data.begin(), data.end(), padded.begin());
  EXPECT_EQ(decrypted, padded);

  // In place, over a buffer with room for the padding.
  Bytes buffer = padded;
  // The length is 20 although the buffer holds 32 bytes, so the function has to pad here too,
  // writing over its own input.
  AES_Encrypt128(key.data(), buffer.data(), buffer.data(), 20);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 32), Bytes(encrypted.begin(), encrypted.begin() + 32));
  // The length is checked before the pointers are used, so the small buffers are never overrun.
  EXPECT_EQ(AES_Encrypt128(key.data(), data.data(), encrypted.data(), 0xFFFFFFF1), -1);
}

// 64 KiB of patterned data reach every entry of the tables; the digests of
// the ciphertexts come from an independent AES implementation.
TEST(Aes, LongDataMatchesAnIndependentImplementation) {
  Bytes data(65536);
  // Since 7 is odd, the pattern runs through all 256 byte values before it repeats.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  struct DigestCase {
    const char* key;
    const char* md5;
  };
  for (const DigestCase& c : {DigestCase{kFips197[0].key, "2ced67c23e57d873f8beb2eb832fdf66"},
                              DigestCase{kFips197[2].key, "6abf25e4ad21302eeafda456bf0078ce"}}) {
    const Bytes key = FromHex(c.key);
    AesContext encrypt, decrypt;
    AesSetEncryptKey(&encrypt, key.data(), static_cast<int32_t>(key.size()));
    AesSetDecryptKey(&decrypt, key.data(), static_cast<int32_t>(key.size()));
    Bytes cipher(data.size()), back(data.size());
    for (size_t i = 0; i < data.size(); i += 16) {
      // Goes block by block because the buffer functions take 128-bit keys only, and the second
      // case has a 256-bit key.
      AesEncryptBlock(&encrypt, data.data() + i, cipher.data() + i);
      AesDecryptBlock(&decrypt, cipher.data() + i, back.data() + i);
    }
    unsigned char digest[16];
    ComputeMD5(cipher.data(), static_cast<uint32_t>(cipher.size()), digest);
    std::string hex;
    // Appends the high digit and then the low one, matching the lower-case form of the expected
    // digests.
    for (unsigned char b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(hex, c.md5) << c.key;
    // The digest covers encryption only; this comparison covers decryption over the same data.
    EXPECT_EQ(back, data);
  }
}

}  // namespace

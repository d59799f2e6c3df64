#include "base/md5.h"

#include <bit>
#include <cstring>

#include "base/file_content.h"
#include "base/little_endian.h"

namespace {

// The sine table: kSine[i] is the integer part of 2^32 * |sin(i + 1)|.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};


// The round function and the message word of step `i` (0 to 63).
constexpr uint32_t Mix(int i, uint32_t b, uint32_t c, uint32_t d) {
  switch (i / 16) {
    case 0: return d ^ (b & (c ^ d));
    case 1: return c ^ (d & (b ^ c));
    case 2: return b ^ c ^ d;
    default: return c ^ (b | ~d);
  }
}

constexpr int WordIndex(int i) {
  switch (i / 16) {
    case 0: return i;
    case 1: return (1 + 5 * i) % 16;
    case 2: return (5 + 3 * i) % 16;
    default: return (7 * i) % 16;
  }
}

// Digests one 64-byte block into the chaining values.
void Transform(uint32_t state[4], const unsigned char* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLittle<uint32_t>(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
  for (int i = 0; i < 64; ++i) {
    const uint32_t sum = a + Mix(i, b, c, d) + x[WordIndex(i)] + kSine[i];
    a = d;
    d = c;
    c = b;
    b += std::rotl(sum, kShift[i / 16][i % 4]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5Context* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5Context* context, const unsigned char* input, uint32_t length) {
  uint32_t used = (context->count[0] >> 3) & 63;
  const uint32_t bits = length << 3;
  context->count[0] += bits;
  if (context->count[0] < bits) ++context->count[1];
  context->count[1] += length >> 29;

  uint32_t i = 0;
  const uint32_t room = 64 - used;
  if (length >= room) {
    std::memcpy(context->buffer + used, input, room);
    Transform(context->state, context->buffer);
    for (i = room; i + 63 < length; i += 64) Transform(context->state, input + i);
    used = 0;
  }
  if (i < length) std::memcpy(context->buffer + used, input + i, length - i);
}

void MD5Final(unsigned char digest[16], MD5Context* context) {
  unsigned char bits[8];
  StoreLittle<uint32_t>(bits, context->count[0]);
  StoreLittle<uint32_t>(bits + 4, context->count[1]);
  // A 0x80 byte, then zeros up to 56 bytes modulo 64, then the bit count.
  static const unsigned char kPadding[64] = {0x80};
  const uint32_t used = (context->count[0] >> 3) & 63;
  MD5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
  MD5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) StoreLittle<uint32_t>(digest + 4 * i, context->state[i]);
  std::memset(context, 0, sizeof *context);
}

unsigned char* ComputeMD5(const void* data, uint32_t length, unsigned char digest[16]) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, static_cast<const unsigned char*>(data), length);
  MD5Final(digest, &context);
  return digest;
}

bool ComputeFileMD5(std::string_view path, unsigned char digest[16]) {
  MD5Context context;
  MD5Init(&context);
  const bool whole = ReadFileInPieces(path, [&context](const unsigned char* data, size_t size) {
    MD5Update(&context, data, static_cast<uint32_t>(size));
  });
  MD5Final(digest, &context);
  if (!whole) std::memset(digest, 0, kMD5DigestSize);
  return whole;
}

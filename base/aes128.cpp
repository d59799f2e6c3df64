/*
 * Computes AES from lookup tables that are built at compile time by field arithmetic: the S-box,
 * its inverse and, from these, four round tables for each direction. A key setup call must fill an
 * AesContext first; its round count then selects the cipher instantiation in RunBlock. Both
 * directions share the same round code, which works because AesSetDecryptKey stores the round keys
 * reversed and transformed. The buffer functions set up a context for each call, feed zero-filled
 * blocks through it and wipe key material and clear text afterwards.
 */
#include "base/aes128.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

using Table = std::array<uint32_t, 256>;
using ByteTable = std::array<uint8_t, 256>;

// Arithmetic in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t Times2(uint8_t a) { return static_cast<uint8_t>(a << 1 ^ (a & 0x80 ? 0x1B : 0)); }

// Doubles a for each bit of b and XORs it in where the bit is set. Multiply(0x80, 3) is 0x80 ^
// Times2(0x80) = 0x80 ^ 0x1B = 0x9B.
constexpr uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (; b; b >>= 1, a = Times2(a))
    if (b & 1) product ^= a;
  return product;
}

// The multiplicative inverse, x^254 since x^255 = 1 (0 for 0).
constexpr uint8_t Inverse(uint8_t x) {
  uint8_t power = 1;
  // Square and multiply from the top bit of 254 (binary 11111110): seven rounds multiply by x, the
  // last one only squares. For x = 0 the first product is 0 and stays so.
  for (int bit = 7; bit >= 0; --bit) {
    power = Multiply(power, power);
    if (254 >> bit & 1) power = Multiply(power, x);
  }
  return power;
}

// The S-box: the multiplicative inverse through the affine map.
constexpr ByteTable kSBox = [] {
  ByteTable box{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t b = Inverse(static_cast<uint8_t>(x));
    // For x = 1 the inverse is 1, the rotations give 1 ^ 2 ^ 4 ^ 8 ^ 16 = 0x1F, and 0x1F ^ 0x63 =
    // 0x7C.
    box[x] = static_cast<uint8_t>(b ^ std::rotl(b, 1) ^ std::rotl(b, 2) ^ std::rotl(b, 3) ^
                                  std::rotl(b, 4) ^ 0x63);
  }
  return box;
}();

constexpr ByteTable kInverseSBox = [] {
  ByteTable box{};
  // The S-box is a permutation, so this fills every entry exactly once.
  for (int x = 0; x < 256; ++x) box[kSBox[x]] = static_cast<uint8_t>(x);
  return box;
}();

// Row 0 of a column sits in the top byte. Byte, the load and store functions and the table
// rotation all rely on this order.
constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t(b0) << 24 | uint32_t(b1) << 16 | uint32_t(b2) << 8 | b3;
}

// Round tables: entry x of table k is the column that byte x, in row k of a
// column, contributes after SubBytes and MixColumns (or their inverses).
// Table k is table 0 rotated right by 8k bits.
constexpr std::array<Table, 4> RotatedTables(Table first) {
  std::array<Table, 4> tables{};
  for (int k = 0; k < 4; ++k)
    for (int x = 0; x < 256; ++x) tables[k][x] = std::rotr(first[x], 8 * k);
  return tables;
}

constexpr std::array<Table, 4> kEncrypt = RotatedTables([] {
  Table t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = kSBox[x];
    // The factors 2, 1, 1, 3 are the MixColumns column for a byte in row 0; rotation yields those
    // for the other rows.
    t[x] = Word(Multiply(s, 2), s, s, Multiply(s, 3));
  }
  return t;
}());

constexpr std::array<Table, 4> kDecrypt = RotatedTables([] {
  Table t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = kInverseSBox[x];
    t[x] = Word(Multiply(s, 14), Multiply(s, 9), Multiply(s, 13), Multiply(s, 11));
  }
  return t;
}());

constexpr uint8_t Byte(uint32_t w, int row) { return static_cast<uint8_t>(w >> (24 - 8 * row)); }

uint32_t LoadBig32(const uint8_t* p) { return Word(p[0], p[1], p[2], p[3]); }

void StoreBig32(uint8_t* p, uint32_t w) {
  for (int row = 0; row < 4; ++row) p[row] = Byte(w, row);
}

uint32_t SubWord(uint32_t w) {
  return Word(kSBox[Byte(w, 0)], kSBox[Byte(w, 1)], kSBox[Byte(w, 2)], kSBox[Byte(w, 3)]);
}

// Column c of the next state: row r comes from column c + r (encryption) or
// c - r (decryption), as ShiftRows moves it.
template <bool Inverse>
uint32_t RoundColumn(const uint32_t s[4], int c, uint32_t key) {
  const auto& tables = Inverse ? kDecrypt : kEncrypt;
  // A step of 3 is -1 modulo 4, so c - r is reached without negative indices: for c = 0 and row 1,
  // (0 + 3) % 4 = 3.
  const int step = Inverse ? 3 : 1;
  return tables[0][Byte(s[c], 0)] ^ tables[1][Byte(s[(c + step) % 4], 1)] ^
         tables[2][Byte(s[(c + 2 * step) % 4], 2)] ^ tables[3][Byte(s[(c + 3 * step) % 4], 3)] ^
         key;
}

template <bool Inverse>
uint32_t LastRoundColumn(const uint32_t s[4], int c, uint32_t key) {
  // The last round has no MixColumns, so it takes plain box bytes instead of the round tables.
  const ByteTable& box = Inverse ? kInverseSBox : kSBox;
  const int step = Inverse ? 3 : 1;
  return Word(box[Byte(s[c], 0)], box[Byte(s[(c + step) % 4], 1)],
              box[Byte(s[(c + 2 * step) % 4], 2)], box[Byte(s[(c + 3 * step) % 4], 3)]) ^
         key;
}

// The whole cipher for one key size, the rounds written out by the compiler.
template <bool Inverse, int Rounds>
void Cipher(const uint32_t* keys, const uint8_t in[16], uint8_t out[16]) {
  // A new column reads from all four old ones, so the round needs a second state. The input is
  // loaded completely before anything is stored, which lets in and out be the same block.
  uint32_t s[4], t[4];
  for (int c = 0; c < 4; ++c) s[c] = LoadBig32(in + 4 * c) ^ keys[c];
#pragma GCC unroll 14
  for (int round = 1; round < Rounds; ++round) {
    for (int c = 0; c < 4; ++c) t[c] = RoundColumn<Inverse>(s, c, keys[4 * round + c]);
    std::memcpy(s, t, sizeof s);
  }
  for (int c = 0; c < 4; ++c)
    StoreBig32(out + 4 * c, LastRoundColumn<Inverse>(s, c, keys[4 * Rounds + c]));
}

template <bool Inverse>
int32_t RunBlock(const AesContext* context, const uint8_t in[16], uint8_t out[16]) {
  switch (context->rounds) {
    case 10: Cipher<Inverse, 10>(context->roundKeys, in, out); return 0;
    case 12: Cipher<Inverse, 12>(context->roundKeys, in, out); return 0;
    case 14: Cipher<Inverse, 14>(context->roundKeys, in, out); return 0;
    // Any other round count is turned away before the output is touched.
    default: return -1;
  }
}

// Key words for a key length given in bytes or bits; 0 for any other.
int KeyWords(int32_t keyLength) {
  switch (keyLength) {
    case 16: case 128: return 4;
    case 24: case 192: return 6;
    case 32: case 256: return 8;
    default: return 0;
  }
}

// Runs `blockFunction` over `length` bytes, block by block, the last block
// completed with zeros.
template <int32_t (*BlockFunction)(const AesContext*, const uint8_t*, uint8_t*)>
int32_t RunBuffer(const AesContext& context, const void* input, void* output, uint32_t length) {
  const auto* in = static_cast<const uint8_t*>(input);
  auto* out = static_cast<uint8_t*>(output);
  uint8_t block[kAesBlockSize];
  int32_t result = 0;
  // The counter cannot wrap, because Buffer128 limits the length to 0xFFFFFFF0, a multiple of 16
  // that it reaches exactly.
  for (uint32_t done = 0; done < length && result == 0; done += kAesBlockSize) {
    const uint32_t part = length - done < kAesBlockSize ? length - done : kAesBlockSize;
    std::memset(block, 0, sizeof block);
    std::memcpy(block, in + done, part);
    // A full block is written even for a short part: 20 bytes of input fill 32 bytes of output.
    result = BlockFunction(&context, block, out + done);
  }
  WipeBytes(block, sizeof block);
  return result;
}

template <bool Inverse>
int32_t Buffer128(const uint8_t key[16], const void* input, void* output, uint32_t length) {
  if (length > 0xFFFFFFF0) return -1;
  AesContext context;
  if (Inverse)
    AesSetDecryptKey(&context, key, 16);
  else
    AesSetEncryptKey(&context, key, 16);
  const int32_t result = Inverse ? RunBuffer<AesDecryptBlock>(context, input, output, length)
                                 : RunBuffer<AesEncryptBlock>(context, input, output, length);
  WipeBytes(&context, sizeof context);
  return result;
}

}  // namespace

int32_t AesSetEncryptKey(AesContext* context, const uint8_t* key, int32_t keyLength) {
  const int nk = KeyWords(keyLength);
  if (nk == 0) return -1;
  // 4, 6 and 8 key words give 10, 12 and 14 rounds.
  context->rounds = nk + 6;
  uint32_t* w = context->roundKeys;
  for (int i = 0; i < nk; ++i) w[i] = LoadBig32(key + 4 * i);
  uint8_t rcon = 1;
  // One round key more than there are rounds: 44, 52 or 60 words, the last filling roundKeys
  // completely.
  const int words = 4 * (context->rounds + 1);
  for (int i = nk; i < words; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      temp = SubWord(std::rotl(temp, 8)) ^ uint32_t(rcon) << 24;
      // Doubling happens in the field, so after 0x80 come 0x1B and 0x36, the ninth and tenth
      // values used by a 128-bit key.
      rcon = Times2(rcon);
    } else if (nk == 8 && i % nk == 4) {
      temp = SubWord(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
  return 0;
}

int32_t AesSetDecryptKey(AesContext* context, const uint8_t* key, int32_t keyLength) {
  AesContext forward;
  // A bad key length returns before the caller's context is changed.
  if (AesSetEncryptKey(&forward, key, keyLength) != 0) return -1;
  const int rounds = forward.rounds;
  context->rounds = rounds;
  // The round keys in reverse order, those of the inner rounds through
  // InvMixColumns (table lookups of S-box bytes undo the tables' InvSubBytes).
  for (int round = 0; round <= rounds; ++round)
    for (int c = 0; c < 4; ++c) {
      const uint32_t w = forward.roundKeys[4 * (rounds - round) + c];
      context->roundKeys[4 * round + c] =
          round == 0 || round == rounds
              ? w
              : kDecrypt[0][kSBox[Byte(w, 0)]] ^ kDecrypt[1][kSBox[Byte(w, 1)]] ^
                    kDecrypt[2][kSBox[Byte(w, 2)]] ^ kDecrypt[3][kSBox[Byte(w, 3)]];
    }
  WipeBytes(&forward, sizeof forward);
  return 0;
}

int32_t AesEncryptBlock(const AesContext* context, const uint8_t in[16], uint8_t out[16]) {
  return RunBlock<false>(context, in, out);
}

int32_t AesDecryptBlock(const AesContext* context, const uint8_t in[16], uint8_t out[16]) {
  return RunBlock<true>(context, in, out);
}

void WipeBytes(void* data, size_t size) {
  // Writes through a volatile pointer count as observable, so the compiler may not drop them even
  // when the memory is never read again.
  auto* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

int32_t AES_Encrypt128(const uint8_t key[16], const void* input, void* output, uint32_t length) {
  return Buffer128<false>(key, input, output, length);
}

int32_t AES_Decrypt128(const uint8_t key[16], const void* input, void* output, uint32_t length) {
  return Buffer128<true>(key, input, output, length);
}

uint32_t AES_CalcSizeEncrypt(uint32_t length) {
  // The length test keeps the sum within 32 bits: 0xFFFFFFF0 + 15 is 0xFFFFFFFF. For 17, 32 & ~15
  // gives 32.
  return length > 0xFFFFFFF0 ? 0 : (length + kAesBlockSize - 1) & ~(kAesBlockSize - 1);
}

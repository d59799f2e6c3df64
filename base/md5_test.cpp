#include "base/md5.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/file_content.h"
#include "platform/errors.h"
#include "testing/temp_folder.h"

namespace {

std::string Hex(const unsigned char digest[16]) {
  std::string text;
  char pair[3];
  for (uint32_t i = 0; i < kMD5DigestSize; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

// Digest of `data` fed in the given pieces.
std::string DigestInPieces(const std::string& data, const std::vector<size_t>& cuts) {
  MD5Context context;
  MD5Init(&context);
  size_t from = 0;
  for (size_t cut : cuts) {
    MD5Update(&context, reinterpret_cast<const unsigned char*>(data.data()) + from,
              static_cast<uint32_t>(cut - from));
    from = cut;
  }
  MD5Update(&context, reinterpret_cast<const unsigned char*>(data.data()) + from,
            static_cast<uint32_t>(data.size() - from));
  unsigned char digest[16];
  MD5Final(digest, &context);
  return Hex(digest);
}

struct Vector {
  const char* message;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, Rfc1321Vectors) {
  for (const Vector& v : kRfc1321) {
    SCOPED_TRACE(v.message);
    unsigned char digest[16];
    const std::string message = v.message;
    EXPECT_EQ(ComputeMD5(message.data(), static_cast<uint32_t>(message.size()), digest), digest);
    EXPECT_EQ(Hex(digest), v.digest);
    EXPECT_EQ(DigestInPieces(message, {}), v.digest);
  }
}

TEST(MD5, SameDigestWhateverTheSplit) {
  // 80 and 62 bytes: every cut crosses the 64-byte block and the 56-byte
  // padding boundary somewhere.
  for (const Vector& v : {kRfc1321[6], kRfc1321[5]}) {
    const std::string message = v.message;
    for (size_t cut = 0; cut <= message.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(DigestInPieces(message, {cut}), v.digest);
      for (size_t second = cut; second <= message.size(); second += 7)
        EXPECT_EQ(DigestInPieces(message, {cut, second}), v.digest);
    }
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < message.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(DigestInPieces(message, everyByte), v.digest);
  }
}

TEST(MD5, LargeInputAndClearedContext) {
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  // Digest given by an independent implementation of the same data.
  EXPECT_EQ(DigestInPieces(data, {}), "d8a469bb35fb5fad7156842ba2242434");
  EXPECT_EQ(DigestInPieces(data, {1, 65, 100000, 100063}), "d8a469bb35fb5fad7156842ba2242434");

  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>("abc"), 3);
  unsigned char digest[16];
  MD5Final(digest, &context);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&context);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + sizeof context),
            std::vector<unsigned char>(sizeof context, 0));
}

TEST(MD5, FileDigestEqualsTheDigestOfItsContent) {
  testing_support::TempFolder folder("md5");
  std::string data(3 * kFilePieceSize + 5, '\0');  // several pieces
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 1);
  unsigned char expected[16], digest[16];
  ComputeMD5(data.data(), static_cast<uint32_t>(data.size()), expected);
  ASSERT_TRUE(ComputeFileMD5(folder.Write("lib.bin", data), digest));
  EXPECT_EQ(Hex(digest), Hex(expected));
  ASSERT_TRUE(ComputeFileMD5(folder.Write("empty.bin", ""), digest));
  EXPECT_EQ(Hex(digest), kRfc1321[0].digest);

  // Nothing to digest whole: 16 zero bytes.
  ASSERT_EQ(mkfifo(folder.Native("fifo").c_str(), 0600), 0);
  for (const char* name : {"missing.bin", "fifo"}) {
    SCOPED_TRACE(name);
    std::fill(std::begin(digest), std::end(digest), 0xAB);
    EXPECT_FALSE(ComputeFileMD5(folder.Windows(name), digest));
    EXPECT_EQ(Hex(digest), std::string(32, '0'));
    EXPECT_NE(platform::LastError(), 0u);
  }
}

}  // namespace

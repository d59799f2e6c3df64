#include "platform/code_trust.h"

#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "testing/code_keys.h"

namespace {

using platform::CheckCodeImage;
using platform::SignatureRule;
using platform::TrustResult;
using testing_support::CodeKeys;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

std::vector<unsigned char> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TrustResult Check(const std::vector<unsigned char>& image, SignatureRule rule) {
  return CheckCodeImage(image.data(), image.size(), rule);
}

TEST(CodeTrust, ImagesAreJudgedByBlockDigestAndSignature) {
  CodeKeys keys;
  ASSERT_TRUE(keys.Made());
  CodeKeys otherKeys;  // the last one made names its key: put ours back
  ScopedEnv ours("TRM_UPDATE_KEY_FILE", keys.PublicKey());
  const std::vector<unsigned char> good = keys.Seal("program bytes");
  ASSERT_EQ(good.size(), 13 + sizeof(platform::CodeTrustBlock));

  constexpr size_t kImage = 13 + sizeof(platform::CodeTrustBlock);
  auto tampered = good, badMagic = good, badSignature = good, truncated = good;
  tampered.resize(kImage);
  tampered[3] ^= 1;
  badMagic.resize(kImage);
  badMagic[kImage - 1] ^= 0x80;
  badSignature.resize(kImage);
  badSignature[13 + 40] ^= 1;
  truncated.erase(truncated.begin());
  const auto foreign = otherKeys.Seal("program bytes");
  const auto shortImage = std::vector<unsigned char>(good.begin() + 14, good.end());

  const struct {
    const char* name;
    std::vector<unsigned char> image;
    TrustResult expected;
  } cases[] = {
      {"sealed", good, TrustResult::kTrusted},
      {"unsigned", Bytes("program bytes"), TrustResult::kNoBlock},
      {"shorter than a block", shortImage, TrustResult::kNoBlock},
      {"wrong magic", badMagic, TrustResult::kNoBlock},
      {"content changed", tampered, TrustResult::kBadDigest},
      {"first byte lost", truncated, TrustResult::kBadLength},
      {"signature changed", badSignature, TrustResult::kBadSignature},
      {"signed with another key", foreign, TrustResult::kBadSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Check(c.image, SignatureRule::kRequired), c.expected);
  }
}

TEST(CodeTrust, WithoutAKeyOnlyTheDigestRuleAccepts) {
  CodeKeys keys;
  const auto good = keys.Seal("module");
  auto tampered = good;
  tampered[0] ^= 1;
  for (const char* key : {static_cast<const char*>(nullptr), "", "/nonexistent/key.pem"}) {
    ScopedEnv none("TRM_UPDATE_KEY_FILE", key);
    EXPECT_EQ(Check(good, SignatureRule::kRequired), TrustResult::kNoKey);
    EXPECT_EQ(Check(good, SignatureRule::kWhenKeySet), TrustResult::kTrusted);
    EXPECT_EQ(Check(tampered, SignatureRule::kWhenKeySet), TrustResult::kBadDigest);
  }
}

TEST(CodeTrust, APrivateKeyIsNotAcceptedAsThePublicOne) {
  CodeKeys keys;
  ScopedEnv wrongFile("TRM_UPDATE_KEY_FILE", keys.PrivateKey());
  EXPECT_EQ(Check(keys.Seal("x"), SignatureRule::kRequired), TrustResult::kNoKey);
}

class PlaceReceivedFileTest : public ::testing::Test {
 protected:
  PlaceReceivedFileTest() { std::ofstream(target_, std::ios::binary) << "old library"; }
  // The folder holds nothing but the target.
  void ExpectOnlyTarget() {
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 1);
  }
  CodeKeys keys_;
  TempFolder folder_;
  std::string target_ = folder_.Native("dadazeru.dll");
  platform::PlaceOptions code_{platform::PlaceCheck::kCode, SignatureRule::kRequired, true};
};

TEST_F(PlaceReceivedFileTest, ARefusedImageLeavesTheOldFileAndNoTemporary) {
  const auto unsigned_ = Bytes("new library");
  auto tampered = keys_.Seal("new library");
  tampered[1] ^= 1;
  const std::vector<unsigned char>* const images[] = {&unsigned_, &tampered};
  for (const auto* image : images) {
    const auto result = platform::PlaceReceivedFile(target_, image->data(), image->size(), code_);
    EXPECT_FALSE(result.placed);
    EXPECT_EQ(result.fd, -1);
    EXPECT_EQ(ReadNative(target_), "old library");
    ExpectOnlyTarget();
  }
  ScopedEnv keyless("TRM_UPDATE_KEY_FILE", nullptr);
  const auto sealed = keys_.Seal("new library");
  const auto result = platform::PlaceReceivedFile(target_, sealed.data(), sealed.size(), code_);
  EXPECT_FALSE(result.placed);
  EXPECT_EQ(result.trust, TrustResult::kNoKey);
  EXPECT_EQ(ReadNative(target_), "old library");
}

TEST_F(PlaceReceivedFileTest, ATrustedImageReplacesTheTargetOwnerOnly) {
  const auto sealed = keys_.Seal("new library");
  const auto result = platform::PlaceReceivedFile(target_, sealed.data(), sealed.size(), code_);
  ASSERT_TRUE(result.placed);
  ASSERT_GE(result.fd, 0);
  EXPECT_EQ(ReadNative(target_), std::string(sealed.begin(), sealed.end()));
  struct stat status {};
  ASSERT_EQ(::stat(target_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // The descriptor is the placed file itself.
  EXPECT_EQ(platform::CheckCodeDescriptor(result.fd, SignatureRule::kRequired), TrustResult::kTrusted);
  ::close(result.fd);
  ExpectOnlyTarget();

  const auto data = Bytes("plain data");
  const auto plain = platform::PlaceReceivedFile(target_, data.data(), data.size(), {});
  ASSERT_TRUE(plain.placed);
  ::close(plain.fd);
  ASSERT_EQ(::stat(target_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadNative(target_), "plain data");
}

TEST_F(PlaceReceivedFileTest, AMissingFolderFailsWithItsError) {
  const auto data = Bytes("x");
  const auto result = platform::PlaceReceivedFile(folder_.Native("none/x"), data.data(), data.size(), {});
  EXPECT_FALSE(result.placed);
  EXPECT_EQ(result.error, platform::kErrorFileNotFound);  // ENOENT
}

}  // namespace

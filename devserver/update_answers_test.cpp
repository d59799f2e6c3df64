/*
 * Checks that the update answers follow the library and the signing key found on disk at each
 * request, so that no earlier image is sent after a change. The fixture makes a temporary folder
 * and two key pairs. The test swaps the library or the key, asks the same answers object again,
 * and compares the bytes or the trust result: with a key the image must pass against its public
 * half, without one it must equal the file.
 */
#include "devserver/update_answers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/code_keys.h"
#include "testing/scoped_env.h"

namespace devserver {
namespace {

using testing_support::CodeKeys;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

// The image a workstation without the library gets, checked against a key.
class UpdateImageVersions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(first_.Made());
    ASSERT_TRUE(second_.Made());
    std::filesystem::create_directories(update_);
  }
  Bytes LibraryImage() {
    Bytes request = {0x5D, 0x22, 0xD0, 0xD4};  // the magic, then no digest
    request.resize(20, 0);
    return answers_.Answer(0x20000, request.data(), request.size()).data;
  }
  // The variable must be set before the call, since kRequired never gives kTrusted without a
  // public key.
  static platform::TrustResult Check(const Bytes& image, const CodeKeys& keys) {
    ScopedEnv key("TRM_UPDATE_KEY_FILE", keys.PublicKey());
    return platform::CheckCodeImage(image.data(), image.size(), platform::SignatureRule::kRequired);
  }
  // A null pointer leaves no key in place. The old file goes first because copy_file without
  // options fails when its target exists; removing a missing file is no error.
  void UseKey(const CodeKeys* keys) {
    std::filesystem::remove(update_ + "/signing_key.pem");
    if (keys) std::filesystem::copy_file(keys->PrivateKey(), update_ + "/signing_key.pem");
  }
  // Writes the library through a file renamed over it, with `modified` as
  // its last-write time.
  void PutLibrary(const std::string& content, const struct timespec& modified) {
    const std::string library = update_ + "/dadazeru.dll";
    // The temporary stream closes at the end of this statement, so a late flush cannot alter the
    // time set next.
    std::ofstream(library + ".new", std::ios::binary) << content;
    const struct timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, (library + ".new").c_str(), times, 0), 0);
    ASSERT_EQ(std::rename((library + ".new").c_str(), library.c_str()), 0);
  }

  // Must stay declared before update_ and answers_, which are built from it.
  TempFolder folder_{"trmupdver"};
  const std::string update_ = folder_.Native("update");
  CodeKeys first_;
  CodeKeys second_;
  UpdateAnswers answers_{folder_.Path(), nullptr};
};

TEST_F(UpdateImageVersions, EachRequestMeetsTheLibraryAndKeyInPlaceNow) {
  const struct timespec when = {1600000000, 0};
  PutLibrary("library one", when);
  UseKey(&first_);
  const Bytes sealed = LibraryImage();
  EXPECT_EQ(Check(sealed, first_), platform::TrustResult::kTrusted);
  EXPECT_EQ(LibraryImage(), sealed) << "the same versions: the same image";

  UseKey(&second_);
  EXPECT_EQ(Check(LibraryImage(), second_), platform::TrustResult::kTrusted) << "sealed with the new key";
  UseKey(nullptr);
  EXPECT_EQ(LibraryImage(), Bytes({'l', 'i', 'b', 'r', 'a', 'r', 'y', ' ', 'o', 'n', 'e'})) << "sent as it is";

  // Another library of the same size and time, put in place by a rename.
  PutLibrary("library two", when);
  EXPECT_EQ(LibraryImage(), Bytes({'l', 'i', 'b', 'r', 'a', 'r', 'y', ' ', 't', 'w', 'o'}));
}

}  // namespace
}  // namespace devserver

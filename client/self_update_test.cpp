#include "client/self_update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/md5.h"
#include "client/app_kind.h"
#include "client/library_state.h"
#include "datamodel/testing/fake_net_call.h"
#include "platform/msgbox.h"
#include "testing/code_keys.h"

namespace {

using testing_support::CodeKeys;
using testing_support::FakeNetCall;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

// A missing file reads as an empty string, like an empty one, so tests that need the difference
// ask std::filesystem::exists.
std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<unsigned char> StandinLibrary() {
  const std::string bytes = ReadNative(TRM_UPDATE_LIBRARY_STANDIN_PATH);
  return {bytes.begin(), bytes.end()};
}

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keys_.Made());
    SetHostProgramPath(folder_.Windows("HOST.EXE"));
    const std::string ini = folder_.Windows("HOST.INI");
    // The extra byte copies the terminator along with the path.
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    NetCallInit("WPHA");
    // The sink answers OK at once, so no test waits for a user, and keeps only the text. It
    // captures this fixture, so TearDown must put the previous sink back before the fixture is
    // destroyed.
    previous_ = platform::SetMessageBoxSink([this](std::string_view, std::string_view text, uint32_t) {
      boxes_.emplace_back(text);
      return platform::kIdOk;
    });
  }
  void TearDown() override {
    platform::SetMessageBoxSink(previous_);
    ResetAppKind();
    SetHostProgramPath("");
    szINIFILE[0] = '\0';
  }
  std::string Library() const { return folder_.Native("dadazeru.dll"); }
  std::string Record() const { return ReadNative(folder_.Native("record.txt")); }
  std::string Log() const { return ReadNative(folder_.Native("HOST.log")); }
  // The first request's bytes: the magic, then the digest.
  std::vector<unsigned char> RequestOf(const unsigned char digest[16]) const {
    std::vector<unsigned char> bytes(20);
    // Written out as bytes rather than taken from the constant, so that a changed magic or byte
    // order fails here. Read as one number they are 0xD4D0225D.
    const unsigned char magic[4] = {0x5D, 0x22, 0xD0, 0xD4};  // little-endian
    std::memcpy(bytes.data(), magic, 4);
    std::memcpy(bytes.data() + 4, digest, 16);
    return bytes;
  }

  // Must stay ahead of record_, whose initializer asks it for a path: members are built in the
  // order they are declared.
  TempFolder folder_{"trmupd"};
  CodeKeys keys_;
  ScopedEnv record_{"TRM_UPDATE_STANDIN_RECORD", folder_.Native("record.txt")};
  FakeNetCall server_;
  platform::MessageBoxSink previous_;
  std::vector<std::string> boxes_;
};

TEST_F(SelfUpdate, RequestCarriesTheMagicAndTheLocalDigest) {
  // No local file exists yet, so the digest is expected to be 16 zeros.
  const unsigned char zeros[16] = {};
  server_.Script(kSelfUpdateNothing);
  EXPECT_TRUE(RunSelfUpdate(0));
  ASSERT_EQ(server_.Calls().size(), 1u);
  EXPECT_EQ(server_.Calls()[0].code, kSelfUpdateRequest);
  EXPECT_EQ(server_.Calls()[0].input, RequestOf(zeros));

  std::ofstream(Library(), std::ios::binary) << "local copy";
  unsigned char digest[16];
  // 10 is the length of the text without its terminator, which is also what the stream wrote to
  // the file.
  ComputeMD5("local copy", 10, digest);
  server_.Script(kSelfUpdateNothing);
  EXPECT_TRUE(RunSelfUpdate(0));
  EXPECT_EQ(server_.Calls()[1].input, RequestOf(digest));
  EXPECT_EQ(ReadNative(Library()), "local copy");  // 0x7FFFFFFE touches nothing
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SelfUpdate, KindsWithoutAUserSendNothing) {
  // Nothing is scripted, as both kinds must return before any request is made.
  for (const char* kind : {"CPROG", "DPROG"}) {
    NetCallInit(kind);
    EXPECT_TRUE(RunSelfUpdate(0));
  }
  EXPECT_TRUE(server_.Calls().empty());
}

TEST_F(SelfUpdate, ServerAnswersThatRefuseTheLogin) {
  const struct {
    int32_t result;
    std::vector<unsigned char> reply;
    const char* box;  // null: none
  } cases[] = {
      {-5, {}, nullptr},  // NetCall showed the server's own message
      {kSelfUpdateServerError, {}, "Erreur de chargement dadazeru.dll"},
      {0, {}, "Erreur de chargement de dll dadazeru.dll pour la maj"},  // no local copy
      {100, {1, 2, 3}, "Erreur de chargement de dll dadazeru.dll pour la maj"},  // short answer
  };
  // The exact comparison of the boxes also catches a second message. After -5 no box may appear,
  // and the last two cases share a text though one fails at opening the file and the other at the
  // length check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    boxes_.clear();
    server_.Script(c.result, c.reply);
    EXPECT_FALSE(RunSelfUpdate(0));
    if (c.box) EXPECT_EQ(boxes_, std::vector<std::string>{c.box});
    else EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(std::filesystem::exists(Library()));
  }
}

TEST_F(SelfUpdate, AnImageThatIsNotTrustedIsNeitherPlacedNorLoaded) {
  std::ofstream(Library(), std::ios::binary) << "previous library";
  const auto library = StandinLibrary();
  auto tampered = keys_.Seal(library);
  // One flipped bit keeps the length and the attached signature as they were, so just the content
  // no longer matches.
  tampered[100] ^= 1;
  CodeKeys otherKeys;
  const auto foreign = otherKeys.Seal(library);
  // Makes the fixture's public key the one used for checking, so the image sealed with otherKeys
  // carries a signature that key cannot confirm.
  ScopedEnv ours("TRM_UPDATE_KEY_FILE", keys_.PublicKey());
  const auto sealed = keys_.Seal(library);
  // Dropping the first byte leaves the end of the image, with its signature, intact.
  const auto truncated = std::vector<unsigned char>(sealed.begin() + 1, sealed.end());
  const struct {
    const char* name;
    std::vector<unsigned char> image;
    const char* keyFile;
  } cases[] = {
      {"unsigned", library, nullptr},
      {"content changed", tampered, nullptr},
      {"signed with another key", foreign, nullptr},
      {"first byte lost", truncated, nullptr},
      {"no key configured", sealed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so a case with its own key file does not affect the next; a
    // null keyFile leaves `ours` in force.
    std::optional<ScopedEnv> key;
    if (c.keyFile) key.emplace("TRM_UPDATE_KEY_FILE", c.keyFile);
    boxes_.clear();
    // The announced length equals the real one, so the length check passes and the refusal has to
    // come from the signature check.
    server_.Script(static_cast<int32_t>(c.image.size()), c.image);
    EXPECT_FALSE(RunSelfUpdate(0));
    EXPECT_EQ(boxes_, std::vector<std::string>{"Erreur de chargement de dll dadazeru.dll pour la maj"});
    // The earlier file has to survive a refused image unchanged, and the missing record shows that
    // it was not run in its place either.
    EXPECT_EQ(ReadNative(Library()), "previous library");
    EXPECT_FALSE(std::filesystem::exists(folder_.Native("record.txt")));
  }
}

TEST_F(SelfUpdate, ATrustedImageIsPlacedLoadedAndGivenTheBlock) {
  const auto image = keys_.Seal(StandinLibrary());
  server_.Script(static_cast<int32_t>(image.size()), image);
  // 0x22 is 34 in decimal, the flags value expected in the record below.
  EXPECT_TRUE(RunSelfUpdate(0x22));
  EXPECT_EQ(ReadNative(Library()), std::string(image.begin(), image.end()));
  EXPECT_EQ(Record(),
            "kind=0\nflags=34\nversion=8.1.78\nurl=\nchannel=GV17\nerrorsize=1024\nerrorzero=1\n"
            "exitbyte=0\nbox=1\nfatalclose=1\n");
  EXPECT_EQ(boxes_, std::vector<std::string>{"update standin box"});
  EXPECT_NE(Log().find("update standin log"), std::string::npos);

  // The next login finds the local copy current (answer 0) and runs it again.
  server_.Script(0);
  EXPECT_TRUE(RunSelfUpdate(0));
  unsigned char digest[16];
  // The digest covers the whole placed file, signature included, because the request hashes the
  // file as it lies on disk.
  ComputeMD5(image.data(), static_cast<uint32_t>(image.size()), digest);
  EXPECT_EQ(server_.Calls()[1].input, RequestOf(digest));
}

TEST_F(SelfUpdate, ALocalCopyIsCheckedBeforeItIsLoaded) {
  const auto library = StandinLibrary();
  std::ofstream(Library(), std::ios::binary).write(reinterpret_cast<const char*>(library.data()),
                                                   static_cast<std::streamsize>(library.size()));
  server_.Script(0);
  EXPECT_FALSE(RunSelfUpdate(0));
  EXPECT_EQ(boxes_, std::vector<std::string>{"Erreur de chargement de dll dadazeru.dll pour la maj"});
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("record.txt")));
}

TEST_F(SelfUpdate, ALibraryFailureShowsItsTextCutToItsBuffer) {
  ScopedEnv mode("TRM_UPDATE_STANDIN_MODE", "fail");
  const auto image = keys_.Seal(StandinLibrary());
  server_.Script(static_cast<int32_t>(image.size()), image);
  EXPECT_FALSE(RunSelfUpdate(0));
  ASSERT_EQ(boxes_.size(), 2u);
  // The buffer holds 1024 bytes and its last is forced to zero, which leaves 1023 characters: 19
  // of the message and 1004 times 'E'.
  EXPECT_EQ(boxes_[1], "Mise a jour refusee" + std::string(1023 - 19, 'E'));
}

using SelfUpdateDeathTest = SelfUpdate;

TEST_F(SelfUpdateDeathTest, TheExitByteEndsTheProcessWithCode1) {
  // In this style the child starts the test program afresh instead of continuing from a fork, so
  // SetUp runs there too and makes a second folder and key pair.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process that ends runs this test again from its start: it takes the
  // folder and the keys of the test's own process, and removes its own,
  // which it would leave behind.
  const char* parent = std::getenv("TRM_DEATH_TEST_FOLDER");
  const std::string keys = std::filesystem::path(keys_.PrivateKey()).parent_path().string();
  // In the test's own process the variable is unset and its own folder is used; in the child it
  // names the parent's folder.
  const std::string folder = parent ? parent : folder_.Path();
  const std::string keyFolder = parent ? std::getenv("TRM_DEATH_TEST_KEYS") : keys;
  // Set before EXPECT_EXIT so that the child inherits them; in the child they just repeat the
  // values it received.
  ScopedEnv passFolder("TRM_DEATH_TEST_FOLDER", folder);
  ScopedEnv passKeys("TRM_DEATH_TEST_KEYS", keyFolder);
  ScopedEnv mode("TRM_UPDATE_STANDIN_MODE", "exit");
  // The statement runs in the child alone, so what it does to server_ or boxes_ is not visible to
  // the parent. It redirects the host, INI, key and record paths because the child's SetUp aimed
  // them at its own folder.
  EXPECT_EXIT(
      {
        std::filesystem::remove_all(folder_.Path());
        std::filesystem::remove_all(keys);
        SetHostProgramPath(folder + "\\HOST.EXE");
        std::strcpy(szINIFILE, (folder + "\\HOST.INI").c_str());
        setenv("TRM_UPDATE_KEY_FILE", (keyFolder + "/public.pem").c_str(), 1);
        setenv("TRM_UPDATE_STANDIN_RECORD", (folder + "/record.txt").c_str(), 1);
        const auto library = StandinLibrary();
        const auto image = platform::SealCodeImage(library.data(), library.size(), keyFolder + "/private.pem");
        server_.Script(static_cast<int32_t>(image.size()), image);
        RunSelfUpdate(0);
      },
      ::testing::ExitedWithCode(1), "");
  // Files are what the parent can still inspect: the child wrote its record into this process's
  // folder, where Record() looks.
  EXPECT_NE(Record().find("exitbyte=0\n"), std::string::npos);  // the library ran before the end
}

}  // namespace

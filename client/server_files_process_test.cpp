// The file transfer and the self-update against the development server as a
// child process over loopback TCP (the request slot sends raw, without a
// login: devserver/testing/raw_net_call.h).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/app_kind.h"
#include "client/file_transfer.h"
#include "client/library_state.h"
#include "client/self_update.h"
#include "devserver/testing/raw_net_call.h"
#include "platform/msgbox.h"
#include "testing/code_keys.h"

namespace {

using devserver::DevServerChild;
using devserver::RawNetCall;
using testing_support::CodeKeys;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The bytes repeat every 253 positions. As 253 does not divide 65520, a chunk of that size that is
// repeated or out of place changes the content.
std::string Pattern(size_t size) {
  std::string bytes(size, 0);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + 5) % 253);
  return bytes;
}

size_t CountOf(const std::vector<uint32_t>& codes, uint32_t code) {
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

// Gives each test its own server process and local folder. Start is kept apart from SetUp so that
// a test can first put files into the server's folder.
class ServerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::SetMessageBoxSink([this](std::string_view, std::string_view text, uint32_t) {
      boxes_.emplace_back(text);
      // Read when a box is shown, so a test can change the operator's answer between two calls.
      return answer_;
    });
    filetransfer::SetLocalCacheDirForTesting(local_.Windows("CACHE\\"));
    const std::string ini = local_.Windows("HOST.INI");  // the client log beside it
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
  }
  void Start() {
    ASSERT_EQ(server_.Start(), "");
    // The slot is built on the running server's client, so the process has to be started first.
    slot_ = std::make_unique<RawNetCall>(server_.Client());
  }
  void TearDown() override {
    slot_.reset();
    filetransfer::SetLocalCacheDirForTesting("");
    // The sink installed in SetUp holds this and must be gone before the fixture is.
    platform::SetMessageBoxSink(previous_);
    szINIFILE[0] = '\0';
  }

  TempFolder local_{"trmsrvfiles"};
  DevServerChild server_{TRM_DEVSERVER_PATH};
  std::unique_ptr<RawNetCall> slot_;
  platform::MessageBoxSink previous_;
  std::vector<std::string> boxes_;
  int32_t answer_ = platform::kIdYes;
};

TEST_F(ServerFiles, AFileGoesUpAndComesBackWithItsTime) {
  Start();
  // Exactly one full chunk, the edge case in which the end of the file shows only through a
  // further, empty one.
  const std::string content = Pattern(65520);
  const std::string local = local_.Write("ordonnance.pdf", content);
  // A time long past, which a copy stamped with the moment of its download could not match by
  // chance.
  const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, local_.Native("ordonnance.pdf").c_str(), times, 0), 0);
  char name[260] = {};
  ASSERT_EQ(NetCall_SetFile(5, local.c_str(), name), 0);
  EXPECT_STREQ(name, "ordonnance.pdf");
  // The folder number is padded to four digits in the server's path: 5 becomes 0005.
  EXPECT_EQ(ReadNative(server_.Folder().Native("files/0005/ordonnance.pdf")), content);
  // Drops the upload's codes, so that the count below covers the download alone.
  slot_->TakeCodes();

  char path[260] = {};
  ASSERT_EQ(NetCall_GetFile(5, "ordonnance.pdf", path), 0);
  EXPECT_EQ(std::string(path), local_.Windows("CACHE\\ordonnance.pdf"));
  EXPECT_EQ(ReadNative(local_.Native("CACHE/ordonnance.pdf")), content);
  EXPECT_EQ(CountOf(slot_->TakeCodes(), 0x1A0004), 2u);  // 65520 bytes, then an empty chunk
  struct stat status {};
  ASSERT_EQ(::stat(local_.Native("CACHE/ordonnance.pdf").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtim.tv_sec, 1600000000);

  // Fresh now: the info and the close only.
  ASSERT_EQ(NetCall_GetFile(5, "ordonnance.pdf", path), 0);
  // 0x1A0004 is absent, so the cached copy was used and no content was fetched again.
  EXPECT_EQ(slot_->TakeCodes(), (std::vector<uint32_t>{0x1A000A, 0x1A0006}));
}

TEST_F(ServerFiles, ReplacingAServerFileAsksFirst) {
  Start();
  const std::string local = local_.Write("liste.txt", "version 1");
  char name[260] = {};
  ASSERT_EQ(NetCall_SetFile(2, local.c_str(), name), 0);
  local_.Write("liste.txt", "version 2");
  answer_ = platform::kIdNo;
  // -2 is the result when the operator declines, and the server's file must then keep its first
  // content.
  EXPECT_EQ(NetCall_SetFile(2, local.c_str(), name), -2);
  ASSERT_EQ(boxes_.size(), 1u);
  // \xE9 and \xE0 are é and à in Windows-1252. Neither is followed by a hex digit, which would
  // become part of the escape.
  EXPECT_EQ(boxes_[0], "liste.txt existe d\xE9j\xE0. Voulez-vous le remplacer ?");
  EXPECT_EQ(ReadNative(server_.Folder().Native("files/0002/liste.txt")), "version 1");
  answer_ = platform::kIdYes;
  EXPECT_EQ(NetCall_SetFile(2, local.c_str(), name), 0);
  EXPECT_EQ(ReadNative(server_.Folder().Native("files/0002/liste.txt")), "version 2");
}

TEST_F(ServerFiles, FileParametersRoundTrip) {
  Start();
  // More than twice 65520, so a transfer in chunks of that size needs a third, partial one.
  const std::string content = Pattern(150000);
  const std::string local = local_.Write("param.bin", content);
  uint32_t id = 0;
  ASSERT_EQ(NetCall_SetFileParam(local.c_str(), &id), 0);
  EXPECT_GT(id, 0u);
  ASSERT_EQ(NetCall_GetFileParam(id, local_.Windows("param.out").c_str()), 0);
  EXPECT_EQ(ReadNative(local_.Native("param.out")), content);
  // id + 1 belongs to no file stored here. The code has its top bit set, so it is negative as an
  // int32_t, hence the cast.
  EXPECT_EQ(NetCall_GetFileParam(id + 1, local_.Windows("none.out").c_str()), static_cast<int32_t>(0x80000104u));
}

TEST_F(ServerFiles, TheServerKeepsNamesInItsFolders) {
  Start();
  for (const char* name : {"..", "a/b", "a\\b"}) {
    SCOPED_TRACE(name);
    char path[260];
    // Filled before each call, unlike in the other downloads, where the path is handed back by it.
    std::strcpy(path, local_.Windows("x").c_str());
    EXPECT_EQ(NetCall_GetFile(filetransfer::kCallerPath | 1, name, path), static_cast<int32_t>(0x80000104u));
    EXPECT_LT(NetCall_DeleteFile(1, (std::string("C:\\d\\") + name).c_str()), 0);
  }
  // Folder 1 would be files/0001; its absence shows that the refused names created nothing on the
  // server.
  EXPECT_FALSE(std::filesystem::exists(server_.Folder().Native("files/0001")));
}

TEST_F(ServerFiles, TheLoginsUpdateLibraryComesSignedFromTheServer) {
  CodeKeys keys;
  ASSERT_TRUE(keys.Made());
  const std::string update = server_.Folder().Native("update");
  std::filesystem::create_directory(update);
  // The key and the library are both in the server's folder before its process starts.
  std::filesystem::copy_file(keys.PrivateKey(), update + "/signing_key.pem");
  std::filesystem::copy_file(TRM_UPDATE_LIBRARY_STANDIN_PATH, update + "/dadazeru.dll");
  Start();
  SetHostProgramPath(local_.Windows("HOST.EXE"));
  NetCallInit("WPHA");
  // The library writes its record into the file this variable names, which is how the test knows
  // that it really ran.
  ScopedEnv record("TRM_UPDATE_STANDIN_RECORD", local_.Native("record.txt"));
  EXPECT_TRUE(RunSelfUpdate(0));
  EXPECT_NE(ReadNative(local_.Native("record.txt")).find("version=8.1.78\n"), std::string::npos);
  const std::string placed = ReadNative(local_.Native("dadazeru.dll"));
  // Sizes are compared, not contents, because the placed file is the library plus 112 further
  // bytes.
  EXPECT_EQ(placed.size(), std::filesystem::file_size(TRM_UPDATE_LIBRARY_STANDIN_PATH) + 112);

  // The copy is current now: the server answers 0 and the file stays.
  EXPECT_TRUE(RunSelfUpdate(0));
  EXPECT_EQ(ReadNative(local_.Native("dadazeru.dll")), placed);

  // Without a key of the workstation the library is refused.
  std::filesystem::remove(local_.Native("dadazeru.dll"));
  {
    ScopedEnv keyless("TRM_UPDATE_KEY_FILE", nullptr);
    // The local copy was removed above, so the current-copy answer cannot hide the missing key.
    EXPECT_FALSE(RunSelfUpdate(0));
  }
  // A refused library must not be left in the program's folder either.
  EXPECT_FALSE(std::filesystem::exists(local_.Native("dadazeru.dll")));
  // The application kind and the host path are process-wide, so both are reset for the tests that
  // follow.
  ResetAppKind();
  SetHostProgramPath("");
}

TEST_F(ServerFiles, NoUpdateLibraryOnTheServerMeansNothingToRun) {
  Start();
  SetHostProgramPath(local_.Windows("HOST.EXE"));
  NetCallInit("WPHA");
  // Having no update to run counts as success, so the caller can carry on.
  EXPECT_TRUE(RunSelfUpdate(0));
  // One request settles the matter; no transfer follows it.
  EXPECT_EQ(slot_->TakeCodes(), std::vector<uint32_t>{0x20000});
  EXPECT_FALSE(std::filesystem::exists(local_.Native("dadazeru.dll")));
  ResetAppKind();
  SetHostProgramPath("");
}

}  // namespace

/*
 * Runs the file transfer functions against a scripted server and checks the result, the requests
 * sent and the files left on disk. A test queues the server's answers with Script in the order the
 * requests will come, makes the call, then compares Calls() or Codes() with the expected sequence.
 * The fixture keeps the cache and the local files in a temporary folder and answers message boxes
 * with answer_. Loops that script several cases call Reset first, because unused answers and
 * recorded requests would otherwise carry over into the next case.
 */
#include "client/file_transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <vector>

#include "datamodel/testing/fake_net_call.h"
#include "platform/msgbox.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace {

using namespace filetransfer;
using testing_support::FakeNetCall;
using testing_support::TempFolder;
using Bytes = std::vector<unsigned char>;

// Seconds from 1601-01-01, where FILETIME starts counting, to 1970-01-01, where Unix time starts.
constexpr int64_t kUnixEpochSeconds = 11644473600LL;

// FILETIME counts ticks of 100 ns, so seconds are shifted to the 1601 epoch and multiplied by
// 10,000,000. The low half comes first: Unix time 0 gives 116444736000000000 ticks, split into two
// 32-bit words.
FILETIME FileTimeOf(int64_t unixSeconds) {
  const uint64_t ticks = static_cast<uint64_t>((unixSeconds + kUnixEpochSeconds) * 10000000LL);
  return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// The bytes repeat with period 251, which divides neither chunk size (65520 leaves 9, 65516 leaves
// 5). A chunk that is repeated, dropped or swapped therefore changes the content and the
// comparison notices it.
Bytes Pattern(size_t size, unsigned seed = 7) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 31 + seed) % 251);
  return bytes;
}

// Low byte first, as the requests carry their numbers: 42 becomes 2A 00 00 00.
Bytes Le32(uint32_t value) { return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                     static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)}; }

// There is no bounds check: from + size must not exceed the size of bytes.
Bytes Slice(const Bytes& bytes, size_t from, size_t size) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + size));
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty text, so a
// test expecting an empty file does not prove by this alone that the file exists.
std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
std::string Text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

uint32_t CodeOf(const FakeNetCall::Call& call) { return call.code; }

class FileTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLocalCacheDirForTesting(folder_.Windows("CACHE\\"));
    // The sink copies the text, since it only receives a view, and reads answer_ when a box is
    // shown, so a test may change the answer between calls.
    previous_ = platform::SetMessageBoxSink([this](std::string_view, std::string_view text, uint32_t) {
      boxes_.emplace_back(text);
      return answer_;
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to be taken out before the fixture is destroyed.
    platform::SetMessageBoxSink(previous_);
    SetLocalCacheDirForTesting("");
  }
  // The answer of request 0x1A000A for a download.
  Bytes OpenAnswer(uint32_t id, uint32_t size, int64_t writeSeconds) {
    // The three times differ (creation 100 s and last access 10 s before the write), so a mix-up
    // of the fields shows in the file's times.
    FileOpenAnswer answer{id, FileTimeOf(writeSeconds - 100), FileTimeOf(writeSeconds - 10),
                          FileTimeOf(writeSeconds), size};
    Bytes bytes(sizeof answer);
    std::memcpy(bytes.data(), &answer, sizeof answer);
    return bytes;
  }
  // Scripts the chunks of `content` as the server sends them.
  void ScriptChunks(const Bytes& content) {
    size_t offset = 0;
    // The transfer ends at the first chunk shorter than kChunk, so content that is an exact
    // multiple needs an empty chunk after it. 65520 bytes give chunks of 65520 and 0, 65521 bytes
    // give 65520 and 1, and empty content gives a single chunk of 0.
    for (;;) {
      const size_t size = std::min<size_t>(kChunk, content.size() - offset);
      server_->Script(static_cast<int32_t>(size), Slice(content, offset, size));
      offset += size;
      if (size < kChunk) break;
    }
  }
  // In the sequences below 0x1A000A opens a file by name, 0x1A0002 opens a file parameter for
  // upload, 0x1A0004 reads a chunk, 0x1A0005 writes one and 0x1A0006 closes.
  std::vector<uint32_t> Codes() {
    std::vector<uint32_t> codes;
    for (const auto& call : server_->Calls()) codes.push_back(CodeOf(call));
    return codes;
  }

  TempFolder folder_{"trmfile"};
  // A new server script (the previous one's requests are forgotten).
  void Reset() {
    server_.reset();
    server_.emplace();
  }

  // Optional so that Reset can replace it in the middle of a test; in_place makes the first one
  // together with the fixture.
  std::optional<FakeNetCall> server_{std::in_place};
  platform::MessageBoxSink previous_;
  std::vector<std::string> boxes_;
  int32_t answer_ = platform::kIdOk;
};

TEST_F(FileTransfer, DownloadsTakeChunksUntilAShortOneAndGetTheServerTimes) {
  // The sizes sit around the chunk limit: empty, short, exactly one chunk, one byte more, and
  // several chunks.
  for (const size_t size : {size_t{0}, size_t{100}, size_t{65520}, size_t{65521}, size_t{200000}}) {
    SCOPED_TRACE(size);
    Reset();
    const Bytes content = Pattern(size);
    const int64_t written = 1700000000;
    server_->Script(0, OpenAnswer(42, static_cast<uint32_t>(size), written));
    ScriptChunks(content);
    server_->Script(0);  // close
    char path[260];
    std::strcpy(path, folder_.Windows("got.bin").c_str());
    // The word includes kCallerPath (0x00020000), so path is an input naming the target file and
    // not a buffer for a cache path.
    ASSERT_EQ(NetCall_GetFile(0x00020007, "remote.bin", path), 0);
    struct stat status {};  // before a read moves the access time
    ASSERT_EQ(::stat(folder_.Native("got.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, written);
    EXPECT_EQ(status.st_atim.tv_sec, written - 10);
    EXPECT_EQ(ReadNative(folder_.Native("got.bin")), Text(content));

    const auto calls = server_->Calls();
    // One open, size / kChunk + 1 reads and one close. 65520 bytes take 4 requests, the second
    // read being empty, and 200000 bytes take 3 + 3 = 6.
    ASSERT_EQ(calls.size(), size / kChunk + 3);
    EXPECT_EQ(calls.front().code, 0x1A000Au);
    // The open request is a 32-byte header, zero except for the folder word, followed by the name
    // and its terminator: 32 + 10 + 1 = 43 bytes here. The download adds kReplace to the word,
    // giving 0x01020007.
    Bytes header(32, 0);
    const Bytes word = Le32(0x00020007 | kReplace);
    std::copy(word.begin(), word.end(), header.begin());
    const std::string name = "remote.bin";
    header.insert(header.end(), name.begin(), name.end());
    header.push_back(0);
    EXPECT_EQ(calls.front().input, header);
    // The requests between the open and the close are reads, each carrying only the file id from
    // the open answer.
    for (size_t i = 1; i + 1 < calls.size(); ++i) {
      EXPECT_EQ(calls[i].code, 0x1A0004u);
      EXPECT_EQ(calls[i].input, Le32(42));
    }
    EXPECT_EQ(calls.back().code, 0x1A0006u);
    EXPECT_EQ(calls.back().input, Le32(42));
    EXPECT_EQ(server_->Unscripted(), 0);
  }
}

TEST_F(FileTransfer, AFreshLocalCopyIsNotTouched) {
  const int64_t written = 1700000000;
  const struct {
    int64_t localSeconds;
    size_t localSize;
    bool downloads;
  } cases[] = {
      {written, 10, false}, {written + 2, 10, false}, {written - 2, 10, false},
      {written + 3, 10, true}, {written, 11, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.localSeconds - written);
    Reset();
    const std::string local = folder_.Native("fresh.bin");
    std::ofstream(local, std::ios::binary) << std::string(c.localSize, 'L');
    const struct timespec times[2] = {{c.localSeconds, 0}, {c.localSeconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, local.c_str(), times, 0), 0);
    server_->Script(0, OpenAnswer(5, 10, written));
    if (c.downloads) server_->Script(10, Bytes(10, 'S'));
    // The close is scripted in both cases: the open has already given a file id, so the server
    // file must be closed even when no chunk is read.
    server_->Script(0);
    char path[260];
    std::strcpy(path, folder_.Windows("fresh.bin").c_str());
    EXPECT_EQ(NetCall_GetFile(kCallerPath, "fresh.bin", path), 0);
    const std::vector<uint32_t> expected =
        c.downloads ? std::vector<uint32_t>{0x1A000A, 0x1A0004, 0x1A0006} : std::vector<uint32_t>{0x1A000A, 0x1A0006};
    EXPECT_EQ(Codes(), expected);
    EXPECT_EQ(ReadNative(local), std::string(c.downloads ? 10 : c.localSize, c.downloads ? 'S' : 'L'));
  }
}

TEST_F(FileTransfer, TheCacheFolderIsMadeOnFirstUseAndItsPathReturned) {
  server_->Script(0, OpenAnswer(9, 3, 1700000000));
  server_->Script(3, Bytes{'a', 'b', 'c'});
  server_->Script(0);
  char path[260] = {};
  // Without kCallerPath in the word the target is the cache, and path receives the full name of
  // the cached file.
  ASSERT_EQ(NetCall_GetFile(7, "notes.txt", path), 0);
  EXPECT_EQ(std::string(path), folder_.Windows("CACHE\\notes.txt"));
  EXPECT_EQ(ReadNative(folder_.Native("CACHE/notes.txt")), "abc");
  char cache[260];
  // The returned length includes the trailing separator but not the terminator.
  EXPECT_EQ(GetLocalCacheDir(cache), static_cast<int32_t>(folder_.Windows("CACHE\\").size()));
}

TEST_F(FileTransfer, CacheNamesStayInsideTheCache) {
  // Folder and name together make 260 characters, one more than the longest path accepted.
  const std::string tooLong(260 - folder_.Windows("CACHE\\").size(), 'n');
  const struct {
    const char* name;
    bool contained;
  } cases[] = {
      {"notes.txt", true},      {"..", false},          {"..\\escape", false}, {"a\\..\\b", false},
      {"a/../b", false},        {"\\root", false},      {"/root", false},      {"C:x", false},
      {"c:\\x", false},         {"", false},            {"..x", true},         {tooLong.c_str(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Accepted names would start a real download, for which nothing is scripted; the second loop
    // checks them without the server.
    if (c.contained) continue;
    char path[260] = "untouched";
    EXPECT_EQ(NetCall_GetFile(7, c.name, path), -2);
    EXPECT_STREQ(path, "untouched");
  }
  EXPECT_TRUE(server_->Calls().empty());
  // The refusal comes before the cache folder is made, so a bad name leaves no trace on disk.
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("CACHE")));
  for (const auto& c : cases) {
    // Compares pointers, not text: it picks out the one case that was built from tooLong.
    if (c.name == tooLong.c_str()) continue;  // a whole name; only the path is too long
    EXPECT_EQ(IsContainedCacheName(c.name), c.contained) << c.name;
  }
}

TEST_F(FileTransfer, AFailedDownloadKeepsThePreviousFileAndClosesTheServerFile) {
  const struct {
    const char* name;
    int32_t result;
    Bytes reply;
    int32_t expected;
  } cases[] = {
      {"lost connection", -4, {}, -4},
      {"answer over 65520 bytes", 65521, Pattern(65521), -2},
      {"answer shorter than its result", 100, Pattern(50), -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::ofstream(folder_.Native("keep.bin"), std::ios::binary) << "previous";
    // The announced 70000 bytes need a second chunk, so the failure comes when part of the content
    // has already been received.
    server_->Script(0, OpenAnswer(3, 70000, 1700000000));
    server_->Script(static_cast<int32_t>(kChunk), Pattern(kChunk));
    server_->Script(c.result, c.reply);
    server_->Script(0);
    char path[260];
    std::strcpy(path, folder_.Windows("keep.bin").c_str());
    EXPECT_EQ(NetCall_GetFile(kCallerPath, "keep.bin", path), c.expected);
    EXPECT_EQ(ReadNative(folder_.Native("keep.bin")), "previous");
    EXPECT_EQ(Codes().back(), 0x1A0006u);
    // Only keep.bin remains in the folder, which shows that the temporary file of the failed
    // download was removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()), {}), 1);
  }
}

TEST_F(FileTransfer, ARefusedOpenIsReturnedAtOnce) {
  server_->Script(-5);
  char path[260];
  std::strcpy(path, folder_.Windows("x.bin").c_str());
  EXPECT_EQ(NetCall_GetFile(kCallerPath, "x.bin", path), -5);
  // A refused open gives no file id, so no close follows.
  EXPECT_EQ(Codes(), std::vector<uint32_t>{0x1A000A});
}

TEST_F(FileTransfer, UploadsAskBeforeReplacingAnExistingServerFile) {
  // 70000 bytes make two upload chunks, of 65516 and 4484 bytes.
  const Bytes content = Pattern(70000);
  const std::string local = folder_.Write("up.bin", Text(content));
  const std::string exists = "up.bin sur le serveur";
  const struct {
    const char* name;
    uint32_t word;
    int32_t answer;  // to the question
    int32_t expected;
    bool asked;
    bool sends;
  } cases[] = {
      {"answered no", 3, platform::kIdNo, -2, true, false},
      {"answered yes", 3, platform::kIdYes, 0, true, true},
      {"caller replaces", 3 | kReplace, platform::kIdNo, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    boxes_.clear();
    answer_ = c.answer;
    // When the word lacks kReplace, the first open is answered with kExists and the text that the
    // question will show. A yes leads to a second open with kReplace added; a no ends the call
    // there and leaves the remaining answers unused.
    if (!(c.word & kReplace)) server_->Script(kExists, Bytes(exists.begin(), exists.end()));
    server_->Script(0, Le32(77));
    server_->Script(0);
    server_->Script(0);
    server_->Script(0);
    char name[260] = "x";
    EXPECT_EQ(NetCall_SetFile(c.word, local.c_str(), name), c.expected);
    EXPECT_EQ(boxes_.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      // The accented letters are single bytes of the Windows code page, not UTF-8.
      EXPECT_EQ(boxes_[0], "up.bin sur le serveur existe d\xE9j\xE0. Voulez-vous le remplacer ?");
    }
    const auto calls = server_->Calls();
    if (!c.sends) {
      EXPECT_EQ(Codes(), std::vector<uint32_t>{0x1A000A});
      // The name buffer held "x" before the call; a failed upload empties it.
      EXPECT_STREQ(name, "");
      continue;
    }
    EXPECT_STREQ(name, "up.bin");
    const auto& open = calls[c.asked ? 1 : 0];
    EXPECT_EQ(Slice(open.input, 0, 4), Le32(3 | kReplace | kUpload));
    // The first open offers 260 bytes, room for the text of a kExists answer, while the repeated
    // open needs only the 4 bytes of the file id.
    EXPECT_EQ(open.outputSize, c.asked ? 4u : 260u);
    const size_t first = c.asked ? 2 : 1;
    ASSERT_EQ(calls.size(), first + 3);
    // Each chunk repeats the file id in front of its data, which is why the data limit is 4 bytes
    // under kChunk.
    Bytes chunk1 = Le32(77), chunk2 = Le32(77);
    const Bytes part1 = Slice(content, 0, kUploadData), part2 = Slice(content, kUploadData, 70000 - kUploadData);
    chunk1.insert(chunk1.end(), part1.begin(), part1.end());
    chunk2.insert(chunk2.end(), part2.begin(), part2.end());
    EXPECT_EQ(calls[first].input, chunk1);
    EXPECT_EQ(calls[first + 1].input, chunk2);
    EXPECT_EQ(calls[first + 2].code, 0x1A0006u);
  }
}

// Once the first chunk went out, the local file's descriptor is made to
// fail its next read (a folder put in its place).
class ReadFailureAfterFirstChunk {
 public:
  // Wraps the network function in place at that moment, so a test calls Reset before making this
  // object. The lambda captures this, and inner_ is read only when a request comes, after the
  // assignment. The file must be given as its native path, because it is compared with the link
  // text in /proc/self/fd.
  explicit ReadFailureAfterFirstChunk(std::string file) : file_(std::move(file)) {
    inner_ = SetDbNetCall([this](uint32_t code, const void* input, uint32_t size, void* output, uint32_t outputSize) {
      // The request is passed on first, so the first chunk is recorded and answered normally
      // before the file is broken.
      const int32_t result = inner_(code, input, size, output, outputSize);
      if (code == 0x1A0005 && !broken_) Break();
      return result;
    });
  }
  ~ReadFailureAfterFirstChunk() { SetDbNetCall(std::move(inner_)); }

 private:
  // Finds the descriptors open on file_ and points them at a folder with dup2. Their numbers stay
  // valid for the code under test, but reading a folder fails on Linux. The folder's own
  // descriptor can be closed afterwards since the duplicates stay open.
  void Break() {
    broken_ = true;
    const int folder = ::open("/tmp", O_RDONLY | O_DIRECTORY);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path(), error) == file_)
        ::dup2(folder, std::stoi(entry.path().filename().string()));
    }
    ::close(folder);
  }
  std::string file_;
  NetCallFunction inner_;
  bool broken_ = false;
};

TEST_F(FileTransfer, AReadFailureDuringAnUploadClosesTheServerFileAndFails) {
  // 200000 bytes need more than one chunk, so another read must follow the first one sent.
  const std::string local = folder_.Write("big.bin", std::string(200000, 'b'));
  {
    ReadFailureAfterFirstChunk failure(folder_.Native("big.bin"));
    server_->Script(0, Le32(11));
    server_->Script(0);
    server_->Script(0);
    char name[260] = "x";
    EXPECT_EQ(NetCall_SetFile(3, local.c_str(), name), -2);
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{0x1A000A, 0x1A0005, 0x1A0006}));
    EXPECT_STREQ(name, "");
  }
  {
    Reset();
    ReadFailureAfterFirstChunk failure(folder_.Native("big.bin"));
    server_->Script(0, Le32(12));
    server_->Script(0);
    server_->Script(0);
    uint32_t id = 0;
    EXPECT_EQ(NetCall_SetFileParam(local.c_str(), &id), -2);
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{0x1A0002, 0x1A0005, 0x1A0006}));
  }
  Reset();
  std::filesystem::create_directory(folder_.Native("unreadable"));  // opens, but reading fails
  server_->Script(0, Le32(12));
  server_->Script(0);
  char name[260] = "x";
  EXPECT_EQ(NetCall_SetFile(3, folder_.Windows("unreadable").c_str(), name), -2);
  // The very first read fails here, so no chunk is sent between the open and the close.
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{0x1A000A, 0x1A0006}));
  EXPECT_STREQ(name, "");

  Reset();
  server_->Script(0, Le32(13));
  server_->Script(0);
  uint32_t id = 0;
  EXPECT_EQ(NetCall_SetFileParam(folder_.Windows("unreadable").c_str(), &id), -2);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{0x1A0002, 0x1A0006}));
}

TEST_F(FileTransfer, FileParameterUploadsSendTheTailAndStopWhenTheCallbackSays) {
  const Bytes content = Pattern(1000);
  const std::string local = folder_.Write("param.bin", Text(content));
  server_->Script(0, Le32(31));
  server_->Script(0);
  uint32_t id = 0;
  // A maximum of 100 sends only the end of the file: 1000 - 100 = 900 is the offset of the first
  // byte sent.
  EXPECT_EQ(NetCall_SetFileParamCB(local.c_str(), &id, nullptr, nullptr, 100), 0);
  EXPECT_EQ(id, 31u);
  auto calls = server_->Calls();
  ASSERT_EQ(Codes(), (std::vector<uint32_t>{0x1A0002, 0x1A0005}));  // no close after the last chunk
  EXPECT_EQ(calls[0].input.size(), 24u);
  Bytes tail = Le32(31);
  const Bytes last = Slice(content, 900, 100);
  tail.insert(tail.end(), last.begin(), last.end());
  EXPECT_EQ(calls[1].input, tail);

  Reset();
  const Bytes big = Pattern(150000);
  const std::string bigFile = folder_.Write("big.bin", Text(big));
  server_->Script(0, Le32(32));
  server_->Script(0);
  server_->Script(0);
  int calledBack = 0;
  // Counts its calls through data and returns 1 from the first one on, which stops the upload. It
  // captures nothing, so it converts to the plain function pointer the export takes.
  auto cancel = [](void* data) -> int32_t { return ++*static_cast<int*>(data) >= 1; };
  EXPECT_EQ(NetCall_SetFileParamCB(bigFile.c_str(), &id, cancel, &calledBack, 0), 1);
  EXPECT_EQ(calledBack, 1);
  // 150000 bytes would take three chunks, but only one goes out. Unlike a completed parameter
  // upload, a cancelled one sends a close.
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{0x1A0002, 0x1A0005, 0x1A0006}));
  EXPECT_EQ(server_->Calls()[2].input, Le32(32));
}

TEST_F(FileTransfer, FileParameterDownloadsReportAFailedClose) {
  const struct {
    int32_t closeResult;
    int32_t expected;
  } cases[] = {{0, 0}, {-4, -4}};
  for (const auto& c : cases) {
    Reset();
    server_->Script(0);
    // 65520 bytes are followed by an empty chunk, so the close result is the third answer after
    // the open.
    ScriptChunks(Pattern(65520));
    server_->Script(c.closeResult);
    EXPECT_EQ(NetCall_GetFileParam(55, folder_.Windows("param.out").c_str()), c.expected);
    // The content is complete before the close, so the file is expected in place even when the
    // close result is returned as a failure.
    EXPECT_EQ(ReadNative(folder_.Native("param.out")), Text(Pattern(65520)));
    EXPECT_EQ(server_->Calls().front().input, Le32(55));
  }
}

TEST_F(FileTransfer, DeleteAndFindSendTheNameOnly) {
  EXPECT_EQ(NetCall_DeleteFile(3, ""), 0);
  // An empty path succeeds without a request.
  EXPECT_TRUE(server_->Calls().empty());
  server_->Script(0);
  EXPECT_EQ(NetCall_DeleteFile(3, "C:\\dossier\\a.txt"), 0);
  // The request has no 32-byte header: just the folder word, the name without its local folder,
  // and the terminator.
  Bytes expected = Le32(3);
  for (const char ch : std::string("a.txt")) expected.push_back(static_cast<unsigned char>(ch));
  expected.push_back(0);
  EXPECT_EQ(server_->Calls()[0].code, 0x1A000Bu);
  EXPECT_EQ(server_->Calls()[0].input, expected);

  server_->Script(0, Bytes{'o', 'k'});
  char* answer = nullptr;
  EXPECT_EQ(NetCall_FindFile(4, std::string(300, 'f').c_str(), &answer), 0);
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer, "ok");
  // The answer is allocated with new[] and belongs to the caller.
  delete[] answer;
  // The 300-character name is cut to 251 characters, plus the 4-byte word and the terminator.
  EXPECT_EQ(server_->Calls()[1].input.size(), 4u + 251 + 1);
  EXPECT_EQ(server_->Calls()[1].outputSize, 0xFFFFFFFFu);
}

TEST_F(FileTransfer, TemporaryNamesAreMadeInTheTemporaryFolder) {
  testing_support::ScopedEnv tmp("TMPDIR", folder_.Path());
  char made[260];
  // Copied to a string at once, as the next call writes into the same buffer.
  const std::string first = GetTempFileNameA(made, "log");
  const std::string second = GetTempFileNameA(made, "log");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(folder_.Path() + "/log", 0), 0u) << first;
  EXPECT_TRUE(std::filesystem::exists(first));
  // Five characters exceed the limit of 4, so the prefix is simply appended to the folder and no
  // file is created; "log" takes the other branch.
  EXPECT_STREQ(GetTempFileNameA(made, "abcde"), (folder_.Path() + "/abcde").c_str());
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("abcde")));
}

}  // namespace

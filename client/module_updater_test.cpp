#include "client/module_updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/system_time.h"
#include "base/wait_cursor.h"
#include "client/library_state.h"
#include "datamodel/testing/fake_net_call.h"
#include "platform/command_line.h"
#include "platform/process_windows.h"
#include "platform/text.h"
#include "testing/child_program.h"
#include "testing/code_keys.h"

namespace {

using testing_support::CodeKeys;
using testing_support::FakeNetCall;
using testing_support::ScopedEnv;
using testing_support::TempFolder;
using Bytes = std::vector<unsigned char>;

// As the result of a chunk call this makes the updater begin the file again with its info request,
// whereas 0x7FFFFFFB below fails the file at once.
constexpr int32_t kTakeAgain = 0x7FFFFFFC;

// A file that can't be opened gives an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// The bytes repeat every 251 positions, which does not divide the chunk size: 0xFFF0 % 251 is 9,
// so the second chunk starts 9 steps into the pattern and a chunk written at the wrong offset is
// noticed.
Bytes Pattern(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 7 + seed) % 251);
  return bytes;
}
std::string Text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
// Copies the bytes because `at` need not be aligned; the caller must make sure that four bytes
// follow it. The value comes out in the byte order of the machine, so the tests expect a
// little-endian one.
uint32_t Le32At(const Bytes& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// The entry starts zeroed and at most one byte less than the field is copied, so the name stays
// terminated. The letter 'B' comes back in the requests as the first character of the name.
ProgramFileEntry Entry(const char* name, uint8_t flags = 0x08) {
  ProgramFileEntry entry{};
  entry.flags = flags;
  entry.letter = 'B';
  std::strncpy(entry.name, name, sizeof entry.name - 1);
  return entry;
}

// The info of a first request: a local FILETIME of 2023-11-14 22:13:20 and a transfer value.
Bytes Info(uint32_t transfer) {
  // The time lies at offset 16 and the transfer value at 24; the other bytes stay zero.
  Bytes info(32, 0);
  // FILETIME counts units of 100 ns since 1601: 13344473600 s less the 11644473600 s up to 1970
  // leaves 1700000000, the value of kInfoUnixSeconds.
  const FILETIME universal{static_cast<uint32_t>(133444736000000000ULL),
                           static_cast<uint32_t>(133444736000000000ULL >> 32)};
  FILETIME local{};
  FileTimeToLocalFileTime(universal, local);
  std::memcpy(info.data() + 16, &local, 8);
  std::memcpy(info.data() + 24, &transfer, 4);
  return info;
}
constexpr time_t kInfoUnixSeconds = 1700000000;

// Counts the closing step in place of performing it, so that a test can go on after Run, and
// otherwise passes the calls on to DbNetCall.
class TestUpdater : public TModuleUpdater {
 public:
  // The window that a test publishes as the server stays open after the close message, so there is
  // nothing to wait for.
  TestUpdater() { serverCloseWaitMs = 0; }
  void FatalClose() override { ++fatalCloses; }
  int32_t NetCall(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize) override {
    // The state must be taken during the call, because the window is enabled and the cursor level
    // is back at 0 by the time Run returns.
    if (code == 0x20016 && watched) {
      watchedEnabled = platform::IsWindowEnabled(watched);
      cursorLevels = TWaitCursor::nCount;
    }
    return DbNetCall(code, input, inputSize, output, outputSize);
  }
  int fatalCloses = 0;
  // The main window's state and the wait levels while the updater program is fetched.
  platform::WindowHandle watched = 0;
  // Starts as true so that a false value proves that the call was seen with the window disabled.
  bool watchedEnabled = true;
  int cursorLevels = 0;
};

class ModuleUpdater : public ::testing::Test {
 protected:
  // Downloads land in the folder of the host path, so this directs them into the temporary folder.
  // HOST.INI is the one file there at the start, which the folder counts in the tests include.
  void SetUp() override {
    SetHostProgramPath(folder_.Windows("HOST.EXE"));
    const std::string ini = folder_.Windows("HOST.INI");
    std::ofstream(folder_.Native("HOST.INI")) << "[NetCall]\nChannelName=" << channel_ << "\n";
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
  }
  void TearDown() override {
    SetHostProgramPath("");
    szINIFILE[0] = '\0';
  }
  // Scripts a whole file: the info, then its chunks.
  void ScriptFile(const Bytes& content, uint32_t transfer) {
    server_->Script(0, Info(transfer));
    // Only a chunk below the full size ends a file. 100000 bytes become 65520 and 34480; exactly
    // 65520 bytes become a full chunk and an empty one.
    for (size_t offset = 0;; offset += TModuleUpdater::kChunk) {
      const size_t size = std::min<size_t>(TModuleUpdater::kChunk, content.size() - offset);
      server_->Script(static_cast<int32_t>(size), Bytes(content.begin() + static_cast<long>(offset),
                                                        content.begin() + static_cast<long>(offset + size)));
      if (size < TModuleUpdater::kChunk) break;
    }
  }
  // Counts the top level only, a directory as one entry.
  size_t FolderEntries() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder_.Path()), {}));
  }
  // Discards the recorded calls and the replies not yet used, so that rounds of a loop don't
  // affect each other.
  void Reset() {
    server_.reset();
    server_.emplace();
  }

  TempFolder folder_{"trmmod"};
  // The process id gives test processes that run side by side mostly different channels: 4321 %
  // 900 is 721, hence "Q821". The number stays within 100 to 999.
  const std::string channel_ = "Q" + std::to_string(100 + ::getpid() % 900);
  std::optional<FakeNetCall> server_{std::in_place};
  TestUpdater updater_;
};

TEST_F(ModuleUpdater, FilesComeInChunksOfFFF0BytesAndGetTheServersTime) {
  // Both sizes need two chunk calls, the first because a full chunk does not yet tell that the
  // file has ended.
  const Bytes exact = Pattern(0xFFF0, 1), large = Pattern(100000, 2);
  ScriptFile(exact, 11);
  ScriptFile(large, 12);
  std::string moves;
  // In the flags 0x48 the bit 0x40 selects the long request form; the default 0x08 leaves the
  // short one.
  ASSERT_TRUE(updater_.DownloadModules({Entry("EXACT.BIN"), Entry("LARGE.BIN", 0x48)}, moves));
  EXPECT_EQ(moves, "");
  EXPECT_EQ(ReadNative(folder_.Native("EXACT.BIN")), Text(exact));
  EXPECT_EQ(ReadNative(folder_.Native("LARGE.BIN")), Text(large));
  struct stat status {};
  ASSERT_EQ(::stat(folder_.Native("LARGE.BIN").c_str(), &status), 0);
  // The info carries local time, so this holds in every time zone only if the updater turns it
  // back into universal time before it stamps the file.
  EXPECT_EQ(status.st_mtim.tv_sec, kInfoUnixSeconds);

  const auto calls = server_->Calls();
  ASSERT_EQ(calls.size(), 6u);  // info + 2 chunks, twice
  // The short form: name, transfer value, offset, chunk size.
  EXPECT_EQ(calls[0].input.size(), 34u);
  EXPECT_STREQ(reinterpret_cast<const char*>(calls[0].input.data()), "BEXACT.BIN");
  // The info request has no transfer value to send yet; the 11 from its reply must then appear in
  // the chunk requests.
  EXPECT_EQ(Le32At(calls[0].input, 24), 0u);
  EXPECT_EQ(calls[0].outputSize, 32u);
  EXPECT_EQ(Le32At(calls[1].input, 24), 11u);
  EXPECT_EQ(Le32At(calls[2].input, 28), 0xFFF0u);
  // The chunk size is a 16-bit number in the last two bytes: 24 for the name, 4, 4 and 2 make the
  // 34.
  EXPECT_EQ(calls[2].input[32] | calls[2].input[33] << 8, 0xFFF0);
  // The long form of flags 0x40: transfer value, offset, chunk size, name.
  EXPECT_EQ(calls[3].input.size(), 270u);
  // The three numbers take 10 bytes, which leaves 260 of the 270 for the name.
  EXPECT_STREQ(reinterpret_cast<const char*>(calls[3].input.data() + 10), "BLARGE.BIN");
  EXPECT_EQ(Le32At(calls[4].input, 0), 12u);
  EXPECT_EQ(Le32At(calls[4].input, 4), 0u);
  EXPECT_EQ(Le32At(calls[5].input, 4), 65520u);
}

TEST_F(ModuleUpdater, AShortFormNameIsCutTo23Characters) {
  // One refusal is enough, since only the request is looked at.
  server_->Script(-5);
  std::string moves;
  EXPECT_FALSE(updater_.DownloadModules({Entry("ABCDEFGHIJKLMNOPQRSTUVWXYZ.DLL")}, moves));
  // The name field has 24 bytes with its terminator: the letter 'B' and 22 characters of the name,
  // up to 'V'.
  EXPECT_STREQ(reinterpret_cast<const char*>(server_->Calls()[0].input.data()), "BABCDEFGHIJKLMNOPQRSTUV");
}

TEST_F(ModuleUpdater, OneFailedFileReplacesNothing) {
  // With an old A.BIN in place, a move made before all files had arrived would be seen.
  std::ofstream(folder_.Native("A.BIN")) << "old a";
  // The failure hits the second of three files. The result is what the call returns and the reply
  // is the data with it, so the two can contradict each other, as in 100 announced against 40
  // delivered.
  const struct {
    const char* name;
    int32_t result;
    Bytes reply;
  } failures[] = {
      {"refused first request", -5, {}},
      {"chunk answer over FFF0 bytes", 0xFFF1, Pattern(0xFFF1, 3)},
      {"chunk shorter than its result", 100, Pattern(40, 3)},
      {"failure answer", 0x7FFFFFFB, {}},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    Reset();
    ScriptFile(Pattern(10, 4), 1);
    // A refusal takes the place of the info, so no chunk reply may be queued after it; the others
    // need a good info first.
    if (failure.result == -5) {
      server_->Script(-5);
    } else {
      server_->Script(0, Info(2));
      server_->Script(failure.result, failure.reply);
    }
    ScriptFile(Pattern(20, 5), 3);
    std::string moves;
    EXPECT_FALSE(updater_.DownloadModules({Entry("A.BIN"), Entry("B.BIN"), Entry("C.BIN")}, moves));
    EXPECT_EQ(server_->Pending(), 0u);  // the last file was still fetched
    EXPECT_EQ(ReadNative(folder_.Native("A.BIN")), "old a");
    EXPECT_FALSE(std::filesystem::exists(folder_.Native("C.BIN")));
    EXPECT_EQ(FolderEntries(), 2u);  // HOST.INI and A.BIN: no temporary file left
  }
}

TEST_F(ModuleUpdater, TheAnswerToTakeAgainRestartsTheFileAFewTimesAtMost) {
  const Bytes content = Pattern(70000, 6);
  server_->Script(0, Info(1));
  server_->Script(0xFFF0, Bytes(content.begin(), content.begin() + 0xFFF0));
  server_->Script(kTakeAgain);
  // The repeat starts with a new info request, so the whole file is scripted again with another
  // transfer value. Calls 0 to 2 are the first attempt and 3 to 5 the second.
  ScriptFile(content, 2);
  std::string moves;
  EXPECT_FALSE(updater_.DownloadModules({Entry("AGAIN.BIN")}, moves));  // still false, as the server asked
  const auto calls = server_->Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(Le32At(calls[4].input, 28), 0u);  // from offset 0 again
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("AGAIN.BIN")));

  Reset();
  // Ten rounds are meant to outnumber the attempts, so that the updater's own limit ends the loop
  // and not an empty script. Each attempt uses two calls, the info and the answer to take again.
  for (int i = 0; i < 10; ++i) {
    server_->Script(0, Info(1));
    server_->Script(kTakeAgain);
  }
  EXPECT_FALSE(updater_.DownloadModules({Entry("AGAIN.BIN")}, moves));
  EXPECT_EQ(server_->Calls().size(), 2u * (1 + TModuleUpdater::kMaxRetakes));
  EXPECT_EQ(FolderEntries(), 1u);
}

TEST_F(ModuleUpdater, AnExistingTargetIsKeptUnderItsDollarNameAndAMoveThatFailsIsLeftToTheUpdater) {
  std::ofstream(folder_.Native("PROG.DAT")) << "in use";
  // A directory can't be renamed onto one that is not empty, and a file can't be renamed over a
  // directory. BUSY.DAT therefore can neither step aside nor be replaced.
  std::filesystem::create_directories(folder_.Native("BUSY.DAT/inside"));
  std::filesystem::create_directories(folder_.Native("BUSY.DA$/inside"));
  ScriptFile(Pattern(30, 7), 1);
  ScriptFile(Pattern(40, 8), 2);
  std::string moves;
  // A move that fails does not fail the download; it is handed on in `moves`.
  ASSERT_TRUE(updater_.DownloadModules({Entry("PROG.DAT"), Entry("BUSY.DAT")}, moves));
  EXPECT_EQ(ReadNative(folder_.Native("PROG.DA$")), "in use");
  EXPECT_EQ(ReadNative(folder_.Native("PROG.DAT")), Text(Pattern(30, 7)));
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves[0], 'M');
  // The record is 'M', the temporary path, a zero byte, the target and a zero byte. The first
  // c_str() read stops at the inner zero; the second starts past the 'M' and that zero.
  const std::string temp = moves.c_str() + 1;
  const std::string target = moves.c_str() + 2 + temp.size();
  // The size leaves room for just one record, so PROG.DAT, which was moved, has none.
  EXPECT_EQ(moves.size(), 1 + temp.size() + 1 + target.size() + 1);
  EXPECT_EQ(target, folder_.Native("BUSY.DAT"));
  // The temporary file has to stay, as it is the source of the move still to be made.
  EXPECT_EQ(ReadNative(temp), Text(Pattern(40, 8)));
}

TEST_F(ModuleUpdater, CodeFilesNeedTheirDigestAndWithAKeyTheirSignature) {
  CodeKeys keys;
  const Bytes program = Pattern(500, 9);
  const auto sealed = keys.Seal(program);
  CodeKeys otherKeys;
  const auto foreign = otherKeys.Seal(program);
  // The foreign image is sealed correctly but with another key, so only the signature check can
  // refuse it. Without a key set, the digest alone decides.
  const struct {
    const char* name;
    Bytes image;
    bool withKey;
    bool accepted;
  } cases[] = {
      {"sealed, key set", sealed, true, true},
      {"sealed, no key", sealed, false, true},
      {"unsealed, no key", program, false, false},
      {"another key", foreign, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Removes the result of the round before, so that the existence of the file speaks for this
    // case only.
    std::filesystem::remove(folder_.Native("TOOL.EXE"));
    ScopedEnv key("TRM_UPDATE_KEY_FILE", c.withKey ? keys.PublicKey().c_str() : nullptr);
    ScriptFile(c.image, 1);
    std::string moves;
    EXPECT_EQ(updater_.DownloadModules({Entry("TOOL.EXE", 0x01)}, moves), c.accepted);
    EXPECT_EQ(std::filesystem::exists(folder_.Native("TOOL.EXE")), c.accepted);
    if (!c.accepted) continue;
    struct stat status {};
    ASSERT_EQ(::stat(folder_.Native("TOOL.EXE").c_str(), &status), 0);
    // An accepted code file is made executable, for its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
  }
}

class ModuleUpdaterRun : public ModuleUpdater {
 protected:
  // Waits for the updater stand-in's record.
  std::string UpdaterRecord() {
    const std::string path = folder_.Native("updater_record.txt");
    // Waits 10 seconds at most; if the record never comes, the empty text fails the caller's
    // comparison. The further 50 ms let the writer finish, since the file exists before it is
    // complete.
    for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ReadNative(path);
  }
  Bytes Updater() const {
    // These are the plain bytes of the program; a test that wants it started must seal them first.
    const std::string bytes = ReadNative(TRM_UPDATER_STANDIN_PATH);
    return {bytes.begin(), bytes.end()};
  }
  CodeKeys keys_;
};

TEST_F(ModuleUpdaterRun, TheUpdaterGetsItsInstructionsAndThenTheProcessIsToEnd) {
  for (const bool serverRunning : {false, true}) {
    SCOPED_TRACE(serverRunning);
    Reset();
    // An old record would end the wait in UpdaterRecord at once and pass for the new one.
    std::filesystem::remove(folder_.Native("updater_record.txt"));
    std::optional<platform::PublishedWindow> server;
    int closes = 0;
    if (serverRunning) {
      // The updater finds the local server by this window name, which ends in the channel from
      // HOST.INI, and the handler counts the close messages.
      server.emplace("GVHSRV1608I" + channel_, [&closes](const platform::ProcessWindowMessage& message) {
        closes += message.message == 1522;
        return 1;
      });
    }
    ScriptFile(Pattern(10, 1), 1);
    server_->Script(0x7FFFFFFF, keys_.Seal(Updater()));  // result above any image: refused
    // NEW.DAT arrives, yet the run fails as a whole because the updater program does not, and no
    // exit is asked for.
    EXPECT_FALSE(updater_.Run({Entry("NEW.DAT")}, platform::W1252ToUtf16(channel_), 0));
    EXPECT_FALSE(updater_.exitRequested);

    const auto image = keys_.Seal(Updater());
    ScriptFile(Pattern(10, 1), 1);
    server_->Script(static_cast<int32_t>(image.size()), image);
    ASSERT_TRUE(updater_.Run({Entry("NEW.DAT")}, platform::W1252ToUtf16(channel_), 0));
    EXPECT_TRUE(updater_.exitRequested);
    EXPECT_EQ(updater_.fatalCloses, 1);  // not in the failed run
    updater_.fatalCloses = 0;
    // Counted over both runs of the round, the refused one included.
    EXPECT_EQ(closes, serverRunning ? 2 : 0);

    // The zero byte is added as a string of length 1, because the literal "\0" would append
    // nothing.
    std::string expected = "E" + platform::GetCommandLineA() + std::string(1, '\0');
    // A server that was running gets a second instruction, which starts it again after the update.
    if (serverRunning) expected += "E" + folder_.Windows("RIVADOVO.EXE") + " /:::RES" + std::string(1, '\0');
    EXPECT_EQ(ReadNative(folder_.Native("GalvoUpdate.iii")), expected);
    std::string record = "started\nE " + platform::GetCommandLineA() + "\n";
    if (serverRunning) record += "E " + folder_.Windows("RIVADOVO.EXE") + " /:::RES\n";
    EXPECT_EQ(UpdaterRecord(), record);
  }
}

TEST_F(ModuleUpdaterRun, AnUnsignedUpdaterIsNotStartedButLogged) {
  const platform::WindowHandle main = platform::CreateWindowObject({});
  updater_.watched = main;
  ScriptFile(Pattern(10, 1), 1);
  // The plain bytes carry no seal, so the download succeeds but the start is refused.
  server_->Script(static_cast<int32_t>(Updater().size()), Updater());
  // Run still succeeds and asks for the exit; the refusal shows only in the log and in the program
  // file being gone.
  ASSERT_TRUE(updater_.Run({Entry("NEW.DAT")}, u"", main));
  // The main window was disabled under the wait cursor meanwhile, and is enabled again.
  EXPECT_FALSE(updater_.watchedEnabled);
  EXPECT_EQ(updater_.cursorLevels, 1);
  EXPECT_TRUE(platform::IsWindowEnabled(main));
  EXPECT_EQ(TWaitCursor::nCount, 0);
  platform::DestroyWindow(main);
  EXPECT_TRUE(updater_.exitRequested);
  // Gives an updater started by mistake the time to write its record, without which the check
  // below would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("updater_record.txt")));
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("GalvoUpdate.exe")));
  const std::string log = ReadNative(folder_.Native("HOST.log"));
  // The literal is split after \xE9 because the hex escape would otherwise take in the 'c' that
  // follows.
  EXPECT_NE(log.find("Il est impossible d'ex\xE9" "cuter le module " + folder_.Native("GalvoUpdate.exe")),
            std::string::npos)
      << log;
}

using ModuleUpdaterDeathTest = ModuleUpdaterRun;

TEST_F(ModuleUpdaterDeathTest, ASuccessfulUpdateClosesTheServerStartsTheUpdaterAndEndsTheProcess) {
  // This style starts the test program anew for the child, so the fixture there builds its own
  // folder, keys and channel.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process that ends runs the test again from its start: it takes the
  // folder, the keys and the channel of the test's own process, passed down here.
  const char* given = std::getenv("TRM_MODULE_TEST_FOLDER");
  // In the child `keys` names its own new key folder, which it deletes, while keyFolder names the
  // one of the parent, which it uses.
  const std::string keys = std::filesystem::path(keys_.PrivateKey()).parent_path().string();
  const std::string folder = given ? given : folder_.Path();
  const std::string channel = given ? std::getenv("TRM_STANDIN_CHANNEL") : channel_;
  const std::string keyFolder = given ? std::getenv("TRM_MODULE_TEST_KEYS") : keys;
  // Set before the child starts, so that it inherits them; in the child they are set to the same
  // values again.
  ScopedEnv passFolder("TRM_MODULE_TEST_FOLDER", folder);
  ScopedEnv passKeys("TRM_MODULE_TEST_KEYS", keyFolder);
  ScopedEnv standinChannel("TRM_STANDIN_CHANNEL", channel);
  ScopedEnv standinRecord("TRM_STANDIN_RECORD", folder + "/server_record.txt");
  ScopedEnv standinLife("TRM_STANDIN_LIFE_MS", "20000");
  // The block runs in the child only. It removes its own folders first, because a process that
  // exits does not run the destructors of the fixture. The server must be visible before
  // RunModuleUpdate starts, or there would be nothing to close and start again. An exit code of 1
  // is expected, with any error output.
  EXPECT_EXIT(
      {
        // The process that ends leaves nothing of its own behind.
        std::filesystem::remove_all(folder_.Path());
        std::filesystem::remove_all(keys);
        SetHostProgramPath(folder + "\\HOST.EXE");
        std::strcpy(szINIFILE, (folder + "\\HOST.INI").c_str());
        setenv("TRM_UPDATE_KEY_FILE", (keyFolder + "/public.pem").c_str(), 1);
        const auto updater = Updater();
        const auto image = platform::SealCodeImage(updater.data(), updater.size(), keyFolder + "/private.pem");
        // Started by the process that ends: the local server outlives it until it is closed.
        new testing_support::ChildProgram(TRM_PROGRAM_STANDIN_PATH, {});
        for (int i = 0; i < 500 && !platform::FindProcessWindow("GVHSRV1608I" + channel); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ScriptFile(Pattern(10, 1), 1);
        server_->Script(static_cast<int32_t>(image.size()), image);
        RunModuleUpdate({Entry("NEW.DAT")});
      },
      ::testing::ExitedWithCode(1), "");
  std::string serverRecord;
  // Polls for the complete text and not for the file, since "closed" is written later than
  // "started"; gives up after about 10 seconds.
  for (int i = 0; i < 1000 && serverRecord != "started\nclosed\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    serverRecord = ReadNative(folder_.Native("server_record.txt"));
  }
  EXPECT_EQ(serverRecord, "started\nclosed\n");
  EXPECT_NE(UpdaterRecord().find(" /:::RES\n"), std::string::npos);
  // The child worked in the parent's folder, so its download is found here.
  EXPECT_EQ(ReadNative(folder_.Native("NEW.DAT")), Text(Pattern(10, 1)));
}

}  // namespace

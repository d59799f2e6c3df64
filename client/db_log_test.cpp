/*
 * Tests the client log on real files in a temporary folder, mostly through a ClientLogFile of the
 * test's own rather than the process-wide one, because the first-write flag cannot be set again
 * once used. The clock is faked so that dated lines can be compared whole. The cases cover path
 * building, line format, rotation, a folder that moves between two writes, the request for the
 * path, and several threads writing at once.
 */
#include "client/db_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/intl.h"
#include "client/library_state.h"
#include "platform/text.h"
#include "testing/fake_clock.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::FakeClock;
using testing_support::TempFolder;

// Read in binary so that CR and LF are compared as written. A missing file reads as an empty
// string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// "trace" and "trace.txt" lead to the same log, since the extension is replaced whatever it was.
TEST(ClientLogPath, NameAndExtension) {
  struct Case {
    const char* ini;
    const char* name;
    const char* log;
  } cases[] = {
      {"C:\\GV\\HOST.INI", nullptr, "C:\\GV\\HOST.log"},
      {"C:\\GV\\HOST.INI", "trace", "C:\\GV\\trace.log"},
      {"C:\\GV\\HOST.INI", "trace.txt", "C:\\GV\\trace.log"},
      {"/opt/gv/HOST", nullptr, "/opt/gv/HOST.log"},
      {"/opt/g.v/HOST", nullptr, "/opt/g.log"},  // the last dot of the whole path
  };
  for (const Case& c : cases) EXPECT_EQ(ClientLogFile::PathOf(c.ini, c.name), c.log) << c.ini;
}

class ClientLog : public ::testing::Test {
 protected:
  ClientLog() { Intl::LoadSettings(); }  // French settings: no system profile here
  // The ini's folder spelled in upper case, as szINIFILE is.
  std::string Ini() const { return platform::UpperW1252(folder_.Path()) + "\\HOST.INI"; }
  void Fill(const std::string& name, std::size_t bytes) {
    folder_.Write(name, std::string(bytes, 'x'));
  }
  TempFolder folder_;
  FakeClock clock_;
  // New for each test, so its next write to the default log counts as the first.
  ClientLogFile log_;
};

TEST_F(ClientLog, GoldenLines) {
  // Day and month differ (7 January), so a swapped order in the date would show.
  clock_.SetLocal(2026, 1, 7, 9, 5, 3);
  log_.Write(Ini(), "Connect vers A:'B'", nullptr, true);
  log_.Write(Ini(), "plain", nullptr, false);
  log_.Write(Ini(), "traced", "trace", true);
  EXPECT_EQ(ReadAll(folder_.Native("HOST.log")),
            "07/01/2026 09:05:03  Connect vers A:'B'\r\nplain\r\n");
  EXPECT_EQ(ReadAll(folder_.Native("trace.log")), "07/01/2026 09:05:03  traced\r\n");
}

TEST_F(ClientLog, FullDefaultLogRotatesOnTheFirstWriteOnly) {
  // Exactly the rotation size, the smallest that rotates.
  Fill("HOST.log", ClientLogFile::kRotationSize);
  log_.Write(Ini(), "one", nullptr, false);
  EXPECT_EQ(std::filesystem::file_size(folder_.Native("HOST.l00")), ClientLogFile::kRotationSize);
  EXPECT_EQ(ReadAll(folder_.Native("HOST.log")), "one\r\n");
  // The log is filled again to show that size alone does not rotate it: the flag was used up by
  // "one".
  Fill("HOST.log", ClientLogFile::kRotationSize);
  log_.Write(Ini(), "two", nullptr, false);
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("HOST.l01")));
  // The 5 bytes are "two" with CR and LF, appended to the full file.
  EXPECT_EQ(std::filesystem::file_size(folder_.Native("HOST.log")),
            ClientLogFile::kRotationSize + 5);
}

TEST_F(ClientLog, OtherLogsNeitherRotateNorClearTheFirstWrite) {
  Fill("trace.log", ClientLogFile::kRotationSize);
  Fill("HOST.log", ClientLogFile::kRotationSize);
  // Written before the default log on purpose: had this write used up the flag, HOST.log would not
  // rotate below.
  log_.Write(Ini(), "t", "trace", false);
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("trace.l00")));
  log_.Write(Ini(), "d", nullptr, false);
  EXPECT_TRUE(std::filesystem::exists(folder_.Native("HOST.l00")));
}

TEST_F(ClientLog, FolderRenamedAfterAWriteIsFoundAgain) {
  std::filesystem::create_directory(folder_.Native("a"));
  const std::string ini = platform::UpperW1252(folder_.Path()) + "\\A\\HOST.INI";
  // This write remembers the resolved path through folder "a".
  log_.Write(ini, "1", nullptr, false);
  std::filesystem::rename(folder_.Native("a"), folder_.Native("b"));
  // The ini's spelling now matches the new folder "A", while the remembered path still leads
  // through "a", which is gone. The second write fails to open that path, resolves again and lands
  // in "A".
  std::filesystem::create_directory(folder_.Native("A"));
  log_.Write(ini, "2", nullptr, false);
  EXPECT_EQ(ReadAll(folder_.Native("b/HOST.log")), "1\r\n");
  EXPECT_EQ(ReadAll(folder_.Native("A/HOST.log")), "2\r\n");
}

TEST_F(ClientLog, ByteOneAsksForThePath) {
  const std::string ini = Ini();
  // WriteToDBLog takes its ini from this global, not from the fixture's log.
  std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
  // Sized as WriteToDBLog requires for the path; the rest of the array is zero, so the text is the
  // single byte 1.
  char text[260] = "\x01";
  WriteToDBLog(text, "trace", 1);
  EXPECT_EQ(std::string(text), platform::UpperW1252(folder_.Path()) + "\\trace.log");
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("trace.log")));
  // Emptied so that later tests do not log into a folder that has been removed.
  szINIFILE[0] = '\0';
}

// Threads making the process's first writes at once: one of them rotates the
// full default log; every line lands in the copy (written before the
// rotation) or in the new log, whole.
TEST(ClientLogRace, OneThreadRotates) {
  TempFolder folder;
  folder.Write("HOST.log", std::string(ClientLogFile::kRotationSize, 'x'));
  ClientLogFile log;
  const std::string ini = folder.Windows("HOST.INI");
  std::atomic<int> ready{0};
  std::vector<std::thread> writers;
  constexpr int kWriters = 8;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&] {
      ++ready;
      while (ready < kWriters) std::this_thread::yield();
      log.Write(ini, "line", nullptr, false);
    });
  for (std::thread& writer : writers) writer.join();
  EXPECT_TRUE(std::filesystem::exists(folder.Native("HOST.l00")));
  // A second copy would mean that two threads had both taken the first-write branch.
  EXPECT_FALSE(std::filesystem::exists(folder.Native("HOST.l01")));
  const std::string copy = ReadAll(folder.Native("HOST.l00"));
  for (const std::string& lines :
       {copy.substr(ClientLogFile::kRotationSize), ReadAll(folder.Native("HOST.log"))}) {
    // A whole line is 6 bytes, so a torn or mixed line would break the comparison at its step.
    for (std::size_t at = 0; at < lines.size(); at += 6) EXPECT_EQ(lines.substr(at, 6), "line\r\n");
  }
  // No line may be lost: 1048576 bytes of filler and 8 lines of 6 bytes make 1048624 over both
  // files.
  EXPECT_EQ(std::filesystem::file_size(folder.Native("HOST.l00")) +
                std::filesystem::file_size(folder.Native("HOST.log")),
            ClientLogFile::kRotationSize + 6u * kWriters);
}

}  // namespace

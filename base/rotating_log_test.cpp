#include "base/rotating_log.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMiB = 1048576;

std::string Content(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void SetWriteTime(const std::string& native, time_t seconds) {
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  utimes(native.c_str(), times);
}

off_t SizeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// The type bits of what is at `native`, the link itself for a symbolic link.
mode_t KindOf(const std::string& native) {
  struct stat st;
  return lstat(native.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Runs `body` in a child process and gives its exit code; -1 when it ended by
// a signal or was still running after `limit` (it is then killed), so that a
// call that waits for ever fails the test instead of hanging it.
template <class Body>
int RunInChild(Body body, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(body());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sets the process's file-creation mask for one test and puts it back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
  ~ScopedUmask() { umask(saved_); }

 private:
  mode_t saved_;
};

class RotatingLog : public ::testing::Test {
 protected:
  std::string Log() const { return folder.Windows("app.log"); }
  std::string Copy(int n) const {
    char name[16];
    std::snprintf(name, sizeof name, "app.l%02d", n);
    return folder.Native(name);
  }
  void WriteLog(std::string_view content) { folder.Write("app.log", content); }

  testing_support::TempFolder folder{"rotlog"};
};

TEST_F(RotatingLog, AFullLogMovesToTheFirstFreeCopy) {
  WriteLog(std::string(kMiB, 'a'));
  int fd = OpenLogFile(Log().c_str(), 10, kMiB);
  ASSERT_NE(fd, kInvalidFile);
  EXPECT_EQ(SizeOf(fd), 0);
  ASSERT_EQ(write(fd, "new\n", 4), 4);
  close(fd);
  EXPECT_EQ(fs::file_size(Copy(0)), static_cast<uintmax_t>(kMiB));
  EXPECT_EQ(Content(folder.Native("app.log")), "new\n");

  WriteLog(std::string(kMiB + 10, 'b'));
  close(OpenLogFile(Log().c_str(), 10, kMiB));
  EXPECT_EQ(fs::file_size(Copy(0)), static_cast<uintmax_t>(kMiB));
  EXPECT_EQ(fs::file_size(Copy(1)), static_cast<uintmax_t>(kMiB + 10));
}

TEST_F(RotatingLog, BelowTheLimitOrWithoutCopiesTheLogIsAppendedTo) {
  WriteLog(std::string(100, 'a'));
  struct Case {
    int32_t copies;
    int64_t maxSize;
  } cases[] = {{10, kMiB}, {0, 50}, {10, 0}};
  for (const Case& c : cases) {
    const int fd = OpenLogFile(Log().c_str(), c.copies, c.maxSize);
    ASSERT_NE(fd, kInvalidFile);
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
  }
  EXPECT_EQ(Content(folder.Native("app.log")), std::string(100, 'a') + "xxx");
  EXPECT_FALSE(fs::exists(Copy(0)));
}

TEST_F(RotatingLog, WithEveryCopyPresentTheOldestIsReplaced) {
  for (int n = 0; n < 10; ++n) {
    folder.Write(fs::path(Copy(n)).filename().string(), "copy" + std::to_string(n));
    SetWriteTime(Copy(n), 1000000 + n * 10);
  }
  SetWriteTime(Copy(4), 500);  // the oldest ...
  SetWriteTime(Copy(7), 500);  // ... and an equal one found later
  WriteLog("full");
  const int fd = OpenLogFile(Log().c_str(), 10, 4);
  ASSERT_NE(fd, kInvalidFile);
  close(fd);
  EXPECT_EQ(Content(Copy(4)), "full");
  EXPECT_EQ(Content(Copy(7)), "copy7");
  EXPECT_EQ(Content(Copy(3)), "copy3");
  EXPECT_EQ(fs::file_size(folder.Native("app.log")), 0u);
}

TEST_F(RotatingLog, CopyCountsOutOfRangeAreRefused) {
  WriteLog("x");
  for (int32_t copies : {0, 101, -1}) {
    EXPECT_EQ(RotateLogFile(Log().c_str(), copies), kInvalidFile) << copies;
    EXPECT_EQ(platform::LastError(), platform::kErrorInvalidParameter);
  }
  EXPECT_EQ(RotateLogFile("", 10), kInvalidFile);
  EXPECT_EQ(OpenLogFile(Log().c_str(), 101, 1), kInvalidFile);  // full, and cannot rotate
  EXPECT_EQ(Content(folder.Native("app.log")), "x");
}

TEST_F(RotatingLog, RotateMovesTheLogAndAMissingLogIsCreated) {
  WriteLog("old");
  int fd = RotateLogFile(Log().c_str(), 1);
  ASSERT_NE(fd, kInvalidFile);
  close(fd);
  EXPECT_EQ(Content(Copy(0)), "old");
  EXPECT_EQ(fs::file_size(folder.Native("app.log")), 0u);

  fs::remove(folder.Native("app.log"));
  fd = RotateLogFile(Log().c_str(), 5);
  ASSERT_NE(fd, kInvalidFile);
  close(fd);
  EXPECT_TRUE(fs::exists(folder.Native("app.log")));
  EXPECT_FALSE(fs::exists(Copy(1)));
}

TEST_F(RotatingLog, ALogThatCannotMoveStaysInUseAndNothingIsOverwritten) {
  // The only copy name is taken by a dangling link.
  fs::create_symlink(folder.Native("nowhere"), Copy(0));
  WriteLog("kept");
  const int fd = OpenLogFile(Log().c_str(), 1, 1);
  ASSERT_NE(fd, kInvalidFile);
  ASSERT_EQ(write(fd, "+", 1), 1);
  close(fd);
  EXPECT_EQ(Content(folder.Native("app.log")), "kept+");
  EXPECT_TRUE(fs::is_symlink(Copy(0)));
}

TEST_F(RotatingLog, CopyNamesHeldByOtherThanRegularFilesAreNeitherOpenedNorDeleted) {
  // Each time the first name is taken by something that is not a log copy, with
  // the oldest write time, and the second by an ordinary newer copy: that
  // copy is the one replaced. A FIFO would block an open for reading for ever.
  struct Case {
    const char* what;
    mode_t kind;
    void (*make)(const std::string& native, const testing_support::TempFolder& folder);
  } cases[] = {
      {"fifo", S_IFIFO,
       [](const std::string& native, const testing_support::TempFolder&) {
         ASSERT_EQ(mkfifo(native.c_str(), 0600), 0);
       }},
      {"folder", S_IFDIR,
       [](const std::string& native, const testing_support::TempFolder&) {
         ASSERT_TRUE(fs::create_directory(native));
       }},
      {"link to a file", S_IFLNK,
       [](const std::string& native, const testing_support::TempFolder& folder) {
         folder.Write("elsewhere", "not a copy");
         fs::create_symlink(folder.Native("elsewhere"), native);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempFolder dir("rotkind");
    const std::string log = dir.Windows("app.log");
    dir.Write("app.log", "full");
    c.make(dir.Native("app.l00"), dir);
    SetWriteTime(dir.Native("app.l00"), 500);
    dir.Write("app.l01", "newer copy");
    SetWriteTime(dir.Native("app.l01"), 1000000);

    const int exit = RunInChild([&log] {
      const int fd = OpenLogFile(log.c_str(), 2, 4);
      return fd != kInvalidFile && SizeOf(fd) == 0 ? 0 : 1;
    });
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(KindOf(dir.Native("app.l00")), c.kind);
    EXPECT_EQ(Content(dir.Native("app.l01")), "full");
    EXPECT_EQ(fs::file_size(dir.Native("app.log")), 0u);
  }
  // Only names that are not regular files: the log cannot rotate and stays in use.
  ASSERT_EQ(mkfifo(Copy(0).c_str(), 0600), 0);
  WriteLog("kept");
  EXPECT_EQ(RunInChild([this] {
              const int fd = OpenLogFile(Log().c_str(), 1, 1);
              return fd != kInvalidFile && SizeOf(fd) == 4 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(KindOf(Copy(0)), static_cast<mode_t>(S_IFIFO));
}

TEST_F(RotatingLog, ALogThatIsNoRegularFileIsNeitherOpenedNorFollowed) {
  folder.Write("target.txt", "someone else's");
  struct Case {
    const char* what;
    mode_t kind;
    const char* linkTarget;  // null: a FIFO, which would block an open for writing
  } cases[] = {{"link to a file", S_IFLNK, "target.txt"},
               {"dangling link", S_IFLNK, "missing.txt"},
               {"fifo", S_IFIFO, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(folder.Native("app.log"));
    if (c.linkTarget)
      fs::create_symlink(folder.Native(c.linkTarget), folder.Native("app.log"));
    else
      ASSERT_EQ(mkfifo(folder.Native("app.log").c_str(), 0600), 0);
    EXPECT_EQ(RunInChild([this] {
                for (int32_t copies : {0, 10}) {
                  platform::SetLastError(0);
                  if (OpenLogFile(Log().c_str(), copies, 1) != kInvalidFile) return 1;
                  if (platform::LastError() != platform::kErrorAccessDenied) return 2;
                }
                if (RotateLogFile(Log().c_str(), 10) != kInvalidFile) return 3;
                return platform::LastError() == platform::kErrorAccessDenied ? 0 : 4;
              }),
              0);
    EXPECT_EQ(KindOf(folder.Native("app.log")), c.kind);
    EXPECT_FALSE(fs::exists(Copy(0)));
  }
  EXPECT_EQ(Content(folder.Native("target.txt")), "someone else's");
  EXPECT_FALSE(fs::exists(folder.Native("missing.txt")));
}

TEST_F(RotatingLog, NewLogsAreReadWriteForOwnerAndGroupOnly) {
  const ScopedUmask none(0);
  const auto permissions = [this] { return fs::status(folder.Native("app.log")).permissions(); };
  constexpr fs::perms kOwnerAndGroup = fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::group_write;
  int fd = OpenLogFile(Log().c_str(), 0, 0);
  ASSERT_NE(fd, kInvalidFile);
  close(fd);
  EXPECT_EQ(permissions(), kOwnerAndGroup);

  fd = RotateLogFile(Log().c_str(), 1);  // the log that replaces the moved one
  ASSERT_NE(fd, kInvalidFile);
  ASSERT_EQ(write(fd, "x", 1), 1);  // an ordinary descriptor for writing
  close(fd);
  EXPECT_TRUE(fs::exists(Copy(0)));
  EXPECT_EQ(permissions(), kOwnerAndGroup);
}

TEST_F(RotatingLog, WritesThroughSeveralHandlesAllLandAtTheEnd) {
  const int first = OpenLogFile(Log().c_str(), 0, 0);
  const int second = OpenLogFile(Log().c_str(), 0, 0);
  ASSERT_EQ(write(first, "a\n", 2), 2);
  ASSERT_EQ(write(second, "b\n", 2), 2);
  ASSERT_EQ(write(first, "c\n", 2), 2);
  close(first);
  close(second);
  EXPECT_EQ(Content(folder.Native("app.log")), "a\nb\nc\n");
}

// Lines of 100 bytes: "<writer> <number>" padded with dots.
std::string Line(int writer, int number) {
  char head[32];
  const int n = std::snprintf(head, sizeof head, "%d %06d ", writer, number);
  return std::string(head, n) + std::string(99 - n, '.') + "\n";
}

void WriteLines(const std::string& log, int writer, int count, int64_t maxSize) {
  for (int i = 0; i < count; ++i) {
    const int fd = OpenLogFile(log.c_str(), 100, maxSize);
    if (fd == kInvalidFile) continue;  // the check below counts the loss
    const std::string line = Line(writer, i);
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
    close(fd);
  }
}

// Every line of the log and its copies once, whole; each copy near the limit.
void ExpectAllLines(const testing_support::TempFolder& folder, int writers, int count,
                    int64_t maxSize) {
  std::map<std::string, int> seen;
  int copies = 0;
  for (const auto& entry : fs::directory_iterator(folder.Path())) {
    const std::string content = Content(entry.path().string());
    if (entry.path().extension() != ".log") {
      ++copies;
      EXPECT_GE(static_cast<int64_t>(content.size()), maxSize) << entry.path();
      EXPECT_LE(static_cast<int64_t>(content.size()), maxSize + 100 * writers) << entry.path();
    }
    ASSERT_EQ(content.size() % 100, 0u) << entry.path();
    for (size_t at = 0; at < content.size(); at += 100) ++seen[content.substr(at, 100)];
  }
  EXPECT_GE(copies, 2);
  EXPECT_EQ(seen.size(), static_cast<size_t>(writers * count));
  for (int w = 0; w < writers; ++w)
    for (int i = 0; i < count; ++i) EXPECT_EQ(seen[Line(w, i)], 1) << w << " " << i;
}

TEST_F(RotatingLog, TwoWriterProcessesAcrossTheLimitLoseNoLine) {
  constexpr int kLines = 13000;  // 2.6 MB in all: two rotations at least
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      WriteLines(Log(), writer, kLines, kMiB);
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ExpectAllLines(folder, 2, kLines, kMiB);
}

TEST(RotatingLogRace, TwoWriterThreadsAcrossTheLimitLoseNoLine) {
  testing_support::TempFolder folder("rotrace");
  const std::string log = folder.Windows("app.log");
  constexpr int kLines = 2000;
  constexpr int64_t kLimit = 64 * 1024;  // some six rotations
  std::thread first(WriteLines, log, 0, kLines, kLimit);
  std::thread second(WriteLines, log, 1, kLines, kLimit);
  first.join();
  second.join();
  ExpectAllLines(folder, 2, kLines, kLimit);
}

}  // namespace

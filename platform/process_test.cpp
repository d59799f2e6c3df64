/*
 * Starts real system programs and checks what they receive, how they end and that none stays a
 * zombie. In several tests the child is the judge: test or a sh script exits with 0 only if its
 * arguments, descriptors or folder are right, and the parent takes that status through WaitForOne
 * or RunToEnd. Reaping is checked from outside by process id: waitpid where it must already have
 * happened, GoneSoon where it happens later in the background.
 */
#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "testing/temp_folder.h"

namespace {

using platform::Process;
using platform::SplitCommandLine;
using testing::ElementsAreArray;
using Clock = std::chrono::steady_clock;

struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  // The lines are C++ literals, so each backslash and quote is escaped once more than the splitter
  // sees. For the case with three backslashes the input is a\\\"b: 3 = 2*1 + 1, which gives one
  // backslash and a literal quote, so the word is a\"b.
  const SplitCase cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"prog", {"prog"}},
      {"  prog  a\tb  ", {"prog", "a", "b"}},
      {"prog \"x y\" z", {"prog", "x y", "z"}},
      {"prog a\\\"b", {"prog", "a\"b"}},            // 1 backslash + quote: a literal quote
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},    // 2 backslashes + quote: one, and the quote groups
      {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},      // 3 backslashes + quote: one and a quote
      {"prog a\\\\b c\\", {"prog", "a\\\\b", "c\\"}},  // not before a quote: literal
      {"prog C:\\dir\\ \"C:\\my dir\\\\\"", {"prog", "C:\\dir\\", "C:\\my dir\\"}},
      {"prog a\"b c\"d e", {"prog", "ab cd", "e"}},  // quotes inside a word
      {"prog \"\" x", {"prog", "", "x"}},            // an empty argument
      {"prog \"a\"\"b\" c", {"prog", "a\"b", "c"}},  // "" inside quotes
      {"prog \"open to the end", {"prog", "open to the end"}},
      {"\"C:\\Program Files\\p.exe\" -x", {"C:\\Program Files\\p.exe", "-x"}},
      {"\"C:\\a\\\"b", {"C:\\a\\", "b"}},            // no escapes in the program's name
      {"C:\\a\\p\"q\" r", {"C:\\a\\p\"q\"", "r"}},   // nor quotes within an unquoted one
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(SplitCommandLine(c.line), ElementsAreArray(c.words));
  }
}

// The cast cuts off fractions of a millisecond, so lower bounds checked against this need a little
// slack.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(Process, WaitTimesOutWhileRunningAndReapsTheEnd) {
  const auto process = Process::Start({"/bin/sleep", "0.4"});
  ASSERT_NE(process, nullptr);
  EXPECT_GT(process->Id(), 0u);
  const auto start = Clock::now();
  // The program sleeps 400 ms, so a 100 ms wait has to end first and must leave the exit status
  // unset.
  EXPECT_EQ(platform::WaitForOne(*process, 100), platform::kWaitTimeout);
  EXPECT_GE(MsSince(start), 90);
  EXPECT_FALSE(process->ExitStatus());
  EXPECT_EQ(platform::WaitForOne(*process, 5000), platform::kWaitObject0);
  EXPECT_EQ(process->ExitStatus(), 0);
  // Reaped: no zombie is left behind.
  EXPECT_LT(waitpid(static_cast<pid_t>(process->Id()), nullptr, WNOHANG), 0);
  // The end stays signalled.
  EXPECT_EQ(platform::WaitForOne(*process, 0), platform::kWaitObject0);
}

// With "=" in the middle, test exits with 0 only if its first and third arguments are equal. Had
// either been split at its blanks, it would get more than three arguments and the comparison would
// fail.
TEST(Process, ArgumentsPassUnsplitAndNoShellReadsThem) {
  // "a b" would be two words and ";" a command separator to a shell.
  const auto process = Process::Start({"/usr/bin/test", "a b; false", "=", "a b; false"});
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(platform::WaitForOne(*process, 5000), platform::kWaitObject0);
  EXPECT_EQ(process->ExitStatus(), 0);
}

TEST(Process, TheChildGetsNoDescriptorBeyondTheStandardOnes) {
  const int fd = open("/dev/null", O_RDONLY);  // inheritable
  ASSERT_GE(fd, 0);
  // dup2 leaves close-on-exec off on the copy, so a plain exec would pass 57 on. The number is far
  // enough up not to be one the child opens by itself.
  ASSERT_GE(dup2(fd, 57), 0);
  // /proc/self is the test program itself, as no shell stands in between; it exits with 0 when 57
  // does not exist there. Ours must stay open until Start returns, or the check would prove
  // nothing.
  const auto process = Process::Start({"/usr/bin/test", "!", "-e", "/proc/self/fd/57"});
  close(57);
  close(fd);
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(platform::WaitForOne(*process, 5000), platform::kWaitObject0);
  EXPECT_EQ(process->ExitStatus(), 0);
}

TEST(Process, StatusOfAFailingProgram) {
  const auto process = Process::Start({"false"});  // through PATH
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(platform::WaitForOne(*process, 5000), platform::kWaitObject0);
  EXPECT_EQ(process->ExitStatus(), 1);
}

TEST(Process, AMissingProgramGivesNoHandleAndError2) {
  // Cleared first, so that the 2 read below can only come from this Start.
  platform::SetLastError(0);
  EXPECT_EQ(Process::Start({"/nonexistent/program x"}), nullptr);
  EXPECT_EQ(platform::LastError(), 2u);
  EXPECT_EQ(Process::Start({}), nullptr);
}

// Whether the program has gone altogether within five seconds: a zombie still
// answers kill, a reaped program does not.
bool GoneSoon(uint32_t id) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (kill(static_cast<pid_t>(id), 0) == 0 && Clock::now() < deadline) usleep(10000);
  // Asks again so that errno belongs to this very call, not to the sleep or clock calls of the
  // loop. Only ESRCH counts: another error, such as EPERM, would mean that the id is still in use.
  return kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

TEST(Process, ClosingTheHandleLeavesTheProgramRunningAndReapsItOnceItEnds) {
  uint32_t id = 0;
  {
    // The handle goes at the end of this block, well before the 0.3 s are over, so reaping is left
    // to the background thread.
    const auto process = Process::Start({"/bin/sleep", "0.3"});
    ASSERT_NE(process, nullptr);
    id = process->Id();
  }
  EXPECT_EQ(kill(static_cast<pid_t>(id), 0), 0);
  EXPECT_TRUE(GoneSoon(id)) << "left a zombie";

  {
    const auto process = Process::Start({"true"});
    ASSERT_NE(process, nullptr);
    id = process->Id();
    // Gives the program time to end while the handle is still open. Its reaping then falls to the
    // destructor, which is why waitpid below must fail at once, without polling.
    usleep(200000);
  }
  EXPECT_LT(waitpid(static_cast<pid_t>(id), nullptr, WNOHANG), 0);
}

TEST(Process, SeveralProgramsLeftRunningAreAllReaped) {
  std::vector<uint32_t> ids;
  // The programs end in another order than they were started (second, first, third), so reaping
  // must not depend on the order in which they were left.
  for (const char* delay : {"0.2", "0.1", "0.3"}) {
    const auto process = Process::Start({"/bin/sleep", delay});
    ASSERT_NE(process, nullptr);
    ids.push_back(process->Id());
  }
  for (const uint32_t id : ids) EXPECT_TRUE(GoneSoon(id)) << id;
  // And one left running after those have all been reaped.
  auto process = Process::Start({"/bin/sleep", "0.1"});
  ASSERT_NE(process, nullptr);
  const uint32_t id = process->Id();
  process.reset();
  EXPECT_TRUE(GoneSoon(id));
}

TEST(ProcessRace, ProgramsLeftRunningFromSeveralThreadsAreAllReaped) {
  // 4 threads with 5 programs each, 20 in all. Each thread appends only to its own list and the
  // lists are read after the joins, so they need no lock.
  constexpr int kThreads = 4, kEach = 5;
  std::vector<uint32_t> ids[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&ids, t] {
      // Even rounds sleep 0 s and may end before or after their handle goes; odd rounds sleep 50
      // ms and are normally still running then. Both ways of reaping thus run side by side.
      for (int i = 0; i < kEach; ++i)
        if (const auto process = Process::Start({"/bin/sleep", i % 2 ? "0.05" : "0"})) ids[t].push_back(process->Id());
    });
  for (std::thread& thread : threads) thread.join();
  for (const auto& list : ids) {
    // A failed start adds no id in the thread, so the count is what reveals it.
    EXPECT_EQ(list.size(), static_cast<size_t>(kEach));
    for (const uint32_t id : list) EXPECT_TRUE(GoneSoon(id)) << id;
  }
}

TEST(Process, RunToEndGivesTheExitStatus) {
  // The last case ends by a signal instead of an exit: SIGTERM is 15, so the status is 128 + 15 =
  // 143.
  const struct {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"true"}, 0},
      {{"false"}, 1},
      {{"/bin/sh", "-c", "exit 7"}, 7},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    EXPECT_EQ(platform::RunToEnd(c.argv), c.status);
  }
  platform::SetLastError(0);
  EXPECT_EQ(platform::RunToEnd({"/nonexistent/program"}), std::nullopt);
  EXPECT_EQ(platform::LastError(), 2u);
}

TEST(Process, TheFolderAndQuietStreamsAreTheChildsOwn) {
  const testing_support::TempFolder temp{"trm_process"};
  const char* folder = temp.Path().c_str();
  // $$ is the shell itself: its own standard streams and folder.
  const std::string script =
      "[ \"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\" = "
      "\"/dev/null /dev/null /dev/null\" ] && [ \"$(pwd)\" = \"$1\" ]";
  // After -c and the script, "sh" becomes $0 and the folder $1, the value that pwd is compared
  // with.
  EXPECT_EQ(platform::RunToEnd({"/bin/sh", "-c", script, "sh", folder}, {.folder = folder, .quiet = true}), 0);
  // Without the folder option the shell stays in our folder, so pwd differs from $1 and the script
  // ends with 1.
  EXPECT_EQ(platform::RunToEnd({"/bin/sh", "-c", script, "sh", folder}, {.quiet = true}), 1);
}

TEST(Process, AnExecutableDescriptorRunsItsFileUnderArgvZeroAndIsNotInherited) {
  // Inheritable descriptors on both sides of the executable's.
  const int fd = open("/bin/sh", O_RDONLY);
  ASSERT_GE(fd, 0);
  for (const int target : {39, 40, 41}) ASSERT_EQ(dup2(fd, target), target);
  close(fd);
  // "told-name" is 9 bytes long, and head stops there, before the NUL that ends argv[0] in
  // cmdline.
  const std::string script =
      "[ \"$(head -c 9 /proc/$$/cmdline)\" = told-name ] && [ ! -e /proc/$$/fd/39 ] && "
      "[ ! -e /proc/$$/fd/40 ] && [ ! -e /proc/$$/fd/41 ]";
  // The file behind 40 is the shell, while argv[0] names no program at all; a start by name would
  // therefore fail.
  const auto process = Process::Start({"told-name", "-c", script}, {.executable = 40});
  for (const int target : {39, 40, 41}) close(target);
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(platform::WaitForOne(*process, 5000), platform::kWaitObject0);
  EXPECT_EQ(process->ExitStatus(), 0);

  platform::SetLastError(0);
  EXPECT_EQ(Process::Start({"x"}, {.executable = 40}), nullptr);  // closed now
  EXPECT_EQ(platform::LastError(), 6u);
}

}  // namespace

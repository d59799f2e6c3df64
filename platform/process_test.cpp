#include "platform/process.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/errors.h"

namespace {

using platform::Process;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(Process, WaitTimesOutWhileRunningAndReapsTheEnd) {
  const auto process = Process::Start({"/bin/sleep", "0.4"});
  ASSERT_NE(process, nullptr);
  EXPECT_GT(process->Id(), 0u);
  const auto start = Clock::now();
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
  ASSERT_GE(dup2(fd, 57), 0);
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
  platform::SetLastError(0);
  EXPECT_EQ(Process::Start({"/nonexistent/program x"}), nullptr);
  EXPECT_EQ(platform::LastError(), 2u);
  EXPECT_EQ(Process::Start({}), nullptr);
}

TEST(Process, ClosingTheHandleLeavesTheProgramRunningAndReapsAnEndedOne) {
  uint32_t id = 0;
  {
    const auto process = Process::Start({"/bin/sleep", "0.3"});
    ASSERT_NE(process, nullptr);
    id = process->Id();
  }
  EXPECT_EQ(kill(static_cast<pid_t>(id), 0), 0);
  int status = 0;
  EXPECT_EQ(waitpid(static_cast<pid_t>(id), &status, 0), static_cast<pid_t>(id));

  {
    const auto process = Process::Start({"true"});
    ASSERT_NE(process, nullptr);
    id = process->Id();
    usleep(200000);
  }
  EXPECT_LT(waitpid(static_cast<pid_t>(id), nullptr, WNOHANG), 0);
}

}  // namespace

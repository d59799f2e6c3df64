#include "base/process_tools.h"

#include <linux/capability.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/module_info.h"
#include "platform/errors.h"
#include "testing/temp_folder.h"

namespace {

// A fresh folder for each test.
class StartProcessTest : public testing::Test {
 protected:

  // Waits, boundedly, until the started program has created `path`.
  static bool AppearsSoon(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
      struct stat st;
      if (stat(path.c_str(), &st) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  testing_support::TempFolder folder_{"start_process"};
  const std::string dir_ = folder_.Path();
};

TEST_F(StartProcessTest, RunsTheProgram) {
  const std::string file = dir_ + "/made by touch";
  ASSERT_TRUE(StartProcess("/usr/bin/touch \"" + file + "\""));
  EXPECT_TRUE(AppearsSoon(file));
}

TEST_F(StartProcessTest, FindsTheProgramInPath) {
  const std::string file = dir_ + "/found";
  ASSERT_TRUE(StartProcess("touch " + file));
  EXPECT_TRUE(AppearsSoon(file));
}

TEST_F(StartProcessTest, ShellMetacharactersArePlainArguments) {
  // Through a shell this line would make the files "p" and "q" and more; as
  // arguments of touch each word is a file name of its own.
  const std::string d = dir_ + "/";
  ASSERT_TRUE(StartProcess("/usr/bin/touch " + d + "p;touch " + d + "q|r " + d + "$(id) " + d +
                           "`id` " + d + "a>out " + d + "x&&y"));
  for (const char* name : {"p;touch", "q|r", "$(id)", "`id`", "a>out", "x&&y"})
    EXPECT_TRUE(AppearsSoon(d + name)) << name;
  for (const char* name : {"p", "q", "out", "x"})
    EXPECT_FALSE(std::filesystem::exists(d + name)) << name;
}

// The hexadecimal mask of a "Key:" line of a procfs status text; 0 when absent.
uint64_t StatusMask(const std::string& status, const std::string& key) {
  size_t at = status.find("\n" + key + ":");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + key.size() + 2), nullptr, 16);
}

TEST_F(StartProcessTest, ChildGetsNoOtherDescriptorsAndDefaultSignals) {
  const int fd = open("/proc/self/exe", O_RDONLY);  // inheritable: no close-on-exec
  ASSERT_GE(fd, 0);
  sigset_t usr1, oldMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &oldMask);
  struct sigaction ignore = {}, oldAction;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &oldAction);

  // cp copies its own status, then our descriptor if it has it, then its name.
  const std::string d = dir_ + "/";
  const bool started = StartProcess("/usr/bin/cp /proc/self/status /proc/self/fd/" +
                                    std::to_string(fd) + " /proc/self/comm " + d);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGUSR2, &oldAction, nullptr);
  close(fd);
  ASSERT_TRUE(started);
  ASSERT_TRUE(AppearsSoon(d + "comm"));
  EXPECT_FALSE(std::filesystem::exists(d + std::to_string(fd)));
  std::ifstream file(d + "status");
  const std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_NE(status.find("\nSigIgn:"), std::string::npos) << status;
  EXPECT_EQ(StatusMask(status, "SigBlk") & (uint64_t{1} << (SIGUSR1 - 1)), 0u);
  EXPECT_EQ(StatusMask(status, "SigIgn") & (uint64_t{1} << (SIGUSR2 - 1)), 0u);
}

TEST(StartProcess, TheProgramIsReapedOnceItEnds) {
  uint32_t id = 0;
  ASSERT_TRUE(StartProcess("/bin/sleep 0.2", &id));
  EXPECT_EQ(kill(static_cast<pid_t>(id), 0), 0);  // running
  // A zombie would still answer kill: wait, boundedly, for the id to be gone.
  for (int i = 0; i < 500 && kill(static_cast<pid_t>(id), 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(kill(static_cast<pid_t>(id), 0), 0) << "left a zombie";
}

TEST(StartProcess, MissingProgramFails) {
  platform::SetLastError(0);
  EXPECT_FALSE(StartProcess("/nonexistent/program arg"));
  EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
  EXPECT_FALSE(StartProcess("no-such-program-anywhere-in-path"));  // 2, or 5 for a closed PATH folder
  EXPECT_FALSE(StartProcess("   "));
}

// Whether CAP_SYS_TIME is effective, asked of the kernel directly.
bool HoldsSysTime() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_SYS_TIME / 32].effective >> (CAP_SYS_TIME % 32)) & 1;
}

TEST(SetProcessPrivilege, MapsPrivilegesToCapabilities) {
  const bool sysTime = HoldsSysTime();
  struct Case {
    const char* name;
    bool enable;
    bool result;
    uint32_t lastError;
  } cases[] = {
      {"SeCreateGlobalPrivilege", true, true, 0},
      {"SeCreateGlobalPrivilege", false, true, 0},
      {"SeTimeZonePrivilege", true, sysTime, sysTime ? 0u : 1300u},
      {"SeSystemtimePrivilege", true, sysTime, sysTime ? 0u : 1300u},
      {"setimezoneprivilege", true, sysTime, sysTime ? 0u : 1300u},
      {"SeTimeZonePrivilege", false, true, 0},
      {"SeDebugPrivilege", true, false, 1313},
      {"SeDebugPrivilege", false, false, 1313},
      {"", true, false, 1313},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << (c.enable ? " on" : " off"));
    platform::SetLastError(12345);
    EXPECT_EQ(SetProcessPrivilege(c.name, c.enable), c.result);
    EXPECT_EQ(platform::LastError(), c.lastError);
  }
}

TEST(GetProcessExePath, ReadsTheExecutableLink) {
  EXPECT_EQ(GetProcessExePath(static_cast<uint32_t>(getpid())), GetModuleFileNameStr(nullptr));
  EXPECT_EQ(GetProcessExePath(0x7FFFFFF0), "");  // above every pid
}

// Records every process it is shown; stops after `limit` of them.
class Recorder : public TProcessEnumerator {
 public:
  explicit Recorder(size_t limit) : limit_(limit) {}
  bool OnProcess(uint32_t pid, std::string path) override {
    seen.emplace(pid, std::move(path));
    ++calls;
    return calls < limit_;
  }
  std::map<uint32_t, std::string> seen;
  size_t calls = 0;

 private:
  size_t limit_;
};

TEST(ProcessEnumerator, FindsOurOwnProcessWithItsPath) {
  Recorder all(SIZE_MAX);
  all.Enumerate();
  const auto self = all.seen.find(static_cast<uint32_t>(getpid()));
  ASSERT_NE(self, all.seen.end());
  EXPECT_EQ(self->second, GetModuleFileNameStr(nullptr));
  EXPECT_EQ(all.calls, all.seen.size());  // each process once
  for (const auto& [pid, path] : all.seen) EXPECT_FALSE(path.empty()) << pid;
}

TEST(ProcessEnumerator, StopsWhenOnProcessSaysSo) {
  Recorder one(1);
  one.Enumerate();
  EXPECT_EQ(one.calls, 1u);
}

}  // namespace

#include "base/elevation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/registry.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The prompt program is a script that records its arguments, one a line, and
// (when REMOVE is set) deletes the batch as the elevated program would.
class ElevationTest : public ::testing::Test {
 protected:
  ElevationTest() {
    chmod(folder_.Path().c_str(), 0755);
    folder_.Write("prompt",
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                  "[ -n \"$REMOVE\" ] && rm -f \"${2#/AdminBatch=}\"\nexit 0\n");
    chmod(folder_.Native("prompt").c_str(), 0755);
    folder_.Write("galvor_u", "");
    previousPrompt_ = SetElevationPrompt(folder_.Native("prompt"));
    previousProgram_ = SetAdminProgram(folder_.Native("galvor_u"));
  }
  ~ElevationTest() override {
    SetElevationPrompt(previousPrompt_);
    SetAdminProgram(previousProgram_);
  }

  // RunAdminBatch in a child that is not elevated (root's child drops to
  // "nobody"); its result, or -1.
  int RunUnelevated(const std::string& batch, bool remove) {
    if (geteuid() == 0) {
      chown(folder_.Path().c_str(), 65534, 65534);
      chown(batch.c_str(), 65534, 65534);
    }
    const pid_t child = fork();
    if (child == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(20);
      if (remove) setenv("REMOVE", "1", 1);
      _exit(RunAdminBatch(batch.c_str()) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testing_support::TempFolder folder_{"trm_elevation"};
  testing_support::ScopedEnv registry_{"TRM_REGISTRY", folder_.Native("registry")};
  std::string previousPrompt_, previousProgram_;
};

TEST_F(ElevationTest, TheBatchPathReachesThePromptAsOneArgument) {
  const std::string batch = folder_.Write("my batch.txt", "DeleteFile|x\r\n");
  EXPECT_EQ(RunUnelevated(folder_.Native("my batch.txt"), true), 1);
  EXPECT_EQ(ReadAll(folder_.Native("args")),
            folder_.Native("galvor_u") + "\n/AdminBatch=" + folder_.Native("my batch.txt") + "\n");

  folder_.Write("my batch.txt", "DeleteFile|x\r\n");
  EXPECT_EQ(RunUnelevated(folder_.Native("my batch.txt"), false), 0);  // the batch is still there
}

TEST_F(ElevationTest, NothingStartsWithoutABatchOrWhenElevated) {
  EXPECT_TRUE(RunAdminBatch(folder_.Native("missing.txt").c_str()));
  EXPECT_FALSE(std::ifstream(folder_.Native("args")).good());

  folder_.Write("b.txt", "x\r\n");
  EXPECT_EQ(IsProcessElevated(0), geteuid() == 0);
  EXPECT_EQ(IsProcessElevated(static_cast<uint32_t>(getpid())), geteuid() == 0);
  EXPECT_FALSE(IsProcessElevated(0x7FFFFFF0));
  if (geteuid() == 0) {
    EXPECT_FALSE(RunAdminBatch(folder_.Native("b.txt").c_str()));
  }
  SetAdminProgram(folder_.Native("no_such_program"));
  EXPECT_EQ(RunUnelevated(folder_.Native("b.txt"), true), 0);
  EXPECT_FALSE(std::ifstream(folder_.Native("args")).good());
}

TEST_F(ElevationTest, UacIsThePromptUnlessThePolicyTurnsItOff) {
  EXPECT_TRUE(IsUACSupported());
  EXPECT_TRUE(IsUACEnabled());
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
  platform::RegistrySetValue(platform::RegistryRoot::kLocalMachine, key, "EnableLUA", platform::DwordValue(0));
  EXPECT_FALSE(IsUACEnabled());
  platform::RegistrySetValue(platform::RegistryRoot::kLocalMachine, key, "EnableLUA", platform::TextValue("0"));
  EXPECT_TRUE(IsUACEnabled());  // only a DWORD counts
  SetElevationPrompt(folder_.Native("no_prompt"));
  EXPECT_FALSE(IsUACEnabled());

  // Without the prompt nothing is started: no credentials can be had here.
  folder_.Write("b.txt", "x\r\n");
  EXPECT_EQ(RunUnelevated(folder_.Native("b.txt"), true), 0);
  char16_t user[4] = {u'a', u'b'}, password[4] = {u'p'};
  EXPECT_FALSE(GetUICredentials(nullptr, 0, u"", u"", user, 4, nullptr, 0, password, 4));
  EXPECT_EQ(user[0], 0);
  EXPECT_EQ(password[0], 0);
}

}  // namespace

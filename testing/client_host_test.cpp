// The library's start-up in a real host: the probe program, copied beside an
// ini of the test's own, loads libTRMCall.so and prints what was chosen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/text.h"
#include "testing/child_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::ChildProgram;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class ProbeHost : public ::testing::Test {
 protected:
  ProbeHost() { std::filesystem::copy_file(TRM_HOST_PROBE_PATH, folder_.Native("Probe.exe")); }

  // The probe's two lines: szINIFILE and the debug flags.
  std::pair<std::string, std::string> RunProbe() {
    ChildProgram probe(folder_.Native("Probe.exe").c_str(), {});
    EXPECT_TRUE(probe.Started());
    std::string ini = probe.ReadLine();
    std::string debug = probe.ReadLine();
    return {ini, debug};
  }

  std::string Upper(const std::string& text) { return platform::UpperW1252(text); }

  TempFolder folder_{"trm_probe"};
  ScopedEnv local_{"TRM_REMOTE_SESSION", "0"};
};

TEST_F(ProbeHost, OpensTheUpperCasedIniBesideTheHost) {
  folder_.Write("Probe.ini", "[NetCall]\r\nDebug=5\r\n");
  const auto [ini, debug] = RunProbe();
  EXPECT_EQ(ini, "szINIFILE=" + Upper(folder_.Path()) + "/PROBE.INI");
  EXPECT_EQ(debug, "debug=5");
}

TEST_F(ProbeHost, RemoteSessionGetsAPerUserCopyOnce) {
  ScopedEnv remote("TRM_REMOTE_SESSION", "1");
  ScopedEnv user("TRM_USER_NAME", "John Doe");
  folder_.Write("Probe.ini", "[NetCall]\r\nDebug=5\r\n");
  folder_.Write("TERMINALS_SHARED.INI", "[Users]\r\n");
  const std::string expected = "szINIFILE=" + Upper(folder_.Path()) + "/$JOHN_DOE\\PROBE.INI";

  auto [ini, debug] = RunProbe();
  EXPECT_EQ(ini, expected);
  EXPECT_EQ(debug, "debug=5");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_.Native("$John_Doe/Probe.INI")));

  // The host's ini changes; the user's copy is not made again.
  folder_.Write("Probe.ini", "[NetCall]\r\nDebug=7\r\n");
  std::tie(ini, debug) = RunProbe();
  EXPECT_EQ(ini, expected);
  EXPECT_EQ(debug, "debug=5");
}

TEST_F(ProbeHost, RemoteSessionWithoutSharedFileKeepsTheHostIni) {
  ScopedEnv remote("TRM_REMOTE_SESSION", "1");
  ScopedEnv user("TRM_USER_NAME", "John Doe");
  folder_.Write("Probe.ini", "[NetCall]\r\nDebug=3\r\n");
  const auto [ini, debug] = RunProbe();
  EXPECT_EQ(ini, "szINIFILE=" + Upper(folder_.Path()) + "/PROBE.INI");
  EXPECT_EQ(debug, "debug=3");
}

TEST_F(ProbeHost, AutoRunStartsTheProgramWithItsArguments) {
  const std::string record = folder_.Native("record.txt");
  ScopedEnv recordEnv("TRM_STANDIN_RECORD", record);
  folder_.Write("Probe.ini", std::string("[NetCall]\r\nAutoRun=\"") + TRM_PROGRAM_STANDIN_PATH +
                                 "\" \"first arg\" second\r\n");
  RunProbe();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadAll(record).find("second\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadAll(record), "started\nfirst arg\nsecond\n");
}

}  // namespace

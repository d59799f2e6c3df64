/*
 * Tests the host's controls on the real process-wide client, with no server to connect to. The
 * fixture gives each test its own ini and client options, and the exit handler records the code
 * instead of letting the process end. A hook exported by this program stands for the host's, so
 * FatalClose takes its hook branch here.
 */
#include "client/control_exports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "Network/testing/udp.h"
#include "client/library_state.h"
#include "client/net_work_client.h"
#include "platform/process_exit.h"
#include "testing/temp_folder.h"

namespace {
std::atomic<int> hookCalls{0};
std::atomic<int32_t> exitCode{-1};
void RecordExit(int32_t code) { exitCode = code; }
}  // namespace

// The host's hook "FatalClose0", exported under its plain name from this
// test program (client/CMakeLists.txt).
extern "C" __attribute__((visibility("default"))) void FatalClose() { ++hookCalls; }

namespace {

class ControlExports : public ::testing::Test {
 protected:
  ControlExports() {
    const std::string ini = folder_.Windows("HOST.INI");
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    Ini("LogLevel=3");
    NetWorkClient::Options options;
    // Discovery is aimed at a free port of the loopback address, which keeps the tests off the
    // network.
    options.discovery.target = {platform::kLoopbackAddress, nettest::FreeUdpPort()};
    SetNetWorkClientOptions(options);
    // Drops a client left by an earlier test, so that the next one is built with these options and
    // this ini.
    NetCallQuit();
    platform::SetProcessExitHandler(&RecordExit);
  }
  // The client goes first, then the settings it was built from are reset for the next test.
  ~ControlExports() override {
    NetCallQuit();
    SetNetWorkClientOptions({});
    platform::SetProcessExitHandler(nullptr);
    szINIFILE[0] = '\0';
  }
  void Ini(const std::string& netCall) {
    // Opening the stream truncates the file, so each call replaces the earlier setting.
    std::ofstream(folder_.Native("HOST.INI")) << "[NetCall]\r\n" << netCall << "\r\n";
  }

  testing_support::TempFolder folder_{"trmctl"};
};

TEST_F(ControlExports, StopAndDisconnectCreateNoClient) {
  NetCallStop();
  NetCallDisconnect();
  EXPECT_EQ(CurrentNetWorkClient(), nullptr);
}

TEST_F(ControlExports, QuitTwiceIsHarmlessAndTheNextClientReadsTheIniAgain) {
  const std::shared_ptr<NetWorkClient> first = GetNetWorkClient();
  EXPECT_EQ(first->GetLogLevel(), 3u);
  EXPECT_FALSE(IsClientConnected());
  // The first client has already read its level of 3; the 19 can show only in a client built after
  // the quit.
  Ini("LogLevel=19");
  NetCallQuit();
  EXPECT_TRUE(first->IsQuitting());
  EXPECT_EQ(CurrentNetWorkClient(), nullptr);
  NetCallQuit();
  const std::shared_ptr<NetWorkClient> second = GetNetWorkClient();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->GetLogLevel(), 19u);
  EXPECT_FALSE(second->IsQuitting());
}

TEST_F(ControlExports, FatalCloseCallsTheHostsHookThenEndsTheProcessWhenAsked) {
  const std::shared_ptr<NetWorkClient> client = GetNetWorkClient();
  hookCalls = 0;
  FatalClose(false);
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(CurrentNetWorkClient(), client) << "the hook replaces the quit: the client stays";
  // Still the initial value: without `exitProcess` the handler is not reached.
  EXPECT_EQ(exitCode, -1);
  FatalClose(true);
  EXPECT_EQ(hookCalls, 2);
  EXPECT_EQ(exitCode, 3);
}

}  // namespace

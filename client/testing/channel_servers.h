#pragma once
// Several trm_devserver programs of one channel, TEST, in other processes,
// each on a folder of its own and a free loopback port, answering
// discoveries on a port of the test's own; the client's options send its
// discovery there, and its HOST.INI and log sit in a temporary folder. The
// servers are killed at the end of the test.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Network/default_network.h"
#include "Network/testing/udp.h"
#include "client/library_state.h"
#include "client/net_work_client.h"
#include "client/testing/devserver_child.h"
#include "testing/child_program.h"
#include "testing/temp_folder.h"

namespace testing_support {

class ChannelServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string ini = clientFolder_.Windows("HOST.INI");
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    options_.discovery.target = {kLegacyLoopbackTarget, discoveryPort_};
    WriteClientIni("");
  }
  void TearDown() override {
    client_.reset();
    for (auto& server : servers_) {
      server->Signal(SIGKILL);
      server->Wait();
    }
    szINIFILE[0] = '\0';
  }
  // A server of channel TEST with the [Server] lines `settings` more; its
  // address (empty, and a failure, when it did not start).
  std::string StartServer(const std::string& settings = "") {
    auto& folder = serverFolders_.emplace_back(std::make_unique<TempFolder>("trmsrv"));
    StartedDevServer started = StartDevServer(
        *folder, "tcp://127.0.0.1:0", "DiscoveryPort=" + std::to_string(discoveryPort_) + "\nChannel=TEST\n" + settings);
    servers_.push_back(std::move(started.program));
    EXPECT_FALSE(started.url.empty());
    return started.url;
  }
  // HOST.INI: [NetCall] ChannelName=TEST, then `lines` ("Key=value\r\n").
  void WriteClientIni(const std::string& lines) {
    std::ofstream(clientFolder_.Native("HOST.INI")) << "[NetCall]\r\nChannelName=TEST\r\n" << lines;
  }
  std::string ClientLog() {
    std::ifstream in(clientFolder_.Native("HOST.log"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  const uint16_t discoveryPort_ = nettest::FreeUdpPort();
  TempFolder clientFolder_{"trmcli"};
  std::vector<std::unique_ptr<TempFolder>> serverFolders_;
  std::vector<std::unique_ptr<ChildProgram>> servers_;
  NetWorkClient::Options options_;
  std::shared_ptr<NetWorkClient> client_;
};

}  // namespace testing_support

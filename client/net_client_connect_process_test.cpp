// NetWorkClient::Connect against trm_devserver, other processes: by channel
// name through discovery on the loopback broadcast, by ConnectUrls, and
// two servers answering one name.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "Network/default_network.h"
#include "Network/testing/udp.h"
#include "client/library_state.h"
#include "client/net_work_client.h"
#include "client/testing/devserver_child.h"
#include "platform/text.h"
#include "platform/text_literal.h"
#include "testing/child_program.h"
#include "testing/temp_folder.h"

using namespace platform::literals;
using namespace std::string_literals;

namespace {

class NetClientConnectProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string ini = client_folder_.Windows("HOST.INI");
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    options_.discovery.target = {kLegacyLoopbackTarget, discoveryPort_};
  }
  void TearDown() override {
    client_.reset();
    for (auto& server : servers_) {
      server->Signal(SIGKILL);
      server->Wait();
    }
    szINIFILE[0] = '\0';
  }
  // A server of channel TEST on a free loopback port; returns its address.
  std::string StartServer() {
    auto& folder = server_folders_.emplace_back(std::make_unique<testing_support::TempFolder>("trmsrv"));
    testing_support::StartedDevServer started = testing_support::StartDevServer(
        *folder, "tcp://127.0.0.1:0", "DiscoveryPort=" + std::to_string(discoveryPort_) + "\nChannel=TEST\n");
    servers_.push_back(std::move(started.program));
    EXPECT_FALSE(started.url.empty());
    return started.url;
  }
  void MakeClient(const std::string& netCall) {
    std::ofstream(client_folder_.Native("HOST.INI"))
        << "[NetCall]\r\nChannelName=TEST\r\nLogLevel=8\r\n" << netCall << "\r\n";
    client_ = NetWorkClient::Create(options_);
    client_->Init();
  }
  std::string Log() {
    std::ifstream in(client_folder_.Native("HOST.log"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  const uint16_t discoveryPort_ = nettest::FreeUdpPort();
  testing_support::TempFolder client_folder_{"trmcli"};
  std::vector<std::unique_ptr<testing_support::TempFolder>> server_folders_;
  std::vector<std::unique_ptr<testing_support::ChildProgram>> servers_;
  NetWorkClient::Options options_;
  std::shared_ptr<NetWorkClient> client_;
};

TEST_F(NetClientConnectProcess, ByChannelNameThroughDiscovery) {
  StartServer();
  MakeClient("Timeout=3");
  EXPECT_FALSE(client_->IsConnected());
  ASSERT_EQ(client_->Connect(), 0) << client_->GetLastMessage();
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_FALSE(client_->InGracePeriod()) << "the first connection ends the grace period";
  EXPECT_EQ(client_->GetTimeoutMs(), 3000u);
  EXPECT_NE(client_->GetSessionId(), 0u);
  EXPECT_NE(client_->GetServerSession(), nullptr);
  const std::string log = Log();
  EXPECT_NE(log.find("Début de la connexion à TEST"_w1252), std::string::npos) << log;
  EXPECT_NE(log.find("Connexion à TEST réussie"_w1252), std::string::npos) << log;
}

TEST_F(NetClientConnectProcess, ByConnectUrlsWithATrailingBar) {
  const std::string first = StartServer();
  const std::string second = StartServer();
  const std::string urls = first + "|" + second + "|";
  options_.discovery.target = {platform::kLoopbackAddress, nettest::FreeUdpPort()};  // nobody there
  MakeClient("ConnectUrls=" + urls);
  ASSERT_EQ(client_->Connect(), 0) << client_->GetLastMessage();
  EXPECT_TRUE(client_->IsConnected());
  const std::string log = Log();
  EXPECT_NE(log.find("Début de la connexion à "_w1252 + first + "|" + second + "||"),
            std::string::npos)
      << log;
}

TEST_F(NetClientConnectProcess, NobodyThereIsKind4) {
  options_.discovery.target = {platform::kLoopbackAddress, nettest::FreeUdpPort()};
  MakeClient("");
  EXPECT_EQ(client_->Connect(), -2);
  EXPECT_FALSE(client_->IsConnected());
  EXPECT_EQ(client_->GetLastMessage().rfind("?Connexion impossible au serveur \"TEST\"\n", 0), 0u)
      << client_->GetLastMessage();
  EXPECT_NE(Log().find("Connexion à TEST échouée"_w1252), std::string::npos);
}

TEST_F(NetClientConnectProcess, TwoServersOfOneNameAreKind2) {
  StartServer();
  StartServer();
  MakeClient("");
  EXPECT_EQ(client_->Connect(), -2);
  EXPECT_FALSE(client_->IsConnected());
  const std::string expected = "?"s + "Plusieurs serveurs sont détectés"_w1252 + "\n";
  EXPECT_EQ(client_->GetLastMessage().rfind(expected, 0), 0u) << client_->GetLastMessage();
}

}  // namespace

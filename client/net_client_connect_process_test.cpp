// NetWorkClient::Connect against trm_devserver, other processes: by channel
// name through discovery on the loopback broadcast, by ConnectUrls, and
// two servers answering one name.
#include <gtest/gtest.h>

#include <string>

#include "Network/testing/udp.h"
#include "client/net_work_client.h"
#include "client/testing/channel_servers.h"
#include "platform/text.h"
#include "platform/text_literal.h"

using namespace platform::literals;
using namespace std::string_literals;

namespace {

class NetClientConnectProcess : public testing_support::ChannelServersTest {
 protected:
  // The ini is written before Create because the constructor reads the channel name, transports
  // and log level from it. Init is a separate step, since it needs the shared reference that
  // Create hands back.
  void MakeClient(const std::string& netCall) {
    // LogLevel 8 is the kLogProgress bit; the tests look for those progress lines in ClientLog.
    WriteClientIni("LogLevel=8\r\n" + netCall + "\r\n");
    client_ = NetWorkClient::Create(options_);
    client_->Init();
  }
};

TEST_F(NetClientConnectProcess, ByChannelNameThroughDiscovery) {
  StartServer();
  // 3 is the lowest Timeout that is accepted, so 3000 ms below shows the ini value in use and not
  // the 1200 s fallback.
  MakeClient("Timeout=3");
  EXPECT_FALSE(client_->IsConnected());
  ASSERT_EQ(client_->Connect(), 0) << client_->GetLastMessage();
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_FALSE(client_->InGracePeriod()) << "the first connection ends the grace period";
  EXPECT_EQ(client_->GetTimeoutMs(), 3000u);
  EXPECT_NE(client_->GetSessionId(), 0u);
  EXPECT_NE(client_->GetServerSession(), nullptr);
  const std::string log = ClientLog();
  EXPECT_NE(log.find("Début de la connexion à TEST"_w1252), std::string::npos) << log;
  EXPECT_NE(log.find("Connexion à TEST réussie"_w1252), std::string::npos) << log;
}

TEST_F(NetClientConnectProcess, ByConnectUrlsWithATrailingBar) {
  const std::string first = StartServer();
  const std::string second = StartServer();
  const std::string urls = first + "|" + second + "|";
  // With discovery aimed here, success has to come through the listed addresses. It must be set
  // before MakeClient, which passes options_ to Create.
  options_.discovery.target = {platform::kLoopbackAddress, nettest::FreeUdpPort()};  // nobody there
  MakeClient("ConnectUrls=" + urls);
  ASSERT_EQ(client_->Connect(), 0) << client_->GetLastMessage();
  EXPECT_TRUE(client_->IsConnected());
  const std::string log = ClientLog();
  // The list "a|b|" yields three addresses, the last one empty, and the log puts a bar after each:
  // "a|" + "b|" + "|".
  EXPECT_NE(log.find("Début de la connexion à "_w1252 + first + "|" + second + "||"),
            std::string::npos)
      << log;
}

TEST_F(NetClientConnectProcess, NobodyThereIsKind4) {
  options_.discovery.target = {platform::kLoopbackAddress, nettest::FreeUdpPort()};
  MakeClient("");
  // -2 marks a failure that may be retried; -3 would be final.
  EXPECT_EQ(client_->Connect(), -2);
  EXPECT_FALSE(client_->IsConnected());
  // rfind with position 0 is a prefix test: the text after the first line is left unchecked.
  EXPECT_EQ(client_->GetLastMessage().rfind("?Connexion impossible au serveur \"TEST\"\n", 0), 0u)
      << client_->GetLastMessage();
  EXPECT_NE(ClientLog().find("Connexion à TEST échouée"_w1252), std::string::npos);
}

TEST_F(NetClientConnectProcess, TwoServersOfOneNameAreKind2) {
  StartServer();
  StartServer();
  MakeClient("");
  EXPECT_EQ(client_->Connect(), -2);
  EXPECT_FALSE(client_->IsConnected());
  // The accented part is a Windows-1252 literal because the message is kept in that code page, not
  // in the source's UTF-8.
  const std::string expected = "?"s + "Plusieurs serveurs sont détectés"_w1252 + "\n";
  EXPECT_EQ(client_->GetLastMessage().rfind(expected, 0), 0u) << client_->GetLastMessage();
}

}  // namespace

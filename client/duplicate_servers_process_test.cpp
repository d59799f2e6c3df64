// The duplicate-server search against trm_devserver programs that answer
// one channel name on the loopback discovery.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "client/library_state.h"
#include "client/net_work_client.h"
#include "client/testing/channel_servers.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

class DuplicateServersProcess : public testing_support::ChannelServersTest {
 protected:
  // The invoice number marks the server: the error text is later searched for it, as in "N°11 ".
  void StartServer(uint32_t lastInvoice) {
    ChannelServersTest::StartServer("LastInvoiceNumber=" + std::to_string(lastInvoice) + "\n");
  }
};

TEST_F(DuplicateServersProcess, ASecondServerBreaksTheConnectionAndIsReported) {
  StartServer(11);
  client_ = NetWorkClient::Create(options_);
  client_->Init();
  ASSERT_EQ(client_->Connect(), 0) << client_->GetLastMessage();
  client_->DetectDuplicateServers();
  EXPECT_EQ(client_->Statistics().m_LostServer.Get(), 0) << "one server: the connection stays";

  StartServer(22);
  client_->DetectDuplicateServers();
  // The reconnection runs by itself after the close, so its error is polled for, 5000 times 2 ms
  // or at least 10 s.
  for (int i = 0; i < 5000 && !client_->GetPendingConnectError(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(client_->Statistics().m_LostServer.Get(), 1);
  ASSERT_NE(client_->GetPendingConnectError(), nullptr) << "the reconnection met both";
  const std::string text = client_->GetConnectErrorText(false);
  // rfind from position 0 can match only at the start, so this checks how the text begins.
  EXPECT_EQ(text.rfind("?Plusieurs GVServeurs avec le nom TEST sont détectés dans le réseau"_w1252, 0), 0u) << text;
  // The trailing space keeps N°11 from matching a longer number such as N°110.
  EXPECT_NE(text.find("N°11 "_w1252), std::string::npos) << text;
  EXPECT_NE(text.find("N°22 "_w1252), std::string::npos) << text;
}

// The process's client runs the search every 10 s by itself.
TEST_F(DuplicateServersProcess, TheClientsOwnTaskFindsASecondServerWithinAPeriod) {
  StartServer(11);
  // Set before GetNetWorkClient, so that the process's client starts with them.
  SetNetWorkClientOptions(options_);
  const std::shared_ptr<NetWorkClient> client = GetNetWorkClient();
  ASSERT_EQ(client->Connect(), 0) << client->GetLastMessage();
  StartServer(22);
  const auto start = std::chrono::steady_clock::now();
  // A search is due within 10 s and its discovery takes 0.5 s, so about 10.5 s is expected. The
  // loop gives up at 25 s, past the 21 s limit checked below, so a late detection fails instead of
  // hanging.
  while (client->Statistics().m_LostServer.Get() == 0 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(25))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(client->Statistics().m_LostServer.Get(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(21)) << "one period and a discovery";
  DetachNetWorkClient();
  SetNetWorkClientOptions({});
}

}  // namespace

// TCP connections between this process and the peer program
// (Network/testing/tcp_peer.cpp), over loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Network/connection_tcp.h"
#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"
#include "Network/protocol_tcp.h"
#include "Network/testing/tcp_testing.h"
#include "platform/text.h"
#include "testing/child_program.h"

namespace {

using optest::CodeOf;

// The peer program, started with `arguments`.
struct PeerProcess : testing_support::ChildProgram {
  explicit PeerProcess(const std::vector<std::string>& arguments)
      : ChildProgram(TRM_TCP_PEER_PATH, arguments) {}
};

class ConnectionTcpProcessTest : public ::testing::Test {
 protected:
  void TearDown() override { pool_->Stop(); }

  // Connects to the port that the listening peer reports.
  std::shared_ptr<CConnection> ConnectToListeningPeer(PeerProcess& peer) {
    // Null stands for any failure on the way: a peer that did not start, a first line without the
    // "PORT " prefix, or a connect that failed. Callers must check for it.
    if (!peer.Started()) return nullptr;
    // The peer is told to listen on port 0, which leaves the choice to the system, so the real
    // port is known only from this line.
    const std::string port = peer.ReadLine();
    if (port.rfind("PORT ", 0) != 0) return nullptr;
    const CUrl url(u"tcp", u"127.0.0.1:" + platform::W1252ToUtf16(port.substr(5)));
    std::shared_ptr<CConnection> connection;
    if (!tcptest::Run(protocol_->CreateConnect(url, &connection, nullptr)).empty()) return nullptr;
    return connection;
  }

  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::shared_ptr<CProtocolTcp> protocol_ = CreateProtocolTcp(pool_);
};

TEST_F(ConnectionTcpProcessTest, AMebibyteCrossesEachWayToAListeningPeer) {
  PeerProcess peer({"listen", "tcp://127.0.0.1:0", "exchange"});
  auto connection = ConnectToListeningPeer(peer);
  ASSERT_NE(connection, nullptr);
  // The two ends of a connection pass the numbers in opposite order: this connecting end gives 2,
  // 1, and the accepting end in the next test gives 1, 2.
  EXPECT_EQ(tcptest::Exchange(*connection, 2, 1, tcptest::kMiB), "");
  connection->Close();
  EXPECT_EQ(peer.Wait(), 0);
}

TEST_F(ConnectionTcpProcessTest, AMebibyteCrossesEachWayFromAConnectingPeer) {
  const CUrl url = tcptest::ListenOnLoopback(*protocol_);
  ASSERT_FALSE(url.GetLocation().empty());
  std::shared_ptr<CConnection> connection;
  auto accept = std::make_shared<COperationWaiter>(protocol_->CreateAccept(&connection, nullptr));
  // The accept is under way before the peer is launched, and the waiter leaves this thread free to
  // launch it. The connection pointer is filled in by the accept, so it is used only after the
  // wait and the error check below.
  accept->Run();
  PeerProcess peer({"connect", platform::Utf16ToW1252(url.ToString()), "exchange"});
  ASSERT_TRUE(peer.Started());
  ASSERT_TRUE(accept->Wait(tcptest::kTransferTimeoutMs));
  ASSERT_FALSE(accept->GetWatched()->HasError());
  EXPECT_EQ(tcptest::Exchange(*connection, 1, 2, tcptest::kMiB), "");
  connection->Close();
  EXPECT_EQ(peer.Wait(), 0);
}

TEST_F(ConnectionTcpProcessTest, APeerThatClosesEndsAPendingReadWithCode5) {
  PeerProcess peer({"listen", "tcp://127.0.0.1:0", "close"});
  auto connection = ConnectToListeningPeer(peer);
  ASSERT_NE(connection, nullptr);
  uint8_t buffer[16];
  auto recorder = std::make_shared<optest::Recorder>();
  auto read = connection->Read(std::make_shared<IoBlock>(IoBlock{buffer, sizeof buffer, nullptr}), recorder);
  // The read has to be pending before the byte below is sent, because that byte makes the peer
  // close. Sent earlier, it could let the close come first, and the read would then start on a
  // connection already ended.
  read->Start(false);
  ASSERT_FALSE(read->IsFinished());
  // The peer closes once it has this byte.
  std::string failure;
  tcptest::TransferOnce(*connection, false, buffer, 1, failure);
  ASSERT_EQ(failure, "");
  ASSERT_TRUE(optest::Eventually([&] { return read->IsFinished(); }));
  EXPECT_EQ(recorder->LastCode(), kNetErrorConnectionClosed);
  EXPECT_EQ(peer.Wait(), 0);
}

TEST_F(ConnectionTcpProcessTest, ARefusedConnectionEndsWithASystemErrorCarrying10061) {
  // The port a peer listened on, once the peer is gone.
  std::string port;
  {
    PeerProcess peer({"listen", "tcp://127.0.0.1:0", "close"});
    ASSERT_TRUE(peer.Started());
    port = peer.ReadLine();
  }
  ASSERT_EQ(port.rfind("PORT ", 0), 0u);
  std::shared_ptr<CConnection> connection;
  auto connect = protocol_->CreateConnect(
      CUrl(u"tcp", u"127.0.0.1:" + platform::W1252ToUtf16(port.substr(5))), &connection, nullptr);
  // True means that the connect ended in time, not that it succeeded; its outcome is in GetError.
  ASSERT_TRUE(RunOperationAndWait(tcptest::kTransferTimeoutMs, connect));
  // The network code is just the generic one, so the cast is needed to reach the system's own
  // number, 10061 (connection refused).
  auto refused = std::dynamic_pointer_cast<const CNetworkWinApiError>(connect->GetError());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->GetCode(), kNetErrorGeneric);
  EXPECT_EQ(refused->GetWinCode(), 10061u);
  EXPECT_EQ(connection, nullptr);
}

}  // namespace

#include "Network/connection_tcp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Network/object_counters.h"
#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"
#include "Network/protocol_tcp.h"
#include "Network/send_worker.h"
#include "Network/testing/tcp_testing.h"
#include "platform/errors.h"

namespace {

using optest::CodeOf;
using optest::Eventually;
using optest::Recorder;

uint32_t WinCodeOf(const CNetworkErrorPtr& error) {
  auto winApi = std::dynamic_pointer_cast<const CNetworkWinApiError>(error);
  return winApi ? winApi->GetWinCode() : 0;
}

class ConnectionTcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = tcptest::ListenOnLoopback(*protocol_);
    ASSERT_FALSE(url_.GetLocation().empty());
    std::string failure;
    pair_ = tcptest::ConnectPair(*protocol_, url_, failure);
    ASSERT_EQ(failure, "");
  }
  void TearDown() override { pool_->Stop(); }

  // A transfer on `connection` with the recorder as its handler, not started.
  std::shared_ptr<IOperation> Transfer(CConnection& connection, bool read, void* data, uint32_t length) {
    auto block = std::make_shared<IoBlock>(IoBlock{data, length, &count_});
    return read ? connection.Read(block, recorder_) : connection.Write(block, recorder_);
  }

  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::shared_ptr<CProtocolTcp> protocol_ = CreateProtocolTcp(pool_);
  CUrl url_;
  tcptest::Pair pair_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  uint32_t count_ = 0;
};

TEST_F(ConnectionTcpTest, KnowsItsAddressPoolAndBlockSize) {
  for (const auto& connection : {pair_.client, pair_.server}) {
    EXPECT_EQ(connection->GetMaxBlock(), 65536u);
    EXPECT_EQ(connection->GetPool().lock(), pool_);
    EXPECT_EQ(connection->GetUrl(), url_);
  }
}

TEST_F(ConnectionTcpTest, CarriesAMebibyteEachWay) {
  std::string serverFailure;
  std::thread server([&] { serverFailure = tcptest::Exchange(*pair_.server, 1, 2, tcptest::kMiB); });
  EXPECT_EQ(tcptest::Exchange(*pair_.client, 2, 1, tcptest::kMiB), "");
  server.join();
  EXPECT_EQ(serverFailure, "");
}

// What the sockets of both ends take while the peer reads nothing is lost
// when the connection drops, and the message channel must resend it from its
// memory of sent bytes: it takes half of that at most, the other half
// covering a block not yet written and what the system lets in beyond a
// full buffer once the peer has been reading.
TEST_F(ConnectionTcpTest, AStalledPeerLeavesNoMoreInTheSocketsThanTheChannelResends) {
  std::vector<uint8_t> block(CConnectionTcp::kMaxBlock);
  uint64_t taken = 0;
  for (;;) {
    uint32_t count = 0;
    auto write = pair_.client->Write(
        std::make_shared<IoBlock>(IoBlock{block.data(), CConnectionTcp::kMaxBlock, &count}), nullptr);
    if (!RunOperationAndWait(300, write)) break;  // full: it waits for the peer
    ASSERT_FALSE(write->HasError()) << write->GetError()->Describe();
    taken += count;
  }
  EXPECT_LE(taken, CMessageSender::CSendWorker::kRingCapacity / 2);
}

TEST_F(ConnectionTcpTest, APeerThatClosesEndsAPendingReadWithCode5) {
  char buffer[16];
  auto read = Transfer(*pair_.client, true, buffer, sizeof buffer);
  read->Start(false);
  EXPECT_FALSE(read->IsFinished());
  pair_.server.reset();  // the destructor closes
  ASSERT_TRUE(Eventually([&] { return read->IsFinished(); }));
  EXPECT_EQ(recorder_->LastCode(), kNetErrorConnectionClosed);
  EXPECT_EQ(WinCodeOf(recorder_->LastError()), 0u);
}

TEST_F(ConnectionTcpTest, CloseEndsAReadInFlightBeforeItReturns) {
  char buffer[16];
  auto read = Transfer(*pair_.client, true, buffer, sizeof buffer);
  read->Start(false);
  ASSERT_FALSE(read->IsFinished());
  pair_.client->Close();
  EXPECT_EQ(recorder_->calls.load(), 1);
  EXPECT_TRUE(read->IsFinished());
  // The aborted request's own error.
  EXPECT_EQ(recorder_->LastCode(), kNetErrorGeneric);
  EXPECT_EQ(WinCodeOf(recorder_->LastError()), platform::kErrorOperationAborted);
  pair_.client->Close();  // again: nothing more
  EXPECT_EQ(recorder_->calls.load(), 1);
}

TEST_F(ConnectionTcpTest, AClosedConnectionFailsNewTransfersWithCode5) {
  char byte = 0;
  auto made = Transfer(*pair_.client, false, &byte, 1);  // made before, started after
  pair_.client->Close();
  for (const auto& operation : {made, Transfer(*pair_.client, true, &byte, 1)}) {
    operation->Start(false);
    EXPECT_TRUE(operation->IsFinished());
    EXPECT_EQ(CodeOf(operation->GetError()), kNetErrorConnectionClosed);
  }
  // The peer sees the end of the stream.
  auto read = pair_.server->Read(std::make_shared<IoBlock>(IoBlock{&byte, 1, nullptr}), nullptr);
  EXPECT_TRUE(RunOperationAndWait(tcptest::kTransferTimeoutMs, read));
  EXPECT_EQ(CodeOf(read->GetError()), kNetErrorConnectionClosed);
}

TEST_F(ConnectionTcpTest, CountsItsObjects) {
  const uint32_t live = LiveObjectCount(kObj_CConnectionTcp_CConnectionTcp);
  pair_.client.reset();
  pair_.server.reset();
  EXPECT_EQ(LiveObjectCount(kObj_CConnectionTcp_CConnectionTcp), live - 2);
}

TEST(ConnectionTcpDeathTest, ABlockOverTheMaximumIsFatal) {
  auto connection = std::make_shared<CConnectionTcp>(CUrl(), std::weak_ptr<COperationPool>(),
                                                     Sockets::CSocketHandle::Create(nullptr));
  auto block = std::make_shared<IoBlock>(IoBlock{nullptr, 65537, nullptr});
  // The default box answers Abort, which ends the process with code 3.
  EXPECT_EXIT(connection->Read(block, nullptr), testing::ExitedWithCode(3), "maxBlock");
  EXPECT_EXIT(connection->Write(block, nullptr), testing::ExitedWithCode(3), "maxBlock");
  EXPECT_EXIT(connection->Write(nullptr, nullptr), testing::ExitedWithCode(3), "block != nullptr");
}

// Reads and writes on both ends, each on a thread of its own, while two more
// threads close one end at once: every transfer ends, with code 5 or a
// system error, and nothing is left behind.
TEST(ConnectionTcpRace, ReadsWritesAndClosesOnOneConnection) {
  auto pool = std::make_shared<COperationPool>();
  auto protocol = CreateProtocolTcp(pool);
  const CUrl url = tcptest::ListenOnLoopback(*protocol);
  ASSERT_FALSE(url.GetLocation().empty());
  const uint32_t operationsBefore = LiveObjectCount(kObj_Sockets_OpReadWrite);
  for (int round = 0; round < 20; ++round) {
    std::string failure;
    tcptest::Pair pair = tcptest::ConnectPair(*protocol, url, failure);
    ASSERT_EQ(failure, "");
    std::atomic<int> transfers{0}, unexpected{0};
    auto work = [&](std::shared_ptr<CConnection> connection, bool read) {
      std::vector<uint8_t> buffer(4096, 7);
      for (int i = 0; i < 1'000'000; ++i) {
        uint32_t count = 0;
        auto block = std::make_shared<IoBlock>(IoBlock{buffer.data(), 4096, &count});
        auto operation = read ? connection->Read(block, nullptr) : connection->Write(block, nullptr);
        if (!RunOperationAndWait(tcptest::kTransferTimeoutMs, operation)) {
          ++unexpected;
          return;
        }
        if (const CNetworkErrorPtr error = operation->GetError()) {
          if (error->GetCode() != kNetErrorConnectionClosed && error->GetCode() != kNetErrorGeneric)
            ++unexpected;
          return;
        }
        ++transfers;
      }
    };
    std::vector<std::thread> workers;
    for (const auto& connection : {pair.client, pair.server})
      for (bool read : {true, false}) workers.emplace_back(work, connection, read);
    // The closers start after a few transfers, more in each round.
    auto close = [&] {
      for (int spin = 0; spin < 1'000'000 && transfers.load() < round * 10; ++spin)
        std::this_thread::yield();
      pair.client->Close();
    };
    std::thread first(close), second(close);
    first.join();
    second.join();
    pair.server->Close();
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(unexpected.load(), 0) << round;
  }
  EXPECT_TRUE(Eventually([&] { return LiveObjectCount(kObj_Sockets_OpReadWrite) == operationsBefore; }));
  pool->Stop();
}

}  // namespace

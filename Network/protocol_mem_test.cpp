/*
 * Tests the "mem" protocol with both ends in one process: addresses, data transfer, closing,
 * malformed block headers, listening conflicts and cancelled accepts. Most tests use a fixture
 * that gives each its own pool, protocol and unused address, and many begin with Connected, which
 * listens and joins one pair. Operations that must stay pending are started through a
 * COperationWaiter and waited for later. Some tests play the connecting side by hand, opening a
 * ConnectManager and taking the posted name, to see what is on offer or to write a header
 * directly.
 */
#include "Network/protocol_mem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Network/connection_mem.h"
#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"
#include "Network/shm_channel.h"
#include "Network/testing/tcp_testing.h"
#include "Network/unique_names.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

using optest::CodeOf;
using Channel = CConnectionMemory::CMemoryChannel;

uint32_t WinCodeOf(const CNetworkErrorPtr& error) {
  auto winApi = std::dynamic_pointer_cast<const CNetworkWinApiError>(error);
  // Gives 0 both for no error and for an error that carries no system code, since the cast yields
  // null in either case.
  return winApi ? winApi->GetWinCode() : 0;
}

CNetworkErrorPtr RunForError(const std::shared_ptr<IOperation>& operation) {
  // A timeout becomes code -2, which no test expects, so a hung operation shows up as a wrong code
  // and is not mistaken for success, which is a null error.
  if (!RunOperationAndWait(tcptest::kTransferTimeoutMs, operation))
    return std::make_shared<const CNetworkError>(-2, CSourceLocation(__FILE__, __LINE__));
  return operation->GetError();
}

// An address no other test (or test run) uses.
CUrl FreshAddress() { return CUrl(u"mem", u"T" + MakeUniqueName()); }

std::string GlobalFolder() {
  const char* root = std::getenv("TRM_SHARED_OBJECTS_ROOT");
  // An unset or empty variable falls back to shared memory, giving "/dev/shm/trm-global".
  return std::string(root && *root ? root : "/dev/shm") + "/trm-global";
}

// The names of the global namespace that hold `part`.
std::vector<std::string> NamesHolding(const std::string& part) {
  std::vector<std::string> names;
  // Passing an error code keeps a missing folder from throwing: the iterator is then at its end
  // and the list comes back empty.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(GlobalFolder(), ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find(part) != std::string::npos) names.push_back(name);
  }
  return names;
}

class ProtocolMemoryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The protocol is dropped while the pool still runs, and the pool is stopped afterwards.
    protocol_.reset();
    pool_->Stop();
  }

  // Listens on a fresh address and connects one pair; fails the test otherwise.
  tcptest::Pair Connected() {
    // EXPECT is used because ASSERT cannot return from a function with a result. A failure here
    // does not stop the test, so callers check both ends of the pair before using them.
    EXPECT_EQ(tcptest::Run(protocol_->CreateStartListening(url_, nullptr)), "");
    std::string failure;
    tcptest::Pair pair = tcptest::ConnectPair(*protocol_, url_, failure);
    EXPECT_EQ(failure, "");
    return pair;
  }

  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  // Must stay below pool_: members are initialised in the order they are declared, and this one is
  // built from the pool.
  std::shared_ptr<CProtocolMemory> protocol_ = CreateProtocolMemory(pool_);
  const CUrl url_ = FreshAddress();
};

TEST_F(ProtocolMemoryTest, AppliesTheAddressRule) {
  struct Case {
    const char16_t* scheme;
    const char16_t* location;
    bool valid;
  } cases[] = {
      {u"mem", u"Server_1", true}, {u"mem", u"Caf\u00e9_\u00c9t\u00e9", true},
      {u"mem", u"", false},        {u"mem", u"a-b", false},
      {u"mem", u"a b", false},     {u"MEM", u"x", false},
      {u"mem", u"../x", false},    {u"mem", u"a/b", false},
      {u"tcp", u"x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.location));
    const CUrl url(c.scheme, c.location);
    EXPECT_EQ(protocol_->IsValidUrl(url, true), c.valid);
    EXPECT_EQ(protocol_->IsValidUrl(url, false), c.valid);
    // A bad address is still accepted when the operation is created; the refusal comes as the
    // error of the run, for listening and connecting alike.
    if (!c.valid) {
      EXPECT_EQ(CodeOf(RunForError(protocol_->CreateStartListening(url, nullptr))), kNetErrorBadUrl);
      std::shared_ptr<CConnection> connection;
      EXPECT_EQ(CodeOf(RunForError(protocol_->CreateConnect(url, &connection, nullptr))), kNetErrorBadUrl);
    }
  }
  const CUrl first = protocol_->GetDefaultUrl(), second = protocol_->GetDefaultUrl();
  // Two groups of eight hexadecimal digits joined by "_" also satisfy the channel name rule, which
  // the last check confirms.
  EXPECT_TRUE(std::regex_match(platform::Utf16ToUtf8(first.ToString()), std::regex("mem://[0-9A-F]{8}_[0-9A-F]{8}")));
  EXPECT_NE(first, second);
  EXPECT_TRUE(protocol_->IsValidUrl(first, true));
}

TEST_F(ProtocolMemoryTest, ConnectsAndCarriesAStreamBothWays) {
  tcptest::Pair pair = Connected();
  ASSERT_TRUE(pair.client && pair.server);
  // The two ends report different addresses: the client the one it asked for, the server that
  // address followed by "/" and the pair's braced GUID.
  EXPECT_EQ(pair.client->GetUrl(), url_);
  EXPECT_TRUE(std::regex_match(
      platform::Utf16ToUtf8(pair.server->GetUrl().ToString()),
      std::regex("mem://" + platform::Utf16ToUtf8(url_.GetLocation()) +
                 "/\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")));
  EXPECT_EQ(pair.client->GetMaxBlock(), 65536u);
  EXPECT_EQ(pair.server->GetMaxBlock(), 65536u);
  std::string serverFailure;
  // Both ends must work at the same time: 1 MiB is sixteen times what a 64 KiB channel holds, so
  // one side cannot finish before the other starts. The server's result is read only after the
  // join.
  std::thread server([&] { serverFailure = tcptest::Exchange(*pair.server, 2, 1, tcptest::kMiB); });
  EXPECT_EQ(tcptest::Exchange(*pair.client, 1, 2, tcptest::kMiB), "");
  server.join();
  EXPECT_EQ(serverFailure, "");
  // Both ends hold the pair: its names have left the namespace.
  const std::u16string location = pair.server->GetUrl().GetLocation();
  EXPECT_EQ(NamesHolding(platform::Utf16ToUtf8(location.substr(location.find(u'/') + 1))),
            std::vector<std::string>{});
}

TEST_F(ProtocolMemoryTest, AReadTakesABlockInPartsAndOnlyTheLastFreesTheWriter) {
  tcptest::Pair pair = Connected();
  ASSERT_TRUE(pair.client && pair.server);
  uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::string failure;
  ASSERT_EQ(tcptest::TransferOnce(*pair.client, false, ten, 10, failure), 10u);
  uint32_t nextCount = 0;
  // A second write of one byte, started while the first block of ten is still unread, serves as
  // the probe: it may finish only once the channel is free again.
  auto next = pair.client->Write(std::make_shared<IoBlock>(IoBlock{ten, 1, &nextCount}), nullptr);
  auto nextWaiter = std::make_shared<COperationWaiter>(next);
  nextWaiter->Run();
  std::vector<uint32_t> counts;
  std::vector<uint8_t> received;
  for (int i = 0; i < 3; ++i) {
    // Gives a writer that was released too early time to finish, so that the check below can catch
    // it. Before the third read, 8 of the 10 bytes are gone and the writer must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(next->IsFinished()) << "the writer went on before the block was all read";
    uint8_t part[4];
    const uint32_t count = tcptest::TransferOnce(*pair.server, true, part, 4, failure);
    counts.push_back(count);
    received.insert(received.end(), part, part + count);
  }
  EXPECT_EQ(failure, "");
  // Ten bytes read through a 4-byte buffer come as 4, 4 and 2: a read does not wait to fill its
  // buffer.
  EXPECT_EQ(counts, (std::vector<uint32_t>{4, 4, 2}));
  EXPECT_EQ(received, std::vector<uint8_t>(ten, ten + 10));
  EXPECT_TRUE(nextWaiter->Wait(tcptest::kTransferTimeoutMs));
  EXPECT_EQ(nextCount, 1u);
}

// A write's second place is left alone: the first goes, as a short transfer.
TEST_F(ProtocolMemoryTest, AWriteTakesItsFirstPlaceOnly) {
  tcptest::Pair pair = Connected();
  ASSERT_TRUE(pair.client && pair.server);
  uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint32_t count = 0;
  // The block describes two places, 4 bytes at the start and 6 right behind them. Only the first 4
  // are sent, although the reader has room for all 10.
  auto write = pair.client->Write(std::make_shared<IoBlock>(IoBlock{ten, 4, &count, ten + 4, 6}), nullptr);
  auto waiter = std::make_shared<COperationWaiter>(write);
  waiter->Run();
  uint8_t got[10] = {};
  std::string failure;
  EXPECT_EQ(tcptest::TransferOnce(*pair.server, true, got, sizeof got, failure), 4u);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(ten, ten + 4));
  ASSERT_TRUE(waiter->Wait(tcptest::kTransferTimeoutMs));
  EXPECT_FALSE(write->HasError());
  // The short count is how the caller learns that 6 bytes remain; the write itself reports no
  // error.
  EXPECT_EQ(count, 4u);
}

TEST_F(ProtocolMemoryTest, ClosingEndsTheTransfersOfBothEndsWithCode5) {
  tcptest::Pair pair = Connected();
  ASSERT_TRUE(pair.client && pair.server);
  uint8_t buffer[16];
  // Starts at a value the read cannot produce, so the 0 checked below must have been written by
  // the operation.
  uint32_t count = 99;
  // A block of 0 bytes moves nothing and waits for nothing.
  EXPECT_EQ(tcptest::Run(pair.server->Read(std::make_shared<IoBlock>(IoBlock{buffer, 0, &count}), nullptr)), "");
  EXPECT_EQ(count, 0u);
  auto pending = std::make_shared<COperationWaiter>(
      pair.server->Read(std::make_shared<IoBlock>(IoBlock{buffer, sizeof buffer, nullptr}), nullptr));
  pending->Run();
  // The read must really be waiting when the other end closes; otherwise the test would cover just
  // a read begun after the close.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(pending->GetWatched()->IsFinished());
  // Closed from the client alone, yet the server's pending read ends too, and so do new reads and
  // writes on either end, four in all.
  pair.client->Close();
  ASSERT_TRUE(pending->Wait(tcptest::kTransferTimeoutMs));
  EXPECT_EQ(CodeOf(pending->GetWatched()->GetError()), kNetErrorConnectionClosed);
  for (CConnection* end : {pair.client.get(), pair.server.get()})
    for (bool read : {true, false}) {
      auto block = std::make_shared<IoBlock>(IoBlock{buffer, sizeof buffer, nullptr});
      EXPECT_EQ(CodeOf(RunForError(read ? end->Read(block, nullptr) : end->Write(block, nullptr))),
                kNetErrorConnectionClosed);
    }
}

TEST_F(ProtocolMemoryTest, AHeaderNoBlockCanHaveEndsTheReadWithCode2) {
  struct Case {
    // A usable header has a length from 1 to 65536 and an offset below that length. The cases
    // break one bound or the other: 65537 is one byte too long, and 10 with offset 10 leaves
    // nothing to read.
    uint32_t length, offset;
  } cases[] = {{0, 0}, {65537, 0}, {0xFFFFFFFF, 0}, {10, 10}, {10, 0xFFFFFFFF}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.offset);
    ProtocolMemory::ConnectManager manager;
    // Each case needs a new listener and pair, because the bad header closes the channel it
    // arrived on.
    protocol_ = CreateProtocolMemory(pool_);
    const CUrl url = FreshAddress();
    ASSERT_EQ(tcptest::Run(protocol_->CreateStartListening(url, nullptr)), "");
    std::shared_ptr<CConnection> server;
    auto accept = std::make_shared<COperationWaiter>(protocol_->CreateAccept(&server, nullptr));
    // Running the accept is what posts the name, so it has to come before the Take below.
    accept->Run();
    // A peer of its own making: it takes the pair by hand and writes the header.
    ASSERT_TRUE(ProtocolMemory::OpenConnectManager(url, false, manager));
    std::u16string name;
    ASSERT_TRUE(manager.Take(name));
    Channel toServer, toClient;
    ASSERT_TRUE(OpenChannelPair(false, name, toServer, toClient));
    ASSERT_TRUE(accept->Wait(tcptest::kTransferTimeoutMs));
    ASSERT_TRUE(server);
    // Both fields are written before SignalPeer, so the reader is not woken to a half-written
    // header.
    toServer.GetHeader()->length = c.length;
    toServer.GetHeader()->offset = c.offset;
    toServer.SignalPeer();
    uint8_t buffer[16];
    EXPECT_EQ(CodeOf(RunForError(server->Read(std::make_shared<IoBlock>(IoBlock{buffer, sizeof buffer, nullptr}),
                                              nullptr))),
              kNetErrorProtocol);
    EXPECT_TRUE(toServer.IsClosed());  // the peer learns it too
  }
}

TEST_F(ProtocolMemoryTest, ListeningAndConnectingFailAsTheAddressStands) {
  // Nobody listens there.
  std::shared_ptr<CConnection> connection;
  CNetworkErrorPtr error = RunForError(protocol_->CreateConnect(url_, &connection, nullptr));
  EXPECT_EQ(CodeOf(error), kNetErrorConnectionClosed);
  // The system's reason is kept beneath code 5, which tells an address without a listener from
  // other ways a connection can be closed.
  EXPECT_EQ(WinCodeOf(error), platform::kErrorFileNotFound);
  ASSERT_EQ(tcptest::Run(protocol_->CreateStartListening(url_, nullptr)), "");
  EXPECT_EQ(protocol_->GetListenUrls(), std::vector<CUrl>{url_});
  // No accept pending: no pair on offer.
  EXPECT_EQ(CodeOf(RunForError(protocol_->CreateConnect(url_, &connection, nullptr))), kNetErrorGeneric);
  // Another listener on the same address.
  auto other = CreateProtocolMemory(pool_);
  // The second protocol shares the pool but not the manager, so the conflict is found through the
  // address itself. It is used again below, once the address is free.
  EXPECT_EQ(CodeOf(RunForError(other->CreateStartListening(url_, nullptr))), kNetErrorAlreadyListened);
  // Listening again stops first: the pending accept ends with 7.
  auto accept = std::make_shared<COperationWaiter>(protocol_->CreateAccept(&connection, nullptr));
  accept->Run();
  ASSERT_EQ(tcptest::Run(protocol_->CreateStartListening(url_, nullptr)), "");
  ASSERT_TRUE(accept->Wait(tcptest::kTransferTimeoutMs));
  EXPECT_EQ(CodeOf(accept->GetWatched()->GetError()), kNetErrorNotListening);
  protocol_->StopListening();
  EXPECT_FALSE(protocol_->IsListening());
  EXPECT_EQ(protocol_->GetListenUrls(), std::vector<CUrl>{});
  EXPECT_EQ(CodeOf(RunForError(protocol_->CreateAccept(&connection, nullptr))), kNetErrorNotListening);
  // Stopped: the address is free for the other protocol.
  EXPECT_EQ(tcptest::Run(other->CreateStartListening(url_, nullptr)), "");
  // Listening puts two names with this location into the global namespace. Dropping the protocol,
  // without calling StopListening first, must remove both.
  EXPECT_EQ(NamesHolding(platform::Utf16ToUtf8(url_.GetLocation())).size(), 2u);
  other.reset();
  EXPECT_EQ(NamesHolding(platform::Utf16ToUtf8(url_.GetLocation())), std::vector<std::string>{});
}

TEST_F(ProtocolMemoryTest, APendingAcceptEndsWithCode10WhenTheProtocolGoes) {
  ASSERT_EQ(tcptest::Run(protocol_->CreateStartListening(url_, nullptr)), "");
  std::shared_ptr<CConnection> connection;
  auto accept = std::make_shared<COperationWaiter>(protocol_->CreateAccept(&connection, nullptr));
  accept->Run();
  // Created while the protocol lives but run after it has gone. The operation holds the protocol
  // weakly, so it neither keeps it alive nor crashes, and ends with code 10 like the pending
  // accept.
  auto later = protocol_->CreateStartListening(url_, nullptr);
  protocol_.reset();
  ASSERT_TRUE(accept->Wait(tcptest::kTransferTimeoutMs));
  EXPECT_EQ(CodeOf(accept->GetWatched()->GetError()), kNetErrorComponentStopped);
  EXPECT_EQ(CodeOf(RunForError(later)), kNetErrorComponentStopped);
}

TEST_F(ProtocolMemoryTest, ACancelledAcceptTakesBackItsPosting) {
  ASSERT_EQ(tcptest::Run(protocol_->CreateStartListening(url_, nullptr)), "");
  std::shared_ptr<CConnection> connection;
  auto accept = std::make_shared<COperationWaiter>(protocol_->CreateAccept(&connection, nullptr));
  accept->Run();
  // Cancelled with the wait flag set, because the Take below looks at the slot straight away.
  accept->Cancel(NET_ERROR(kNetErrorCancelled), true);
  ProtocolMemory::ConnectManager manager;
  // Opens the manager as a connecting process would, so the check sees the slot exactly as a
  // client does.
  ASSERT_TRUE(ProtocolMemory::OpenConnectManager(url_, false, manager));
  std::u16string name;
  EXPECT_FALSE(manager.Take(name)) << "a name whose pair is gone was left on offer";
  // The next accept offers its own pair.
  std::string failure;
  // Shows that the slot is usable again after the withdrawal, not merely empty.
  tcptest::Pair pair = tcptest::ConnectPair(*protocol_, url_, failure);
  EXPECT_EQ(failure, "");
}

// A cancel that meets an accept while it is still opening its pair: the pair
// stays alive until the start has finished with it, and no posting outlives
// the accept.
TEST(ProtocolMemoryRace, ACancelDuringTheStartOfAnAcceptLeavesNothingBehind) {
  auto pool = std::make_shared<COperationPool>();
  auto protocol = CreateProtocolMemory(pool);
  const CUrl url = FreshAddress();
  ASSERT_EQ(tcptest::Run(protocol->CreateStartListening(url, nullptr)), "");
  // Outlive the accepts, whose inner parts may still end after their waits.
  std::vector<std::shared_ptr<CConnection>> connections(200);
  for (std::shared_ptr<CConnection>& connection : connections) {
    auto accept = std::make_shared<COperationWaiter>(protocol->CreateAccept(&connection, nullptr));
    std::atomic<bool> go{false};
    // A cancel before the run begins is not one of the run's: cancel as
    // soon as the run has begun, while its start is under way.
    std::thread canceller([&] {
      while (!go.load()) std::this_thread::yield();
      const std::shared_ptr<IOperation> watched = accept->GetWatched();
      while (!watched->IsStarted()) std::this_thread::yield();
      // Does not wait for the accept to end, so this thread can go on while the start is still
      // opening its pair.
      accept->Cancel(NET_ERROR(kNetErrorCancelled), false);
    });
    // Released just before Run, so the canceller is already spinning when the start begins; 200
    // rounds make it likely that some cancels land in the middle of it.
    go = true;
    accept->Run();
    canceller.join();
    // No client connects in this test, so the accept can end in time only if the cancel reached
    // it.
    ASSERT_TRUE(accept->Wait(tcptest::kTransferTimeoutMs));
  }
  ProtocolMemory::ConnectManager manager;
  ASSERT_TRUE(ProtocolMemory::OpenConnectManager(url, false, manager));
  std::u16string name;
  // One look after all the rounds is enough: a name left behind stays in the slot until someone
  // takes it, and nobody here does.
  EXPECT_FALSE(manager.Take(name)) << "a cancelled accept left its name on offer";
  // The protocol and then the pool go before the local connections vector is destroyed, so the
  // slots are still there for inner operations that end late.
  protocol.reset();
  pool->Stop();
}

}  // namespace

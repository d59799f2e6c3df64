#include "Network/sockets.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "Network/object_counters.h"
#include "Network/testing/operations.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace {

using optest::CodeOf;
using optest::Eventually;
using optest::EventOperation;
using optest::Recorder;
using Sockets::CSocketHandle;
using Sockets::CSocketLock;

// The system error a failed transfer carries, 0 when it carries none.
uint32_t WinCodeOf(const CNetworkErrorPtr& error) {
  auto winApi = std::dynamic_pointer_cast<const CNetworkWinApiError>(error);
  return winApi ? winApi->GetWinCode() : 0;
}

bool WaitReady(const platform::Socket& socket, short events) {
  platform::SocketHandle wait(socket, events);
  return wait.IsValid() && platform::WaitForOne(wait, 10'000) == platform::kWaitObject0;
}

class SocketsTest : public ::testing::Test {
 protected:
  void SetUp() override { ConnectPair(); }
  void TearDown() override { pool_->Stop(); }

  // A connected pair of sockets over loopback.
  void ConnectPair() {
    auto listener = platform::Socket::Create(platform::Socket::Kind::kStream);
    platform::SocketAddress bound;
    ASSERT_TRUE(listener && listener->Bind({platform::kLoopbackAddress, 0}) && listener->Listen() &&
                listener->LocalAddress(bound));
    auto client = platform::Socket::Create(platform::Socket::Kind::kStream);
    ASSERT_TRUE(client);
    if (!client->Connect(bound)) {
      ASSERT_EQ(platform::LastError(), platform::kWsaEwouldblock);
    }
    ASSERT_TRUE(WaitReady(*client, POLLOUT) && WaitReady(*listener, POLLIN));
    auto server = listener->Accept();
    ASSERT_TRUE(server);
    client_ = CSocketHandle::Create(std::move(client));
    server_ = CSocketHandle::Create(std::move(server));
  }

  // A transfer of `length` bytes at `data` on `socket`, not started; the
  // count goes to `count` (count_ by default).
  std::shared_ptr<IOperation> Transfer(const std::shared_ptr<CSocketHandle>& socket, bool read,
                                       void* data, uint32_t length,
                                       platform::SocketAddress* address = nullptr,
                                       uint32_t* count = nullptr) {
    auto request = std::make_shared<Sockets::Request>();
    request->pool = pool_;
    request->socket = socket;
    request->isRead = read ? 1 : 0;
    request->address = address;
    request->block = std::make_shared<IoBlock>(IoBlock{data, length, count ? count : &count_});
    auto operation = std::make_shared<Sockets::OpReadWrite>(std::move(request));
    operation->SetHandler(recorder_);
    return operation;
  }

  // What the peer has received so far (waiting for the first byte).
  std::string PeerReceives(const std::shared_ptr<CSocketHandle>& socket) {
    CSocketLock lock(socket);
    if (!WaitReady(*lock.Get(), POLLIN)) return "";
    char buffer[64];
    const int64_t count = lock.Get()->Receive(buffer, sizeof buffer, nullptr);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : "";
  }

  // Takes what the server's socket holds, waiting up to `waitMs` for it:
  // the count taken, 0 when nothing came.
  uint64_t PeerDrains(uint32_t waitMs) {
    CSocketLock lock(server_);
    platform::SocketHandle wait(*lock.Get(), POLLIN);
    if (platform::WaitForOne(wait, waitMs) != platform::kWaitObject0) return 0;
    const int64_t count = lock.Get()->Receive(sink_.data(), sink_.size(), nullptr);
    return count > 0 ? static_cast<uint64_t>(count) : 0;
  }

  void PeerSends(const std::shared_ptr<CSocketHandle>& socket, const char* text) {
    CSocketLock lock(socket);
    ASSERT_EQ(lock.Get()->Send(text, std::strlen(text), nullptr), static_cast<int64_t>(std::strlen(text)));
  }

  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::shared_ptr<CSocketHandle> client_, server_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  uint32_t count_ = 99;
  std::vector<char> sink_ = std::vector<char>(65536);
};

TEST_F(SocketsTest, ZeroLengthBlocksCompleteAtOnce) {
  char byte = 'z';
  for (bool read : {true, false}) {
    count_ = 99;
    auto operation = Transfer(client_, read, &byte, 0);
    operation->Start(false);
    EXPECT_TRUE(operation->IsFinished()) << read;
    EXPECT_FALSE(operation->HasError()) << read;
    EXPECT_EQ(count_, 0u) << read;
  }
  // Nothing went over the socket.
  Transfer(client_, false, &byte, 1)->Start(false);
  EXPECT_EQ(PeerReceives(server_), "z");
}

TEST_F(SocketsTest, ReadyTransfersCompleteOnTheStartingThread) {
  char text[] = "abc";
  auto write = Transfer(client_, false, text, 3);
  write->Start(false);
  ASSERT_TRUE(write->IsFinished());
  EXPECT_FALSE(write->HasError());
  EXPECT_EQ(count_, 3u);
  EXPECT_EQ(recorder_->LastThread(), platform::CurrentThreadId());

  ASSERT_TRUE(WaitReady(*CSocketLock(server_).Get(), POLLIN));
  char buffer[8] = {};
  auto read = Transfer(server_, true, buffer, sizeof buffer);
  read->Start(false);
  ASSERT_TRUE(read->IsFinished());
  EXPECT_EQ(count_, 3u);
  EXPECT_EQ(std::string(buffer), "abc");
}

TEST_F(SocketsTest, APendingReadCompletesOnAWaitThread) {
  const uint32_t liveBefore = LiveObjectCount(kObj_Sockets_OpReadWrite);
  {
    char buffer[8] = {};
    auto read = Transfer(client_, true, buffer, sizeof buffer);
    read->Start(false);
    EXPECT_FALSE(read->IsFinished());
    EXPECT_EQ(LiveObjectCount(kObj_Sockets_OpInner), LiveObjectCount(kObj_Sockets_OpReadWrite));
    PeerSends(server_, "hello");
    ASSERT_TRUE(Eventually([&] { return read->IsFinished(); }));
    EXPECT_FALSE(read->HasError());
    EXPECT_EQ(count_, 5u);  // what has come, not the block's length
    EXPECT_EQ(std::string(buffer), "hello");
    EXPECT_TRUE(pool_->IsPoolThread(recorder_->LastThread()));
  }
  EXPECT_EQ(LiveObjectCount(kObj_Sockets_OpReadWrite), liveBefore);
}

// A read's second place is filled in the same call, once the first is full,
// whether the bytes are there at the start or come while the read waits.
TEST_F(SocketsTest, AStreamReadFillsItsSecondPlaceInTheSameCall) {
  for (const bool waits : {false, true}) {
    SCOPED_TRACE(waits ? "waits" : "at once");
    char first[4] = {}, second[8] = {};
    auto request = std::make_shared<Sockets::Request>();
    request->pool = pool_;
    request->socket = client_;
    request->isRead = 1;
    request->block = std::make_shared<IoBlock>(IoBlock{first, 3, &count_, second, 7});
    auto read = std::make_shared<Sockets::OpReadWrite>(std::move(request));
    read->SetHandler(recorder_);
    if (!waits) {
      PeerSends(server_, "abcdefgh");
      ASSERT_TRUE(WaitReady(*CSocketLock(client_).Get(), POLLIN));
    }
    read->Start(false);
    if (waits) {
      EXPECT_FALSE(read->IsFinished());
      PeerSends(server_, "abcdefgh");
    }
    ASSERT_TRUE(Eventually([&] { return read->IsFinished(); }));
    EXPECT_FALSE(read->HasError());
    EXPECT_EQ(count_, 8u);
    EXPECT_EQ(std::string(first), "abc");
    EXPECT_EQ(std::string(second), "defgh");
  }
}

// Each read below waits in the pool on a new duplicate of the same socket:
// one of the same number as the one before (a wait the pool keeps for a
// handle since gone must not refuse the next), or of a new number, for more
// rounds than the system lets one file be waited for in nested sets (the
// handles gone must not stay in the pool's set).
TEST_F(SocketsTest, SuccessiveReadsOfOneSocketEachWaitInThePool) {
  std::vector<std::unique_ptr<platform::Event>> shifts;  // each takes a descriptor number
  for (int round = 0; round < 604; ++round) {
    SCOPED_TRACE(round);
    if (round >= 4) shifts.push_back(platform::Event::Create(false, false));
    char buffer[8] = {};
    auto read = Transfer(client_, true, buffer, sizeof buffer);
    read->Start(false);
    EXPECT_FALSE(read->IsFinished());
    PeerSends(server_, "ping");
    ASSERT_TRUE(Eventually([&] { return read->IsFinished(); }));
    EXPECT_FALSE(read->HasError());
    EXPECT_EQ(std::string(buffer), "ping");
  }
}

// A read that finds some bytes and the peer's end behind them reads the
// bytes only, and the next read of the socket still finds the end: no new
// readiness comes for it, so that read must not take the socket for drained.
TEST_F(SocketsTest, TheEndBehindAShortReadReachesTheNextRead) {
  char buffer[8] = {};
  auto read = Transfer(client_, true, buffer, sizeof buffer);
  read->Start(false);
  ASSERT_FALSE(read->IsFinished());
  // The pool's thread is held in a handler while the bytes and the end come.
  std::binary_semaphore entered(0), leave(0);
  auto hold = std::make_shared<EventOperation>();
  auto holder = std::make_shared<Recorder>();
  holder->onInvoke = [&](const auto&) {
    entered.release();
    leave.acquire();
  };
  hold->SetHandler(holder);
  hold->Start(false);
  pool_->Post(hold);
  hold->event->Set();
  entered.acquire();
  PeerSends(server_, "abc");
  server_->Close();
  // Time for both to arrive over loopback (were the end later, it would
  // come with a readiness of its own, and the case would not be shown).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  leave.release();
  ASSERT_TRUE(Eventually([&] { return read->IsFinished(); }));
  EXPECT_FALSE(read->HasError());
  EXPECT_EQ(count_, 3u);

  read->Run();
  ASSERT_TRUE(Eventually([&] { return read->IsFinished(); }));
  EXPECT_EQ(CodeOf(read->GetError()), kNetErrorConnectionClosed);
}

TEST_F(SocketsTest, ReadingAnEndedStreamFailsWithCode5) {
  char buffer[8];
  auto pending = Transfer(client_, true, buffer, sizeof buffer);
  pending->Start(false);
  server_->Close();
  ASSERT_TRUE(Eventually([&] { return pending->IsFinished(); }));
  EXPECT_EQ(CodeOf(pending->GetError()), kNetErrorConnectionClosed);
  EXPECT_EQ(WinCodeOf(pending->GetError()), 0u);

  // Once the end has come, a read finds it at once.
  auto later = Transfer(client_, true, buffer, sizeof buffer);
  later->Start(false);
  EXPECT_TRUE(later->IsFinished());
  EXPECT_EQ(CodeOf(later->GetError()), kNetErrorConnectionClosed);
}

TEST_F(SocketsTest, AClosedSocketFailsTransfersAtTheirStartWithCode5) {
  EXPECT_FALSE(client_->IsInvalid());
  client_->Close();
  client_->Close();  // harmless
  EXPECT_TRUE(client_->IsInvalid());
  EXPECT_EQ(CSocketLock(client_).Get(), nullptr);
  char byte = 0;
  for (bool read : {true, false}) {
    auto operation = Transfer(client_, read, &byte, 1);
    operation->Start(false);
    EXPECT_TRUE(operation->IsFinished());
    EXPECT_EQ(CodeOf(operation->GetError()), kNetErrorConnectionClosed);
  }
  // A holder made without a socket is closed from the start.
  EXPECT_TRUE(CSocketHandle::Create(nullptr)->IsInvalid());
  // The peer sees the end of the stream.
  auto peer = Transfer(server_, true, &byte, 1);
  peer->Start(false);
  ASSERT_TRUE(Eventually([&] { return peer->IsFinished(); }));
  EXPECT_EQ(CodeOf(peer->GetError()), kNetErrorConnectionClosed);
}

TEST_F(SocketsTest, CancellingAPendingReadClosesItsSocket) {
  char buffer[8];
  for (bool wait : {true, false}) {
    ConnectPair();
    auto read = Transfer(client_, true, buffer, sizeof buffer);
    read->Start(false);
    ASSERT_FALSE(read->IsFinished());
    read->Cancel(NET_ERROR(kNetErrorCancelled), wait);
    if (wait) {
      EXPECT_TRUE(read->IsFinished());  // before Cancel returned
    }
    ASSERT_TRUE(Eventually([&] { return read->IsFinished(); }));
    // The aborted request's system error, as the request itself ended.
    EXPECT_EQ(CodeOf(read->GetError()), kNetErrorGeneric) << wait;
    EXPECT_EQ(WinCodeOf(read->GetError()), platform::kErrorOperationAborted) << wait;
    EXPECT_TRUE(client_->IsInvalid());
    auto later = Transfer(client_, true, buffer, sizeof buffer);
    later->Start(false);
    EXPECT_EQ(CodeOf(later->GetError()), kNetErrorConnectionClosed);
  }
}

TEST_F(SocketsTest, ShortWritesAreReportedAsTheyAre) {
  // The peer reads nothing until the socket's buffers are full.
  std::vector<char> block(65536, 'w');
  uint64_t reported = 0;
  bool sawShort = false;
  std::shared_ptr<IOperation> pending;
  for (int i = 0; i < 10'000 && !pending; ++i) {
    auto write = Transfer(client_, false, block.data(), 65536);
    write->Start(false);
    if (!write->IsFinished()) {
      pending = write;
      break;
    }
    ASSERT_FALSE(write->HasError());
    ASSERT_GT(count_, 0u);
    ASSERT_LE(count_, 65536u);
    reported += count_;
    sawShort = sawShort || count_ < 65536;
  }
  ASSERT_TRUE(pending) << "the buffers never filled";
  EXPECT_TRUE(sawShort);

  // Draining the peer lets the pending write go on; every byte reported
  // arrives, and no more.
  uint64_t received = 0;
  auto drain = [&](uint32_t waitMs) { received += PeerDrains(waitMs); };
  for (int i = 0; i < 100'000 && !pending->IsFinished(); ++i) drain(10);
  ASSERT_TRUE(pending->IsFinished());
  ASSERT_FALSE(pending->HasError());
  const uint64_t expected = reported + count_;
  for (int i = 0; i < 100'000 && received < expected; ++i) drain(10'000);
  EXPECT_EQ(received, expected);
  drain(0);
  EXPECT_EQ(received, expected);
}

// One write, larger than the sockets hold, run again and again while the
// peer drains only as it waits: each run ends with a short send, which
// leaves the next one to wait for room (edge-triggered, in the wait it
// kept), and the room that comes reaches it.
TEST_F(SocketsTest, RunsOfOneWriteGetTheRoomThatComesAfterAShortSend) {
  for (const auto& socket : {client_, server_}) {
    CSocketLock lock(socket);
    ASSERT_TRUE(lock.Get()->LimitBufferSizes(64 * 1024));  // whatever the system's own sizes
  }
  std::vector<char> block(1u << 20, 'w');
  auto write = Transfer(client_, false, block.data(), static_cast<uint32_t>(block.size()));
  uint64_t reported = 0, received = 0;
  int shortSends = 0, waits = 0;
  auto drain = [&](uint32_t waitMs) { received += PeerDrains(waitMs); };
  for (int run = 0; run < 100; ++run) {
    SCOPED_TRACE(run);
    write->Run();
    if (!write->IsFinished()) ++waits;
    for (int i = 0; i < 100'000 && !write->IsFinished(); ++i) drain(10);
    ASSERT_TRUE(write->IsFinished());
    ASSERT_FALSE(write->HasError());
    reported += count_;
    if (count_ < block.size()) ++shortSends;
  }
  EXPECT_EQ(shortSends, 100);
  EXPECT_GT(waits, 0);
  for (int i = 0; i < 100'000 && received < reported; ++i) drain(10'000);
  EXPECT_EQ(received, reported);
}

TEST_F(SocketsTest, WritingToAResetPeerFailsWithASystemError) {
  PeerSends(client_, "x");  // unread: the peer's close becomes a reset
  ASSERT_TRUE(WaitReady(*CSocketLock(server_).Get(), POLLIN));
  server_.reset();
  char data[] = "more";
  CNetworkErrorPtr error;
  for (int i = 0; i < 1000 && !error; ++i) {
    auto write = Transfer(client_, false, data, 4);
    write->Start(false);
    ASSERT_TRUE(Eventually([&] { return write->IsFinished(); }));
    error = write->GetError();
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->GetCode(), kNetErrorGeneric);
  const uint32_t code = WinCodeOf(error);
  EXPECT_TRUE(code == platform::kWsaEconnreset || code == platform::kWsaEshutdown) << code;
}

TEST_F(SocketsTest, DatagramsGoToAndComeFromTheRequestAddress) {
  auto a = platform::Socket::Create(platform::Socket::Kind::kDatagram);
  auto b = platform::Socket::Create(platform::Socket::Kind::kDatagram);
  platform::SocketAddress aAddress, bAddress;
  ASSERT_TRUE(a && a->Bind({platform::kLoopbackAddress, 0}) && a->LocalAddress(aAddress));
  ASSERT_TRUE(b && b->Bind({platform::kLoopbackAddress, 0}) && b->LocalAddress(bAddress));
  auto sender = CSocketHandle::Create(std::move(a));
  auto receiver = CSocketHandle::Create(std::move(b));

  char buffer[16] = {};
  platform::SocketAddress from;
  uint32_t received = 0, sent = 0;
  auto read = Transfer(receiver, true, buffer, sizeof buffer, &from, &received);
  read->Start(false);
  char text[] = "ping";
  auto write = Transfer(sender, false, text, 4, &bAddress, &sent);
  write->Start(false);
  ASSERT_TRUE(Eventually([&] { return read->IsFinished() && write->IsFinished(); }));
  ASSERT_FALSE(read->HasError());
  ASSERT_FALSE(write->HasError());
  EXPECT_EQ(sent, 4u);
  EXPECT_EQ(received, 4u);
  EXPECT_EQ(std::string(buffer), "ping");
  EXPECT_EQ(from.address, platform::kLoopbackAddress);
  EXPECT_EQ(from.port, aAddress.port);
}

}  // namespace

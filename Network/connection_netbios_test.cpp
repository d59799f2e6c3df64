/*
 * Checks how transfers on a NetBIOS session end: whole, split over several reads, refused,
 * cancelled, closed under way or dropped by an adapter reset. The fixture pairs a listen with a
 * call and wraps the two session numbers in connections, which the tests drive from opposite ends.
 * A Transfer holds the memory of one operation, and running it yields the operation's error.
 */
#include "Network/connection_netbios.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Network/net_error.h"
#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"
#include "Network/protocol_netbios.h"
#include "Network/testing/netbios.h"

namespace {

using nbtest::kTimeoutMs;
using nbtest::NetbiosCodeOf;
using optest::CodeOf;

std::string FreshName() { return nbtest::FreshName('C'); }

// The block points into this object's own bytes and count, so the object must stay in place and
// outlive the operation. The operation is declared last and is therefore released before that
// memory.
struct Transfer {
  std::vector<uint8_t> bytes;
  uint32_t transferred = 0;
  std::shared_ptr<IoBlock> block = std::make_shared<IoBlock>();
  std::shared_ptr<IOperation> operation;

  Transfer(CConnection& connection, bool read, std::vector<uint8_t> data) : bytes(std::move(data)) {
    block->data = bytes.data();
    block->length = static_cast<uint32_t>(bytes.size());
    block->transferred = &transferred;
    operation = read ? connection.Read(block, nullptr) : connection.Write(block, nullptr);
  }
  CNetworkErrorPtr Run() { return nbtest::RunForError(operation); }
};

// Two connections over one session of this process, made with the
// command helpers.
class ConnectionNetbiosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting clears the adapter's names and sessions, so it has to come before the names are
    // added.
    ASSERT_EQ(NcbReset(0), 0);
    const std::string server = FreshName(), client = FreshName();
    ASSERT_EQ(NcbAddName(0, server), 0);
    ASSERT_EQ(NcbAddName(0, client), 0);
    const auto listenEvent = platform::Event::Create(false, false);
    const auto callEvent = platform::Event::Create(false, false);
    platform::Ncb listen, call;
    PrepareAsyncListen(listen, 0, listenEvent.get(), server, "*");
    PrepareAsyncCall(call, 0, callEvent.get(), client, server);
    // The listen goes in first so that the call finds it waiting. A return of 0 means that the
    // command was accepted; how it ended is read from its completion code once its event is set.
    ASSERT_EQ(NetbiosSubmit(listen), 0);
    ASSERT_EQ(NetbiosSubmit(call), 0);
    ASSERT_EQ(platform::WaitForOne(*listenEvent, kTimeoutMs), platform::kWaitObject0);
    ASSERT_EQ(platform::WaitForOne(*callEvent, kTimeoutMs), platform::kWaitObject0);
    ASSERT_EQ(platform::NcbCompletion(listen), 0);
    ASSERT_EQ(platform::NcbCompletion(call), 0);
    // The session number is filled in when a command completes, hence after the waits. A
    // connection must use the number from its own end's block.
    accepted_ = std::make_shared<CConnectionNetbios>(CUrl(), pool_, 0, listen.lsn);
    called_ = std::make_shared<CConnectionNetbios>(CUrl(u"nbp", u"X"), pool_, 0, call.lsn);
  }
  void TearDown() override {
    accepted_.reset();
    called_.reset();
    pool_->Stop();
  }

  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::shared_ptr<CConnectionNetbios> accepted_;
  std::shared_ptr<CConnectionNetbios> called_;
};

TEST_F(ConnectionNetbiosTest, AMessageIsReadInBlocksAndAWriteIsOneMessage) {
  EXPECT_EQ(accepted_->GetMaxBlock(), 65535u);
  std::vector<uint8_t> message(300);
  // Byte i holds i modulo 256, so the three blocks open with 0, 100 and 200 and a lost or swapped
  // block would show. The write has already succeeded before the first read is made.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
  Transfer write(*called_, false, message);
  ASSERT_EQ(write.Run(), nullptr);
  EXPECT_EQ(write.transferred, 300u);
  std::vector<uint8_t> received;
  // The first two blocks end "incomplete", which a read takes as success.
  for (int i = 0; i < 3; ++i) {
    Transfer read(*accepted_, true, std::vector<uint8_t>(100));
    ASSERT_EQ(read.Run(), nullptr) << i;
    EXPECT_EQ(read.transferred, 100u);
    received.insert(received.end(), read.bytes.begin(), read.bytes.end());
  }
  EXPECT_EQ(received, message);
}

TEST(NetbiosTransferError, OnlyAReadTakesIncompleteAsSuccess) {
  struct Case {
    bool isRead;
    uint8_t code;
    int expected;  // the NetBIOS code of the failure, -1 for success
  } cases[] = {
      {true, 0x00, -1},  {false, 0x00, -1}, {true, 0x06, -1},   {false, 0x06, 0x06},
      {true, 0x0A, 0x0A}, {false, 0x0B, 0x0B}, {true, 0x18, 0x18},
  };
  // Code 0x06 is tried both ways: for a read it gives no error, hence -1, and for a write it stays
  // 0x06.
  for (const Case& c : cases) {
    const CNetworkErrorPtr error = NetBios::TransferError(c.isRead, c.code);
    EXPECT_EQ(error ? NetbiosCodeOf(error) : -1, c.expected) << c.isRead << " " << int(c.code);
  }
  EXPECT_EQ(NetBios::TransferError(false, 0x06)->Describe().find(" NBT='0x06'") != std::string::npos, true);
}

TEST_F(ConnectionNetbiosTest, AnEmptyReadSubmitsNothingAndARefusedOneFailsWithTheCode) {
  // Session 250 does not exist: any command submitted for it is refused.
  auto nowhere = std::make_shared<CConnectionNetbios>(CUrl(), pool_, 0, 250);
  Transfer empty(*nowhere, true, {});
  // The 7 shows that the run itself stores 0. Had it submitted a command, this session would have
  // failed it, as it does the ten-byte read below.
  empty.transferred = 7;
  EXPECT_EQ(empty.Run(), nullptr);
  EXPECT_EQ(empty.transferred, 0u);
  Transfer read(*nowhere, true, std::vector<uint8_t>(10));
  EXPECT_EQ(NetbiosCodeOf(read.Run()), platform::kNrcBadSession);
}

TEST_F(ConnectionNetbiosTest, ClosingReturnsOnlyOnceThePendingReadHasEnded) {
  // The block and its count live in memory freed as soon as Close returns:
  // anything that wrote there later would be caught by AddressSanitizer.
  auto bytes = std::make_unique<uint8_t[]>(100);
  auto transferred = std::make_unique<uint32_t>(0);
  auto block = std::make_shared<IoBlock>(IoBlock{bytes.get(), 100, transferred.get()});
  auto recorder = std::make_shared<optest::Recorder>();
  auto read = accepted_->Read(block, recorder);
  read->Run();
  accepted_->Close();
  // Ended: the block is the caller's again (its handler may still be running
  // on the thread that completed it).
  EXPECT_TRUE(read->IsDone());
  bytes.reset();
  transferred.reset();
  // The hang-up comes first in Close and completes the receive, so the read carries the closed
  // session's code and not the 5 of the cancel that follows.
  EXPECT_EQ(NetbiosCodeOf(read->GetError()), platform::kNrcSessionClosed);
  // The peer's read ends too; later transfers of the closed end fail with 5.
  Transfer peer(*called_, true, std::vector<uint8_t>(10));
  EXPECT_EQ(NetbiosCodeOf(peer.Run()), platform::kNrcSessionClosed);
  Transfer after(*accepted_, false, std::vector<uint8_t>(10));
  EXPECT_EQ(CodeOf(after.Run()), kNetErrorConnectionClosed);
}

TEST_F(ConnectionNetbiosTest, ACancelWithWaitReturnsOnceTheCancelledReadHasEnded) {
  auto bytes = std::make_unique<uint8_t[]>(100);
  auto block = std::make_shared<IoBlock>(IoBlock{bytes.get(), 100, nullptr});
  auto read = accepted_->Read(block, nullptr);
  read->Run();
  // The error given here does not become the result: the cancel makes the command complete with
  // 0x0B, and the read ends with that code.
  read->Cancel(NET_ERROR(kNetErrorCancelled), true);
  EXPECT_TRUE(read->IsDone());
  bytes.reset();
  EXPECT_EQ(NetbiosCodeOf(read->GetError()), platform::kNrcCommandCancelled);
}

TEST_F(ConnectionNetbiosTest, AResetOfTheAdapterDropsTheSession) {
  Transfer read(*accepted_, true, std::vector<uint8_t>(10));
  read.operation->Run();
  ASSERT_EQ(NcbReset(0), 0);
  // The reset ends the command, but a pool thread finishes the operation, perhaps after NcbReset
  // has returned. Hence the polling, which gives up after 3000 pauses of at least 1 ms.
  for (int waited = 0; waited < 3000 && !read.operation->IsFinished(); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(read.operation->IsFinished());
  EXPECT_EQ(NetbiosCodeOf(read.operation->GetError()), platform::kNrcSessionAborted);
}

// Close from another thread while a read starts on the session.
class ConnectionNetbiosRace : public ConnectionNetbiosTest {};

TEST_F(ConnectionNetbiosRace, CloseMeetingAStartingReadLeavesItEnded) {
  for (int round = 0; round < 50; ++round) {
    SetUp();
    auto bytes = std::make_unique<uint8_t[]>(64);
    auto transferred = std::make_unique<uint32_t>(0);
    auto block = std::make_shared<IoBlock>(IoBlock{bytes.get(), 64, transferred.get()});
    auto read = accepted_->Read(block, nullptr);
    // Holds the closer back until the read is about to run, so that the cost of starting a thread
    // does not separate the two.
    std::atomic<bool> go{false};
    std::thread closer([&] {
      while (!go.load()) std::this_thread::yield();
      accepted_->Close();
    });
    go.store(true);
    read->Run();
    closer.join();
    // Close has returned: the read has ended, whichever came first.
    EXPECT_TRUE(read->IsDone());
    bytes.reset();
    transferred.reset();
  }
}

}  // namespace

#include "Network/recv_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Network/message_sender.h"
#include "Network/operation_pool.h"
#include "Network/testing/operations.h"
#include "Network/testing/channel.h"
#include "Network/testing/connection_pair.h"
#include "testing/large_allocation.h"

namespace {

using nettest::BytesOf;
using nettest::CConnectionPair;
using nettest::Frame;
using nettest::Header;
using nettest::ParseFrames;
using nettest::PatternMessage;
using nettest::Receiver;
using optest::Eventually;

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

std::vector<uint8_t> Chunk(uint32_t length, uint8_t value) { return std::vector<uint8_t>(length, value); }

// A channel on end 0 of a pair; the test is the raw peer on end 1.
class Receiving : public ::testing::Test {
 protected:
  explicit Receiving(ChannelSettings settings = {}) : settings_(settings) {}

  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  ChannelSettings settings_;
  CConnectionPair pair_{pool_};
  std::shared_ptr<nettest::LossRecorder> losses_ = std::make_shared<nettest::LossRecorder>();
  std::shared_ptr<CMessageSender> channel_ = nettest::StartChannel(pair_[0], losses_, settings_);
};

TEST_F(Receiving, AbortsDropTheirPartialMessageAndUnknownOnesAreIgnored) {
  Receiver receiver(*channel_);
  receiver.op->Start(false);
  // Were the first 40 bytes kept, the second frame would not continue message 5.
  pair_.Feed(0, Join({Frame(Header(5, 100, 40, 0), Chunk(40, 1)),
                      Frame(Header(77, 0, 0, 0, FrameHeader::kAbort)),
                      Frame(Header(5, 0, 0, 0, FrameHeader::kAbort)),
                      Frame(Header(5, 100, 100, 0), Chunk(100, 2))}));
  ASSERT_TRUE(Eventually([&] { return receiver.done->calls == 1; }));
  EXPECT_FALSE(receiver.done->LastError());
  EXPECT_EQ(BytesOf(*receiver.buffer), Chunk(100, 2));
  EXPECT_EQ(losses_->calls, 0);
}

TEST_F(Receiving, InterleavedMessagesArriveInTheOrderOfTheirLastChunks) {
  pair_.Feed(0, Join({Frame(Header(1, 100, 50, 0), Chunk(50, 1)),
                      Frame(Header(2, 30, 30, 0), Chunk(30, 2)),
                      Frame(Header(1, 100, 50, 50), Chunk(50, 3))}));
  Receiver first(*channel_);
  first.op->Start(false);
  ASSERT_EQ(first.done->calls, 1);  // the bytes were there: delivered on this thread
  EXPECT_EQ(BytesOf(*first.buffer), Chunk(30, 2));
  Receiver second(*channel_);
  second.op->Start(false);
  ASSERT_EQ(second.done->calls, 1);
  EXPECT_EQ(BytesOf(*second.buffer), Join({Chunk(50, 1), Chunk(50, 3)}));
}

// Everything there is read at once; the message behind the empty one waits
// in what was read for the next receive.
TEST_F(Receiving, AnEmptyMessageIsDeliveredAloneAndTheNextOneWaitsForTheNextReceive) {
  const std::vector<uint8_t> stream =
      Join({Frame(Header(1, 0, 0, 0)), Frame(Header(2, 5, 5, 0), Chunk(5, 9))});
  pair_.Feed(0, stream);
  Receiver receiver(*channel_);
  *receiver.buffer = PatternMessage(10, 1);
  receiver.op->Start(false);
  ASSERT_EQ(receiver.done->calls, 1);
  EXPECT_EQ(receiver.buffer->GetLength(), 0u);
  EXPECT_EQ(pair_.BytesRead(0), stream.size());
  Receiver next(*channel_);
  next.op->Start(false);
  ASSERT_EQ(next.done->calls, 1);
  EXPECT_EQ(BytesOf(*next.buffer), Chunk(5, 9));
}

TEST_F(Receiving, AChunkLongerThanTheConnectionReadsAtOnceArrivesInPieces) {
  CConnectionPair narrow(pool_, {.maxBlock = {1000, 1000}});
  auto channel = nettest::StartChannel(narrow[0], losses_);
  const std::vector<uint8_t> bytes = BytesOf(PatternMessage(5000, 3));
  narrow.Feed(0, Join({Frame(Header(1, 5000, 5000, 0), bytes)}));
  Receiver receiver(*channel);
  receiver.op->Start(false);
  ASSERT_EQ(receiver.done->calls, 1);
  EXPECT_EQ(BytesOf(*receiver.buffer), bytes);
  channel.reset();
}

// The owner may let the channel go while a read completion of the channel
// runs on the connection's thread, which then holds the receive side alive:
// from then on nothing more is read (the completion would otherwise start
// the next read, and the destruction at its end would wait for that read,
// on the thread that has to complete it), and the receive still waiting
// ends with code 10.
TEST_F(Receiving, AChannelLetGoDuringItsReadCompletionReadsNothingMore) {
  std::mutex mutex;
  std::condition_variable changed;
  bool delivered = false, dropped = false;
  Receiver receiver(*channel_);
  receiver.done->onInvoke = [&](const std::shared_ptr<IOperation>& op) {
    if (delivered) return;
    op->Run();  // the next receive, before the channel goes
    std::unique_lock lock(mutex);
    delivered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return dropped; });
  };
  receiver.op->Start(false);  // its read waits: the pair's thread completes it
  const std::vector<uint8_t> first = Frame(Header(1, 3, 3, 0), Chunk(3, 1));
  pair_.Feed(0, first);
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return delivered; });
  }
  pair_.Feed(0, Frame(Header(2, 3, 3, 0), Chunk(3, 2)));
  channel_.reset();
  {
    std::lock_guard guard(mutex);
    dropped = true;
    changed.notify_all();
  }
  ASSERT_TRUE(Eventually([&] { return receiver.done->calls == 2; }));
  EXPECT_EQ(receiver.done->LastCode(), kNetErrorComponentStopped);
  EXPECT_EQ(pair_.BytesRead(0), first.size());
}

// A receive cancelled while no read runs (here by the handler of the message
// before, between two reads) drops the connection all the same.
TEST_F(Receiving, AReceiveCancelledBetweenTwoReadsDropsTheConnection) {
  pair_.Feed(0, Frame(Header(1, 3, 3, 0), Chunk(3, 1)));
  Receiver receiver(*channel_);
  bool first = true;
  receiver.done->onInvoke = [&](const std::shared_ptr<IOperation>& op) {
    if (!std::exchange(first, false)) return;
    op->Run();
    op->Cancel(NET_ERROR(kNetErrorCancelled), false);
  };
  receiver.op->Start(false);  // delivered on this thread
  ASSERT_EQ(receiver.done->calls, 1);
  EXPECT_EQ(losses_->calls, 1);
  EXPECT_EQ(losses_->Last(), pair_[0]);
  EXPECT_EQ(channel_->GetConnection(), nullptr);
  EXPECT_EQ(receiver.done->calls, 1);  // the receive goes on waiting
  channel_.reset();  // which ends it, while its handler's state lives
}

TEST_F(Receiving, AProbeIsAnsweredWhateverItsOtherFlags) {
  Receiver receiver(*channel_);
  receiver.op->Start(false);
  pair_.Feed(0, Frame(Header(8, 0, 0, 0, FrameHeader::kProbe | FrameHeader::kAbort)));
  ASSERT_TRUE(Eventually([&] { return !pair_.WriteSizes(0).empty(); }));
  const auto frames = ParseFrames(pair_.Drain(0));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].header.flags, FrameHeader::kProbeAnswer);
  EXPECT_EQ(receiver.done->calls, 0);
}

TEST_F(Receiving, AReceiveOnADetachedChannelWaitsForTheNextConnection) {
  pair_.Break();  // no read was running: nothing noticed it yet
  Receiver receiver(*channel_);
  receiver.op->Start(false);  // its read fails: the loss is reported
  ASSERT_TRUE(Eventually([&] { return losses_->calls == 1; }));
  EXPECT_EQ(losses_->Last(), pair_[0]);
  EXPECT_EQ(receiver.done->calls, 0);

  CConnectionPair next(pool_);
  ASSERT_TRUE(channel_->Attach(next[0], 0));  // nothing was sent either way
  next.Feed(0, Frame(Header(1, 3, 3, 0), Chunk(3, 4)));
  ASSERT_TRUE(Eventually([&] { return receiver.done->calls == 1; }));
  EXPECT_EQ(BytesOf(*receiver.buffer), Chunk(3, 4));
  channel_.reset();  // before `next`
}

TEST_F(Receiving, TheReceivedPositionCountsEveryByteReadOnceDetached) {
  Receiver receiver(*channel_);
  receiver.op->Start(false);
  const auto stream = Join({Frame(Header(4, 0, 0, 0, FrameHeader::kProbeAnswer)),
                            Frame(Header(9, 0, 0, 0, FrameHeader::kAbort)),
                            Frame(Header(3, 50, 20, 0), Chunk(20, 1)), Chunk(7, 0)});
  pair_.Feed(0, stream);
  ASSERT_TRUE(Eventually([&] { return pair_.BytesRead(0) == stream.size(); }));
  uint64_t position = 0;
  EXPECT_FALSE(channel_->GetReceivedPos(position));  // still attached
  pair_.Break();
  ASSERT_TRUE(Eventually([&] { return losses_->calls == 1; }));
  ASSERT_TRUE(channel_->GetReceivedPos(position));
  EXPECT_EQ(position, stream.size());  // a header cut short included
}

// A peer that opens message after message and never sends their bytes meets
// the count of partial messages, long before their bookkeeping adds up.
TEST_F(Receiving, MessagesOpenedAndNeverFilledBreakTheStreamInBoundedMemory) {
  std::vector<uint8_t> stream;
  for (uint32_t id = 1; id <= 80000; ++id) {
    const std::vector<uint8_t> frame = Frame(Header(id, 1, 0, 0));
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  pair_.Feed(0, stream);
  Receiver receiver(*channel_);
  testing_support::ExpectNoLargeAllocation([&] { receiver.op->Start(false); }, 512 * 1024);
  ASSERT_EQ(receiver.done->calls, 1);
  EXPECT_EQ(receiver.done->LastCode(), kNetErrorProtocol);
  // Read up to the first message past the count.
  EXPECT_LT(pair_.BytesRead(0), (ReassemblyLimits().maxPartialMessages + 1) * FrameHeader::kSize + 8192);
  EXPECT_EQ(losses_->calls, 1);
}

// Two frames of 25 bytes that announce 256 MB each (the second one past the
// reassembly limit) make the receiver allocate nothing large.
TEST_F(Receiving, AnnouncedSizesAreNotAllocatedBeforeTheirBytesCome) {
  pair_.Feed(0, Join({Frame(Header(1, 0x0FFFFFF0, 1, 0), Chunk(1, 1)),
                      Frame(Header(2, 0x0FFFFFF0, 1, 0), Chunk(1, 2))}));
  Receiver receiver(*channel_);
  testing_support::ExpectNoLargeAllocation([&] { receiver.op->Start(false); }, 512 * 1024);
  EXPECT_EQ(receiver.done->LastCode(), kNetErrorProtocol);
}

// Frames that break the rules, each fed to a new channel after `prefix`.
struct BadStream {
  const char* name;
  std::vector<uint8_t> prefix, bad;
};

class BadFrames : public Receiving {
 protected:
  BadFrames() : Receiving(Limits()) {}
  static ChannelSettings Limits() {
    ChannelSettings settings;
    settings.reassembly = {.maxMessageBytes = 1000,
                           .maxReassemblyBytes = 1500 + 2 * CMessageReassembly::kPartialOverhead,
                           .maxPartialMessages = 3};
    return settings;
  }
};

TEST_F(BadFrames, CloseTheConnectionWithAProtocolErrorAndBreakTheChannel) {
  FrameHeader wrongMagic = Header(1, 5, 5, 0);
  wrongMagic.magic = 0xA9BB7799;
  const BadStream cases[] = {
      {"wrong magic", {}, Frame(wrongMagic, Chunk(5, 1))},
      {"chunk past the message", {}, Frame(Header(1, 120, 50, 100), Chunk(50, 1))},
      {"offset and length overflow", {}, Frame(Header(1, 120, 0xFFFFFFF0u, 0x20))},
      {"chunk in an abort", {}, Frame(Header(1, 0, 4, 0, FrameHeader::kAbort), Chunk(4, 1))},
      {"chunk in a probe", {}, Frame(Header(1, 0, 4, 0, FrameHeader::kProbe), Chunk(4, 1))},
      {"chunk in an answer", {}, Frame(Header(1, 0, 4, 0, FrameHeader::kProbeAnswer), Chunk(4, 1))},
      {"chunk in an empty message", {}, Frame(Header(1, 0, 4, 0), Chunk(4, 1))},
      {"message past the limit", {}, Frame(Header(1, 1001, 1, 0), Chunk(1, 1))},
      {"huge message", {}, Frame(Header(1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0))},
      {"size differs from the partial", Frame(Header(1, 100, 10, 0), Chunk(10, 1)),
       Frame(Header(1, 101, 10, 10), Chunk(10, 1))},
      {"chunk overlapping the bytes received", Frame(Header(1, 100, 60, 0), Chunk(60, 1)),
       Frame(Header(1, 100, 20, 40), Chunk(20, 1))},
      {"chunk leaving a gap", Frame(Header(1, 100, 40, 0), Chunk(40, 1)),
       Frame(Header(1, 100, 20, 60), Chunk(20, 1))},
      {"first chunk past the start", {}, Frame(Header(1, 100, 20, 80), Chunk(20, 1))},
      {"partials past the reassembly limit", Frame(Header(1, 800, 1, 0), Chunk(1, 1)),
       Frame(Header(2, 800, 1, 0), Chunk(1, 1))},
      {"partials past their count",
       Join({Frame(Header(1, 1, 0, 0)), Frame(Header(2, 1, 0, 0)), Frame(Header(3, 1, 0, 0))}),
       Frame(Header(4, 1, 0, 0))},
  };
  for (const BadStream& c : cases) {
    SCOPED_TRACE(c.name);
    CConnectionPair pair(pool_);
    auto losses = std::make_shared<nettest::LossRecorder>();
    auto channel = nettest::StartChannel(pair[0], losses, settings_);
    pair.Feed(0, Join({c.prefix, c.bad}));
    Receiver receiver(*channel);
    receiver.op->Start(false);  // the bytes are there: all done on this thread
    ASSERT_EQ(receiver.done->calls, 1);
    EXPECT_EQ(receiver.done->LastCode(), kNetErrorProtocol);
    EXPECT_TRUE(pair.IsBroken());  // closed
    EXPECT_EQ(losses->calls, 1);
    EXPECT_EQ(channel->GetConnection(), nullptr);

    // Later receives fail at once, and no connection is taken any more.
    Receiver later(*channel);
    later.op->Start(false);
    EXPECT_EQ(later.done->LastCode(), kNetErrorProtocol);
    CConnectionPair next(pool_);
    EXPECT_FALSE(channel->Attach(next[0], 0));
    EXPECT_EQ(losses->calls, 1);
  }
}

// Random and damaged frame streams always end in delivered messages, a
// protocol error or a wait for more bytes; never in a crash or an assertion.
TEST_F(BadFrames, RandomAndDamagedStreamsNeverCrashTheReader) {
  std::mt19937 random(4242);
  int brokenRounds = 0, totalDelivered = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> stream;
    const int frames = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < frames; ++i) {
      const uint32_t id = 1 + random() % 4;
      switch (random() % 6) {
        case 0:
          stream = Join({stream, Frame(Header(id, 0, 0, 0, 1u << (random() % 3)))});
          break;
        case 1:
          stream = Join({stream, Frame(Header(id, 0, 0, 0))});
          break;
        default: {
          const uint32_t total = 1 + random() % 900, offset = random() % total;
          const uint32_t length = 1 + random() % (total - offset);
          stream = Join({stream, Frame(Header(id, total, length, offset), Chunk(length, 7))});
        }
      }
    }
    if (round % 2 == 0) {  // damage some bytes
      for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
        stream[random() % stream.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    } else if (round % 3 == 0) {
      for (uint8_t& byte : stream) byte = static_cast<uint8_t>(random());
    }
    stream.resize(stream.size() - random() % (stream.size() / 4 + 1));  // truncate

    CConnectionPair pair(pool_, {.maxFragment = 1 + static_cast<uint32_t>(random() % 40),
                                 .seed = static_cast<uint32_t>(random())});
    auto losses = std::make_shared<nettest::LossRecorder>();
    auto channel = nettest::StartChannel(pair[0], losses, settings_);
    pair.Feed(0, stream);
    // Every delivery starts the next receive; the bytes are all there, so the
    // whole stream is worked through on this thread.
    auto buffer = std::make_shared<CMessageBuffer>();
    auto done = std::make_shared<optest::Recorder>();
    std::shared_ptr<IOperation> receive = channel->Receive(buffer, done);
    int delivered = 0;
    done->onInvoke = [&](const std::shared_ptr<IOperation>& op) {
      if (!op->HasError() && ++delivered < 1000) op->Run();
    };
    receive->Start(false);
    const bool broken = done->LastCode() == kNetErrorProtocol;
    EXPECT_TRUE(broken || pair.BytesRead(0) == stream.size());
    EXPECT_EQ(losses->calls, broken ? 1 : 0);
    channel.reset();
    if (!broken) {
      EXPECT_EQ(done->LastCode(), kNetErrorComponentStopped);
      totalDelivered += delivered;
    }
    brokenRounds += broken;
  }
  EXPECT_GT(brokenRounds, 0);  // both ends were reached
  EXPECT_GT(totalDelivered, 0);
}

}  // namespace

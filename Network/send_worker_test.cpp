/*
 * Checks the bytes a message channel puts on its connection, and when each send completes. A test
 * starts sends, drains the raw stream from the connection pair, parses it into frames and compares
 * headers, payloads and write sizes with exact values. Where grouping matters, writes are held
 * before the first send, so that later sends queue behind a write in flight, and released
 * afterwards. The channel may go on writing after the release, so results are awaited before they
 * are read.
 */
#include "Network/send_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Network/message_sender.h"
#include "Network/operation_pool.h"
#include "Network/testing/operations.h"
#include "Network/testing/channel.h"
#include "Network/testing/connection_pair.h"

namespace {

using CSendWorker = CMessageSender::CSendWorker;
using nettest::BytesOf;
using nettest::CConnectionPair;
using nettest::Frame;
using nettest::Header;
using nettest::ParseFrames;
using nettest::PatternMessage;
using optest::Eventually;
using optest::Recorder;

// A channel on end 0 of a pair; the test is the raw peer on end 1.
class Sending : public ::testing::Test {
 protected:
  // The order of these members matters: pair_ is built from pool_, and channel_ from pair_ and
  // losses_. Destruction runs in reverse, so the fixture lets go of the channel before the
  // connections and the pool under it.
  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  CConnectionPair pair_{pool_};
  std::shared_ptr<nettest::LossRecorder> losses_ = std::make_shared<nettest::LossRecorder>();
  std::shared_ptr<CMessageSender> channel_ = nettest::StartChannel(pair_[0], losses_);

  struct Sent {
    std::shared_ptr<IOperation> op;
    std::shared_ptr<Recorder> done;
  };
  // The recorder is handed over before the start because a send can complete inside Start, and
  // that call has to be counted too.
  Sent Send(const CMessageBuffer& message) {
    Sent sent{nullptr, std::make_shared<Recorder>()};
    sent.op = channel_->Send(message, sent.done);
    sent.op->Start(false);
    return sent;
  }
  // Waits until `count` writes of the channel went out.
  bool AwaitWrites(size_t count) {
    // The count covers the whole life of the pair, not the time since the last Drain: a test that
    // has already seen one write waits for 2 to see the next.
    return Eventually([&] { return pair_.WriteSizes(0).size() >= count; });
  }
};

TEST_F(Sending, AnEmptyMessageIsOneHeaderAndIdsCountFromOne) {
  Sent sent = Send(CMessageBuffer());
  EXPECT_EQ(sent.done->calls, 1);  // packed at once
  EXPECT_EQ(pair_.Drain(0), Frame(Header(1, 0, 0, 0)));

  // A probe from the peer is answered with the next id.
  nettest::Receiver receiver(*channel_);
  receiver.op->Start(false);
  // The peer's id 500 has no influence on the answer, which takes 2 from the channel's own
  // counter.
  pair_.Feed(0, Frame(Header(500, 0, 0, 0, FrameHeader::kProbe)));
  ASSERT_TRUE(AwaitWrites(2));
  EXPECT_EQ(pair_.Drain(0), Frame(Header(2, 0, 0, 0, FrameHeader::kProbeAnswer)));
  // The probe is consumed by the channel and does not complete a pending receive.
  EXPECT_EQ(receiver.done->calls, 0);
}

TEST_F(Sending, ABigMessageFillsWholeBlocksAndTheNextMessageSharesItsLastBlock) {
  pair_.HoldWrites(0, true);
  const CMessageBuffer big = PatternMessage(100000, 1), small = PatternMessage(10, 2);
  Sent first = Send(big);
  Sent second = Send(small);
  EXPECT_EQ(first.done->calls, 0);  // one frame packed, the rest waits for the write
  pair_.HoldWrites(0, false);
  ASSERT_TRUE(AwaitWrites(2));
  // A block holds 65536 bytes, of which a header takes 24, so the first frame carries 65512 bytes.
  // The remaining 100000 - 65512 = 34488 leave room in the second block for the small message's
  // whole frame.
  EXPECT_EQ(pair_.WriteSizes(0), (std::vector<uint32_t>{65536, 24 + 34488 + 24 + 10}));

  const auto frames = ParseFrames(pair_.Drain(0));
  ASSERT_EQ(frames.size(), 3u);
  // The header arguments are the message id, the length of the whole message, the length of this
  // chunk and the chunk's offset in the message.
  const FrameHeader expected[] = {Header(1, 100000, 65512, 0), Header(1, 100000, 34488, 65512),
                                  Header(2, 10, 10, 0)};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Frame(frames[i].header), Frame(expected[i]));
  }
  std::vector<uint8_t> joined = frames[0].chunk;
  joined.insert(joined.end(), frames[1].chunk.begin(), frames[1].chunk.end());
  EXPECT_EQ(joined, BytesOf(big));
  EXPECT_EQ(frames[2].chunk, BytesOf(small));
  EXPECT_EQ(first.done->calls, 1);
  EXPECT_EQ(second.done->calls, 1);
  EXPECT_FALSE(first.done->LastError());
}

TEST_F(Sending, SendsStartedDuringAWriteShareTheNextBlockAndCompleteBeforeItIsWritten) {
  pair_.HoldWrites(0, true);
  Sent alone = Send(PatternMessage(10, 1));
  EXPECT_EQ(alone.done->calls, 1);  // an idle channel packs at once
  Sent second = Send(PatternMessage(10, 2));
  Sent third = Send(PatternMessage(10, 3));
  // 99 is a count the test cannot reach, so a handler that did not run is told apart from one that
  // ran too early.
  std::atomic<size_t> writesAtCompletion{99};
  // Setting the hook after the start is in time, as the held write keeps the second send from
  // being packed.
  second.done->onInvoke = [&](const auto&) { writesAtCompletion = pair_.WriteSizes(0).size(); };
  EXPECT_EQ(second.done->calls, 0);
  pair_.HoldWrites(0, false);
  ASSERT_TRUE(AwaitWrites(2));
  // Each frame is 24 + 10 = 34 bytes; the second write carries two of them.
  EXPECT_EQ(pair_.WriteSizes(0), (std::vector<uint32_t>{34, 68}));
  EXPECT_EQ(writesAtCompletion, 1u);  // the shared block was not written yet
  EXPECT_EQ(third.done->calls, 1);
}

TEST_F(Sending, ACancelledSendIsAbortedOnlyWhenSomeOfItWentOut) {
  pair_.HoldWrites(0, true);
  Sent started = Send(PatternMessage(200000, 1));  // its first frame is in the held block
  Sent queued = Send(PatternMessage(10, 2));       // nothing of it packed yet
  queued.op->Cancel(NET_ERROR(kNetErrorCancelled), true);
  started.op->Cancel(NET_ERROR(kNetErrorCancelled), true);
  // Both codes are read while the write is still held: a cancelled send completes without waiting
  // for the connection.
  EXPECT_EQ(queued.done->LastCode(), kNetErrorCancelled);
  EXPECT_EQ(started.done->LastCode(), kNetErrorCancelled);
  pair_.HoldWrites(0, false);
  ASSERT_TRUE(AwaitWrites(2));
  const auto frames = ParseFrames(pair_.Drain(0));
  // The abort frame takes the place of the 200000 - 65512 = 134488 bytes not yet packed, and the
  // queued message leaves no frame at all.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].header.messageId, 1u);
  EXPECT_EQ(Frame(frames[1].header), Frame(Header(1, 0, 0, 0, FrameHeader::kAbort)));
  EXPECT_EQ(pair_.WriteSizes(0), (std::vector<uint32_t>{65536, 24}));
}

// Once the ring holds its whole capacity, the blocks of a big message go
// out several in one write, each block framed as when written alone.
TEST_F(Sending, OnceTheRingIsFullSeveralBlocksGoInOneWrite) {
  // Collects exactly `bytes` bytes, since one Drain may return just a part. The loop is bounded so
  // that a stalled channel fails the test instead of hanging it.
  auto drainFrames = [&](size_t bytes) {
    std::vector<uint8_t> stream;
    for (int i = 0; i < 5000 && stream.size() < bytes; ++i) {
      const auto part = pair_.Drain(0);
      stream.insert(stream.end(), part.begin(), part.end());
      if (part.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(stream.size(), bytes);
    return ParseFrames(stream);
  };
  constexpr uint32_t kChunk = 65536 - FrameHeader::kSize;
  const CMessageBuffer filler = PatternMessage(CSendWorker::kRingCapacity, 1);
  Send(filler);
  // Rounded up: 16 chunks of 65512 bytes cover 1048192 of the 1048576, and a 17th takes the last
  // 384. With the headers the stream is then longer than the ring's capacity.
  const uint32_t fillerFrames = (CSendWorker::kRingCapacity + kChunk - 1) / kChunk;
  ASSERT_EQ(drainFrames(CSendWorker::kRingCapacity + fillerFrames * FrameHeader::kSize).size(), fillerFrames);

  pair_.HoldWrites(0, true);
  // The filler is wholly drained by now, so the sizes from this index on belong to the big
  // message.
  const size_t writesBefore = pair_.WriteSizes(0).size();
  const CMessageBuffer big = PatternMessage(300000, 2);
  Sent sent = Send(big);
  pair_.HoldWrites(0, false);
  const auto frames = drainFrames(300000 + 5 * FrameHeader::kSize);
  const std::vector<uint32_t> sizes = pair_.WriteSizes(0);
  // Four full blocks carry 4 * 65512 = 262048 bytes in one write; the last 37952 follow with their
  // header in a second.
  EXPECT_EQ(std::vector<uint32_t>(sizes.begin() + static_cast<std::ptrdiff_t>(writesBefore), sizes.end()),
            (std::vector<uint32_t>{4 * 65536, FrameHeader::kSize + 300000 - 4 * kChunk}));
  ASSERT_EQ(frames.size(), 5u);
  std::vector<uint8_t> joined;
  for (uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Frame(frames[i].header), Frame(Header(2, 300000, std::min(kChunk, 300000 - i * kChunk), i * kChunk)));
    joined.insert(joined.end(), frames[i].chunk.begin(), frames[i].chunk.end());
  }
  EXPECT_EQ(joined, BytesOf(big));
  EXPECT_EQ(sent.done->calls, 1);
}

TEST_F(Sending, AFullPipeTakesPartOfABlockAndTheRestFollows) {
  // The message's single block is 24 + 5000 bytes, about five times what this pipe holds, so it
  // needs the draining below to get through.
  CConnectionPair narrow(pool_, {.capacity = 1000});
  auto channel = nettest::StartChannel(narrow[0], losses_);
  const CMessageBuffer message = PatternMessage(5000, 7);
  auto done = std::make_shared<Recorder>();
  channel->Send(message, done)->Start(false);
  std::vector<uint8_t> stream;
  for (int i = 0; i < 1000 && stream.size() < 5024; ++i) {
    const auto part = narrow.Drain(0);
    stream.insert(stream.end(), part.begin(), part.end());
    if (part.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto frames = ParseFrames(stream);
  // One frame despite several writes: the rest of a block continues the stream without a new
  // header.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].chunk, BytesOf(message));
  EXPECT_GT(narrow.WriteSizes(0).size(), 1u);  // short writes
}

TEST_F(Sending, DestroyingTheChannelEndsItsPendingSendsWithCode10) {
  pair_.HoldWrites(0, true);
  Sent started = Send(PatternMessage(200000, 1));
  Sent queued = Send(PatternMessage(10, 2));
  // The writes stay held, so neither send can end by being sent; both must have completed by the
  // time the reset returns.
  channel_.reset();
  EXPECT_EQ(started.done->LastCode(), kNetErrorComponentStopped);
  EXPECT_EQ(queued.done->LastCode(), kNetErrorComponentStopped);
  // Ending the channel on purpose is not reported as a lost connection.
  EXPECT_EQ(losses_->calls, 0);
}

}  // namespace

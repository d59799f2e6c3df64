#include "Network/message_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Network/frame_header.h"
#include "Network/operation_pool.h"
#include "Network/recycled_allocator.h"
#include "Network/testing/operations.h"
#include "Network/send_worker.h"
#include "Network/testing/channel.h"
#include "Network/testing/connection_pair.h"

namespace {

using nettest::BytesOf;
using nettest::CConnectionPair;
using nettest::Frame;
using nettest::Header;
using nettest::ParseFrames;
using nettest::PatternMessage;
using nettest::Receiver;
using nettest::TickClock;
using optest::Eventually;
using optest::Recorder;

// A channel on end 0 of a pair whose other end the test plays.
class Resuming : public ::testing::Test {
 protected:
  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::unique_ptr<CConnectionPair> pair_ =
      std::make_unique<CConnectionPair>(pool_, nettest::PairOptions{.capacity = 4u << 20});
  std::shared_ptr<nettest::LossRecorder> losses_ = std::make_shared<nettest::LossRecorder>();
  std::shared_ptr<CMessageSender> channel_ = nettest::StartChannel((*pair_)[0], losses_);
  Receiver receiver_{*channel_};  // keeps a read running, so that a break is seen

  void SetUp() override { receiver_.op->Start(false); }
  void TearDown() override { channel_.reset(); }

  // Sends and returns the bytes the stream got.
  std::vector<uint8_t> SendAll(uint32_t size) {
    auto done = std::make_shared<Recorder>();
    channel_->Send(PatternMessage(size, size), done)->Start(false);
    // The pipe takes every write at once: all is sent when Start returns.
    EXPECT_EQ(done->calls, 1);
    return pair_->Drain(0);
  }
  // Breaks the current pair and waits for the loss.
  void Lose() {
    const int before = losses_->calls;
    pair_->Break();
    ASSERT_TRUE(Eventually([&] { return losses_->calls == before + 1; }));
  }
  // Attaches a new pair at `position`; on success, what it resent.
  bool Reattach(uint64_t position, std::vector<uint8_t>* resent,
                nettest::PairOptions options = {.capacity = 4u << 20}) {
    auto next = std::make_unique<CConnectionPair>(pool_, options);
    const bool attached = channel_->Attach((*next)[0], position);
    // The pipe takes the whole resend at once: it is there when Attach returns.
    if (attached) *resent = next->Drain(0);
    retired_.push_back(std::move(pair_));
    pair_ = std::move(next);
    return attached;
  }

  std::vector<uint8_t> stream_;
  std::vector<std::unique_ptr<CConnectionPair>> retired_;
};

TEST_F(Resuming, TheAttachResendsWhatThePeerLacksFromItsPosition) {
  stream_ = SendAll(1000 - FrameHeader::kSize);  // 1000 bytes of stream
  ASSERT_EQ(stream_.size(), 1000u);
  struct Case {
    uint64_t position;
    bool accepted;
  } cases[] = {{1000, true}, {600, true}, {0, false}, {1001, false}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    Lose();
    std::vector<uint8_t> resent;
    ASSERT_EQ(Reattach(c.position, &resent), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(resent, std::vector<uint8_t>(stream_.begin() + c.position, stream_.end()));
      EXPECT_EQ(channel_->GetConnection(), (*pair_)[0]);
    } else {
      EXPECT_EQ(channel_->GetConnection(), nullptr);
      // Refused: the channel stays detached; attach properly for the next case.
      ASSERT_TRUE(Reattach(1000, &resent));
    }
  }
}

TEST_F(Resuming, OnlyTheLastMebibyteCanBeResent) {
  // 48 frames of one whole block each: 3 MiB of stream.
  stream_ = SendAll(48 * (65536 - FrameHeader::kSize));
  ASSERT_EQ(stream_.size(), 3u << 20);
  Lose();
  std::vector<uint8_t> resent;
  EXPECT_FALSE(Reattach(1u << 20, &resent));
  EXPECT_FALSE(Reattach((2u << 20) - 1, &resent));
  ASSERT_TRUE(Reattach((2u << 20) + 1, &resent));
  EXPECT_EQ(resent, std::vector<uint8_t>(stream_.begin() + (2u << 20) + 1, stream_.end()));
}

TEST_F(Resuming, AFreshChannelAttachesAtPositionZero) {
  Lose();
  std::vector<uint8_t> resent;
  EXPECT_TRUE(Reattach(0, &resent));
  EXPECT_TRUE(resent.empty());
}

TEST_F(Resuming, ASmallerMaximumBlockIsHonouredByResendsAndNewFrames) {
  stream_ = SendAll(100000);
  Lose();
  std::vector<uint8_t> resent;
  ASSERT_TRUE(Reattach(1000, &resent, {.maxBlock = {1000, 1000}}));
  EXPECT_EQ(resent, std::vector<uint8_t>(stream_.begin() + 1000, stream_.end()));
  const std::vector<uint8_t> more = SendAll(5000);
  for (uint32_t size : pair_->WriteSizes(0)) EXPECT_LE(size, 1000u);
  const auto frames = ParseFrames(more);
  ASSERT_EQ(frames.size(), 6u);  // 976 message bytes a frame
  EXPECT_EQ(frames[0].header.chunkLength, 1000u - FrameHeader::kSize);

  Lose();  // and back to a larger one
  ASSERT_TRUE(Reattach(stream_.size() + more.size(), &resent, {.maxBlock = {65536, 65536}}));
  EXPECT_EQ(ParseFrames(SendAll(60000)).size(), 1u);
}

TEST(MessageSender, ALossSeenByBothWorkersIsReportedOnce) {
  auto pool = std::make_shared<COperationPool>();
  CConnectionPair pair(pool);
  auto losses = std::make_shared<nettest::LossRecorder>();
  auto channel = nettest::StartChannel(pair[0], losses);
  Receiver receiver(*channel);
  receiver.op->Start(false);
  pair.HoldWrites(0, true);
  channel->Send(PatternMessage(10, 1), nullptr)->Start(false);  // a write in flight too
  pair.Break();
  ASSERT_TRUE(Eventually([&] { return losses->calls == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(losses->calls, 1);
  EXPECT_EQ(losses->Last(), pair[0]);
  EXPECT_EQ(receiver.done->calls, 0);  // the receive waits for the next connection
}

// However its connection was dropped, a detached send side holds no block
// buffer (a server keeping many lost peers pays nothing for them); the next
// attach takes one of that connection's size.
TEST(MessageSender, ADetachedSendSideHoldsNoBlock) {
  auto pool = std::make_shared<COperationPool>();
  using SendItem = CMessageSender::SendItem;
  for (const bool byFailedWrite : {false, true}) {
    SCOPED_TRACE(byFailedWrite ? "a failed write" : "a detach");
    CConnectionPair pair(pool), next(pool, {.maxBlock = {4096, 4096}});
    auto worker = std::make_shared<CMessageSender::CSendWorker>(pair[0]);
    worker->CreateHandler();
    EXPECT_EQ(worker->GetBlockCapacity(), 65536u);
    // Written at once: the pipe takes it.
    worker->CreateSend(SendItem::kMessage, PatternMessage(10, 1), nullptr)->Start(false);
    if (byFailedWrite) {
      pair.Break();
      worker->CreateSend(SendItem::kMessage, PatternMessage(10, 2), nullptr)->Start(false);
    } else {
      worker->Detach(pair[0]);
    }
    EXPECT_FALSE(worker->HasConnection(pair[0]));
    EXPECT_EQ(worker->GetBlockCapacity(), 0u);
    ASSERT_TRUE(worker->Attach(next[0], FrameHeader::kSize + 10));  // the first frame arrived
    EXPECT_EQ(worker->GetBlockCapacity(), 4096u);
  }
}

// A send completes once packed, before its block is written: a channel let
// go by that send's handler writes nothing more (the pump that runs holds
// the send side alive, and must leave it idle).
TEST(MessageSender, AChannelLetGoByASendHandlerWritesNothingMore) {
  auto pool = std::make_shared<COperationPool>();
  CConnectionPair pair(pool);
  auto channel = nettest::StartChannel(pair[0], std::make_shared<nettest::LossRecorder>());
  auto done = std::make_shared<Recorder>();
  done->onInvoke = [&](const std::shared_ptr<IOperation>&) { channel.reset(); };
  channel->Send(PatternMessage(10, 1), done)->Start(false);
  EXPECT_EQ(done->calls, 1);
  EXPECT_EQ(channel, nullptr);
  EXPECT_TRUE(pair.WriteSizes(0).empty());
}

TEST(MessageSender, SegmentsAndStorageArriveAsOneMessage) {
  auto pool = std::make_shared<COperationPool>();
  CConnectionPair pair(pool);
  nettest::Peers peers(pair[0], pair[1]);
  const std::vector<uint8_t> head = BytesOf(PatternMessage(3000, 1));
  const std::vector<uint8_t> tail = BytesOf(PatternMessage(70000, 2));
  CMessageBuffer message;
  message.Append(head.data(), 1000);
  message.AddSegment(head.data() + 1000, 2000);
  message.AddSegment(tail.data(), static_cast<uint32_t>(tail.size()));
  Receiver receiver(*peers.b);
  receiver.op->Start(false);
  peers.a->Send(message, nullptr)->Start(false);
  ASSERT_TRUE(Eventually([&] { return receiver.done->calls == 1; }));
  std::vector<uint8_t> expected = head;
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(BytesOf(*receiver.buffer), expected);
}

// A chunk read in place brings what follows it (here the whole next frame)
// in the same read.
TEST(MessageSender, TheReadOfAChunkTakesTheNextFrameAlong) {
  auto pool = std::make_shared<COperationPool>();
  CConnectionPair pair(pool);
  nettest::Peers peers(pair[0], pair[1]);
  // Both wholly in the pipe before the first read: 8192 bytes of the first
  // frame come with its header, the rest of its chunk with the second frame.
  peers.a->Send(PatternMessage(10000, 1), nullptr)->Start(false);
  peers.a->Send(PatternMessage(10, 2), nullptr)->Start(false);
  Receiver receiver(*peers.b);
  for (int i = 1; i <= 2; ++i) {
    receiver.op->Run();
    ASSERT_TRUE(Eventually([&] { return receiver.done->calls == i; }));
    EXPECT_EQ(BytesOf(*receiver.buffer), BytesOf(PatternMessage(i == 1 ? 10000 : 10, i)));
  }
  EXPECT_EQ(pair.ReadCount(1), 2u);
}

// Sends started back to back reach the peer in the order of their starts,
// whatever their sizes and however they finish.
TEST(MessageSender, MessagesArriveInTheOrderTheirSendsStarted) {
  auto pool = std::make_shared<COperationPool>();
  CConnectionPair pair(pool);
  nettest::Peers peers(pair[0], pair[1]);
  const std::vector<uint32_t> sizes = {200000, 10, 70000, 5, 0, 130000, 1, 2, 3, 65536, 4};
  std::vector<std::shared_ptr<IOperation>> sends;
  for (uint32_t i = 0; i < sizes.size(); ++i) {
    sends.push_back(peers.a->Send(PatternMessage(sizes[i], i), nullptr));
    sends.back()->Start(false);
  }
  Receiver receiver(*peers.b);
  for (uint32_t i = 0; i < sizes.size(); ++i) {
    receiver.op->Run();
    ASSERT_TRUE(Eventually([&] { return receiver.done->calls == static_cast<int>(i + 1); }));
    EXPECT_EQ(BytesOf(*receiver.buffer), BytesOf(PatternMessage(sizes[i], i))) << "message " << i;
  }
}

// A steady flow of messages makes its send operations in storage used again.
TEST(MessageSender, AStreamOfSendsTakesNoFreshStorageOnceUnderWay) {
  auto pool = std::make_shared<COperationPool>();
  CConnectionPair pair(pool);
  nettest::Peers peers(pair[0], pair[1]);
  Receiver receiver(*peers.b);
  auto send = [&](uint32_t i) {
    receiver.op->Run();
    std::shared_ptr<IOperation> operation = peers.a->Send(PatternMessage(100, i), nullptr);
    const std::weak_ptr<IOperation> sent = operation;
    operation->Start(false);
    operation.reset();
    return Eventually([&] { return receiver.done->calls == static_cast<int>(i + 1) && sent.expired(); });
  };
  for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(send(i));
  const uint64_t fresh = RecycledFreshBlocks(), reused = RecycledReusedBlocks();
  for (uint32_t i = 10; i < 200; ++i) ASSERT_TRUE(send(i));
  EXPECT_EQ(RecycledFreshBlocks(), fresh);
  EXPECT_GE(RecycledReusedBlocks() - reused, 190u);
}

// Liveness, with the tick in the test's hands and a timer of 1 ms.
class Liveness : public ::testing::Test {
 protected:
  explicit Liveness(uint32_t start = 1000) : clock_(start), start_(start) {}
  void SetUp() override { receiver_.op->Start(false); }
  void TearDown() override { channel_.reset(); }

  static ChannelSettings Fast() {
    ChannelSettings settings;
    settings.liveness.tickMs = 1;
    return settings;
  }
  // The frames the channel wrote so far.
  std::vector<nettest::ParsedFrame> Written() {
    auto bytes = pair_.Drain(0);
    written_.insert(written_.end(), bytes.begin(), bytes.end());
    return ParseFrames(written_);
  }
  size_t Probes() {
    size_t count = 0;
    for (const auto& frame : Written()) count += frame.header.flags == FrameHeader::kProbe;
    return count;
  }
  // Sets the tick and lets a few checks see it.
  void At(uint32_t ticks) {
    clock_.Set(ticks);
    ASSERT_TRUE(clock_.AwaitReads(3));
  }

  TickClock clock_;
  const uint32_t start_;
  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  CConnectionPair pair_{pool_};
  std::shared_ptr<nettest::LossRecorder> losses_ = std::make_shared<nettest::LossRecorder>();
  std::shared_ptr<CMessageSender> channel_ = nettest::StartChannel(pair_[0], losses_, Fast());
  Receiver receiver_{*channel_};
  std::vector<uint8_t> written_;
};

TEST_F(Liveness, ASilentPeerIsProbedAndThenCutOff) {
  At(start_ + 10000);
  EXPECT_EQ(Probes(), 0u);
  clock_.Set(start_ + 10001);
  ASSERT_TRUE(Eventually([&] { return Probes() == 1; }));
  At(start_ + 20001);  // exactly 10 s after the probe
  EXPECT_FALSE(pair_.IsBroken());
  EXPECT_EQ(losses_->calls, 0);
  clock_.Set(start_ + 20002);
  ASSERT_TRUE(Eventually([&] { return losses_->calls == 1; }));
  EXPECT_TRUE(pair_.IsBroken());
  EXPECT_EQ(channel_->GetConnection(), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint32_t reads = clock_.Reads();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(clock_.Reads(), reads);  // detached: no timer any more
  EXPECT_EQ(losses_->calls, 1);
}

TEST_F(Liveness, AnAnswerRestartsTheIdleTimeAndDataDoesNot) {
  clock_.Set(start_ + 9000);
  pair_.Feed(0, Frame(Header(1, 5, 5, 0), std::vector<uint8_t>(5, 1)));
  ASSERT_TRUE(Eventually([&] { return receiver_.done->calls == 1; }));
  receiver_.op->Run();
  clock_.Set(start_ + 10001);
  ASSERT_TRUE(Eventually([&] { return Probes() == 1; }));
  // A message behind the answer: once it is delivered, the answer has been
  // handled too, at this tick.
  std::vector<uint8_t> answerThenData = Frame(Header(2, 0, 0, 0, FrameHeader::kProbeAnswer));
  const std::vector<uint8_t> data = Frame(Header(3, 1, 1, 0), std::vector<uint8_t>(1, 2));
  answerThenData.insert(answerThenData.end(), data.begin(), data.end());
  pair_.Feed(0, answerThenData);
  ASSERT_TRUE(Eventually([&] { return receiver_.done->calls == 2; }));
  At(start_ + 20001);
  EXPECT_EQ(Probes(), 1u);
  // Unanswered, the probe would now cost the connection; answered, the idle
  // time since the answer brings the next probe.
  clock_.Set(start_ + 20002);
  ASSERT_TRUE(Eventually([&] { return Probes() == 2; }));
  EXPECT_FALSE(pair_.IsBroken());
  EXPECT_EQ(losses_->calls, 0);
}

class LivenessFromTickZero : public Liveness {
 protected:
  LivenessFromTickZero() : Liveness(0) {}
};

TEST_F(LivenessFromTickZero, TheFirstCheckPastTheIdleTimeProbesRatherThanCloses) {
  clock_.Set(10001);
  ASSERT_TRUE(Eventually([&] { return Probes() == 1; }));
  EXPECT_FALSE(pair_.IsBroken());
}

}  // namespace

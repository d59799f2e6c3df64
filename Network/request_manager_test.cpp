#include "Network/request_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Network/operation_pool.h"
#include "Network/testing/operations.h"
#include "Network/testing/connection_pair.h"
#include "Network/testing/idle_clock.h"
#include "Network/testing/requests.h"
#include "testing/scoped_env.h"

namespace {

using nettest::Call;
using nettest::CConnectionPair;
using nettest::MakeAnswer;
using nettest::Parts;
using nettest::RawPeer;
using nettest::Responder;
using nettest::TestId;
using nettest::TestPeer;
using nettest::TextMessage;
using nettest::TextOf;
using nettest::TrailerBytes;
using nettest::Wait;
using nettest::WireMessage;
using optest::Eventually;
using optest::Recorder;

// Counts the peers whose connection was lost.
class CountingManager final : public CRequestManager {
 public:
  void OnPeerDisconnected(const std::shared_ptr<CRemotePeer>& peer) override {
    {
      std::lock_guard guard(mutex_);
      lost_.push_back(peer->GetId());
    }
    losses.fetch_add(1);
  }
  std::vector<GUID> Lost() {
    std::lock_guard guard(mutex_);
    return lost_;
  }
  std::atomic<int> losses{0};

 private:
  std::mutex mutex_;
  std::vector<GUID> lost_;
};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> LittleEndian(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// The trailer -----------------------------------------------------------------

TEST(RequestManagerTrailer, GoldenBytes) {
  struct Case {
    const char* what;
    uint32_t number;
    uint8_t isRequest, more;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"request", 0x01020304, 1, 0, {0x6F, 0xCD, 0xF7, 0xFC, 0x04, 0x03, 0x02, 0x01, 1, 0, 0, 0}},
      {"intermediate answer", 7, 0, 1, {0x6F, 0xCD, 0xF7, 0xFC, 7, 0, 0, 0, 0, 1, 0, 0}},
      {"final answer", 0xFFFFFFFE, 0, 0, {0x6F, 0xCD, 0xF7, 0xFC, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TrailerBytes(c.number, c.isRequest, c.more), c.bytes);
    const RequestTrailer decoded = RequestTrailer::Decode(c.bytes.data());
    EXPECT_EQ(decoded.magic, RequestTrailer::kMagic);
    EXPECT_EQ(decoded.number, c.number);
    EXPECT_EQ(decoded.isRequest, c.isRequest);
    EXPECT_EQ(decoded.more, c.more);
    EXPECT_EQ(decoded.reserved, 0);
  }
}

// Manager A on end 0 of a pair, manager B on end 1 ------------------------------

class RequestManagerLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a_->AttachPeer((*pair_)[0], peerB_, 0));
    ASSERT_TRUE(b_->AttachPeer((*pair_)[1], peerA_, 0));
  }

  // Breaks the link and waits until both ends have seen it.
  void Break() {
    pair_->Break();
    ASSERT_TRUE(Eventually([&] { return a_->losses == 1 && b_->losses == 1; }));
  }
  CConnectionPair& NewPair() {
    pairs_.push_back(std::make_unique<CConnectionPair>(pool_));
    return *pairs_.back();
  }

  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::unique_ptr<CConnectionPair> pair_ = std::make_unique<CConnectionPair>(pool_);
  std::vector<std::unique_ptr<CConnectionPair>> pairs_;
  // A's record as B knows it, and B's.
  const std::shared_ptr<CRemotePeer> peerA_ = TestPeer(1);
  const std::shared_ptr<CRemotePeer> peerB_ = TestPeer(2);
  std::shared_ptr<CountingManager> a_ = std::make_shared<CountingManager>();
  std::shared_ptr<CountingManager> b_ = std::make_shared<CountingManager>();
};

TEST_F(RequestManagerLink, RequestsAndAnswersGoBothWays) {
  auto responderA = Responder::Start(a_);
  auto responderB = Responder::Start(b_, 2);
  auto parts = std::make_shared<Parts>();
  Call toB(*a_, peerB_, "hello B", true, parts);
  Call toA(*b_, peerA_, "hello A");
  toB.op->Start(false);
  toA.op->Start(false);
  ASSERT_TRUE(Eventually([&] { return toB.done->calls == 1 && toA.done->calls == 1; }));

  EXPECT_EQ(toB.done->LastCode(), -1);
  EXPECT_EQ(TextOf(toB.reply), "hello B");
  // Both intermediate answers, in order, before the final one.
  EXPECT_EQ(parts->Texts(), (std::vector<std::string>{"part 1", "part 2"}));
  EXPECT_EQ(toA.done->LastCode(), -1);
  EXPECT_EQ(TextOf(toA.reply), "hello A");
  // The far side saw who asked, under the number the request took.
  EXPECT_EQ(responderB->LastPeer()->GetId(), TestId(1));
  EXPECT_EQ(responderB->LastNumber(), toB.number);
  EXPECT_EQ(responderA->LastPeer()->GetId(), TestId(2));
  EXPECT_EQ(toB.done->calls, 1);
}

TEST_F(RequestManagerLink, QueuedRequestsAreTakenOldestFirst) {
  const std::vector<std::string> texts = {"r1", "r2", "r3"};
  std::vector<uint32_t> numbers;
  for (const std::string& text : texts) {
    Call oneWay(*b_, peerA_, text, false);
    oneWay.op->Start(false);
    ASSERT_TRUE(Eventually([&] { return oneWay.done->calls == 1; }));
    numbers.push_back(oneWay.number);
  }
  // B's answer travels behind its three requests: once it is in, they are
  // all queued at A.
  auto responderB = Responder::Start(b_);
  Call probe(*a_, peerB_, "probe");
  probe.op->Start(false);
  ASSERT_TRUE(Eventually([&] { return probe.done->calls == 1; }));

  for (size_t k = 0; k < texts.size(); ++k) {
    SCOPED_TRACE(k);
    Wait wait(*a_);
    wait.op->Start(false);
    ASSERT_EQ(wait.done->calls, 1);  // at once, from the queue
    EXPECT_EQ(wait.done->LastCode(), -1);
    EXPECT_EQ(TextOf(wait.message), texts[k]);
    EXPECT_EQ(wait.number, numbers[k]);
    EXPECT_EQ(wait.peer->GetId(), TestId(2));
  }

  // With nothing queued the wait stays until the next request comes.
  Wait wait(*a_);
  wait.op->Start(false);
  EXPECT_EQ(wait.done->calls, 0);
  Call last(*b_, peerA_, "r4", false);
  last.op->Start(false);
  ASSERT_TRUE(Eventually([&] { return wait.done->calls == 1; }));
  EXPECT_EQ(TextOf(wait.message), "r4");
}

TEST_F(RequestManagerLink, NumbersComeFromOneCounterAndEveryStartTakesANewOne) {
  auto responderB = Responder::Start(b_);
  Call first(*a_, peerB_, "first");
  EXPECT_EQ(CRequestManager::GetRequestNumber(first.op), 0u);
  first.op->Start(false);
  EXPECT_NE(first.number, 0u);
  EXPECT_EQ(CRequestManager::GetRequestNumber(first.op), first.number);
  ASSERT_TRUE(Eventually([&] { return first.done->calls == 1; }));

  // A second peer of A does not start a count of its own.
  auto& link = NewPair();
  auto c = std::make_shared<CountingManager>();
  const auto peerC = TestPeer(3);
  ASSERT_TRUE(a_->AttachPeer(link[0], peerC, 0));
  ASSERT_TRUE(c->AttachPeer(link[1], peerA_, 0));
  auto responderC = Responder::Start(c);
  Call toC(*a_, peerC, "to C");
  toC.op->Start(false);
  EXPECT_GT(toC.number, first.number);
  ASSERT_TRUE(Eventually([&] { return toC.done->calls == 1; }));
  EXPECT_EQ(TextOf(toC.reply), "to C");

  // Running a request again sends it under a new number and takes its answer again.
  first.reply = CMessageBuffer();
  first.op->Run();
  EXPECT_GT(first.number, toC.number);
  ASSERT_TRUE(Eventually([&] { return first.done->calls == 2; }));
  EXPECT_EQ(first.done->LastCode(), -1);
  EXPECT_EQ(TextOf(first.reply), "first");
  EXPECT_EQ(responderB->LastNumber(), first.number);
}

TEST_F(RequestManagerLink, ResumePositionFollowsTheRecord) {
  auto source = a_->CreateResumeHandler();
  uint64_t position = 99;
  EXPECT_TRUE(a_->GetResumePosition(TestId(77), position));  // unknown: new to this side
  EXPECT_EQ(position, 0u);
  EXPECT_FALSE(a_->GetResumePosition(TestId(2), position));  // connected
  EXPECT_FALSE(source->GetResumePosition(TestId(2), position));
  EXPECT_TRUE(a_->IsPeerConnected(peerB_));
  EXPECT_EQ(a_->GetPeerConnection(peerB_), (*pair_)[0]);

  auto responderB = Responder::Start(b_);
  Call call(*a_, peerB_, "something to receive");
  call.op->Start(false);
  ASSERT_TRUE(Eventually([&] { return call.done->calls == 1; }));
  Break();
  EXPECT_EQ(a_->Lost(), std::vector<GUID>{TestId(2)});

  // Disconnected: the bytes its channel received from the peer.
  EXPECT_TRUE(a_->GetResumePosition(TestId(2), position));
  EXPECT_EQ(position, pair_->BytesRead(0));
  EXPECT_GT(position, 0u);
  position = 0;
  EXPECT_TRUE(source->GetResumePosition(TestId(2), position));
  EXPECT_EQ(position, pair_->BytesRead(0));
  EXPECT_FALSE(a_->IsPeerConnected(peerB_));
  EXPECT_EQ(a_->GetPeerConnection(peerB_), nullptr);

  a_.reset();
  EXPECT_FALSE(source->GetResumePosition(TestId(2), position));  // the manager is gone
}

TEST_F(RequestManagerLink, AReattachedPeerGetsWhatItMissedAndPendingRequestsComplete) {
  auto responderB = Responder::Start(b_);
  Break();
  Call call(*a_, peerB_, "while away");
  call.op->Start(false);
  EXPECT_EQ(call.done->calls, 0);

  uint64_t receivedByA = 0, receivedByB = 0;
  ASSERT_TRUE(a_->GetResumePosition(TestId(2), receivedByA));
  ASSERT_TRUE(b_->GetResumePosition(TestId(1), receivedByB));
  auto& next = NewPair();
  ASSERT_TRUE(a_->AttachPeer(next[0], peerB_, receivedByB));
  // A second connection of a connected peer is refused and changes nothing.
  auto& spare = NewPair();
  EXPECT_FALSE(a_->AttachPeer(spare[0], peerB_, receivedByB));
  EXPECT_EQ(a_->GetPeerConnection(peerB_), next[0]);
  ASSERT_TRUE(b_->AttachPeer(next[1], peerA_, receivedByA));

  ASSERT_TRUE(Eventually([&] { return call.done->calls == 1; }));
  EXPECT_EQ(call.done->LastCode(), -1);
  EXPECT_EQ(TextOf(call.reply), "while away");
}

TEST_F(RequestManagerLink, ARefusedResumeEndsPendingRequestsWith8AndForgetsThePeer) {
  Break();
  Call call(*a_, peerB_, "pending");
  call.op->Start(false);

  // More than A ever sent: the channel cannot resume there.
  auto& refused = NewPair();
  EXPECT_FALSE(a_->AttachPeer(refused[0], peerB_, uint64_t{1} << 40));
  ASSERT_EQ(call.done->calls, 1);
  EXPECT_EQ(call.done->LastCode(), kNetErrorTryAgain);
  uint64_t position = 99;
  EXPECT_TRUE(a_->GetResumePosition(TestId(2), position));
  EXPECT_EQ(position, 0u);
  EXPECT_FALSE(a_->IsPeerConnected(peerB_));

  // The next connection of the peer starts a new record.
  auto& fresh = NewPair();
  EXPECT_TRUE(a_->AttachPeer(fresh[0], peerB_, 12345));
  EXPECT_EQ(a_->GetPeerConnection(peerB_), fresh[0]);
}

TEST_F(RequestManagerLink, RemovingAPeerEndsItsOperationsWithTheCallersError) {
  Call call(*a_, peerB_, "unanswered");
  call.op->Start(false);
  a_->RemovePeer(TestId(2), NET_ERROR(kNetErrorSeveralServers));
  ASSERT_EQ(call.done->calls, 1);
  EXPECT_EQ(call.done->LastCode(), kNetErrorSeveralServers);
  EXPECT_FALSE(pair_->IsBroken());  // closing is the caller's business
  EXPECT_FALSE(a_->IsPeerConnected(peerB_));

  // Without a record: code 10, for requests and answers alike.
  Call after(*a_, peerB_, "after");
  after.op->Start(false);
  EXPECT_EQ(after.done->LastCode(), kNetErrorComponentStopped);
  auto answered = std::make_shared<Recorder>();
  a_->SendAnswer(MakeAnswer(peerB_, 1, TextMessage("answer"), 0), answered)->Start(false);
  EXPECT_EQ(answered->LastCode(), kNetErrorComponentStopped);
}

TEST_F(RequestManagerLink, AGoneManagerEndsRequestsWith10AndLeavesTheWaitToItsCaller) {
  Call call(*a_, peerB_, "unanswered");
  call.op->Start(false);
  Wait registered(*a_);
  registered.op->Start(false);
  Wait late(*a_);

  a_.reset();
  ASSERT_EQ(call.done->calls, 1);
  EXPECT_EQ(call.done->LastCode(), kNetErrorComponentStopped);
  EXPECT_EQ(registered.done->calls, 0);
  registered.op->Cancel(NET_ERROR(kNetErrorCancelled), true);
  EXPECT_EQ(registered.done->LastCode(), kNetErrorCancelled);
  late.op->Start(false);
  EXPECT_EQ(late.done->LastCode(), kNetErrorComponentStopped);
}

TEST_F(RequestManagerLink, ACancelledWaitLeavesTheRequestForTheNextOne) {
  Wait cancelled(*a_);
  cancelled.op->Start(false);
  cancelled.op->Cancel(NET_ERROR(kNetErrorCancelled), true);
  ASSERT_EQ(cancelled.done->calls, 1);
  EXPECT_EQ(cancelled.done->LastCode(), kNetErrorCancelled);

  Wait next(*a_);
  next.op->Start(false);
  Call oneWay(*b_, peerA_, "for the next wait", false);
  oneWay.op->Start(false);
  ASSERT_TRUE(Eventually([&] { return next.done->calls == 1; }));
  EXPECT_EQ(TextOf(next.message), "for the next wait");
  EXPECT_EQ(cancelled.done->calls, 1);
}

// Manager A on end 0, and on end 1 a raw peer that the test plays --------------

class RequestManagerRaw : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(a_->AttachPeer((*pair_)[0], peerRaw_, 0)); }

  // A request from the raw peer that A takes: whatever the raw peer sent
  // before it has been dispatched.
  void Sync() {
    Wait wait(*a_);
    wait.op->Start(false);
    ASSERT_TRUE(raw_.Send(WireMessage("marker", 999, 1)));
    ASSERT_TRUE(Eventually([&] { return wait.done->calls == 1; }));
    ASSERT_EQ(TextOf(wait.message), "marker");
  }
  // Makes A's channel hold what it sends next: a first message is handed
  // over (its write is held back), the next ones wait for that write.
  void HoldA() {
    pair_->HoldWrites(0, true);
    Call filler(*a_, peerRaw_, "filler", false);
    filler.op->Start(false);
    ASSERT_TRUE(Eventually([&] { return filler.done->calls == 1; }));
  }

  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::unique_ptr<CConnectionPair> pair_ = std::make_unique<CConnectionPair>(pool_);
  RawPeer raw_{(*pair_)[1]};
  const std::shared_ptr<CRemotePeer> peerRaw_ = TestPeer(3);
  std::shared_ptr<CountingManager> a_ = std::make_shared<CountingManager>();
};

TEST_F(RequestManagerRaw, TheTrailerEndsEveryMessageOnTheWire) {
  Call call(*a_, peerRaw_, "ping");
  call.op->Start(false);
  const std::vector<uint8_t> magic = {0x6F, 0xCD, 0xF7, 0xFC};
  EXPECT_EQ(raw_.Next(), Concat(Concat(Concat(Bytes("ping"), magic), LittleEndian(call.number)),
                                {1, 0, 0, 0}));

  auto done = std::make_shared<Recorder>();
  a_->SendAnswer(MakeAnswer(peerRaw_, 0x4D, TextMessage("half"), 1), done)->Start(false);
  a_->SendAnswer(MakeAnswer(peerRaw_, 0x4D, TextMessage("done"), 0), done)->Start(false);
  EXPECT_EQ(raw_.Next(), Concat(Bytes("half"), {0x6F, 0xCD, 0xF7, 0xFC, 0x4D, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(raw_.Next(), Concat(Bytes("done"), {0x6F, 0xCD, 0xF7, 0xFC, 0x4D, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(done->calls, 2);
  EXPECT_EQ(done->LastCode(), -1);
}

TEST_F(RequestManagerRaw, EveryRunSendsTheCallersCurrentMessage) {
  // What the caller does to its message between two runs.
  const std::string more = ", and more";
  struct Case {
    const char* what;
    std::function<void(CMessageBuffer&)> change;
    std::string second;
  } cases[] = {
      {"replaced", [](CMessageBuffer& m) { m = TextMessage("second run"); }, "second run"},
      {"a segment added",
       [&more](CMessageBuffer& m) { m.AddSegment(more.data(), static_cast<uint32_t>(more.size())); },
       "first run, and more"},
      {"emptied", [](CMessageBuffer& m) { m = CMessageBuffer(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Call request(*a_, peerRaw_, "first run", false);
    request.op->Start(false);
    EXPECT_EQ(raw_.Next(), WireMessage("first run", request.number, 1));
    ASSERT_TRUE(Eventually([&] { return request.done->calls == 1; }));
    c.change(request.request->message);
    request.op->Run();
    EXPECT_EQ(raw_.Next(), WireMessage(c.second, request.number, 1));
    ASSERT_TRUE(Eventually([&] { return request.done->calls == 2; }));

    auto done = std::make_shared<Recorder>();
    auto answer = MakeAnswer(peerRaw_, 0x51, TextMessage("first run"), 1);
    auto op = a_->SendAnswer(answer, done);
    op->Start(false);
    EXPECT_EQ(raw_.Next(), WireMessage("first run", 0x51, 0, 1));
    ASSERT_TRUE(Eventually([&] { return done->calls == 1; }));
    c.change(answer->message);
    answer->more = 0;
    op->Run();
    EXPECT_EQ(raw_.Next(), WireMessage(c.second, 0x51, 0, 0));
    ASSERT_TRUE(Eventually([&] { return done->calls == 2; }));
    EXPECT_EQ(done->LastCode(), -1);
  }
}

TEST_F(RequestManagerRaw, AFinalAnswerBeforeTheSendCompletionCompletesOnce) {
  HoldA();
  auto parts = std::make_shared<Parts>();
  Call call(*a_, peerRaw_, "question", true, parts);
  call.op->Start(false);
  ASSERT_NE(call.number, 0u);
  // The peer answers before the request has left: the final answer, a
  // second final one, then an intermediate one.
  ASSERT_TRUE(raw_.Send(WireMessage("first", call.number, 0)));
  ASSERT_TRUE(raw_.Send(WireMessage("second", call.number, 0)));
  ASSERT_TRUE(raw_.Send(WireMessage("late part", call.number, 0, 1)));
  Sync();
  EXPECT_EQ(call.done->calls, 0);  // still waiting for its send
  EXPECT_EQ(TextOf(call.reply), "first");

  pair_->HoldWrites(0, false);
  ASSERT_TRUE(Eventually([&] { return call.done->calls == 1; }));
  EXPECT_EQ(call.done->LastCode(), -1);
  Sync();
  EXPECT_EQ(call.done->calls, 1);
  EXPECT_EQ(TextOf(call.reply), "first");
  EXPECT_TRUE(parts->Texts().empty());
}

TEST_F(RequestManagerRaw, AnswersTakeOnlyRequestsThatWaitForThem) {
  HoldA();
  // Our own answer and a one-way request, both waiting for the channel.
  auto ourAnswer = std::make_shared<Recorder>();
  auto answer = a_->SendAnswer(MakeAnswer(peerRaw_, 5, TextMessage("our answer"), 0), ourAnswer);
  answer->Start(false);
  auto oneWayParts = std::make_shared<Parts>();
  Call oneWay(*a_, peerRaw_, "one-way", false, oneWayParts);
  oneWay.op->Start(false);
  ASSERT_TRUE(raw_.Send(WireMessage("x", CRequestManager::GetRequestNumber(answer), 0)));
  ASSERT_TRUE(raw_.Send(WireMessage("y", oneWay.number, 0, 1)));
  ASSERT_TRUE(raw_.Send(WireMessage("z", oneWay.number, 0)));
  Sync();
  EXPECT_EQ(ourAnswer->calls, 0);
  EXPECT_EQ(oneWay.done->calls, 0);
  EXPECT_TRUE(oneWayParts->Texts().empty());
  pair_->HoldWrites(0, false);
  ASSERT_TRUE(Eventually([&] { return ourAnswer->calls == 1 && oneWay.done->calls == 1; }));
  EXPECT_EQ(ourAnswer->LastCode(), -1);
  EXPECT_EQ(oneWay.done->LastCode(), -1);

  // A cancelled request, and one already answered.
  Call cancelled(*a_, peerRaw_, "cancelled");
  cancelled.op->Start(false);
  cancelled.op->Cancel(NET_ERROR(kNetErrorCancelled), true);
  Call answered(*a_, peerRaw_, "answered");
  answered.op->Start(false);
  ASSERT_TRUE(raw_.Send(WireMessage("one", answered.number, 0)));
  ASSERT_TRUE(Eventually([&] { return answered.done->calls == 1; }));
  ASSERT_TRUE(raw_.Send(WireMessage("too late", cancelled.number, 0)));
  ASSERT_TRUE(raw_.Send(WireMessage("two", answered.number, 0)));
  Sync();
  EXPECT_EQ(cancelled.done->calls, 1);
  EXPECT_EQ(cancelled.done->LastCode(), kNetErrorCancelled);
  EXPECT_TRUE(cancelled.reply.IsEmpty());
  EXPECT_EQ(answered.done->calls, 1);
  EXPECT_EQ(TextOf(answered.reply), "one");
}

TEST_F(RequestManagerRaw, ATwelveByteMessageHasAnEmptyPayload) {
  Wait wait(*a_);
  wait.op->Start(false);
  ASSERT_TRUE(raw_.Send(TrailerBytes(41, 1, 0)));
  ASSERT_TRUE(Eventually([&] { return wait.done->calls == 1; }));
  EXPECT_EQ(wait.message.GetLength(), 0u);
  EXPECT_EQ(wait.number, 41u);
  EXPECT_EQ(wait.peer->GetId(), TestId(3));

  Call call(*a_, peerRaw_, "empty answer, please");
  call.op->Start(false);
  ASSERT_TRUE(raw_.Send(TrailerBytes(call.number, 0, 0)));
  ASSERT_TRUE(Eventually([&] { return call.done->calls == 1; }));
  EXPECT_EQ(call.done->LastCode(), -1);
  EXPECT_EQ(call.reply.GetLength(), 0u);
}

TEST_F(RequestManagerRaw, MalformedMessagesAreDroppedAndLoggedAndReceivingGoesOn) {
  testing_support::ScopedEnv debugOutput("TRM_DEBUG_OUTPUT", "1");
  Wait wait(*a_);
  wait.op->Start(false);
  std::vector<uint8_t> badMagic = WireMessage("bad", 8, 1);
  badMagic[3] ^= 0x01;  // the magic's first byte
  testing::internal::CaptureStderr();
  ASSERT_TRUE(raw_.Send({}));
  ASSERT_TRUE(raw_.Send(Bytes("eleven byte")));
  ASSERT_TRUE(raw_.Send(badMagic));
  ASSERT_TRUE(raw_.Send(WireMessage("good", 9, 1)));
  const bool dispatched = Eventually([&] { return wait.done->calls == 1; });
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(dispatched);
  EXPECT_EQ(TextOf(wait.message), "good");  // the first one dispatched
  EXPECT_EQ(wait.number, 9u);
  const std::string peer = "from peer {00000003-0000-0000-0000-00000000005A}";
  EXPECT_NE(log.find("message of 0 bytes " + peer + " dropped (shorter than a trailer)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("message of 11 bytes " + peer + " dropped (shorter than a trailer)"), std::string::npos);
  EXPECT_NE(log.find("message of 15 bytes " + peer + " dropped (no trailer magic)"), std::string::npos);
}

TEST_F(RequestManagerRaw, RandomMessagesNeverDispatch) {
  auto parts = std::make_shared<Parts>();
  Call pending(*a_, peerRaw_, "pending", true, parts);
  pending.op->Start(false);
  Wait wait(*a_);
  wait.op->Start(false);

  std::mt19937 random(2024);
  std::vector<std::shared_ptr<Recorder>> sends;
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> bytes(random() % 48);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    if (bytes.size() >= RequestTrailer::kSize) {
      uint8_t* tail = bytes.data() + bytes.size() - RequestTrailer::kSize;
      RequestTrailer trailer = RequestTrailer::Decode(tail);
      if (i % 2 == 0) {
        // Random bytes where the trailer goes: never its magic.
        if (trailer.magic == RequestTrailer::kMagic) tail[0] ^= 0x01;
      } else {
        // A well-formed answer that no request waits for.
        trailer.magic = RequestTrailer::kMagic;
        trailer.isRequest = 0;
        if (trailer.number == pending.number) ++trailer.number;
        trailer.Encode(tail);
      }
    }
    sends.push_back(raw_.StartSend(bytes));
  }
  ASSERT_TRUE(Eventually([&] {
    for (const auto& send : sends)
      if (send->calls != 1) return false;
    return true;
  }));
  ASSERT_TRUE(raw_.Send(WireMessage("after the noise", 3, 1)));
  ASSERT_TRUE(Eventually([&] { return wait.done->calls == 1; }));
  EXPECT_EQ(TextOf(wait.message), "after the noise");
  EXPECT_EQ(pending.done->calls, 0);
  EXPECT_TRUE(parts->Texts().empty());
}

// Idle peers --------------------------------------------------------------------

TEST(RequestManagerPeers, DropIdlePeersEndsThePendingRequestsOfLongIdleAndExcessPeersWith5) {
  nettest::IdleClock clock(1'000'000);
  auto pool = std::make_shared<COperationPool>();
  auto a = std::make_shared<CountingManager>();
  std::vector<std::unique_ptr<CConnectionPair>> pairs;
  std::vector<std::unique_ptr<RawPeer>> raws;
  std::vector<std::unique_ptr<Call>> calls;
  for (uint32_t k = 0; k < 4; ++k) {
    pairs.push_back(std::make_unique<CConnectionPair>(pool));
    raws.push_back(std::make_unique<RawPeer>((*pairs[k])[1]));
    ASSERT_TRUE(a->AttachPeer((*pairs[k])[0], TestPeer(10 + k), 0));
    calls.push_back(std::make_unique<Call>(*a, TestPeer(10 + k), "never answered"));
    calls[k]->op->Start(false);
  }
  // Peer 0 stays connected; peer 1 goes at 1 001 000, peer 2 at 1 021 000,
  // peer 3 at 1 026 000.
  const uint64_t losses[] = {1'001'000, 1'021'000, 1'026'000};
  for (int k = 1; k <= 3; ++k) {
    clock.Set(losses[k - 1]);
    pairs[k]->Break();
    ASSERT_TRUE(Eventually([&] { return a->losses == k; }));
  }

  constexpr size_t kAll = SIZE_MAX;
  struct Step {
    uint64_t now, idleMs;
    size_t keep;
    int endedByThen[4];  // completions of each peer's request
  } steps[] = {
      {1'031'000, 30'000, kAll, {0, 1, 0, 0}},  // peer 1 idle 30 s, peer 2 only 10 s
      {1'031'000, CRequestManager::kNever, 2, {0, 1, 0, 0}},  // two without connection: kept
      {1'031'000, CRequestManager::kNever, 1, {0, 1, 1, 0}},  // the one that left first goes
      {1'055'999, 30'000, 1, {0, 1, 1, 0}},  // peer 3 one millisecond short
      {1'056'000, 30'000, kAll, {0, 1, 1, 1}},
      {9'000'000, 0, 0, {0, 1, 1, 1}},  // a connected peer is never idle
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now);
    SCOPED_TRACE(step.keep);
    clock.Set(step.now);
    a->DropIdlePeers(step.idleMs, step.keep);
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(calls[k]->done->calls, step.endedByThen[k]) << k;
      if (step.endedByThen[k] == 1) {
        EXPECT_EQ(calls[k]->done->LastCode(), kNetErrorConnectionClosed) << k;
      }
    }
  }
  EXPECT_TRUE(a->IsPeerConnected(TestPeer(10)));
  for (uint32_t k = 11; k <= 13; ++k) {
    uint64_t position = 99;
    EXPECT_TRUE(a->GetResumePosition(TestId(k), position));
    EXPECT_EQ(position, 0u);  // forgotten
  }
  calls.clear();
  a.reset();
}

}  // namespace

// The request manager under real concurrency: two connections of one peer
// attached at once, a peer forgotten as it comes back, requests and answers
// crossing from several threads each way, and cancellations and a peer
// removal racing the answers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Network/operation_pool.h"
#include "Network/testing/operations.h"
#include "Network/request_manager.h"
#include "Network/testing/connection_pair.h"
#include "Network/testing/requests.h"

namespace {

using nettest::Call;
using nettest::CConnectionPair;
using nettest::Parts;
using nettest::Responder;
using nettest::TestId;
using nettest::TestPeer;
using nettest::TextOf;
using nettest::Wait;
using optest::Eventually;

// Runs `first` and `second` on two threads let go at the same moment.
template <class First, class Second>
void AtOnce(First first, Second second) {
  std::atomic<int> ready{0};
  auto run = [&ready](auto& body) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    body();
  };
  std::thread one([&] { run(first); });
  std::thread two([&] { run(second); });
  one.join();
  two.join();
}

TEST(RequestManagerRace, TwoConnectionsOfOnePeerAttachOnce) {
  auto pool = std::make_shared<COperationPool>();
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    auto manager = std::make_shared<CRequestManager>();
    const auto peer = TestPeer(7);
    std::vector<std::unique_ptr<CConnectionPair>> pairs;
    for (int k = 0; k < 4; ++k) pairs.push_back(std::make_unique<CConnectionPair>(pool));

    // A new peer, then the same peer back after its connection was lost
    // (nothing was sent to it: it resumes at 0).
    for (int phase = 0; phase < 2; ++phase) {
      CConnectionPair& one = *pairs[2 * phase];
      CConnectionPair& two = *pairs[2 * phase + 1];
      bool attachedOne = false, attachedTwo = false;
      AtOnce([&] { attachedOne = manager->AttachPeer(one[0], peer, 0); },
             [&] { attachedTwo = manager->AttachPeer(two[0], peer, 0); });
      ASSERT_NE(attachedOne, attachedTwo) << phase;
      EXPECT_EQ(manager->GetPeerConnection(peer), attachedOne ? one[0] : two[0]);
      (attachedOne ? one : two).Break();
      ASSERT_TRUE(Eventually([&] { return !manager->IsPeerConnected(peer); }));
    }
  }
}

TEST(RequestManagerRace, APeerForgottenAsItComesBackIsEitherKeptConnectedOrRefused) {
  auto pool = std::make_shared<COperationPool>();
  auto manager = std::make_shared<CRequestManager>();
  const auto peer = TestPeer(8);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    CConnectionPair gone(pool), back(pool);
    ASSERT_TRUE(manager->AttachPeer(gone[0], peer, 0));
    gone.Break();
    ASSERT_TRUE(Eventually([&] { return !manager->IsPeerConnected(peer); }));
    // Nothing was sent to the peer: it resumes at 0.
    bool again = false;
    AtOnce([&] { manager->DropIdlePeers(0); }, [&] { again = manager->AttachPeer(back[0], peer, 0); });
    // Attached: to the record the manager keeps. Refused: forgotten.
    EXPECT_EQ(manager->GetPeerConnection(peer) == back[0], again);
    back.Break();
    ASSERT_TRUE(Eventually([&] { return !manager->IsPeerConnected(peer); }));
    manager->DropIdlePeers(0);
  }
}

TEST(RequestManagerRace, AWaitCancelledAsARequestArrivesLosesNothing) {
  auto pool = std::make_shared<COperationPool>();
  CConnectionPair pair(pool);
  auto a = std::make_shared<CRequestManager>();
  auto b = std::make_shared<CRequestManager>();
  const auto peerA = TestPeer(1);
  ASSERT_TRUE(a->AttachPeer(pair[0], TestPeer(2), 0));
  ASSERT_TRUE(b->AttachPeer(pair[1], peerA, 0));
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::string text = "request " + std::to_string(round);
    Wait wait(*a);
    Call request(*b, peerA, text, false);
    // The request is on its way while the wait starts and is cancelled:
    // the cancellation may come before the start, before the wait is in
    // its slot, while it waits there, or while the request is delivered.
    request.op->Start(false);
    AtOnce([&] { wait.op->Start(false); },
           [&] { wait.op->Cancel(NET_ERROR(kNetErrorCancelled), true); });
    // The wait has ended, with the request or without it.
    ASSERT_EQ(wait.done->calls, 1);
    if (wait.done->LastCode() == -1) {
      EXPECT_EQ(TextOf(wait.message), text);
      continue;
    }
    ASSERT_EQ(wait.done->LastCode(), kNetErrorCancelled);
    Wait next(*a);
    next.op->Start(false);
    ASSERT_TRUE(Eventually([&] { return next.done->calls == 1; }));
    EXPECT_EQ(TextOf(next.message), text);
  }
}

// Two managers joined by a pair, each answering the other's requests with
// one intermediate answer and a final one that repeats the request.
class RequestManagerTrafficRace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a_->AttachPeer((*pair_)[0], peerB_, 0));
    ASSERT_TRUE(b_->AttachPeer((*pair_)[1], peerA_, 0));
  }

  struct Sent {
    std::unique_ptr<Call> call;
    std::shared_ptr<Parts> parts;
    std::string text;
  };
  // `count` requests from `from` to `to`, started from this thread.
  static std::vector<Sent> SendMany(CRequestManager& from, const std::shared_ptr<CRemotePeer>& to,
                                    const std::string& tag, int count) {
    std::vector<Sent> sent;
    for (int k = 0; k < count; ++k) {
      Sent entry{nullptr, std::make_shared<Parts>(), tag + " #" + std::to_string(k)};
      entry.call = std::make_unique<Call>(from, to, entry.text, true, entry.parts);
      entry.call->op->Start(false);
      sent.push_back(std::move(entry));
    }
    return sent;
  }
  static bool AllDone(const std::vector<std::vector<Sent>>& batches) {
    for (const auto& batch : batches)
      for (const Sent& entry : batch)
        if (entry.call->done->calls == 0) return false;
    return true;
  }

  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::unique_ptr<CConnectionPair> pair_ = std::make_unique<CConnectionPair>(pool_);
  const std::shared_ptr<CRemotePeer> peerA_ = TestPeer(1);
  const std::shared_ptr<CRemotePeer> peerB_ = TestPeer(2);
  std::shared_ptr<CRequestManager> a_ = std::make_shared<CRequestManager>();
  std::shared_ptr<CRequestManager> b_ = std::make_shared<CRequestManager>();
  std::shared_ptr<Responder> responderA_ = Responder::Start(a_, 1);
  std::shared_ptr<Responder> responderB_ = Responder::Start(b_, 1);
};

TEST_F(RequestManagerTrafficRace, ManyRequestsEachWayCompleteExactlyOnce) {
  constexpr int kPerThread = 300;
  std::vector<std::vector<Sent>> batches(4);
  AtOnce(
      [&] {
        std::thread other([&] { batches[1] = SendMany(*a_, peerB_, "a2", kPerThread); });
        batches[0] = SendMany(*a_, peerB_, "a1", kPerThread);
        other.join();
      },
      [&] {
        std::thread other([&] { batches[3] = SendMany(*b_, peerA_, "b2", kPerThread); });
        batches[2] = SendMany(*b_, peerA_, "b1", kPerThread);
        other.join();
      });
  ASSERT_TRUE(Eventually([&] { return AllDone(batches); }));
  // One more round trip each way: nothing completes a second time.
  Call last(*a_, peerB_, "last");
  last.op->Start(false);
  ASSERT_TRUE(Eventually([&] { return last.done->calls == 1; }));

  for (const auto& batch : batches) {
    for (const Sent& entry : batch) {
      SCOPED_TRACE(entry.text);
      EXPECT_EQ(entry.call->done->calls, 1);
      EXPECT_EQ(entry.call->done->LastCode(), -1);
      EXPECT_EQ(TextOf(entry.call->reply), entry.text);
      EXPECT_EQ(entry.parts->Texts(), std::vector<std::string>{"part 1"});
    }
  }
  EXPECT_EQ(responderA_->requests + responderB_->requests, 4 * kPerThread + 1);
}

TEST_F(RequestManagerTrafficRace, CancelsAndARemovalRacingTheAnswersEndEachRequestOnce) {
  constexpr int kCount = 400;
  std::vector<std::vector<Sent>> batches(1);
  std::atomic<int> started{0};
  AtOnce(
      [&] {
        for (int k = 0; k < kCount; ++k) {
          Sent entry{nullptr, std::make_shared<Parts>(), "r #" + std::to_string(k)};
          entry.call = std::make_unique<Call>(*a_, peerB_, entry.text, true, entry.parts);
          batches[0].push_back(std::move(entry));
        }
        for (int k = 0; k < kCount; ++k) {
          batches[0][k].call->op->Start(false);
          started.store(k + 1);
        }
      },
      [&] {
        // Cancels every third request soon after its start, then removes
        // the peer while answers are still coming.
        for (int k = 0; k < kCount; k += 3) {
          while (started.load() <= k) std::this_thread::yield();
          if (k == 3 * (kCount / 6)) a_->RemovePeer(TestId(2), NET_ERROR(kNetErrorSeveralServers));
          // The vector is complete once the first start was stored.
          batches[0][k].call->op->Cancel(NET_ERROR(kNetErrorCancelled), true);
        }
      });
  // Once B's record is gone at A no answer can reach a request any more.
  ASSERT_TRUE(Eventually([&] { return AllDone(batches); }));

  int answered = 0, failed = 0;
  for (const Sent& entry : batches[0]) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(entry.call->done->calls, 1);
    const int32_t code = entry.call->done->LastCode();
    if (code == -1) {
      ++answered;
      EXPECT_EQ(TextOf(entry.call->reply), entry.text);
    } else {
      ++failed;
      EXPECT_TRUE(code == kNetErrorCancelled || code == kNetErrorSeveralServers ||
                  code == kNetErrorComponentStopped)
          << code;
    }
  }
  EXPECT_EQ(answered + failed, kCount);
}

}  // namespace

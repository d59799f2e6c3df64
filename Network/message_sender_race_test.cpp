// The channel under real concurrency: sends from several threads while the
// link breaks and is resumed, cancellations racing the packer, an attach
// racing the detach of the lost connection, and the channel destroyed while
// threads still use it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Network/message_sender.h"
#include "Network/operation_pool.h"
#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"
#include "Network/testing/channel.h"
#include "Network/testing/connection_pair.h"

namespace {

using nettest::BytesOf;
using nettest::CConnectionPair;
using nettest::PatternMessage;
using nettest::Peers;
using optest::Eventually;

constexpr uint32_t kWaitMs = 30'000;

// A message whose first 8 bytes say who sent it and its rank; the rest
// follows from both.
CMessageBuffer Tagged(uint32_t thread, uint32_t rank, uint32_t size) {
  CMessageBuffer message = PatternMessage(size + 8, thread * 100'000 + rank);
  std::memcpy(message.GetStorage()->data(), &thread, 4);
  std::memcpy(message.GetStorage()->data() + 4, &rank, 4);
  return message;
}

// Receives for ever on `channel`, checking each message against Tagged and
// counting them by sender. `ordered`: the ranks of one sender must come in
// order (true when a sender waits for each send before the next: sends
// queued together are framed in no set order). What the channel reports
// once the receiver is gone is ignored.
class TaggedReceiver {
 public:
  TaggedReceiver(CMessageSender& channel, uint32_t senders, bool ordered)
      : state_(std::make_shared<State>(senders, ordered)) {
    auto buffer = std::make_shared<CMessageBuffer>();
    channel.Receive(buffer, std::make_shared<Handler>(state_, buffer))->Start(false);
  }
  ~TaggedReceiver() { state_->stopping = true; }

  uint32_t Count(uint32_t thread) {
    std::lock_guard guard(state_->mutex);
    return state_->next[thread];
  }
  std::set<std::pair<uint32_t, uint32_t>> Received() {
    std::lock_guard guard(state_->mutex);
    return state_->received;
  }
  std::string Failure() {
    std::lock_guard guard(state_->mutex);
    return state_->failure;
  }

 private:
  struct State {
    State(uint32_t senders, bool ordered) : ordered(ordered), next(senders) {}
    void Fail(const std::string& text) {
      if (stopping) return;
      std::lock_guard guard(mutex);
      if (failure.empty()) failure = text;
    }
    void Check(const std::vector<uint8_t>& bytes) {
      uint32_t thread = 0, rank = 0;
      if (bytes.size() >= 8) {
        std::memcpy(&thread, bytes.data(), 4);
        std::memcpy(&rank, bytes.data() + 4, 4);
      }
      if (bytes.size() < 8 || thread >= next.size() ||
          bytes != BytesOf(Tagged(thread, rank, static_cast<uint32_t>(bytes.size() - 8))))
        return Fail("a damaged message");
      std::lock_guard guard(mutex);
      if (!received.insert({thread, rank}).second && failure.empty()) failure = "a duplicate";
      if (ordered && rank != next[thread] && failure.empty()) failure = "out of order";
      next[thread] = std::max(next[thread], rank + 1);
    }

    const bool ordered;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<uint32_t> next;  // one past the highest rank received, by sender
    std::set<std::pair<uint32_t, uint32_t>> received;
    std::string failure;
  };

  class Handler : public IOperationHandler {
   public:
    Handler(std::shared_ptr<State> state, std::shared_ptr<CMessageBuffer> buffer)
        : state_(std::move(state)), buffer_(std::move(buffer)) {}
    void Invoke(const std::shared_ptr<IOperation>& operation) override {
      if (operation->HasError()) return state_->Fail("receive: " + operation->GetError()->Describe());
      state_->Check(BytesOf(*buffer_));
      operation->Run();
    }

   private:
    const std::shared_ptr<State> state_;
    const std::shared_ptr<CMessageBuffer> buffer_;
  };

  const std::shared_ptr<State> state_;
};

// Stops the threads that reach it until it is opened (for kWaitMs at most).
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return open_; });
  }
  bool AwaitArrival() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return arrived_; });
  }
  void Open() {
    std::lock_guard guard(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

// The loss of a connection detaches both workers, one after the other; a
// handshake that ends meanwhile attaches the next connection. Whatever the
// order, both workers end on the new connection.
TEST(MessageSenderRace, AnAttachDuringTheDetachOfTheLostConnectionHolds) {
  auto pool = std::make_shared<COperationPool>();
  auto gate = std::make_shared<Gate>();
  nettest::PairOptions slowCancel;
  slowCancel.onCancel = [gate](bool isRead) {
    if (!isRead) gate->Pass();
  };
  CConnectionPair first(pool, slowCancel), second(pool), third(pool);
  Peers peers(first[0], first[1]);
  nettest::Receiver atA(*peers.a), atB(*peers.b);
  atA.op->Start(false);
  atB.op->Start(false);
  // Message `seed` each way, the `sent`-th: a's is sent, then `meanwhile`
  // runs, then b's is sent; both must arrive.
  auto exchange = [&](uint32_t seed, int sent, const std::function<bool()>& meanwhile) {
    peers.a->Send(PatternMessage(100, seed), nullptr)->Start(false);
    if (!meanwhile()) return false;
    peers.b->Send(PatternMessage(200, seed), nullptr)->Start(false);
    if (!Eventually([&] { return atA.done->calls == sent && atB.done->calls == sent; }) ||
        BytesOf(*atB.buffer) != BytesOf(PatternMessage(100, seed)) ||
        BytesOf(*atA.buffer) != BytesOf(PatternMessage(200, seed)))
      return false;
    atA.op->Run();
    atB.op->Run();
    return true;
  };
  // Each side has received something: positions of 0 would not be resumed.
  ASSERT_TRUE(exchange(1, 1, [] { return true; }));

  // a's next write is held in flight, for the detach to cancel. Cancelling
  // a's receive drops its read: the receive side reports the loss, and the
  // detach of the send side stops in the cancellation of that write, while
  // the next connection is attached.
  first.HoldWrites(0, true);
  ASSERT_TRUE(exchange(2, 2, [&] {
    std::jthread loss([&] { atA.op->Cancel(NET_ERROR(kNetErrorCancelled), false); });
    struct OpenAtExit {
      Gate& gate;
      ~OpenAtExit() { gate.Open(); }
    } openAtExit{*gate};  // before `loss` is joined
    if (!gate->AwaitArrival()) return false;
    first.Break();
    return Eventually([&] { return peers.lossesB->calls == 1; }) &&
           peers.Reconnect(second[0], second[1]);
  }));
  EXPECT_EQ(peers.lossesA->calls, 1);

  // The loss of the new connection is seen by both sides, and the next one
  // resumes.
  second.Break();
  ASSERT_TRUE(Eventually([&] { return peers.lossesA->calls == 2 && peers.lossesB->calls == 2; }));
  ASSERT_TRUE(peers.Reconnect(third[0], third[1]));
  EXPECT_TRUE(exchange(3, 3, [] { return true; }));
}

TEST(MessageSenderRace, SendsFromSeveralThreadsSurviveBreaksAndResumes) {
  constexpr uint32_t kThreads = 4, kMessages = 150;
  auto pool = std::make_shared<COperationPool>();
  auto pair = std::make_unique<CConnectionPair>(pool, nettest::PairOptions{.capacity = 64 << 10});
  auto peers = std::make_unique<Peers>((*pair)[0], (*pair)[1]);
  TaggedReceiver receiver(*peers->b, kThreads, true);
  nettest::Receiver idle(*peers->a);  // a read running on each side sees a break
  idle.op->Start(false);
  std::atomic<bool> sendFailed{false};
  std::vector<std::thread> senders;
  for (uint32_t t = 0; t < kThreads; ++t) {
    senders.emplace_back([&sendFailed, a = peers->a, t] {
      std::mt19937 random(t);
      for (uint32_t rank = 0; rank < kMessages && !sendFailed; ++rank) {
        auto send = a->Send(Tagged(t, rank, random() % 20'000), nullptr);
        // Waits across the breaks: a send ends once packed, on some connection.
        if (!RunOperationAndWait(kWaitMs, send) || send->HasError()) sendFailed = true;
      }
    });
  }
  // Each side must have received something before a resume (see Traffic::Flowing).
  bool linked = Eventually([&] { return receiver.Count(0) > 0; });
  std::mt19937 random(99);
  for (int breaks = 0; linked && breaks < 25; ++breaks) {
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 3000));
    pair->Break();
    auto next = std::make_unique<CConnectionPair>(pool, nettest::PairOptions{.capacity = 64 << 10});
    linked = Eventually([&] {
               return peers->lossesA->calls == breaks + 1 && peers->lossesB->calls == breaks + 1;
             }) &&
             peers->Reconnect((*next)[0], (*next)[1]);
    EXPECT_TRUE(linked) << "break " << breaks;
    pair = std::move(next);
  }
  if (!linked) sendFailed = true;  // the senders give up after their wait
  for (auto& sender : senders) sender.join();
  EXPECT_FALSE(sendFailed);
  for (uint32_t t = 0; t < kThreads; ++t)
    EXPECT_TRUE(Eventually([&] { return receiver.Count(t) == kMessages; })) << t;
  EXPECT_EQ(receiver.Failure(), "");
  peers.reset();
}

TEST(MessageSenderRace, CancelledSendsArriveWholeOrNotAtAll) {
  constexpr uint32_t kThreads = 3, kMessages = 200;
  auto pool = std::make_shared<COperationPool>();
  CConnectionPair pair(pool, {.capacity = 16 << 10});  // writes often wait
  Peers peers(pair[0], pair[1]);
  TaggedReceiver receiver(*peers.b, kThreads + 1, false);

  std::mutex mutex;
  std::vector<std::pair<std::shared_ptr<IOperation>, std::pair<uint32_t, uint32_t>>> started;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t + 10);
      for (uint32_t rank = 0; rank < kMessages; ++rank) {
        auto send = peers.a->Send(Tagged(t, rank, random() % 200'000), nullptr);
        send->Start(false);
        std::lock_guard guard(mutex);
        started.push_back({send, {t, rank}});
      }
    });
  }
  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    std::mt19937 random(5);
    while (!stop) {
      std::shared_ptr<IOperation> victim;
      {
        std::lock_guard guard(mutex);
        if (!started.empty()) victim = started[random() % started.size()].first;
      }
      if (victim) victim->Cancel(NET_ERROR(kNetErrorCancelled), random() % 2 == 0);
      std::this_thread::yield();
    }
  });
  for (auto& thread : threads) thread.join();
  for (const auto& entry : started) EXPECT_TRUE(Eventually([&] { return entry.first->IsFinished(); }));
  stop = true;
  canceller.join();

  // Behind everything: its arrival means the stream before it was read.
  auto last = peers.a->Send(Tagged(kThreads, 0, 10), nullptr);
  ASSERT_TRUE(RunOperationAndWait(kWaitMs, last));
  ASSERT_TRUE(Eventually([&] { return receiver.Count(kThreads) == 1; }));
  std::set<std::pair<uint32_t, uint32_t>> completed{{kThreads, 0}};
  int cancelled = 0;
  for (const auto& [send, tag] : started) {
    if (send->HasError())
      ++cancelled;
    else
      completed.insert(tag);
  }
  EXPECT_EQ(receiver.Received(), completed);

  EXPECT_GT(cancelled, 0);
  EXPECT_EQ(receiver.Failure(), "");
  EXPECT_EQ(peers.lossesB->calls, 0);  // no protocol error
}

TEST(MessageSenderRace, DestroyingTheChannelWhileThreadsUseItEndsTheirOperations) {
  auto pool = std::make_shared<COperationPool>();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    CConnectionPair pair(pool, {.capacity = 8 << 10});
    auto peers = std::make_unique<Peers>(pair[0], pair[1]);
    TaggedReceiver receiver(*peers->b, 2, true);
    std::weak_ptr<CMessageSender> weak = peers->a;
    std::atomic<int> stopped{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        for (uint32_t rank = 0;; ++rank) {
          std::shared_ptr<IOperation> send;
          if (auto channel = weak.lock()) send = channel->Send(Tagged(t, rank, 30'000), nullptr);
          if (!send) break;
          if (!RunOperationAndWait(kWaitMs, send)) ADD_FAILURE() << "a send did not end";
          if (send->HasError()) {
            EXPECT_EQ(send->GetError()->GetCode(), kNetErrorComponentStopped);
            break;
          }
        }
        ++stopped;
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 5));
      peers.reset();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(stopped, 2);
  }
}

}  // namespace

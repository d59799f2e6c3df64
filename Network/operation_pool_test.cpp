#include "Network/operation_pool.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Network/object_counters.h"
#include "Network/operation_waiter.h"
#include "Network/testing/operations.h"
#include "platform/debugger.h"
#include "platform/errors.h"

namespace {

using optest::CodeOf;
using optest::EventOperation;
using optest::Eventually;
using optest::Recorder;
using platform::kInfinite;

constexpr uint32_t kLongMs = 10'000;

uint32_t LiveThreads() { return LiveObjectCount(kObj_COperationPool_Thread); }

struct Timer {
  std::shared_ptr<CTimerOperation> op;
  std::shared_ptr<Recorder> handler = std::make_shared<Recorder>();
  explicit Timer(uint32_t delayMs) : op(std::make_shared<CTimerOperation>(delayMs)) {
    op->SetHandler(handler);
  }
  // Starts the timer and posts it.
  void Post(const std::shared_ptr<COperationPool>& pool) {
    op->Start(false);
    PostToPool(pool, op);
  }
};

TEST(OperationPool, AZeroTimerCompletesOnAPoolThread) {
  auto pool = std::make_shared<COperationPool>();
  Timer timer(0);
  std::atomic<bool> onPoolThread{false};
  timer.handler->onInvoke = [&](const auto&) {
    onPoolThread = pool->IsPoolThread(platform::CurrentThreadId());
  };
  timer.Post(pool);
  ASSERT_TRUE(Eventually([&] { return timer.op->IsFinished(); }));
  EXPECT_EQ(timer.handler->calls, 1);
  EXPECT_TRUE(onPoolThread);
  EXPECT_FALSE(timer.op->HasError());
  EXPECT_FALSE(pool->IsPoolThread(platform::CurrentThreadId()));
}

TEST(OperationPool, OneWaitThreadHoldsEveryOperationAndStaysUntilTheStop) {
  const uint32_t before = LiveThreads();
  {
    auto pool = std::make_shared<COperationPool>();
    std::vector<Timer> timers;
    for (int i = 0; i < 300; ++i) timers.emplace_back(i % 3 == 0 ? 1 : kLongMs);
    for (auto& timer : timers) timer.Post(pool);
    EXPECT_EQ(LiveThreads(), before + 1);
    for (std::size_t i = 0; i < timers.size(); i += 3)
      ASSERT_TRUE(Eventually([&] { return timers[i].op->IsFinished(); }));
    for (std::size_t i = 0; i < timers.size(); ++i) {
      EXPECT_EQ(timers[i].op->IsFinished(), i % 3 == 0);
      EXPECT_FALSE(timers[i].op->HasError());
    }
    // The free slots are used again; the thread stays.
    for (std::size_t i = 0; i < timers.size(); i += 3) {
      timers[i].op->Run();
      pool->Post(timers[i].op);
    }
    EXPECT_EQ(LiveThreads(), before + 1);
    pool->Stop();
    EXPECT_EQ(LiveThreads(), before);
    for (auto& timer : timers) EXPECT_TRUE(timer.op->IsFinished());
  }
  EXPECT_EQ(LiveThreads(), before);
}

TEST(OperationPool, CancellingAPendingTimerCompletesAndReleasesItAtOnce) {
  auto pool = std::make_shared<COperationPool>();
  Timer timer(kLongMs);
  timer.Post(pool);
  timer.op->Cancel(NET_ERROR(kNetErrorTryAgain), false);
  EXPECT_TRUE(timer.op->IsFinished());
  EXPECT_EQ(timer.handler->calls, 1);
  EXPECT_EQ(timer.handler->LastCode(), kNetErrorTryAgain);
  EXPECT_EQ(timer.handler->LastThread(), platform::CurrentThreadId());
  // No thread holds it any more.
  std::weak_ptr<CTimerOperation> weak = timer.op;
  timer.op.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(OperationPool, PostsToAGoneOrStoppedPoolAreCancelledWithCode11) {
  for (bool gone : {true, false}) {
    SCOPED_TRACE(gone);
    auto pool = std::make_shared<COperationPool>();
    std::weak_ptr<COperationPool> weak = pool;
    if (gone)
      pool.reset();
    else
      pool->Stop();
    Timer timer(kLongMs);
    timer.op->Start(false);
    PostToPool(weak, timer.op);
    EXPECT_TRUE(timer.op->IsFinished());
    EXPECT_EQ(timer.handler->LastCode(), kNetErrorPoolStopped);
  }
}

TEST(OperationPool, StopEndsPendingOperationsWithCode10BeforeReturning) {
  auto pool = std::make_shared<COperationPool>();
  std::vector<Timer> timers;
  for (int i = 0; i < 3; ++i) timers.emplace_back(kLongMs);
  for (auto& timer : timers) timer.Post(pool);
  pool->Stop();
  for (auto& timer : timers) {
    EXPECT_TRUE(timer.op->IsFinished());
    EXPECT_EQ(timer.handler->LastCode(), kNetErrorComponentStopped);
  }
}

TEST(OperationPool, AHandlerMayPostAgainAndStopThePoolFromItsThread) {
  const uint32_t before = LiveThreads();
  auto pool = std::make_shared<COperationPool>();
  Timer pending(kLongMs);
  pending.Post(pool);
  Timer chain(0);
  std::atomic<int> runs{0};
  chain.handler->onInvoke = [&](const std::shared_ptr<IOperation>& op) {
    if (++runs < 50) {
      op->Run();
      pool->Post(std::static_pointer_cast<CHandleOperation>(op));
    } else {
      pool->Stop();  // from a wait thread: no join of itself
    }
  };
  chain.Post(pool);
  ASSERT_TRUE(Eventually([&] { return chain.handler->calls == 50; }));
  EXPECT_FALSE(chain.handler->LastError());
  EXPECT_TRUE(pending.op->IsFinished());
  EXPECT_EQ(pending.handler->LastCode(), kNetErrorComponentStopped);
  EXPECT_TRUE(Eventually([&] { return LiveThreads() == before; }));
}

TEST(OperationPool, WaitReturnsOnceTheRunIsComplete) {
  for (bool posted : {false, true}) {
    SCOPED_TRACE(posted);
    auto pool = std::make_shared<COperationPool>();
    auto op = std::make_shared<EventOperation>();
    auto handler = std::make_shared<Recorder>();
    op->SetHandler(handler);
    op->Start(false);
    if (posted) pool->Post(op);
    std::thread signaller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      op->event->Set();
    });
    EXPECT_TRUE(op->Wait(kInfinite));
    EXPECT_TRUE(op->IsFinished());
    EXPECT_EQ(handler->calls, 1);
    signaller.join();
    EXPECT_TRUE(op->Wait(kInfinite));  // finished: returns at once
    EXPECT_EQ(handler->calls, 1);
  }
}

TEST(OperationPool, RemoveTakesOnlyWhatTheWaitsHold) {
  auto waits = COperationPool::Waits::Create();
  ASSERT_TRUE(waits);
  auto held = std::make_shared<EventOperation>();
  auto other = std::make_shared<EventOperation>();
  held->Start(false);
  ASSERT_TRUE(waits->Add(held));
  EXPECT_EQ(waits->Count(), 1u);
  EXPECT_FALSE(waits->Remove(*other));
  EXPECT_TRUE(waits->Remove(*held));
  EXPECT_FALSE(waits->Remove(*held));
  EXPECT_FALSE(held->IsDone());  // removal alone completes nothing
  EXPECT_EQ(waits->Count(), 0u);
  // A run taken out is not held again; a new one is, until the waits are
  // given up: then it is cancelled with code 10.
  ASSERT_TRUE(waits->Add(held));
  EXPECT_EQ(waits->Count(), 0u);
  auto next = std::make_shared<EventOperation>();
  next->Start(false);
  ASSERT_TRUE(waits->Add(next));
  EXPECT_EQ(waits->Count(), 1u);
  waits.reset();
  EXPECT_EQ(CodeOf(next->GetError()), kNetErrorComponentStopped);
}

TEST(OperationPool, AHandleTheSystemCannotWaitOnFailsThePost) {
  // A regular file cannot be waited on by epoll: the post fails with the
  // system's error, and the pool goes on.
  class FileOperation final : public CHandleOperation {
   public:
    platform::Handle* GetHandle() override { return &handle_; }

   protected:
    void DoStart() override {}
    void DoCancel(const CNetworkErrorPtr& error, bool) override { CancelWait(error); }

   private:
    class File final : public platform::Handle {
     public:
      File() : Handle(open("/proc/self/exe", O_RDONLY | O_CLOEXEC), POLLIN) {}
    } handle_;
  };
  auto pool = std::make_shared<COperationPool>();
  auto file = std::make_shared<FileOperation>();
  file->Start(false);
  pool->Post(file);
  ASSERT_TRUE(file->IsFinished());
  auto error = std::dynamic_pointer_cast<const CNetworkWinApiError>(file->GetError());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->GetWinCode(), platform::SystemErrorFromErrno(EPERM));
  Timer timer(0);
  timer.Post(pool);
  EXPECT_TRUE(Eventually([&] { return timer.op->IsFinished(); }));
}

// An event operation that records the thread it finished on.
class TracedOperation final : public EventOperation {
 public:
  std::atomic<uint32_t> finishedOn{0};

 protected:
  void OnFinished() override {
    finishedOn = platform::CurrentThreadId();
    EventOperation::OnFinished();
  }
};

// Holds the pool's wait thread in a handler while it lives, so that only a
// thread waiting in the pool can complete what is posted.
class HeldWaitThread {
 public:
  explicit HeldWaitThread(const std::shared_ptr<COperationPool>& pool) {
    timer_.handler->onInvoke = [this](const auto&) {
      held_ = true;
      platform::WaitForOne(*release_, kInfinite);
    };
    timer_.Post(pool);
    Eventually([&] { return held_.load(); });
  }
  ~HeldWaitThread() {
    release_->Set();
    Eventually([&] { return timer_.op->IsFinished(); });
  }
  bool IsHeld() const { return held_; }

 private:
  Timer timer_{0};
  const std::unique_ptr<platform::Event> release_ = platform::Event::Create(true, false);
  std::atomic<bool> held_{false};
};

// Posts an operation whose handle is signalled `delay` after the post, waits
// in the pool until its handler has set `done`, and returns the thread that
// finished it; 0 when the wait failed or the handler ran other than once.
uint32_t ServedRound(COperationPool& pool, platform::Event& done, std::chrono::milliseconds delay) {
  auto op = std::make_shared<TracedOperation>();
  auto handler = std::make_shared<Recorder>();
  handler->onInvoke = [&](const auto&) { done.Set(); };
  op->SetHandler(handler);
  op->Start(false);
  pool.Post(op);
  std::thread signaller([&] {
    std::this_thread::sleep_for(delay);
    op->event->Set();
  });
  const bool waited = pool.Wait(done, kLongMs) == platform::kWaitObject0;
  signaller.join();
  return waited && handler->calls == 1 ? op->finishedOn.load() : 0;
}

TEST(OperationPool, AWaitServesThePoolSoThatTheCompletionRunsOnTheWaitingThread) {
  auto pool = std::make_shared<COperationPool>();
  HeldWaitThread held(pool);
  ASSERT_TRUE(held.IsHeld());
  auto done = platform::Event::Create(false, false);
  for (int round = 0; round < 20; ++round)
    EXPECT_EQ(ServedRound(*pool, *done, std::chrono::milliseconds(round % 4)), platform::CurrentThreadId());
  EXPECT_EQ(pool->Wait(*done, 10), platform::kWaitTimeout);
}

// A handle made anew between two runs, its descriptor numbered like the
// closed one before it, is waited for at the next post.
TEST(OperationPool, AHandleMadeAnewUnderTheNumberOfTheOneBeforeIsWaitedFor) {
  class RenewedEventOperation final : public CHandleOperation {
   public:
    platform::Handle* GetHandle() override { return event.get(); }
    std::unique_ptr<platform::Event> event = platform::Event::Create(false, false);

   protected:
    void DoStart() override {}
    void DoCancel(const CNetworkErrorPtr& error, bool) override { CancelWait(error); }
  };
  auto pool = std::make_shared<COperationPool>();
  auto op = std::make_shared<RenewedEventOperation>();
  auto handler = std::make_shared<Recorder>();
  op->SetHandler(handler);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    if (run == 2) {
      const int number = op->event->Fd();
      op->event.reset();
      op->event = platform::Event::Create(false, false);
      ASSERT_EQ(op->event->Fd(), number);
    }
    op->Run();
    pool->Post(op);
    op->event->Set();
    ASSERT_TRUE(Eventually([&] { return handler->calls == run; }));
    EXPECT_FALSE(op->HasError());
  }
}

// A pool's wait thread waits in the operations' set itself until a thread
// first waits through Wait: that wait is served by the wait thread, which
// then leaves the set for good, so that the waits after it serve the pool.
TEST(OperationPool, TheWaitThreadLeavesTheOperationsToWaitersOnceOneHasWaited) {
  auto pool = std::make_shared<COperationPool>();
  auto done = platform::Event::Create(false, false);
  std::vector<uint32_t> servedOn;
  for (int round = 0; round < 20; ++round)  // signalled once the wait has begun
    servedOn.push_back(ServedRound(*pool, *done, std::chrono::milliseconds(20)));
  EXPECT_NE(servedOn.front(), 0u);
  EXPECT_NE(servedOn.front(), platform::CurrentThreadId());
  EXPECT_EQ(std::count(servedOn.end() - 10, servedOn.end(), platform::CurrentThreadId()), 10);
}

// SignalWaiter ends a wait of this thread from a completion served in it
// without setting the event; any other signal sets the event.
TEST(OperationPool, ASignalFromACompletionServedInTheWaitEndsItWithoutTheEvent) {
  auto pool = std::make_shared<COperationPool>();
  HeldWaitThread held(pool);
  ASSERT_TRUE(held.IsHeld());
  enum Signal { kWaitedEvent, kOtherEvent, kOtherThread };
  for (const Signal signal : {kWaitedEvent, kOtherEvent, kOtherThread}) {
    SCOPED_TRACE(signal);
    auto done = platform::Event::Create(false, false);
    auto other = platform::Event::Create(false, false);
    bool setInHandler = false;
    auto op = std::make_shared<TracedOperation>();
    auto handler = std::make_shared<Recorder>();
    handler->onInvoke = [&](const auto&) {
      platform::Event& signalled = signal == kOtherEvent ? *other : *done;
      if (signal == kOtherThread)
        std::thread([&] { COperationPool::SignalWaiter(signalled); }).join();
      else
        COperationPool::SignalWaiter(signalled);
      pollfd ready{signalled.Fd(), POLLIN, 0};
      setInHandler = poll(&ready, 1, 0) == 1;
      if (signal == kOtherEvent) done->Set();
    };
    op->SetHandler(handler);
    op->Start(false);
    pool->Post(op);
    op->event->Set();
    ASSERT_EQ(pool->Wait(*done, kLongMs), platform::kWaitObject0);
    EXPECT_EQ(op->finishedOn, platform::CurrentThreadId());
    EXPECT_EQ(setInHandler, signal != kWaitedEvent);
    // Taken by the wait either way: the next one finds nothing.
    EXPECT_EQ(platform::WaitForOne(*done, 0), platform::kWaitTimeout);
  }
}

TEST(OperationPool, AHandlerWaitingInThePoolServesWhatItWaitsFor) {
  // The handler runs on the only wait thread and blocks there: the operation
  // it waits for completes only because its wait serves the pool.
  auto pool = std::make_shared<COperationPool>();
  auto done = platform::Event::Create(false, false);
  auto inner = std::make_shared<TracedOperation>();
  auto innerHandler = std::make_shared<Recorder>();
  innerHandler->onInvoke = [&](const auto&) { done->Set(); };
  inner->SetHandler(innerHandler);
  inner->Start(false);
  pool->Post(inner);
  Timer outer(0);
  std::atomic<uint32_t> waited{platform::kWaitFailed};
  outer.handler->onInvoke = [&](const auto&) { waited = pool->Wait(*done, kLongMs); };
  outer.Post(pool);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  inner->event->Set();
  ASSERT_TRUE(Eventually([&] { return outer.op->IsFinished(); }));
  EXPECT_EQ(waited, platform::kWaitObject0);
  EXPECT_EQ(innerHandler->calls, 1);
  EXPECT_EQ(inner->finishedOn, outer.handler->LastThread());
}

TEST(OperationPool, AWaiterOfAnOperationNamingItsPoolCompletesItThere) {
  // Posts its inner event operation to the pool when it starts, and ends
  // like it.
  class Outer final : public IOperation {
   public:
    explicit Outer(std::shared_ptr<COperationPool> pool) : pool_(std::move(pool)) {}
    std::shared_ptr<TracedOperation> inner = std::make_shared<TracedOperation>();

   protected:
    void DoStart() override {
      class Forward final : public IOperationHandler {
       public:
        explicit Forward(std::weak_ptr<IOperation> outer) : outer_(std::move(outer)) {}
        void Invoke(const std::shared_ptr<IOperation>& operation) override {
          if (auto outer = outer_.lock()) outer->CompleteLike(*operation);
        }

       private:
        std::weak_ptr<IOperation> outer_;
      };
      inner->SetHandler(std::make_shared<Forward>(weak_from_this()));
      inner->Run();
      pool_->Post(inner);
    }
    void DoCancel(const CNetworkErrorPtr& error, bool wait) override { inner->Cancel(error, wait); }

   private:
    const std::shared_ptr<COperationPool> pool_;
  };
  auto pool = std::make_shared<COperationPool>();
  HeldWaitThread held(pool);
  ASSERT_TRUE(held.IsHeld());
  for (bool named : {true, false}) {
    SCOPED_TRACE(named);
    auto outer = std::make_shared<Outer>(pool);
    if (named) outer->SetWaitPool(pool);
    outer->inner->event->Set();
    // Without the pool named, nothing serves the wait: it runs out of time.
    EXPECT_EQ(RunOperationAndWait(named ? kLongMs : 50, outer), named);
    if (!named) continue;
    EXPECT_FALSE(outer->HasError());
    EXPECT_EQ(outer->inner->finishedOn, platform::CurrentThreadId());
  }
}

// Makes the system refuse every new thread while it lives: the default stack
// of new threads is set to a size no address space holds.
class ThreadsRefused {
 public:
  ThreadsRefused() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 52);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~ThreadsRefused() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_;
};

TEST(OperationPool, AThreadThatCannotBeMadeFailsThePostedOperation) {
  const uint32_t before = LiveThreads();
  auto pool = std::make_shared<COperationPool>();
  Timer timer(kLongMs);
  {
    ThreadsRefused refused;
    timer.Post(pool);
  }
  ASSERT_TRUE(timer.op->IsFinished());
  auto error = std::dynamic_pointer_cast<const CNetworkWinApiError>(timer.op->GetError());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->GetCode(), kNetErrorGeneric);
  EXPECT_EQ(error->GetWinCode(), platform::SystemErrorFromErrno(EAGAIN));
  EXPECT_EQ(LiveThreads(), before);  // no thread-less object kept

  Timer next(kLongMs);
  next.Post(pool);
  EXPECT_EQ(LiveThreads(), before + 1);
  EXPECT_FALSE(next.op->IsDone());
}

// The first 32 processors the calling thread may run on, as a mask.
uint32_t CurrentAffinity() {
  cpu_set_t processors;
  CPU_ZERO(&processors);
  if (sched_getaffinity(0, sizeof processors, &processors) != 0) return 0;
  uint32_t mask = 0;
  for (uint32_t processor = 0; processor < 32; ++processor)
    if (CPU_ISSET(processor, &processors)) mask |= uint32_t{1} << processor;
  return mask;
}

TEST(OperationPool, TheAffinityMaskHoldsForTheRunningThreadAndOneMadeLater) {
  std::vector<uint32_t> usable;  // single-processor masks this process may use
  for (uint32_t processor = 0; processor < 32; ++processor)
    if (CurrentAffinity() & (uint32_t{1} << processor)) usable.push_back(uint32_t{1} << processor);
  if (usable.size() < 2) GTEST_SKIP() << "needs two processors";

  // An operation that tells where the wait thread may run when it completes
  // there, posted again after each run.
  auto probe = std::make_shared<EventOperation>();
  auto handler = std::make_shared<Recorder>();
  std::atomic<uint32_t> affinity{0};
  handler->onInvoke = [&](const auto&) { affinity = CurrentAffinity(); };
  probe->SetHandler(handler);
  auto affinityOf = [&](const std::shared_ptr<COperationPool>& pool) {
    const int calls = handler->calls;
    probe->Run();
    pool->Post(probe);
    probe->event->Set();
    if (!Eventually([&] { return handler->calls == calls + 1; })) return uint32_t{0};
    return affinity.load();
  };

  auto pool = std::make_shared<COperationPool>();
  pool->SetAffinityMask(usable[0]);  // before the thread is made
  EXPECT_EQ(affinityOf(pool), usable[0]);
  pool->SetAffinityMask(usable[1]);  // for the running thread
  EXPECT_EQ(affinityOf(pool), usable[1]);
  pool->SetAffinityMask(0);  // refused by the system: no change
  EXPECT_EQ(affinityOf(pool), usable[1]);
  pool->Stop();
}

TEST(OperationPoolDeathTest, MisusesAreFatal) {
  EXPECT_EXIT(
      {
        COperationPool pool;
        pool.Post(std::make_shared<EventOperation>());  // never started
      },
      testing::ExitedWithCode(3), "Assertion failure");
  EXPECT_EXIT(
      {
        auto op = std::make_shared<EventOperation>();
        op->Start(false);
        op->Wait(100);  // only an unlimited wait is allowed
      },
      testing::ExitedWithCode(3), "Assertion failure");
  EXPECT_EXIT(std::make_shared<EventOperation>()->Wait(kInfinite),  // never started
              testing::ExitedWithCode(3), "Assertion failure");
}

// Races ----------------------------------------------------------------------

TEST(PoolRace, WaitRacingTheThreadsCompletionNotifiesOnce) {
  auto pool = std::make_shared<COperationPool>();
  auto op = std::make_shared<EventOperation>();
  auto handler = std::make_shared<Recorder>();
  op->SetHandler(handler);
  auto go = platform::Event::Create(false, false);
  std::atomic<bool> stop{false};
  std::thread signaller([&] {
    while (platform::WaitForOne(*go, kInfinite) == platform::kWaitObject0 && !stop)
      op->event->Set();
  });
  constexpr int kRounds = 500;
  for (int round = 0; round < kRounds; ++round) {
    const uint32_t sequence = op->Run();
    pool->Post(op);
    go->Set();
    // From at once to well after the signal: either side may take it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 100);
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_TRUE(op->Wait(kInfinite));
    // Whoever took it, the completion is over when Wait returns.
    ASSERT_TRUE(op->IsRunFinished(sequence));
    ASSERT_EQ(handler->calls, round + 1);
  }
  stop = true;
  go->Set();
  signaller.join();
}

TEST(PoolRace, PostsAndCancelsFromManyThreadsEndEveryTimerOnce) {
  auto pool = std::make_shared<COperationPool>();
  constexpr int kThreads = 6, kPerThread = 100;
  std::vector<std::vector<Timer>> timers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) timers[t].emplace_back(i % 4 == 0 ? 0 : kLongMs);
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        timers[t][i].Post(pool);
        if (i % 4 != 0) timers[t][i].op->Cancel(NET_ERROR(kNetErrorCancelled), i % 2 == 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      Timer& timer = timers[t][i];
      ASSERT_TRUE(Eventually([&] { return timer.op->IsFinished(); }));
      EXPECT_EQ(timer.handler->calls, 1);
      if (i % 4 != 0) {
        EXPECT_EQ(timer.handler->LastCode(), kNetErrorCancelled);
      }
    }
  }
}

TEST(PoolRace, ConcurrentPostsShareOneWaitThread) {
  const uint32_t before = LiveThreads();
  auto pool = std::make_shared<COperationPool>();
  constexpr int kThreads = 4, kPerThread = 50;
  std::vector<std::vector<Timer>> timers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) timers[t].emplace_back(kLongMs);
    threads.emplace_back([&, t] {
      for (auto& timer : timers[t]) timer.Post(pool);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(LiveThreads(), before + 1);
  pool->Stop();
  for (auto& perThread : timers)
    for (auto& timer : perThread) EXPECT_EQ(timer.handler->LastCode(), kNetErrorComponentStopped);
  EXPECT_EQ(LiveThreads(), before);
}

TEST(PoolRace, WaitersServingBesideTheWaitThreadCompleteEveryRunOnce) {
  // Threads waiting in the pool, the wait thread, signallers and cancellers
  // all race for the same operations: each run ends exactly once.
  auto pool = std::make_shared<COperationPool>();
  constexpr int kOps = 16, kRounds = 200, kWaiters = 3;
  std::vector<std::shared_ptr<EventOperation>> ops;
  std::vector<std::shared_ptr<Recorder>> handlers;
  for (int i = 0; i < kOps; ++i) {
    ops.push_back(std::make_shared<EventOperation>());
    handlers.push_back(std::make_shared<Recorder>());
    ops.back()->SetHandler(handlers.back());
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w)
    waiters.emplace_back([&] {
      auto never = platform::Event::Create(false, false);
      while (!stop) pool->Wait(*never, 5);
    });
  for (int round = 0; round < kRounds; ++round) {
    for (auto& op : ops) {
      op->Run();
      pool->Post(op);
    }
    for (int i = 0; i < kOps; ++i) {
      if (i % 4 == 3)
        ops[i]->Cancel(NET_ERROR(kNetErrorCancelled), i % 8 == 3);
      else
        ops[i]->event->Set();
    }
    for (int i = 0; i < kOps; ++i) {
      ASSERT_TRUE(Eventually([&] { return ops[i]->IsFinished(); }));
      ASSERT_EQ(handlers[i]->calls, round + 1);
    }
  }
  stop = true;
  for (auto& waiter : waiters) waiter.join();
  pool->Stop();
}

}  // namespace

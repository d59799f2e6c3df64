#include "Network/operation_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Network/object_counters.h"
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

TEST(OperationPool, ThreadsAreAddedPer63OperationsAndStayUntilTheStop) {
  const uint32_t before = LiveThreads();
  {
    auto pool = std::make_shared<COperationPool>();
    std::vector<Timer> timers;
    for (int i = 0; i < 64; ++i) timers.emplace_back(1000);
    for (auto& timer : timers) timer.Post(pool);
    EXPECT_EQ(LiveThreads(), before + 2);
    for (auto& timer : timers)
      ASSERT_TRUE(Eventually([&] { return timer.op->IsFinished(); }));
    for (auto& timer : timers) EXPECT_FALSE(timer.op->HasError());
    EXPECT_EQ(LiveThreads(), before + 2);  // idle threads are kept
    // Free slots are used again before any new thread.
    for (auto& timer : timers) {
      timer.op->Run();
      pool->Post(timer.op);
    }
    EXPECT_EQ(LiveThreads(), before + 2);
    pool->Stop();
    EXPECT_EQ(LiveThreads(), before);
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

TEST(OperationPool, ThreadRemoveTakesOnlyWhatItHolds) {
  auto thread = COperationPool::Thread::Create();
  ASSERT_TRUE(thread);
  auto held = std::make_shared<EventOperation>();
  auto other = std::make_shared<EventOperation>();
  held->Start(false);
  ASSERT_TRUE(thread->Add(held));
  EXPECT_FALSE(thread->Remove(*other));
  EXPECT_TRUE(thread->Remove(*held));
  EXPECT_FALSE(thread->Remove(*held));
  EXPECT_FALSE(held->IsDone());  // removal alone completes nothing
}

TEST(OperationPool, AThreadHoldsAtMost63Operations) {
  auto thread = COperationPool::Thread::Create();
  ASSERT_TRUE(thread);
  std::vector<std::shared_ptr<EventOperation>> ops;
  for (std::size_t i = 0; i <= COperationPool::Thread::kMaxOperations; ++i) {
    ops.push_back(std::make_shared<EventOperation>());
    ops.back()->Start(false);
  }
  for (std::size_t i = 0; i < COperationPool::Thread::kMaxOperations; ++i)
    ASSERT_TRUE(thread->Add(ops[i]));
  EXPECT_FALSE(thread->Add(ops.back()));
  thread.reset();  // never started: its destruction cancels what it held
  for (std::size_t i = 0; i < COperationPool::Thread::kMaxOperations; ++i)
    EXPECT_EQ(CodeOf(ops[i]->GetError()), kNetErrorComponentStopped);
  EXPECT_FALSE(ops.back()->IsDone());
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

TEST(OperationPool, TheAffinityMaskHoldsForRunningThreadsAndThoseMadeLater) {
  std::vector<uint32_t> usable;  // single-processor masks this process may use
  for (uint32_t processor = 0; processor < 32; ++processor)
    if (CurrentAffinity() & (uint32_t{1} << processor)) usable.push_back(uint32_t{1} << processor);
  if (usable.size() < 2) GTEST_SKIP() << "needs two processors";

  // 64 operations on two wait threads: 0 to 62 on the first, 63 on the
  // second. Each tells where its thread may run when it completes there.
  struct Probe {
    std::shared_ptr<EventOperation> op = std::make_shared<EventOperation>();
    std::shared_ptr<Recorder> handler = std::make_shared<Recorder>();
    std::atomic<uint32_t> affinity{0};
  };
  std::vector<Probe> probes(COperationPool::Thread::kMaxOperations + 1);
  for (auto& probe : probes) {
    probe.handler->onInvoke = [&probe](const auto&) { probe.affinity = CurrentAffinity(); };
    probe.op->SetHandler(probe.handler);
  }
  // Completes the probe on its thread, then gives it to the pool again (to
  // the same thread: the other slots are held).
  auto affinityOf = [](Probe& probe, const std::shared_ptr<COperationPool>& pool) {
    const int calls = probe.handler->calls;
    probe.op->event->Set();
    if (!Eventually([&] { return probe.handler->calls == calls + 1; })) return uint32_t{0};
    probe.op->Run();
    pool->Post(probe.op);
    return probe.affinity.load();
  };

  auto pool = std::make_shared<COperationPool>();
  pool->SetAffinityMask(usable[0]);  // before any thread
  for (auto& probe : probes) {
    probe.op->Start(false);
    pool->Post(probe.op);
  }
  EXPECT_EQ(affinityOf(probes.front(), pool), usable[0]);
  EXPECT_EQ(affinityOf(probes.back(), pool), usable[0]);

  pool->SetAffinityMask(usable[1]);  // for both running threads
  EXPECT_EQ(affinityOf(probes.front(), pool), usable[1]);
  EXPECT_EQ(affinityOf(probes.back(), pool), usable[1]);

  pool->SetAffinityMask(0);  // refused by the system: no change
  EXPECT_EQ(affinityOf(probes.front(), pool), usable[1]);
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

TEST(PoolRace, ConcurrentPostsFillEachThreadBeforeTheNext) {
  const uint32_t before = LiveThreads();
  auto pool = std::make_shared<COperationPool>();
  constexpr int kThreads = 4, kPerThread = 50;  // 200 operations: 4 threads
  std::vector<std::vector<Timer>> timers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) timers[t].emplace_back(kLongMs);
    threads.emplace_back([&, t] {
      for (auto& timer : timers[t]) timer.Post(pool);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(LiveThreads(), before + 4);
  pool->Stop();
  for (auto& perThread : timers)
    for (auto& timer : perThread) EXPECT_EQ(timer.handler->LastCode(), kNetErrorComponentStopped);
  EXPECT_EQ(LiveThreads(), before);
}

}  // namespace

/*
 * Checks how composite operations start, cancel, retry and finish, using small subclasses whose
 * steps are scripted by the tests. Sequence hands each step to a function, Parallel starts a
 * prepared list and ends on the last success, and Retrier keeps failing so that the back-off runs.
 * Without a working pool everything happens inside the calls a test makes, so results are checked
 * right after them; probes stay unfinished until they are completed or cancelled. Tests with a
 * working pool wait for the end instead, since timers and events complete on other threads.
 */
#include "Network/composite_operation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"

namespace {

using optest::CodeOf;
using optest::EventOperation;
using optest::Eventually;
using optest::Probe;
using optest::Recorder;
using platform::kInfinite;

// Step does what the test says; every child that reaches Step is recorded.
class Sequence : public CSequentialOperation {
 public:
  using CSequentialOperation::CurrentChild;
  using CSequentialOperation::StartChild;
  // Receives the operation as a reference, so a test need not capture its shared_ptr: a function
  // stored in the operation and owning it would keep it from ever being destroyed.
  std::function<void(Sequence&, const std::shared_ptr<IOperation>&)> onStep;
  // Holds no entry for the null call at a run's start, so an empty list means that no child got
  // through to Step. It needs no lock because these tests complete their children on the test's
  // own thread.
  std::vector<std::shared_ptr<IOperation>> stepped;
  std::atomic<int> finishings{0};

 protected:
  void Step(const std::shared_ptr<IOperation>& child) override {
    if (child) stepped.push_back(child);
    if (onStep) onStep(*this, child);
  }
  void OnFinishing() override { finishings.fetch_add(1); }
};

// Completes without error once as many children have reached Step as were added. A test fills the
// list before Start; with an empty one no child would ever call Step, and only a cancel or an
// explicit completion could end the run.
class Parallel : public CParallelOperation {
 public:
  using CParallelOperation::AddChild;
  using CParallelOperation::ChildCount;
  using CParallelOperation::StartChildren;
  std::vector<std::shared_ptr<IOperation>> children;  // added and started by the first Step
  std::atomic<int> finishedSteps{0};
  std::vector<std::shared_ptr<IOperation>> stepped;   // under Lock()

 protected:
  void Step(const std::shared_ptr<IOperation>& child) override {
    if (!child) {
      // All children are added before the first one starts. If each were started as soon as it was
      // added, a child finishing at once would make the count 1 of 1 and end the run early.
      for (const auto& each : children) AddChild(each);
      StartChildren();
      return;
    }
    // Steps may arrive on several threads, so recording and counting form one unit: whoever counts
    // the last child sees a full list. Complete runs with the lock held and reaches
    // CancelChildren, which takes it again, so the lock has to be re-entrant.
    TLockGuard guard(Lock());
    stepped.push_back(child);
    if (CountFinishedChild() == ChildCount()) Complete(nullptr);
  }
  void OnFinishing() override {}
};

std::vector<std::shared_ptr<Probe>> Probes(int count) {
  std::vector<std::shared_ptr<Probe>> probes;
  for (int i = 0; i < count; ++i) probes.push_back(std::make_shared<Probe>());
  return probes;
}

TEST(SequentialOperation, ChildrenDriveTheSteps) {
  auto op = std::make_shared<Sequence>();
  auto handler = std::make_shared<Recorder>();
  op->SetHandler(handler);
  auto first = std::make_shared<CImmediateOperation>();
  auto second = std::make_shared<CImmediateOperation>(NET_ERROR(kNetErrorProtocol));
  auto context = std::make_shared<int>(7);
  // The steps nest: each immediate child finishes inside its own StartChild, so the whole chain
  // from null through first to second has run by the time Start returns. The failure of second
  // still reaches Step because the parent is neither completed nor being cancelled, and
  // CompleteLike passes its code on.
  op->onStep = [&](Sequence& self, const std::shared_ptr<IOperation>& child) {
    if (!child)
      EXPECT_TRUE(self.StartChild(first, context));
    else if (child == first)
      EXPECT_TRUE(self.StartChild(second));
    else
      self.CompleteLike(*child);
  };
  op->Start(false);
  ASSERT_EQ(op->stepped.size(), 2u);
  EXPECT_EQ(op->stepped[0], first);
  EXPECT_EQ(first->GetContext(), context);
  EXPECT_EQ(op->CurrentChild(), second);
  EXPECT_EQ(handler->calls, 1);
  EXPECT_EQ(handler->LastCode(), kNetErrorProtocol);
  EXPECT_EQ(op->finishings, 1);
}

TEST(SequentialOperation, ACancelledParentStartsNoChild) {
  auto op = std::make_shared<Sequence>();
  op->Start(false);
  op->Cancel(NET_ERROR(kNetErrorCancelled), false);
  auto child = std::make_shared<Probe>();
  // The refusal comes before the child is touched, which is why it has no handler, is not started
  // and never becomes the current child.
  EXPECT_FALSE(op->StartChild(child));
  EXPECT_FALSE(child->IsStarted());
  EXPECT_EQ(child->GetHandler(), nullptr);
  EXPECT_EQ(op->CurrentChild(), nullptr);
}

TEST(SequentialOperation, CancellingTheParentCancelsTheChildWithTheSameArguments) {
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait);
    auto op = std::make_shared<Sequence>();
    auto child = std::make_shared<Probe>();
    op->onStep = [&](Sequence& self, const std::shared_ptr<IOperation>& step) {
      if (!step) self.StartChild(child);
    };
    op->Start(false);
    op->Cancel(NET_ERROR(kNetErrorTryAgain), wait);
    // The parent's completion goes through CancelChildren again with code 1, but the child has
    // already ended by then: one cancel is counted and the caller's error stays.
    EXPECT_EQ(child->cancels, 1);
    EXPECT_EQ(child->lastWait, wait);
    EXPECT_EQ(CodeOf(child->GetError()), kNetErrorTryAgain);
    EXPECT_TRUE(op->stepped.empty());  // the failed child of a cancelled parent
    EXPECT_EQ(CodeOf(op->GetError()), kNetErrorTryAgain);
  }
}

TEST(SequentialOperation, ChildrenLeftRunningAreCancelledWithCode1WithoutWaiting) {
  auto op = std::make_shared<Sequence>();
  auto child = std::make_shared<Probe>();
  auto handler = std::make_shared<Recorder>();
  op->SetHandler(handler);
  handler->onInvoke = [&](const auto&) {
    // Leftovers are cancelled and OnFinishing runs before the handler.
    EXPECT_EQ(CodeOf(child->GetError()), kNetErrorCancelled);
    EXPECT_EQ(op->finishings, 1);
  };
  op->onStep = [&](Sequence& self, const std::shared_ptr<IOperation>& step) {
    if (!step) self.StartChild(child);
  };
  op->Start(false);
  // Completes the parent while its child is still running, so OnFinished is what cancels the
  // child. The parent's own success is unaffected, as the child's failure is ignored from then on.
  op->CompleteOk();
  EXPECT_EQ(handler->calls, 1);
  EXPECT_EQ(child->cancels, 1);
  EXPECT_FALSE(child->lastWait);
  EXPECT_FALSE(op->HasError());
}

TEST(SequentialOperation, DestructionCancelsTheChildWithCode10Waiting) {
  auto child = std::make_shared<Probe>();
  {
    auto op = std::make_shared<Sequence>();
    // Only the child is captured, so op holds the last reference and its destructor runs at the
    // closing brace. The child outlives it and can be examined afterwards.
    op->onStep = [&](Sequence& self, const std::shared_ptr<IOperation>& step) {
      if (!step) self.StartChild(child);
    };
    op->Start(false);
  }
  EXPECT_TRUE(child->lastWait);
  EXPECT_EQ(CodeOf(child->GetError()), kNetErrorComponentStopped);
}

// The buffers a child writes into belong to its parent's owner, who cancels
// the completed parent waiting before releasing them: the child that the
// completion only asked to stop must be waited for.
TEST(SequentialOperation, ACompletedParentCancelledWaitingWaitsForTheChildItLeftRunning) {
  auto op = std::make_shared<Sequence>();
  auto child = std::make_shared<Probe>();
  child->completeOnCancel = false;  // a transfer still under way on another thread
  op->onStep = [&](Sequence& self, const std::shared_ptr<IOperation>& step) {
    if (!step) self.StartChild(child);
  };
  op->Start(false);
  op->CompleteOk();
  ASSERT_EQ(child->cancels, 1);
  ASSERT_FALSE(child->lastWait);
  // The parent is already complete, so this call reaches the child through WaitLeftovers, which
  // cancels it a second time, now waiting.
  op->Cancel(NET_ERROR(kNetErrorComponentStopped), true);
  EXPECT_EQ(child->cancels, 2);
  EXPECT_TRUE(child->lastWait);
  // Without wait there is nothing to wait for, so a completed parent leaves the child alone and
  // the count stays at 2.
  op->Cancel(NET_ERROR(kNetErrorComponentStopped), false);
  EXPECT_EQ(child->cancels, 2);
}

TEST(CompositeOperation, AFailedChildOfAnEndingParentIsIgnoredButASuccessfulOneSteps) {
  auto op = std::make_shared<Parallel>();
  auto probes = Probes(2);
  for (const auto& probe : probes) {
    probe->completeOnCancel = false;  // they end on their own, later
    op->children.push_back(probe);
  }
  op->Start(false);
  op->Cancel(NET_ERROR(kNetErrorCancelled), false);
  ASSERT_TRUE(op->IsFinished());
  // The failure is dropped in CStepHandler::Invoke, before Step, because the parent has finished.
  probes[0]->Complete(NET_ERROR(kNetErrorConnectionClosed));
  EXPECT_TRUE(op->stepped.empty());
  // A success passes Invoke whatever the parent's state. It is the first child counted, 1 of 2, so
  // Step does not try to complete the parent again.
  probes[1]->CompleteOk();
  ASSERT_EQ(op->stepped.size(), 1u);
  EXPECT_EQ(op->stepped[0], probes[1]);
}

TEST(CompositeOperation, EveryRunHasAStepHandlerOfItsOwnLeadingToTheSameOperation) {
  auto op = std::make_shared<Sequence>();
  std::vector<std::shared_ptr<Probe>> children = Probes(2);
  int run = 0;
  op->onStep = [&](Sequence& self, const std::shared_ptr<IOperation>& step) {
    // The index moves on with each run: child 0 belongs to the first and child 1 to the second.
    if (!step) self.StartChild(children[run++]);
  };
  op->Start(false);
  op->CompleteOk();  // child 0 is cancelled and ignored
  op->Run();
  EXPECT_NE(children[0]->GetHandler(), children[1]->GetHandler());
  op->stepped.clear();
  // A success of the earlier run's child still reaches Step.
  children[0]->Run();
  // Child 0 still carries the first run's handler, whose weak pointer leads to the same operation,
  // now in its second run. Step therefore has to tell children apart by itself; here the function
  // ignores any child that is not null.
  children[0]->CompleteOk();
  ASSERT_EQ(op->stepped.size(), 1u);
  EXPECT_EQ(op->stepped[0], children[0]);
}

TEST(ParallelOperation, ChildrenStartTogetherAndTheLastFinishedEndsTheRun) {
  auto op = std::make_shared<Parallel>();
  auto probes = Probes(3);
  for (const auto& probe : probes) op->children.push_back(probe);
  op->Start(false);
  EXPECT_EQ(op->ChildCount(), 3u);
  for (const auto& probe : probes) EXPECT_TRUE(probe->IsStarted());
  // The counts returned are 1, 2 and 3; only the third equals ChildCount, so the first two
  // successes leave the run open.
  for (const auto& probe : probes) probe->CompleteOk();
  EXPECT_TRUE(op->IsFinished());
  EXPECT_FALSE(op->HasError());
  EXPECT_EQ(op->stepped.size(), 3u);
}

TEST(ParallelOperation, AParentCancelledWhileItsSecondChildStartsStartsNoThird) {
  auto op = std::make_shared<Parallel>();
  auto probes = Probes(3);
  // Cancels from inside the second child's Start, while StartChildren is still in its loop. The
  // loop works on a copy of the list and checks the parent before each child, so it stops ahead of
  // the third.
  probes[1]->onStart = [&](Probe&) { op->Cancel(NET_ERROR(kNetErrorTryAgain), false); };
  for (const auto& probe : probes) op->children.push_back(probe);
  op->Start(false);
  EXPECT_EQ(probes[0]->starts, 1);
  EXPECT_EQ(probes[1]->starts, 1);
  // CancelChildren goes through the whole list, started or not, so the third child gets the
  // caller's error although its Start was never called.
  EXPECT_EQ(probes[2]->starts, 0);
  EXPECT_FALSE(probes[2]->IsStarted());
  EXPECT_EQ(CodeOf(probes[2]->GetError()), kNetErrorTryAgain);  // cancelled before its start
  EXPECT_EQ(probes[0]->cancels, 1);
  EXPECT_EQ(CodeOf(op->GetError()), kNetErrorTryAgain);
  EXPECT_TRUE(op->stepped.empty());
}

TEST(ParallelOperation, DestructionCancelsEveryChildWithCode10Waiting) {
  auto probes = Probes(2);
  {
    auto op = std::make_shared<Parallel>();
    for (const auto& probe : probes) op->children.push_back(probe);
    // Both probes are still running when op is released at the closing brace, so ending them falls
    // to the destructor.
    op->Start(false);
  }
  for (const auto& probe : probes) {
    EXPECT_TRUE(probe->lastWait);
    EXPECT_EQ(CodeOf(probe->GetError()), kNetErrorComponentStopped);
  }
}

// Pooled operations -------------------------------------------------------------

// Every step starts a child that fails at once; each retry's timer delay is
// recorded when the timer's success resumes the work.
class Retrier : public CPooledOperation {
 public:
  // `retries` is the number of timers after which the operation succeeds, and `resetAfter` the
  // number after which the delay is reset. A `resetAfter` of 0 never matches, since the comparison
  // follows a push and the size is then at least 1.
  explicit Retrier(std::weak_ptr<COperationPool> pool, std::size_t retries, std::size_t resetAfter)
      : CPooledOperation(std::move(pool)), retries_(retries), resetAfter_(resetAfter) {}
  std::vector<uint32_t> delays;
  std::atomic<int> onRetries{0};

 protected:
  void OnStep(const std::shared_ptr<IOperation>& child) override {
    // A child arriving here can only be a timer: the immediate children always fail and go to
    // OnStepError, which leads to OnRetry. Null marks the start of the run, with no delay to
    // record.
    if (child) {
      auto timer = std::dynamic_pointer_cast<CTimerOperation>(child);
      ASSERT_TRUE(timer);
      delays.push_back(timer->GetDelay());
      if (delays.size() == resetAfter_) ResetRetryDelay();
      if (delays.size() == retries_) {
        Complete(nullptr);
        return;
      }
    }
    StartChild(std::make_shared<CImmediateOperation>(NET_ERROR(kNetErrorConnectionRefused)));
  }
  void OnRetry() override {
    onRetries.fetch_add(1);
    ScheduleRetry();
  }
  void OnFinishing() override {}

 private:
  const std::size_t retries_, resetAfter_;
};

TEST(PooledOperation, RetriesBackOffFrom1To1000MsAndResetToTheStart) {
  auto pool = std::make_shared<COperationPool>();
  // The reset after the 12th timer stores 0, so the 13th delay is 1 again and its success
  // completes the run. The delays add up to 3024 ms, which this test really waits.
  auto op = std::make_shared<Retrier>(pool, 13, 12);
  ASSERT_TRUE(RunOperationAndWait(30'000, op));
  EXPECT_FALSE(op->HasError());
  EXPECT_EQ(op->delays,
            (std::vector<uint32_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1000, 1000, 1}));
}

TEST(PooledOperation, AGonePoolEndsTheOperationWithCode11AtTheFirstFailedChild) {
  auto pool = std::make_shared<COperationPool>();
  auto op = std::make_shared<Retrier>(pool, 5, 0);
  // The operation keeps only a weak pointer, so this destroys the pool before the start. The
  // refused connection then finds the pool expired and ends the run without reaching OnRetry.
  pool.reset();
  op->Start(false);
  EXPECT_TRUE(op->IsFinished());
  EXPECT_EQ(CodeOf(op->GetError()), kNetErrorPoolStopped);
  EXPECT_EQ(op->onRetries, 0);
}

TEST(PooledOperation, APoolGoneDuringTheRetriesEndsTheOperationWithCode11) {
  auto pool = std::make_shared<COperationPool>();
  // Needs 1000 timers to succeed, far more than can run before the pool is released, so only the
  // loss of the pool can end it.
  auto op = std::make_shared<Retrier>(pool, 1000, 0);
  auto handler = std::make_shared<Recorder>();
  op->SetHandler(handler);
  op->Start(false);  // the first retry's timer waits on the pool
  pool.reset();      // stops it: the timer fails, and no retry can follow
  // A retry posting at that moment holds the pool for an instant, and the
  // pool then stops on its own thread.
  ASSERT_TRUE(Eventually([&] { return op->IsFinished(); }));
  EXPECT_EQ(handler->calls, 1);
  EXPECT_EQ(CodeOf(op->GetError()), kNetErrorPoolStopped);
}

TEST(PooledOperation, AStoppedPoolStillAliveEndsTheOperationWithCode11InsteadOfRetrying) {
  auto pool = std::make_shared<COperationPool>();
  pool->Stop();  // refuses every timer at once with code 11
  auto op = std::make_shared<Retrier>(pool, 1000, 0);
  op->Start(false);
  EXPECT_TRUE(op->IsFinished());
  EXPECT_EQ(CodeOf(op->GetError()), kNetErrorPoolStopped);
  // One retry, not none: the first failure is a refused connection and the pool object still
  // exists, so OnRetry posts a timer. That timer fails with code 11, which ends the run.
  EXPECT_EQ(op->onRetries, 1);
}

// Races ----------------------------------------------------------------------

// Children complete on a pool thread, where Step takes the parent's lock,
// while the parent is cancelled with wait on another thread.
TEST(CompositeRace, CancellingAParallelParentWhileChildrenCompleteEndsEveryChildOnce) {
  auto pool = std::make_shared<COperationPool>();
  constexpr int kRounds = 200, kChildren = 4;
  for (int round = 0; round < kRounds; ++round) {
    auto op = std::make_shared<Parallel>();
    std::vector<std::shared_ptr<EventOperation>> children;
    for (int i = 0; i < kChildren; ++i) {
      children.push_back(std::make_shared<EventOperation>());
      children.back()->signalOnCancel = true;
      op->children.push_back(children.back());
    }
    op->Start(false);
    for (const auto& child : children) pool->Post(child);
    std::thread completer([&] {
      for (const auto& child : children) child->event->Set();
    });
    // Races with the completer: the parent may end by this cancel or by its fourth success, so its
    // own result is not checked, only what happened to the children.
    op->Cancel(NET_ERROR(kNetErrorCancelled), true);
    completer.join();
    // A run completed elsewhere may still be finishing there.
    ASSERT_TRUE(op->IsDone());
    for (const auto& child : children) ASSERT_TRUE(Eventually([&] { return child->IsFinished(); }));
    // Each child succeeded once (cancelled or not, its request ended), so
    // each reached Step exactly once.
    std::vector<std::shared_ptr<IOperation>> stepped = op->stepped;
    // Sorting a copy by pointer puts equal entries next to each other, as std::unique finds only
    // neighbouring duplicates. No duplicates and a size of 4 together prove that each child
    // stepped exactly once.
    std::sort(stepped.begin(), stepped.end());
    ASSERT_EQ(std::unique(stepped.begin(), stepped.end()), stepped.end());
    ASSERT_EQ(stepped.size(), static_cast<std::size_t>(kChildren));
  }
}

}  // namespace

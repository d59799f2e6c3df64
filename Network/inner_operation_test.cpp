/*
 * Checks how an outer operation ends together with the inner one it drives, and what happens when
 * the owner it works for is gone. A run executes on the owner and starts the inner operation in a
 * pool; the inner's finish step then completes the outer. The inner waits for an event, so a test
 * decides when a run ends by setting it, cancelling or destroying the outer.
 */
#include "Network/inner_operation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"

namespace {

using optest::CodeOf;
using optest::EventOperation;
using optest::Eventually;
using optest::Recorder;
using platform::kInfinite;

// Empty because only its lifetime matters: the operations hold it weakly and look whether it still
// exists.
struct Owner {};

// Waits for its event, then completes its outer operation like itself.
class InnerEvent : public EventOperation {
 public:
  using EventOperation::EventOperation;

 protected:
  // Passes the inner result outwards, error or success. Without this step the outer run would stay
  // open after its inner one had ended.
  void OnFinished() override {
    if (HasError())
      CompleteOuter(GetError());
    else
      CompleteOuterOk();
  }
};

// Each run executes on the owner and, when `step`, starts its inner
// operation in the pool.
class OwnedRead : public COwnedOperationWithInner<Owner> {
 public:
  OwnedRead(std::weak_ptr<Owner> owner, std::weak_ptr<COperationPool> pool)
      : COwnedOperationWithInner(std::move(owner)), pool_(std::move(pool)) {}
  using COperationWithInner::Inner;
  std::atomic<int> executions{0}, innersMade{0};
  bool step = true;

 protected:
  void Execute(const std::shared_ptr<Owner>& owner, const std::shared_ptr<IOperation>& self) override {
    EXPECT_EQ(self.get(), this);
    EXPECT_TRUE(owner);
    executions.fetch_add(1);
    // With step off nothing is left to complete the run, so it stays open until it is cancelled.
    if (step) StartInner(pool_);
  }
  std::shared_ptr<CHandleOperation> CreateInner() override {
    innersMade.fetch_add(1);
    // The reference back is weak because the outer operation owns the inner one. A strong one
    // would form a cycle, and the outer's destructor, which cancels the inner, would not run.
    return std::make_shared<InnerEvent>(weak_from_this());
  }

 private:
  const std::weak_ptr<COperationPool> pool_;
};

// Completes at once on the owner, or never when `hold`.
class OwnedWork : public COwnedOperation<Owner> {
 public:
  explicit OwnedWork(std::weak_ptr<Owner> owner) : COwnedOperation(std::move(owner)) {}
  std::atomic<int> executions{0};
  bool hold = false;

 protected:
  void Execute(const std::shared_ptr<Owner>& owner, const std::shared_ptr<IOperation>&) override {
    EXPECT_TRUE(owner);
    executions.fetch_add(1);
    if (!hold) CompleteOk();
  }
};

// Keeps the owner alive for the operation, which holds it only weakly, and sets the handler before
// the first run so that no completion is missed.
struct Fixture {
  std::shared_ptr<COperationPool> pool = std::make_shared<COperationPool>();
  std::shared_ptr<Owner> owner = std::make_shared<Owner>();
  std::shared_ptr<OwnedRead> op = std::make_shared<OwnedRead>(owner, pool);
  std::shared_ptr<Recorder> handler = std::make_shared<Recorder>();
  Fixture() { op->SetHandler(handler); }
  // The cast holds because CreateInner makes nothing but InnerEvent. The result is null until a
  // run has started a step.
  std::shared_ptr<InnerEvent> InnerOf() { return std::static_pointer_cast<InnerEvent>(op->Inner()); }
};

TEST(OperationWithInner, TheInnerOperationCompletesTheOuterOneOnEveryRun) {
  Fixture f;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    const uint32_t sequence = f.op->Run();
    ASSERT_TRUE(f.InnerOf());
    f.InnerOf()->event->Set();
    // Asks about this run by its number, so the finish of the previous run cannot be mistaken for
    // it.
    ASSERT_TRUE(Eventually([&] { return f.op->IsRunFinished(sequence); }));
    EXPECT_FALSE(f.op->HasError());
    EXPECT_EQ(f.handler->calls, run);
  }
  EXPECT_EQ(f.op->innersMade, 1);  // made once, run again for every step
  EXPECT_EQ(f.op->executions, 3);
}

// The error reaches the inner operation first and comes back through its finish step, which is why
// both end with the same code. Even without waiting, the outer is finished when Cancel returns.
TEST(OperationWithInner, CancellingCompletesThroughTheInnerOperation) {
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait);
    Fixture f;
    f.op->Start(false);
    f.op->Cancel(NET_ERROR(kNetErrorTryAgain), wait);
    EXPECT_TRUE(f.op->IsFinished());
    EXPECT_EQ(f.handler->LastCode(), kNetErrorTryAgain);
    EXPECT_EQ(CodeOf(f.InnerOf()->GetError()), kNetErrorTryAgain);
  }
}

TEST(OperationWithInner, ACancelWithNoInnerRunUnderWayCompletesAtOnce) {
  Fixture f;
  f.op->step = false;  // no inner operation yet
  f.op->Start(false);
  f.op->Cancel(NET_ERROR(kNetErrorTryAgain), false);
  EXPECT_EQ(f.handler->LastCode(), kNetErrorTryAgain);

  // Between two steps: the inner run of the first step is over.
  f.op->step = true;
  f.op->Run();
  f.InnerOf()->event->Set();
  ASSERT_TRUE(Eventually([&] { return f.op->IsFinished(); }));
  // The inner operation now exists but is finished and not run again. Cancelling it would complete
  // nothing, so the outer has to complete itself.
  f.op->step = false;
  f.op->Run();
  f.op->Cancel(NET_ERROR(kNetErrorConnectionClosed), true);
  EXPECT_TRUE(f.op->IsFinished());
  EXPECT_EQ(f.handler->LastCode(), kNetErrorConnectionClosed);
}

TEST(OperationWithInner, DestructionCancelsTheInnerOperationWithCode10Waiting) {
  Fixture f;
  f.op->Start(false);
  // This extra reference keeps the inner operation alive, so its result can be read after the
  // outer is gone.
  std::shared_ptr<InnerEvent> inner = f.InnerOf();
  f.op.reset();
  EXPECT_TRUE(inner->IsFinished());
  EXPECT_EQ(CodeOf(inner->GetError()), kNetErrorComponentStopped);
}

TEST(OwnedOperation, AGoneOwnerEndsTheRunWithCode10WithoutExecuting) {
  auto pool = std::make_shared<COperationPool>();
  // The only strong reference is a temporary that dies at the end of this statement, so the owner
  // is gone before either operation starts.
  std::weak_ptr<Owner> gone = std::make_shared<Owner>();
  auto work = std::make_shared<OwnedWork>(gone);
  auto read = std::make_shared<OwnedRead>(gone, pool);
  for (IOperation* op : {static_cast<IOperation*>(work.get()), static_cast<IOperation*>(read.get())}) {
    op->Start(false);
    EXPECT_TRUE(op->IsFinished());
    EXPECT_EQ(CodeOf(op->GetError()), kNetErrorComponentStopped);
  }
  EXPECT_EQ(work->executions, 0);
  EXPECT_EQ(read->executions, 0);
  // The inner operation is made during Execute, so none exists when that was skipped.
  EXPECT_EQ(read->Inner(), nullptr);
}

TEST(OwnedOperation, ExecutesOnTheOwnerAndIgnoresCancellation) {
  auto owner = std::make_shared<Owner>();
  auto op = std::make_shared<OwnedWork>(owner);
  op->Start(false);
  EXPECT_TRUE(op->IsFinished());
  EXPECT_EQ(op->executions, 1);

  op->hold = true;
  op->Run();
  op->Cancel(NET_ERROR(kNetErrorCancelled), true);
  EXPECT_FALSE(op->IsDone());  // it ends only through its own work
  // True means that this call, and not the earlier cancel, ended the run.
  EXPECT_TRUE(op->CompleteOk());
}

}  // namespace

/*
 * Checks blocking waits on operations, first through RunOperationAndWait and then through a
 * COperationWaiter driven by hand. Probe, EventOperation and Recorder come from the test helpers;
 * the tests read counts such as starts, cancels and calls from them and end runs themselves with
 * Complete, Cancel or an event. That puts the order of start, completion and wait in the test's
 * hands. The closing race test gives this up on purpose and lets timers, pool threads and short
 * time-outs overlap.
 */
#include "Network/operation_waiter.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "Network/operation_pool.h"
#include "Network/testing/operations.h"

namespace {

using optest::CodeOf;
using optest::EventOperation;
using optest::Probe;
using optest::Recorder;
using platform::kInfinite;

TEST(RunOperationAndWait, AnImmediateOperationFinishesInTime) {
  struct Case {
    CNetworkErrorPtr error;
    // What CodeOf gives for the operation's error; -1 stands for a null error, that is, success.
    int32_t code;
  } cases[] = {{nullptr, -1}, {NET_ERROR(kNetErrorBadUrl), kNetErrorBadUrl}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Takes the default constructor for the success case, so both ways of building the operation
    // are run.
    auto op = c.error ? std::make_shared<CImmediateOperation>(c.error)
                      : std::make_shared<CImmediateOperation>();
    EXPECT_TRUE(RunOperationAndWait(kInfinite, op));
    EXPECT_TRUE(op->IsFinished());
    EXPECT_EQ(CodeOf(op->GetError()), c.code);
    EXPECT_EQ(op->GetHandler(), nullptr);  // the waiter took its handler off
  }
}

TEST(RunOperationAndWait, ATimeOutCancelsWithCode1Waiting) {
  auto op = std::make_shared<Probe>();  // never completes on its own
  EXPECT_FALSE(RunOperationAndWait(50, op));
  EXPECT_EQ(op->cancels, 1);
  // The cancel was asked to wait for its effect, which is why the error can be read right after
  // the call returns.
  EXPECT_TRUE(op->lastWait);
  EXPECT_EQ(CodeOf(op->GetError()), kNetErrorCancelled);
}

TEST(RunOperationAndWait, WaitsForACompletionOnAPoolThread) {
  auto pool = std::make_shared<COperationPool>();
  auto op = std::make_shared<EventOperation>();
  // Has to be running before RunOperationAndWait, which blocks this thread until the end. Polling
  // IsStarted keeps the post from coming ahead of the run.
  std::thread signaller([&] {
    // Posted once the waiter has run it.
    optest::Eventually([&] { return op->IsStarted(); });
    pool->Post(op);
    op->event->Set();
  });
  // A finite limit: a lost completion fails the test after 30 seconds instead of hanging it.
  EXPECT_TRUE(RunOperationAndWait(30'000, op));
  // The waiter wakes inside the finish notification, before Finished is set.
  EXPECT_TRUE(op->IsDone());
  EXPECT_FALSE(op->HasError());
  signaller.join();
}

TEST(OperationWaiter, RunsAgainAndWaitsBesideOtherHandles) {
  auto watched = std::make_shared<Probe>();
  auto waiter = std::make_shared<COperationWaiter>(watched);
  auto handler = std::make_shared<Recorder>();
  waiter->SetHandler(handler);
  EXPECT_EQ(waiter->GetWatched(), watched);
  // Never signalled here; it takes index 0, so the waiter's event is told apart by index 1.
  auto other = platform::Event::Create(false, false);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    waiter->Run();
    EXPECT_EQ(watched->starts, run);
    std::array<platform::Handle*, 2> handles{other.get(), waiter->GetHandle()};
    // A zero time-out makes this a poll. In the second run it also shows that no signal is left
    // over from the first.
    EXPECT_EQ(platform::WaitForAny(handles, 0), platform::kWaitTimeout);
    watched->Complete(NET_ERROR(kNetErrorConnectionClosed));
    EXPECT_EQ(platform::WaitForAny(handles, 0), platform::kWaitObject0 + 1);
    // The waiter completed like the watched operation.
    EXPECT_EQ(handler->calls, run);
    EXPECT_EQ(handler->LastCode(), kNetErrorConnectionClosed);
  }
}

TEST(OperationWaiter, CancellingTheWaiterCancelsTheWatchedOperation) {
  auto watched = std::make_shared<Probe>();
  auto waiter = std::make_shared<COperationWaiter>(watched);
  waiter->Run();
  // Goes through DoCancel to the watched operation with the same error and wait flag; the end of
  // that operation then completes the waiter through the event handler.
  waiter->Cancel(NET_ERROR(kNetErrorTryAgain), true);
  EXPECT_TRUE(watched->lastWait);
  EXPECT_EQ(CodeOf(waiter->GetError()), kNetErrorTryAgain);
  EXPECT_TRUE(waiter->Wait(0));  // the event was set
}

TEST(OperationWaiter, DestructionTakesItsHandlerOffTheWatchedOperation) {
  auto watched = std::make_shared<Probe>();
  {
    // Never run: attaching is enough to put the handler on the watched operation.
    COperationWaiter waiter;
    waiter.Attach(watched);
    EXPECT_NE(watched->GetHandler(), nullptr);
  }
  EXPECT_EQ(watched->GetHandler(), nullptr);
}

TEST(OperationWaiterDeathTest, AttachingTwiceOrToAHandledOperationIsFatal) {
  // The failed assertion ends the child process of the death test with code 3, so the test program
  // itself goes on.
  EXPECT_EXIT(
      {
        COperationWaiter waiter(std::make_shared<Probe>());
        waiter.Attach(std::make_shared<Probe>());
      },
      testing::ExitedWithCode(3), "Assertion failure");
  EXPECT_EXIT(
      {
        auto watched = std::make_shared<Probe>();
        watched->SetHandler(std::make_shared<Recorder>());
        COperationWaiter waiter(watched);
      },
      testing::ExitedWithCode(3), "Assertion failure");
}

// Races ----------------------------------------------------------------------

// The waiter's destruction takes the handler off while a pool thread may be
// reading it to notify the end of a run.
TEST(WaiterRace, TimedOutWaitsRacingPoolCompletions) {
  auto pool = std::make_shared<COperationPool>();
  for (int round = 0; round < 200; ++round) {
    // Delays 0, 1 and 2 against time-outs 0 and 1 ms: the six pairs recur every six rounds, so
    // either side may win.
    auto op = std::make_shared<CTimerOperation>(round % 3);
    std::thread poster([&] {
      optest::Eventually([&] { return op->IsStarted(); });
      PostToPool(pool, op);
    });
    // The result is ignored because both outcomes are right here.
    RunOperationAndWait(round % 2, op);
    poster.join();
    // After a time-out the end of the run may still be on its way, so it is polled for before the
    // next round.
    ASSERT_TRUE(optest::Eventually([&] { return op->IsFinished(); }));
  }
}

}  // namespace

/*
 * Checks that a run of an operation ends once, with one error and one handler call, whether
 * completion, cancellation or a refused start ends it. Most single-operation tests take a probe
 * with a recording handler attached, drive it through Start or Run, then Complete or Cancel, and
 * read the counters and state afterwards. Container tests give running probes a common parent and
 * watch them leave it as they finish. The race tests repeat such paths from several threads,
 * joining them before the final state is checked.
 */
#include "Network/operation.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Network/testing/operations.h"
#include "base/strprintf.h"

namespace {

using optest::CodeOf;
using optest::Probe;
using optest::Recorder;

struct Fixture {
  std::shared_ptr<Probe> op = std::make_shared<Probe>();
  std::shared_ptr<Recorder> handler = std::make_shared<Recorder>();
  // The handler is attached before a test can start the probe, so even a run that ends inside
  // Start is recorded.
  Fixture() { op->SetHandler(handler); }
};

TEST(Operation, CancelBeforeStartCompletesAtOnceAndRefusesALaterStart) {
  // Both values of wait must give the same result, because with no run in progress there is
  // nothing to wait for.
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait);
    Fixture f;
    f.op->Cancel(NET_ERROR(kNetErrorTryAgain), wait);
    EXPECT_EQ(f.handler->calls, 1);
    EXPECT_EQ(f.handler->LastCode(), kNetErrorTryAgain);
    EXPECT_TRUE(f.op->IsFinished());
    EXPECT_TRUE(f.op->IsCancelRequested());
    // The cancel hook stays untouched: without a started run, Cancel completes the operation by
    // itself.
    EXPECT_EQ(f.op->cancels, 0);

    // Zero is the answer of a refused start, which is why real sequences must never be 0.
    EXPECT_EQ(f.op->Start(false), 0u);
    EXPECT_EQ(f.op->startings + f.op->starts, 0);
    EXPECT_EQ(f.handler->calls, 1);
    EXPECT_TRUE(f.op->IsFinished());
    EXPECT_FALSE(f.op->IsStarted());
    EXPECT_EQ(CodeOf(f.op->GetError()), kNetErrorTryAgain);

    // Unlike Start(false), Run opens a new run in spite of the earlier cancel and wipes both the
    // request and the error.
    const uint32_t sequence = f.op->Run();
    EXPECT_NE(sequence, 0u);
    EXPECT_EQ(sequence % 16, 0u);
    EXPECT_EQ(f.op->starts, 1);
    EXPECT_TRUE(f.op->IsStarted());
    EXPECT_FALSE(f.op->IsCompletedOrCancelRequested());
    EXPECT_FALSE(f.op->HasError());  // the new run cleared it
    EXPECT_FALSE(f.op->IsRunFinished(sequence));
  }
}

TEST(Operation, CancelOfAStartedRunAsksDoCancelWithItsArguments) {
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait);
    Fixture f;
    // Keeps the probe from completing inside its cancel hook, so the state between the request and
    // the end of the run can be observed.
    f.op->completeOnCancel = false;
    f.op->Start(false);
    f.op->Cancel(NET_ERROR(kNetErrorCancelled), wait);
    EXPECT_EQ(f.op->cancels, 1);
    EXPECT_EQ(f.op->lastWait, wait);
    EXPECT_TRUE(f.op->IsCancelRequested());
    EXPECT_FALSE(f.op->IsDone());
    EXPECT_EQ(f.handler->calls, 0);
    // The run's own end decides the error.
    EXPECT_TRUE(f.op->Complete(NET_ERROR(kNetErrorProtocol)));
    EXPECT_EQ(f.handler->LastCode(), kNetErrorProtocol);
  }
}

TEST(Operation, CancelOfACompletedRunOnlySetsTheRequest) {
  Fixture f;
  f.op->Start(false);
  ASSERT_TRUE(f.op->CompleteOk());
  f.op->Cancel(NET_ERROR(kNetErrorCancelled), true);
  // The late cancel neither reaches the hook nor stores its error, and the handler is not called a
  // second time.
  EXPECT_EQ(f.op->cancels, 0);
  EXPECT_TRUE(f.op->IsCancelRequested());
  EXPECT_FALSE(f.op->HasError());
  EXPECT_EQ(f.handler->calls, 1);
}

TEST(Operation, OnlyTheFirstCompletionCounts) {
  Fixture f;
  f.op->Start(false);
  EXPECT_TRUE(f.op->Complete(NET_ERROR(kNetErrorBadUrl)));
  EXPECT_FALSE(f.op->CompleteOk());
  EXPECT_FALSE(f.op->Complete(NET_ERROR(kNetErrorProtocol)));
  EXPECT_EQ(f.handler->calls, 1);
  // The first error stays: neither the later success nor the later protocol error replaces it.
  EXPECT_EQ(CodeOf(f.op->GetError()), kNetErrorBadUrl);
  EXPECT_TRUE(f.op->IsDone());
  EXPECT_TRUE(f.op->IsFinished());
}

TEST(Operation, CompleteOkKeepsTheErrorSetDuringTheRun) {
  Fixture f;
  f.op->Start(false);
  f.op->SetError(NET_ERROR(kNetErrorConnectionClosed));
  EXPECT_TRUE(f.op->CompleteOk());
  EXPECT_EQ(f.handler->LastCode(), kNetErrorConnectionClosed);

  // CompleteLike ends this run with the error held by the other operation. This probe has no
  // handler, so completion must also work without one.
  auto other = std::make_shared<Probe>();
  other->Start(false);
  EXPECT_TRUE(other->CompleteLike(*f.op));
  EXPECT_EQ(CodeOf(other->GetError()), kNetErrorConnectionClosed);
}

TEST(Operation, AStartThatCompletesAtOnceNotifiesBeforeReturning) {
  Fixture f;
  // Completes the run from inside the start hook, so the sequence Start returns belongs to a run
  // that is already over.
  f.op->onStart = [](Probe& op) { op.Complete(NET_ERROR(kNetErrorNotListening)); };
  const uint32_t sequence = f.op->Start(false);
  EXPECT_EQ(f.op->startings, 1);
  EXPECT_EQ(f.handler->calls, 1);
  EXPECT_EQ(f.handler->LastCode(), kNetErrorNotListening);
  EXPECT_TRUE(f.op->IsRunFinished(sequence));
}

TEST(Operation, AHandlerThatRestartsTheOperationLeavesTheNewRunOpen) {
  Fixture f;
  uint32_t restarted = 0;
  f.handler->onInvoke = [&](const std::shared_ptr<IOperation>& op) {
    // Only the first notification restarts. Without this check the second completion would open a
    // third run and the operation would not be finished at the end.
    if (restarted == 0) restarted = op->Run();
  };
  const uint32_t first = f.op->Start(false);
  ASSERT_TRUE(f.op->CompleteOk());
  ASSERT_NE(restarted, 0u);
  // The handler ran inside CompleteOk, so the code that closes the first run must not mark the one
  // opened meanwhile as finished.
  EXPECT_FALSE(f.op->IsFinished());
  // Being finished is judged per sequence: the first run counts as over while the same operation
  // is running again.
  EXPECT_TRUE(f.op->IsRunFinished(first));
  EXPECT_FALSE(f.op->IsRunFinished(restarted));
  EXPECT_TRUE(f.op->IsStarted());
  EXPECT_FALSE(f.op->IsDone());

  ASSERT_TRUE(f.op->CompleteOk());
  EXPECT_TRUE(f.op->IsFinished());
  EXPECT_TRUE(f.op->IsRunFinished(restarted));
  EXPECT_EQ(f.handler->calls, 2);
}

TEST(Operation, SequencesOfSuccessiveRunsDifferByMultiplesOf16) {
  Fixture f;
  uint32_t previous = 0;
  for (int run = 0; run < 100; ++run) {
    const uint32_t sequence = f.op->Run();
    ASSERT_NE(sequence, 0u);
    ASSERT_EQ(sequence % 16, 0u);
    if (previous != 0) {
      // Unsigned subtraction keeps this true even across a wrap: 16 - 4294967280 gives 32, still a
      // multiple of 16.
      ASSERT_EQ((sequence - previous) % 16, 0u);
    }
    ASSERT_NE(sequence, previous);
    previous = sequence;
    // Every second round draws an extra number, so the test demands only a multiple of 16 between
    // runs, not a fixed step.
    if (run % 2) NextOperationSequence();  // other operations run meanwhile
    f.op->CompleteOk();
  }
  EXPECT_EQ(NextOperationSequence() % 16, 0u);
}

TEST(Operation, DumpShowsTheAddressAndTheError) {
  Fixture f;
  const std::string idle = f.op->Dump("op: ");
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(idle.rfind("op: Ptr='", 0), 0u) << idle;
  EXPECT_EQ(idle.substr(idle.size() - 3), "' \n") << idle;
  EXPECT_NE(idle.find(StrPrintf("%llX", static_cast<unsigned long long>(
                                            reinterpret_cast<uintptr_t>(f.op.get())))),
            std::string::npos);

  f.op->Cancel(NET_ERROR(kNetErrorProtocol), false);
  // The error text goes between the trailing space and the newline: the idle dump loses its last
  // character, then gains the description and a new newline.
  EXPECT_EQ(f.op->Dump("op: "), idle.substr(0, idle.size() - 1) + f.op->GetError()->Describe() + "\n");
}

TEST(OperationDeathTest, MisusedStartsAreFatal) {
  // The lambdas capture nothing, so they convert to plain function pointers and fit in a table.
  struct Case {
    const char* name;
    void (*misuse)(Probe&);
  } cases[] = {
      {"started twice", [](Probe& op) { op.Start(false); op.Start(false); }},
      {"completed, started again without restart",
       [](Probe& op) { op.Start(false); op.CompleteOk(); op.Start(false); }},
      {"restarted while running", [](Probe& op) { op.Start(false); op.Run(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The statement runs in a child process, which must exit with code 3 and print the message.
    // The probe is made inside it, so each case starts from a fresh one.
    EXPECT_EXIT(
        {
          auto op = std::make_shared<Probe>();
          c.misuse(*op);
        },
        testing::ExitedWithCode(3), "Assertion failure");
  }
}

// Containers -----------------------------------------------------------------

struct ContainerFixture {
  std::shared_ptr<COperationContainer> container = std::make_shared<COperationContainer>();
  std::vector<std::shared_ptr<Probe>> ops;
  explicit ContainerFixture(int count) {
    for (int i = 0; i < count; ++i) {
      ops.push_back(std::make_shared<Probe>());
      // The parent is set before the start, so that the container is known when the run begins.
      ops.back()->SetParent(container);
      ops.back()->Start(false);
    }
  }
};

TEST(OperationContainer, RunningOperationsAreRegisteredUntilTheyFinish) {
  ContainerFixture f(3);
  EXPECT_EQ(f.container->Count(), 3u);
  EXPECT_EQ(f.container->First(), f.ops[0]);
  // Removing the first moves the last into its place.
  f.ops[0]->CompleteOk();
  EXPECT_EQ(f.container->Count(), 2u);
  // With entries 0, 1, 2, removing 0 leaves 2, 1, so the order of entries is not kept.
  EXPECT_EQ(f.container->First(), f.ops[2]);
  // One not registered is ignored.
  f.container->Remove(f.ops[0].get());
  EXPECT_EQ(f.container->Count(), 2u);
  EXPECT_EQ(f.container->FindIf([&](const auto& op) { return op == f.ops[1]; }), f.ops[1]);
  EXPECT_EQ(f.container->FindIf([&](const auto& op) { return op == f.ops[0]; }), nullptr);
  f.ops[1]->CompleteOk();
  // Cancelling also empties the slot, since the probe by default completes when its cancel hook is
  // called.
  f.ops[2]->Cancel(NET_ERROR(kNetErrorCancelled), false);
  EXPECT_EQ(f.container->Count(), 0u);
  EXPECT_EQ(f.container->First(), nullptr);
}

TEST(OperationContainer, AnOperationWhoseContainerIsGoneStillRuns) {
  auto op = std::make_shared<Probe>();
  // The temporary is the only owner, so it dies at the end of this statement and the start finds
  // no parent to register with.
  op->SetParent(std::make_shared<COperationContainer>());  // gone at once
  op->Start(false);
  EXPECT_TRUE(op->CompleteOk());
  EXPECT_TRUE(op->IsFinished());
}

TEST(OperationContainer, ForEachVisitsTheEntriesOfItsStartEvenWhenTheyLeave) {
  // 16 and 17 lie on either side of the limit up to which the entries fit on the stack.
  for (int count : {3, 16, 17, 40}) {  // on the stack, and past it
    SCOPED_TRACE(count);
    ContainerFixture f(count);
    std::vector<IOperation*> visited;
    f.container->ForEach([&](const std::shared_ptr<IOperation>& op) {
      visited.push_back(op.get());
      // Walking the live list would miss entries. With 0, 1, 2, removing 0 leaves 2, 1; index 1
      // then visits and removes 1, and index 2 is past the end, so 2 is never seen.
      op->CompleteOk();  // leaves the container from inside the pass
    });
    // Fatal on a mismatch, because the loop below indexes visited up to count.
    ASSERT_EQ(visited.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(visited[i], f.ops[i].get());
    EXPECT_EQ(f.container->Count(), 0u);
  }
}

TEST(OperationContainer, CancelAllCancelsEveryEntry) {
  ContainerFixture f(20);
  f.container->CancelAll(NET_ERROR(kNetErrorConnectionClosed), true);
  for (const auto& op : f.ops) {
    EXPECT_EQ(op->cancels, 1);
    EXPECT_TRUE(op->lastWait);
    EXPECT_EQ(CodeOf(op->GetError()), kNetErrorConnectionClosed);
  }
  EXPECT_EQ(f.container->Count(), 0u);
}

TEST(OperationContainer, DestructionCancelsWithCode10BeforeReturning) {
  ContainerFixture f(2);
  auto handler = std::make_shared<Recorder>();
  for (const auto& op : f.ops) op->SetHandler(handler);
  // The probes do not keep their parent alive, so dropping this reference destroys the container,
  // and both notifications must have arrived when reset returns.
  f.container.reset();
  EXPECT_EQ(handler->calls, 2);
  for (const auto& op : f.ops) {
    EXPECT_TRUE(op->IsFinished());
    EXPECT_TRUE(op->lastWait);
    EXPECT_EQ(CodeOf(op->GetError()), kNetErrorComponentStopped);
  }
}

// Races ----------------------------------------------------------------------

constexpr int kThreads = 8;

// Runs `body(i)` on kThreads threads released together.
template <class Body>
void RaceThreads(Body body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Each thread reports in and then yields until all eight have, so the bodies start as close
      // together as possible.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      body(i);
    });
  // Joining here also keeps ready and body, captured by reference, alive for as long as a thread
  // uses them.
  for (auto& thread : threads) thread.join();
}

TEST(OperationRace, ExactlyOneOfManyCompletionsWins) {
  for (int round = 0; round < 100; ++round) {
    Fixture f;
    f.op->Start(false);
    std::array<CNetworkErrorPtr, kThreads> errors;
    // Codes 100 to 107 differ per thread, so the stored error tells whose completion won.
    for (int i = 0; i < kThreads; ++i) errors[i] = NET_ERROR(100 + i);
    std::atomic<int> winners{0};
    std::atomic<int> winner{-1};
    RaceThreads([&](int i) {
      if (f.op->Complete(errors[i])) {
        winners.fetch_add(1);
        winner = i;
      }
    });
    // Must come before the lookups below: with no winner the index would still be -1.
    ASSERT_EQ(winners, 1);
    ASSERT_EQ(f.handler->calls, 1);
    ASSERT_EQ(f.op->GetError(), errors[winner]);
    ASSERT_EQ(f.handler->LastError(), errors[winner]);
    ASSERT_FALSE(f.op->CompleteOk());
  }
}

TEST(OperationRace, CompletionsAndCancellationsNotifyOnce) {
  for (int round = 0; round < 100; ++round) {
    Fixture f;
    f.op->Start(false);
    RaceThreads([&](int i) {
      // Of the eight threads, 0, 3 and 6 fail the run, 1, 4 and 7 complete it, and 2 and 5 cancel
      // it, 2 with waiting and 5 without. Any of them may win, so no particular error is expected.
      switch (i % 3) {
        case 0: f.op->Complete(NET_ERROR(kNetErrorProtocol)); break;
        case 1: f.op->CompleteOk(); break;
        default: f.op->Cancel(NET_ERROR(kNetErrorCancelled), i % 2 == 0); break;
      }
    });
    ASSERT_EQ(f.handler->calls, 1);
    ASSERT_TRUE(f.op->IsFinished());
  }
}

TEST(OperationRace, AStartRacingACancelEndsCancelledOnce) {
  // Whichever comes first, the run ends with the cancel's error and one
  // notification: a refused start, or a started run cancelled through DoCancel.
  for (int round = 0; round < 200; ++round) {
    Fixture f;
    const CNetworkErrorPtr error = NET_ERROR(kNetErrorCancelled);
    // The initial 1 is never judged, as the starter overwrites it before the join.
    std::atomic<uint32_t> sequence{1};
    std::thread starter([&] { sequence = f.op->Start(false); });
    f.op->Cancel(error, false);
    starter.join();
    ASSERT_EQ(f.handler->calls, 1);
    ASSERT_EQ(f.op->GetError(), error);
    // A refused start returns 0 and reaches neither hook; an accepted one reaches the start hook
    // and the cancel hook once each.
    const int expected = sequence == 0 ? 0 : 1;
    ASSERT_EQ(f.op->starts, expected);
    ASSERT_EQ(f.op->cancels, expected);
  }
}

TEST(OperationRace, HandlerAndContextMayBeReplacedDuringRuns) {
  auto op = std::make_shared<Probe>();
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  op->SetHandler(first);
  constexpr int kRuns = 2000;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    for (int i = 0; i < kRuns; ++i) {
      op->Run();
      op->CompleteOk();
    }
    done = true;
  });
  // The loop stops when the runner is done or after 100,000 swaps; in the second case the
  // remaining runs notify the handler set last.
  for (int i = 0; i < 100'000 && !done; ++i) {
    op->SetHandler(i % 2 ? first : second);
    op->SetContext(std::make_shared<int>(i));
    op->GetContext();
  }
  runner.join();
  // How the calls split between the recorders depends on timing, but a swap may neither lose nor
  // double one, so the sum is 2000.
  EXPECT_EQ(first->calls + second->calls, kRuns);
}

TEST(OperationRace, ContainerTracksOperationsOfManyThreads) {
  auto container = std::make_shared<COperationContainer>();
  std::atomic<int> running{kThreads};
  std::thread watcher([&] {
    while (running > 0) {
      container->Count();
      // Visits entries while the workers add and remove them; the results are dropped, as only the
      // overlap matters.
      container->ForEach([](const std::shared_ptr<IOperation>& op) { op->IsDone(); });
    }
  });
  RaceThreads([&](int) {
    for (int i = 0; i < 200; ++i) {
      auto op = std::make_shared<Probe>();
      op->SetParent(container);
      op->Start(false);
      op->CompleteOk();
    }
    // Counted down after the worker's last operation, so the watcher keeps reading until all 1600
    // runs are over.
    running.fetch_sub(1);
  });
  watcher.join();
  EXPECT_EQ(container->Count(), 0u);
}

}  // namespace

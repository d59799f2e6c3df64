#include "base/thread_base.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/debugger.h"
#include "platform/handle.h"

namespace {

using platform::Event;
using platform::kInfinite;
using platform::kWaitObject0;
using platform::WaitForOne;

constexpr uint32_t kLongMs = 10'000;

enum class Behaviour {
  kUntilStopped,  // waits on its wake event until the stop flag is set
  kReturnAtOnce,
  kStopsItself,   // calls its owner's Stop from inside Run, then waits to be released
  kIgnoresStop,   // waits to be released, whatever the stop flag says
};

class Probe;

// A probe's thread body, with what the tests look at.
struct ProbeBody : TThreadBody {
  explicit ProbeBody(Behaviour kind) : kind(kind) {}

  void RequestStop(bool stop) override {
    ++(stop ? stopRequests : clearRequests);
    this->stop = stop;
    if (stop) wake->Set();
  }
  void Run() override;

  const Behaviour kind;
  Probe* owner = nullptr;  // for kStopsItself only
  std::atomic<int> stopRequests{0};
  std::atomic<int> clearRequests{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> sawStopAtStart{true};
  std::atomic<uint32_t> runThreadId{0};
  std::atomic<uint32_t> idAfterSelfStop{1};
  std::unique_ptr<Event> wake = Event::Create(false, false);
  std::unique_ptr<Event> started = Event::Create(false, false);
  std::unique_ptr<Event> afterSelfStop = Event::Create(true, false);
  std::unique_ptr<Event> release = Event::Create(true, false);
  std::unique_ptr<Event> ended = Event::Create(true, false);
};

class Probe : public TThreadBase {
 public:
  explicit Probe(std::shared_ptr<ProbeBody> body, bool stopInDestructor = true)
      : TThreadBase(body), stopInDestructor_(stopInDestructor) {
    body->owner = this;
  }
  ~Probe() override {
    if (stopInDestructor_) Stop(kInfinite);
  }
  using TThreadBase::ThreadId;

 private:
  const bool stopInDestructor_;
};

void ProbeBody::Run() {
  sawStopAtStart = stop.load();
  runThreadId = platform::CurrentThreadId();
  started->Set();
  switch (kind) {
    case Behaviour::kUntilStopped:
      for (int round = 0; round < 100 && !stop; ++round) WaitForOne(*wake, kLongMs);
      break;
    case Behaviour::kReturnAtOnce:
      break;
    case Behaviour::kStopsItself:
      owner->Stop(kInfinite);
      idAfterSelfStop = owner->ThreadId();
      afterSelfStop->Set();
      WaitForOne(*release, kLongMs);
      break;
    case Behaviour::kIgnoresStop:
      WaitForOne(*release, kLongMs);
      break;
  }
  ended->Set();
}

class ThreadBaseTest : public testing::Test {
 protected:
  std::shared_ptr<ProbeBody> Make(Behaviour kind) { return body_ = std::make_shared<ProbeBody>(kind); }
  std::shared_ptr<ProbeBody> body_;
  bool Started() { return WaitForOne(*body_->started, kLongMs) == kWaitObject0; }
  bool Ended() { return WaitForOne(*body_->ended, kLongMs) == kWaitObject0; }
};

TEST_F(ThreadBaseTest, StopWithoutStartDoesNothing) {
  Probe probe(Make(Behaviour::kUntilStopped));
  probe.Stop(kInfinite);
  EXPECT_EQ(body_->stopRequests, 0);
  EXPECT_EQ(body_->clearRequests, 0);
  EXPECT_FALSE(probe.IsRunning());
  EXPECT_EQ(probe.ThreadId(), 0u);
}

TEST_F(ThreadBaseTest, StartRunsTheBodyOnceAndStopEndsIt) {
  Probe probe(Make(Behaviour::kUntilStopped));
  probe.Start();
  ASSERT_TRUE(Started());
  EXPECT_EQ(body_->clearRequests, 1);
  EXPECT_TRUE(probe.IsRunning());
  EXPECT_EQ(probe.ThreadId(), body_->runThreadId.load());
  EXPECT_NE(probe.ThreadId(), platform::CurrentThreadId());

  probe.Start();  // running: nothing happens
  EXPECT_EQ(body_->clearRequests, 1);
  EXPECT_EQ(WaitForOne(*body_->started, 0), platform::kWaitTimeout);  // no second body

  probe.Stop(kInfinite);
  EXPECT_EQ(body_->stopRequests, 1);
  EXPECT_EQ(WaitForOne(*body_->ended, 0), kWaitObject0);  // Stop waited for the end
  EXPECT_FALSE(probe.IsRunning());
  EXPECT_EQ(probe.ThreadId(), 0u);

  probe.Stop(kInfinite);  // nothing held any more
  EXPECT_EQ(body_->stopRequests, 1);
}

TEST_F(ThreadBaseTest, RestartClearsTheOldStopRequest) {
  Probe probe(Make(Behaviour::kUntilStopped));
  probe.Start();
  ASSERT_TRUE(Started());
  probe.Stop(kInfinite);
  ASSERT_TRUE(body_->stop);

  body_->ended->Reset();
  probe.Start();
  ASSERT_TRUE(Started());
  EXPECT_EQ(body_->clearRequests, 2);
  EXPECT_FALSE(body_->sawStopAtStart);
  EXPECT_TRUE(probe.IsRunning());  // the body did not see the old request
  probe.Stop(kInfinite);
  EXPECT_TRUE(Ended());
}

TEST_F(ThreadBaseTest, BodyThatReturnedLeavesAFinishedThreadUntilStop) {
  Probe probe(Make(Behaviour::kReturnAtOnce));
  probe.Start();
  ASSERT_TRUE(Ended());
  bool running = true;
  for (int i = 0; i < 2000 && running; ++i) {  // the thread's last steps follow Run
    running = probe.IsRunning();
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(running);
  EXPECT_NE(probe.ThreadId(), 0u);  // the ended thread is still held

  probe.Start();  // allowed again: a new thread
  ASSERT_TRUE(Started());
  EXPECT_EQ(body_->clearRequests, 2);

  probe.Stop(kInfinite);
  EXPECT_EQ(body_->stopRequests, 1);
  EXPECT_EQ(probe.ThreadId(), 0u);
}

TEST_F(ThreadBaseTest, StopFromInsideRunReturnsAtOnceAndTheBodyGoesOn) {
  Probe probe(Make(Behaviour::kStopsItself));
  probe.Start();
  ASSERT_EQ(WaitForOne(*body_->afterSelfStop, kLongMs), kWaitObject0);
  EXPECT_EQ(body_->stopRequests, 1);
  EXPECT_EQ(body_->idAfterSelfStop, 0u);
  EXPECT_EQ(probe.ThreadId(), 0u);
  EXPECT_FALSE(probe.IsRunning());
  EXPECT_EQ(WaitForOne(*body_->ended, 0), platform::kWaitTimeout);  // still in its body

  probe.Stop(kInfinite);  // the handle is gone: nothing to do
  EXPECT_EQ(body_->stopRequests, 1);

  body_->release->Set();
  EXPECT_TRUE(Ended());
}

TEST_F(ThreadBaseTest, StopTimeOutReportsTheThreadAndLetsItEndAlone) {
  auto probe = std::make_unique<Probe>(Make(Behaviour::kIgnoresStop));
  probe->Start();
  ASSERT_TRUE(Started());

  testing::internal::CaptureStderr();
  probe->Stop(0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("did not stop"), std::string::npos) << log;
  EXPECT_EQ(body_->stopRequests, 1);
  EXPECT_FALSE(probe->IsRunning());
  EXPECT_EQ(probe->ThreadId(), 0u);

  testing::internal::CaptureStderr();
  probe.reset();  // the thread still runs, on its own state only
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  body_->release->Set();
  EXPECT_TRUE(Ended());
}

TEST_F(ThreadBaseTest, DestroyingWithARunningThreadIsReportedWithoutWaiting) {
  auto probe = std::make_unique<Probe>(Make(Behaviour::kIgnoresStop), false);
  probe->Start();
  ASSERT_TRUE(Started());

  testing::internal::CaptureStderr();
  probe.reset();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("still runs"), std::string::npos) << log;
  EXPECT_EQ(body_->stopRequests, 0);  // neither stopped nor waited for
  EXPECT_EQ(WaitForOne(*body_->ended, 0), platform::kWaitTimeout);

  body_->release->Set();
  EXPECT_TRUE(Ended());
}

// What a test keeps of a body it lets go.
struct Signals {
  std::unique_ptr<Event> release = Event::Create(true, false);
  std::unique_ptr<Event> ended = Event::Create(true, false);
};

// Deaf to stop requests: waits to be released, then works on its own members.
struct OutlivingBody : TThreadBody {
  explicit OutlivingBody(std::shared_ptr<Signals> s) : signals(std::move(s)) {}
  void RequestStop(bool) override {}
  void Run() override {
    WaitForOne(*signals->release, kLongMs);
    for (char& c : scratch) ++c;
    signals->ended->Set();
  }
  const std::shared_ptr<Signals> signals;
  std::array<char, 256> scratch{};
};

TEST(ThreadBaseRace, AThreadLeftRunningByStopKeepsItsBodyAfterTheOwnerIsFreed) {
  const auto signals = std::make_shared<Signals>();
  auto body = std::make_shared<OutlivingBody>(signals);
  const std::weak_ptr<OutlivingBody> watch = body;
  auto owner = std::make_unique<TThreadBase>(std::move(body));
  owner->Start();
  testing::internal::CaptureStderr();
  owner->Stop(0);  // gives up at once, perhaps before Run has even begun
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("did not stop"), std::string::npos) << log;
  owner.reset();
  EXPECT_FALSE(watch.expired());  // only the thread holds the body now

  signals->release->Set();
  ASSERT_EQ(WaitForOne(*signals->ended, kLongMs), kWaitObject0);
  bool released = false;  // the thread lets its body go as it ends
  for (int i = 0; i < 2000 && !released; ++i) {
    released = watch.expired();
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(released);
}

}  // namespace

#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace platform {
namespace {

WindowParams WithProcedure(WindowProcedure procedure) {
  WindowParams params;
  params.procedure = std::move(procedure);
  return params;
}

WindowParams OwnedBy(WindowHandle owner) {
  WindowParams params;
  params.owner = owner;
  return params;
}

// A window whose procedure records what it gets and answers wParam + 1.
struct Recorder {
  std::vector<uint32_t> messages;
  std::vector<uint32_t> threads;
  WindowHandle window = CreateWindowObject(
      WithProcedure([this](WindowHandle, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
        messages.push_back(m);
        threads.push_back(CurrentThreadId());
        return static_cast<intptr_t>(w) + 1;
      }));
  ~Recorder() { DestroyWindow(window); }
};

TEST(MessageQueueTest, PostedMessagesComeInOrderThenQuitOnce) {
  Recorder r;
  PostQuitMessage(7);
  PostMessage(r.window, kWmUser + 1, 0, 0);
  PostMessage(r.window, kWmUser + 2, 0, 0);
  Message m;
  ASSERT_TRUE(GetMessage(m));
  EXPECT_EQ(m.message, kWmUser + 1);
  ASSERT_TRUE(GetMessage(m));
  EXPECT_EQ(m.message, kWmUser + 2);
  EXPECT_FALSE(GetMessage(m));
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessage(m));  // the quit is taken once
}

TEST(MessageQueueTest, PeekWithoutRemoveLeavesTheMessage) {
  Recorder r;
  PostMessage(r.window, kWmUser, 0, 0);
  Message m;
  ASSERT_TRUE(PeekMessage(m, false));
  ASSERT_TRUE(PeekMessage(m, true));
  EXPECT_EQ(m.message, kWmUser);
  EXPECT_FALSE(PeekMessage(m));
}

TEST(MessageQueueTest, RegisteredNamesShareANumberInAnyCase) {
  const uint32_t a = RegisterWindowMessage("TRM_TestMessage");
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessage("trm_testmessage"), a);
  EXPECT_NE(RegisterWindowMessage("TRM_Other"), a);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(MessageQueueTest, WindowTimerFiresInTheLoopUntilKilled) {
  Recorder r;
  r.messages.clear();
  ASSERT_EQ(SetTimer(r.window, 5, 10), 5u);
  EXPECT_EQ(TimerInterval(r.window, 5), 10u);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  Message m;
  while (std::chrono::steady_clock::now() < end && r.messages.size() < 3 && GetMessage(m))
    DispatchMessage(m);
  EXPECT_EQ(r.messages, (std::vector<uint32_t>{kWmTimer, kWmTimer, kWmTimer}));
  EXPECT_TRUE(KillTimer(r.window, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(PeekMessage(m));
}

TEST(MessageQueueTest, ThreadTimerRunsItsProcedureWithTheTimerId) {
  std::vector<uintptr_t> ids;
  const uintptr_t id = SetTimer(0, 0, 10, [&](WindowHandle w, uint32_t m, uintptr_t i, uint32_t) {
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(m, kWmTimer);
    ids.push_back(i);
  });
  ASSERT_NE(id, 0u);
  Message m;
  while (ids.size() < 2 && GetMessage(m)) DispatchMessage(m);
  EXPECT_EQ(ids, (std::vector<uintptr_t>{id, id}));
  EXPECT_TRUE(KillTimer(0, id));
  EXPECT_FALSE(KillTimer(0, id));
}

TEST(MessageQueueTest, DestroyedWindowLosesItsTimers) {
  WindowHandle w = CreateWindowObject({});
  SetTimer(w, 1, 10);
  DestroyWindow(w);
  EXPECT_EQ(TimerInterval(w, 1), 0u);
}

// A window made on a thread of its own, which runs its messages until Stop
// (or the object's end) and then destroys it.
class PumpedWindow {
 public:
  explicit PumpedWindow(WindowProcedure procedure)
      : thread_([this, procedure = std::move(procedure)] {
          threadId_ = CurrentThreadId();
          window_ = CreateWindowObject(WithProcedure(procedure));
          Message m;
          while (!stop_) {
            if (PeekMessage(m))
              DispatchMessage(m);
            else
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          DestroyWindow(window_);
        }) {
    while (window_ == 0) std::this_thread::yield();
  }
  ~PumpedWindow() { Stop(); }
  PumpedWindow(const PumpedWindow&) = delete;
  PumpedWindow& operator=(const PumpedWindow&) = delete;

  WindowHandle Window() const { return window_; }
  uint32_t ThreadId() const { return threadId_; }  // set before the window
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  uint32_t threadId_ = 0;
  std::atomic<WindowHandle> window_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once the members above are made
};

TEST(MessageQueueRace, SendRunsOnTheWindowsThreadAndReturnsItsResult) {
  std::vector<uint32_t> threads;
  PumpedWindow owner([&](WindowHandle, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
    if (m != kWmUser) return 0;
    threads.push_back(CurrentThreadId());
    return static_cast<intptr_t>(w) * 2;
  });
  for (uintptr_t i = 0; i < 20; ++i) EXPECT_EQ(SendMessage(owner.Window(), kWmUser, i, 0), intptr_t(i * 2));
  owner.Stop();
  ASSERT_EQ(threads.size(), 20u);
  for (uint32_t t : threads) EXPECT_EQ(t, owner.ThreadId());
}

TEST(MessageQueueRace, TwoThreadsSendingToEachOtherDoNotBlock) {
  // The receiver answers by sending back to the sender's window, which the
  // sender must run while it waits for its own reply.
  Recorder mine;
  PumpedWindow theirs([&](WindowHandle, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
    if (m != kWmUser) return 0;
    return SendMessage(mine.window, kWmUser, w, 0) + 100;
  });
  mine.threads.clear();
  EXPECT_EQ(SendMessage(theirs.Window(), kWmUser, 5, 0), 106);
  EXPECT_EQ(mine.threads, std::vector<uint32_t>{CurrentThreadId()});
}

TEST(MessageQueueTest, SendToNoWindowIsZero) { EXPECT_EQ(SendMessage(0x7FFFFFF0, kWmUser, 1, 0), 0); }

TEST(MessageQueueRace, SendToAThreadThatEndsIsAnsweredWithZero) {
  std::atomic<WindowHandle> window{0};
  std::atomic<bool> end{false};
  std::thread owner([&] {
    window = CreateWindowObject(
        WithProcedure([](WindowHandle, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 9; }));
    while (!end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (window == 0) std::this_thread::yield();
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    end = true;
  });
  EXPECT_EQ(SendMessage(window, kWmUser, 0, 0),
            0);  // never pumped: the thread's end answers
  owner.join();
  ender.join();
  DestroyWindow(window);
}

TEST(WindowTest, LastActivePopupAndStates) {
  const WindowHandle main = CreateWindowObject({});
  const WindowHandle popup = CreateWindowObject(OwnedBy(main));
  EXPECT_EQ(GetLastActivePopup(main), main);
  SetActiveWindow(popup);
  EXPECT_EQ(GetActiveWindow(), popup);
  EXPECT_EQ(GetLastActivePopup(main), popup);
  EXPECT_FALSE(EnableWindow(popup, false));
  EXPECT_FALSE(IsWindowEnabled(popup));
  EXPECT_TRUE(EnableWindow(popup, true));
  EXPECT_EQ(SetUserData(main, 42), 0);
  EXPECT_EQ(GetUserData(main), 42);
  DestroyWindow(popup);
  EXPECT_EQ(GetActiveWindow(), 0u);
  EXPECT_EQ(GetLastActivePopup(main), main);
  DestroyWindow(main);
  EXPECT_FALSE(IsWindow(main));
}

TEST(WindowTest, DestroyReachesChildrenWhileTheyAreWindows) {
  std::vector<bool> alive;
  const WindowHandle parent = CreateWindowObject({});
  WindowParams params =
      WithProcedure([&](WindowHandle w, uint32_t m, uintptr_t, intptr_t) -> intptr_t {
        if (m == kWmDestroy) alive.push_back(IsWindow(w));
        return 0;
      });
  params.parent = parent;
  params.controlId = 3;
  const WindowHandle child = CreateWindowObject(std::move(params));
  EXPECT_EQ(GetDlgItem(parent, 3), child);
  DestroyWindow(parent);
  EXPECT_EQ(alive, std::vector<bool>{true});
  EXPECT_FALSE(IsWindow(child));
}

}  // namespace
}  // namespace platform

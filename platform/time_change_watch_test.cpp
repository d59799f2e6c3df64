#include "platform/time_change_watch.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "platform/message_queue.h"

namespace {

// The clock itself is never set by a test: only that a watch which sees no
// change posts nothing and stops at once.
TEST(TimeChangeWatchTest, PostsNothingWithoutAChangeAndStopsAtOnce) {
  int received = 0;
  platform::WindowParams params;
  params.procedure = [&](platform::WindowHandle, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
    received += message == platform::kWmTimeChangeMessage;
    return 0;
  };
  const platform::WindowHandle window = platform::CreateWindowObject(params);
  const auto start = std::chrono::steady_clock::now();
  {
    const auto watch = platform::TimeChangeWatch::Start(window);
    ASSERT_NE(watch, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  for (platform::Message message; platform::PeekMessage(message);) platform::DispatchMessage(message);
  EXPECT_EQ(received, 0);
  platform::DestroyWindow(window);
}

}  // namespace

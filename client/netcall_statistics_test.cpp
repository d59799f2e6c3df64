/*
 * Checks when the statistics paint and what they draw, by counting the text runs recorded on the
 * shared screen. A shifted tick moves time past the 50 ms interval without waiting, and the last
 * test adds from eight threads while painting is on.
 */
#include "client/netcall_statistics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "client/testing/shifted_tick.h"

namespace {

size_t Runs() {
  std::lock_guard guard(ScreenLock());
  return StatisticsScreen().TextRuns().size();
}

class StatisticsPaint : public ::testing::Test {
 protected:
  // Takes the tick far past the initial last painting at 0, so the first change can paint.
  StatisticsPaint() { tick_.Advance(100000); }
  testing_support::ShiftedTick tick_;
  NetCallStatistics statistics_;
};

TEST_F(StatisticsPaint, OffDrawsNothing) {
  // The screen outlives each test, so only the difference in runs counts.
  const size_t before = Runs();
  for (int i = 0; i < 10; ++i) statistics_.m_Request.Increment();
  statistics_.m_LastError.Set("erreur");
  EXPECT_EQ(Runs(), before);
}

TEST_F(StatisticsPaint, ABurstPaintsOnceTwelveLinesInOrder) {
  statistics_.SetDisplayEnabled(true);
  tick_.Advance(1000);
  const size_t before = Runs();
  // This first change paints at once. The later ones fall inside the interval, which is why
  // ServerAddress is expected as 0 although it is set to 7.
  statistics_.m_LastError.Set("perdu");
  statistics_.m_ServerAddress.Set(7);
  for (int i = 0; i < 98; ++i) statistics_.m_SendBytes.Add(2);  // well within 10 ms of ticks
  std::vector<platform::TextRun> runs;
  {
    std::lock_guard guard(ScreenLock());
    const auto& all = StatisticsScreen().TextRuns();
    // Copied under the lock, since a later painting may replace the screen.
    runs.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }
  ASSERT_EQ(runs.size(), 12u) << "one painting";
  const char* expected[] = {"LastError = perdu", "ServerAddress = 0", "SendBytes = 0",
                            "RecvBytes = 0",     "Request = 0",       "ServerRequest = 0",
                            "OobMessage = 0",    "CallConnect = 0",   "LostServer = 0",
                            "ReconnectToServer = 0", "UserCancel = 0", "LastMessageID = 0"};
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(runs[i].text, expected[i]);
    EXPECT_EQ(runs[i].rect.left, 0);
    EXPECT_EQ(runs[i].rect.top, static_cast<int32_t>(20 * i));
  }
  tick_.Advance(50);
  statistics_.m_Request.Increment();
  EXPECT_EQ(Runs(), before + 24) << "the next one after 50 ms";
}

TEST_F(StatisticsPaint, LastMessageIdNeverPaints) {
  statistics_.SetDisplayEnabled(true);
  const size_t before = Runs();
  for (int i = 0; i < 5; ++i) {
    // 100 ms is more than the interval, so the missing painting is not due to the time limit.
    tick_.Advance(100);
    statistics_.m_LastMessageID.Set(i);
  }
  EXPECT_EQ(Runs(), before);
}

TEST_F(StatisticsPaint, TheScreenKeepsTheLastHundredPaintingsAtMost) {
  statistics_.SetDisplayEnabled(true);
  // 150 paintings of 12 lines would make 1800 runs; the limit is 100 x 12 = 1200.
  for (int i = 0; i < 150; ++i) {
    tick_.Advance(100);
    statistics_.m_Request.Increment();
    ASSERT_LE(Runs(), 1200u);
  }
}

TEST(StatisticsRace, EightThreadsAddingLoseNothing) {
  NetCallStatistics statistics;
  statistics.SetDisplayEnabled(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        statistics.m_Request.Increment();
        // Changes the text while other threads paint it, so its lock is exercised too.
        if (i % 1000 == 0) statistics.m_LastError.Set("texte " + std::to_string(i));
      }
    });
  for (auto& thread : threads) thread.join();
  // Read after all joins: 8 x 10000.
  EXPECT_EQ(statistics.m_Request.Get(), 80000);
}

}  // namespace

/*
 * Checks the script parser on good and bad texts and the runner with real threads on a sped-up or
 * a normal clock. The runner tests pass in callbacks made by Collected, which the runner's threads
 * call while the test polls Count, so the answers sit behind a mutex. Collected is declared before
 * the runner in both tests: the runner's destructor still sends final answers and must find it
 * alive.
 */
#include "devserver/script.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace devserver {
namespace {

TEST(ParseScript, ReadsEveryKeyAndRefusesTheRest) {
  Script script;
  std::string error;
  ASSERT_TRUE(ParseScript("80020001 delay=5000 interim=10,4000 interimresult=81000011 interimtext=a%01b "
                          "result=8003F001 text=Stock%20vide cut=300",
                          script, error))
      << error;
  EXPECT_EQ(script.code, 0x20001u) << "bit 31 is not compared";
  EXPECT_EQ(script.delayMs, 5000u);
  EXPECT_EQ(script.interimsMs, (std::vector<uint32_t>{10, 4000}));
  EXPECT_EQ(static_cast<uint32_t>(script.interimResult), 0x81000011u);
  EXPECT_EQ(script.interimText, (Bytes{'a', 1, 'b', 0}));
  EXPECT_EQ(static_cast<uint32_t>(*script.result), 0x8003F001u);
  // The length 11 takes in the closing NUL after the ten characters, which a plain C string would
  // lose.
  EXPECT_EQ(std::string(script.text.begin(), script.text.end()), std::string("Stock vide\0", 11));
  EXPECT_EQ(*script.cutMs, 300u);

  // The same Script is used again, so this also shows that nothing of the previous parse stays
  // behind.
  ASSERT_TRUE(ParseScript("20001", script, error));
  EXPECT_FALSE(script.result) << "the request's own answer";
  EXPECT_TRUE(script.text.empty());

  // 10800001 is one past kMaxScriptMs (3 * 3600000). The two interim cases differ: 20,10 falls,
  // while 60 comes after the final answer at 50.
  for (const char* bad : {"", "xyz", "20001 delay", "20001 delay=-1", "20001 delay=10800001",
                          "20001 interim=20,10 delay=50", "20001 interim=60 delay=50", "20001 text=%4",
                          "20001 text=%zz", "20001 colour=red", "123456789 delay=1"})
    EXPECT_FALSE(ParseScript(bad, script, error)) << bad;
  std::string many = "20001 delay=100 interim=1";
  // One time is there already, so the loop adds kMaxInterims - 1 equal ones and reaches the limit
  // exactly.
  for (size_t i = 1; i < kMaxInterims; ++i) many += ",1";
  EXPECT_TRUE(ParseScript(many, script, error)) << error;
  EXPECT_FALSE(ParseScript(many + ",1", script, error)) << "at most kMaxInterims";
}

// A runner whose answers a test collects.
struct Collected {
  std::mutex lock;
  std::vector<std::pair<int32_t, bool>> answers;  // result, more
  std::atomic<uint32_t> cuts{0};
  ScriptRunner::SendAnswer Send() {
    return [this](int32_t result, const Bytes&, bool more) {
      std::lock_guard guard(lock);
      answers.emplace_back(result, more);
    };
  }
  ScriptRunner::Cut Cut() {
    return [this](uint32_t) { ++cuts; };
  }
  size_t Count() {
    std::lock_guard guard(lock);
    return answers.size();
  }
};

TEST(ScriptRunnerRace, AnswersInOrderAndACancelEndsTheWaitEarly) {
  Collected out;
  {
    // The inner block destroys the runner, and so joins its threads, before the answers are read
    // without the lock below.
    ScriptRunner runner(1000);  // times run a thousand times faster
    Script script;
    std::string error;
    ASSERT_TRUE(ParseScript("20001 interim=100,200 interimresult=80000001 delay=3600000 result=7 cut=10", script, error));
    ASSERT_TRUE(runner.Add(script));
    EXPECT_FALSE(runner.Take(0x20002));
    std::optional<Script> taken = runner.Take(0x80020001);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(runner.Take(0x20001)) << "once";
    const auto start = std::chrono::steady_clock::now();
    runner.Run(42, *taken, 0, {}, out.Send(), out.Cut());
    // Waits by polling, up to 5000 sleeps of 1 ms, so a slow machine has time to deliver both
    // answers.
    for (int i = 0; i < 5000 && out.Count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(out.Count(), 2u);
    EXPECT_FALSE(runner.Cancel(43));
    EXPECT_TRUE(runner.Cancel(42));
    for (int i = 0; i < 5000 && out.Count() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(out.Count(), 3u);
    // The limit lies under the 3.6 s the delay would take, so a cancel without effect would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000))
        << "before the hour (3.6 s here) has passed";
  }
  ASSERT_EQ(out.answers.size(), 3u);
  EXPECT_EQ(out.answers[0], (std::pair<int32_t, bool>{static_cast<int32_t>(0x80000001), true}));
  EXPECT_EQ(out.answers[1], (std::pair<int32_t, bool>{static_cast<int32_t>(0x80000001), true}));
  EXPECT_EQ(out.answers[2], (std::pair<int32_t, bool>{7, false}));
  EXPECT_EQ(out.cuts, 1u);
}

TEST(ScriptRunnerRace, BoundsWhatWaitsAndWhatRuns) {
  Collected out;
  ScriptRunner runner(1);
  Script script;
  script.code = 0x20001;
  for (size_t i = 0; i < kMaxPending; ++i) EXPECT_TRUE(runner.Add(script));
  EXPECT_FALSE(runner.Add(script)) << "at most kMaxPending wait";
  // At factor 1 this is three real hours, so no slot frees itself during the test.
  script.delayMs = kMaxScriptMs;
  for (uint32_t i = 0; i < kMaxRunning; ++i) runner.Run(i, script, 5, {}, out.Send(), out.Cut());
  EXPECT_EQ(out.Count(), 0u);
  // 1000 is not among the numbers in use, so only the count can turn it away.
  runner.Run(1000, script, 5, {}, out.Send(), out.Cut());
  EXPECT_EQ(out.Count(), 1u) << "beyond kMaxRunning the final answer goes out at once";
}  // the destructor ends the running ones at once

}  // namespace
}  // namespace devserver

#include "base/inet_presence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/client_log.h"

namespace {

// A probe that answers (result, availability), or -1 for "not run".
struct Answer {
  int32_t result, available;
};

auto Probe(Answer answer, int* runs) {
  return [answer, runs](int32_t* available, uint32_t* flags) {
    ++*runs;
    *available = answer.available;
    *flags = 1;
    return answer.result;
  };
}

TEST(CheckInetPresent, WritesTheLinesOfEachProbeCombination) {
  std::vector<std::string> lines;
  std::vector<bool> dated;
  SetClientLogWriter([&](const char* text, const char* logName, bool withDate) {
    EXPECT_EQ(logName, nullptr);
    lines.push_back(text);
    dated.push_back(withDate);
  });
  struct Case {
    Answer first, second;
    int32_t present;
    int secondRuns;
    std::vector<std::string> lines;
  } cases[] = {
      {{1, 1}, {1, 1}, 1, 0, {"NetC: SA Result: 1 avail: 1"}},
      {{0, 1}, {1, 1}, 0, 0, {"NetC: SA Result: 0 avail: 1", "NetC: WI Result: 0 avail: 1"}},
      {{0, 0}, {1, 1}, 1, 1, {"NetC: SA Result: 0 avail: 0", "NetC: WI Result: 1 avail: 1"}},
      {{0, 0}, {0, 0}, 0, 1, {"NetC: SA Result: 0 avail: 0", "NetC: WI Result: 0 avail: 0"}},
      {{0, 0}, {0, 1}, 0, 1, {"NetC: SA Result: 0 avail: 0", "NetC: WI Result: 0 avail: 1"}},
  };
  for (const Case& c : cases) {
    int firstRuns = 0, secondRuns = 0;
    SetPresenceProbes({Probe(c.first, &firstRuns), Probe(c.second, &secondRuns)});
    lines.clear();
    EXPECT_EQ(CheckInetPresent(true), c.present);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(secondRuns, c.secondRuns);
    lines.clear();
    EXPECT_EQ(CheckInetPresent(false), c.present);
    EXPECT_TRUE(lines.empty());
  }
  EXPECT_EQ(dated, std::vector<bool>(dated.size(), true));
  SetPresenceProbes({});
  SetClientLogWriter(nullptr);
}

TEST(CheckInetPresent, TheSystemProbesAreAlwaysAvailable) {
  for (auto probe : {GetStatusConnectIE5, GetStatusConnect}) {
    int32_t available = 0;
    uint32_t flags = 99;
    const int32_t result = probe(&available, &flags);
    EXPECT_EQ(available, 1);
    EXPECT_TRUE(result == 0 || result == 1);
    EXPECT_EQ(flags == 0, result == 0);
  }
}

}  // namespace

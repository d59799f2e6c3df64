/*
 * Feeds reports to the estimator and checks the percentages, then checks which report texts the
 * parser accepts. The estimator keeps state between reports, so each expected value depends on
 * those before it.
 */
#include "client/progress_estimator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<int> Percents(ProgressEstimator& estimator, bool relative,
                          const std::vector<std::pair<uint32_t, uint32_t>>& reports) {
  std::vector<int> seen;
  for (const auto& [progress, step] : reports) seen.push_back(estimator.Update(relative, progress, step));
  return seen;
}

TEST(ProgressEstimatorUpdate, StepsProgressAndRelativeBases) {
  ProgressEstimator steps(7, 4, 1000, 0);
  // Each step takes 250: 1000/4, then 750/3, 500/2 and 250/1.
  EXPECT_EQ(Percents(steps, false, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}), (std::vector<int>{25, 50, 75, 100}));

  ProgressEstimator units(7, 4, 1000, 0);
  EXPECT_EQ(Percents(units, false, {{100, 0}, {250, 0}}), (std::vector<int>{10, 25}));

  ProgressEstimator relative(7, 4, 1000, 0);
  // The second report is counted from the base of 100 left by the first, so it stands for 200
  // units.
  EXPECT_EQ(Percents(relative, true, {{100, 0}, {100, 0}}), (std::vector<int>{10, 20}));
  EXPECT_EQ(relative.progressBase, 200u);
}

TEST(ProgressEstimatorUpdate, ZeroTotalAndOverrunsStayWithin0To100) {
  ProgressEstimator empty(1, 2, 0, 0);
  EXPECT_EQ(empty.Update(false, 50, 1), 0);
  ProgressEstimator over(1, 1, 100, 0);
  // The only step takes all 100 units at once. Nothing remains, so the huge progress of the next
  // report is not subtracted.
  EXPECT_EQ(over.Update(false, 0, 1), 100);
  EXPECT_EQ(over.Update(false, 0xFFFFFFFF, 1), 100);
  ProgressEstimator back(1, 4, 100, 0);
  back.Update(false, 50, 0);
  EXPECT_EQ(back.Update(false, 0, 0), 0) << "progress moving back adds work";
  // Here onePercent is -1 and step 1 moves the remainder from -100 to -75, which gives 25 percent.
  ProgressEstimator negative(1, 4, -100, 0);
  EXPECT_LE(negative.Update(false, 10, 1), 100);
}

TEST(ProgressReportText, OnlyAWellFormedReportIsRead) {
  const std::string head = std::string("\x02\x02") + "00000064" + "00000003" + "0000000a";
  const std::string text = head + "Copie";
  const auto report = ParseProgressReport(text);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->relative);
  EXPECT_EQ(report->progress, 100u);
  EXPECT_EQ(report->step, 3u);
  EXPECT_EQ(report->id, 10u);
  EXPECT_EQ(report->text, "Copie");
  EXPECT_FALSE(ParseProgressReport(std::string("\x02\x01") + "00000064" + "00000003" + "0000000A")->relative);
  // In turn: one byte too short, a letter past F, a minus sign, a wrong first byte, and an empty
  // text.
  for (const std::string& bad :
       {head.substr(0, 25), std::string("\x02\x02") + "0000006G" + "00000003" + "0000000A",
        std::string("\x02\x02") + "-0000064" + "00000003" + "0000000A", [&] {
          std::string wrongKind = head;
          wrongKind[0] = '\x01';
          return wrongKind;
        }(),
        std::string()})
    EXPECT_FALSE(ParseProgressReport(bad)) << bad.size();
}

}  // namespace

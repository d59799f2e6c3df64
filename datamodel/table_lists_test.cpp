/*
 * Checks the dashboard list and the functions that read it against the schema's own names and
 * descriptions, so most expected texts follow the schema. The counts and positions assume 110
 * tables and 10 stores.
 */
#include "datamodel/table_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "datamodel/schema.h"
#include "platform/collation.h"

namespace {

std::string Name(uint8_t id) {
  char name[64] = {};
  GetTableName(id, name, sizeof name);
  return name;
}

TEST(TableLists, ListHasTheTablesInNameOrderThenTheStores) {
  // 110 marks set by 110 entries mean that no table is missing or repeated.
  std::vector<bool> seen(110);
  for (int i = 0; i < 110; ++i) {
    ASSERT_LT(pb_DBTabDeBord[i], 110);
    seen[pb_DBTabDeBord[i]] = true;
    if (i > 0) {
      EXPECT_LT(platform::CollateNoCase(Name(pb_DBTabDeBord[i - 1]), Name(pb_DBTabDeBord[i])), 0) << i;
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 110);
  const std::vector<uint8_t> stores(pb_DBTabDeBord + 110, pb_DBTabDeBord + 120);
  EXPECT_EQ(stores, (std::vector<uint8_t>{111, 117, 116, 112, 114, 110, 115, 113, 118, 119}));
}

TEST(TableLists, ModesLeaveOutSystemAndProfile) {
  // The counts follow from the 120 entries: 119 without SYSTEM, 118 without PROFILE as well, and a
  // smaller count cuts the list short.
  struct Case {
    int32_t mode, count, expected;
    bool system, profile;
  } cases[] = {{0, 120, 120, true, true}, {1, 120, 119, false, true}, {2, 120, 118, false, false},
               {2, 5, 5, false, false}, {2, 0, 0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    uint8_t ids[120] = {};
    ASSERT_EQ(FillTabDeBord(ids, c.count, c.mode), c.expected);
    const std::vector<uint8_t> got(ids, ids + c.expected);
    if (c.count == 120) {
      EXPECT_EQ(std::count(got.begin(), got.end(), 9) == 1, c.system);
      EXPECT_EQ(std::count(got.begin(), got.end(), 10) == 1, c.profile);
      EXPECT_EQ(got.back(), 119);
    }
    // Filters the whole list separately, to show that leaving entries out keeps the order of the
    // rest.
    std::vector<uint8_t> inOrder;
    for (uint8_t id : pb_DBTabDeBord)
      if ((c.mode == 0 || id != 9) && (c.mode != 2 || id != 10)) inOrder.push_back(id);
    inOrder.resize(static_cast<size_t>(c.expected));
    EXPECT_EQ(got, inOrder);
  }
}

TEST(TableLists, EntryTexts) {
  uint8_t ids[120];
  ASSERT_EQ(FillTabDeBord(ids, 120, 2), 118);
  char text[128];
  for (int32_t i = 0; i < 118; ++i) {
    LoadStringTabDeBord(i, text, sizeof text, 2);
    const std::string name = ids[i] >= 110 ? "BLOBBIN" : Name(ids[i]);
    EXPECT_EQ(std::string(text).substr(0, name.size()), name) << i;
    if (ids[i] < 110 && *schema::TableDescription(ids[i]) != 0) {
      EXPECT_EQ(std::string(text), name + " (" + schema::TableDescription(ids[i]) + ")");
    }
  }
  LoadStringTabDeBord(117, text, sizeof text, 2);  // store 119: no letter
  EXPECT_STREQ(text, "BLOBBIN");
  // Mode 2 keeps 108 tables, so the stores start at index 108 and store 110, the sixth of them, is
  // at 113.
  LoadStringTabDeBord(113, text, sizeof text, 2);  // store 110: "O"
  EXPECT_STREQ(text, "BLOBBINO");
  EXPECT_EQ(LoadStringTabDeBord(118, text, sizeof text, 2), 0);
  EXPECT_STREQ(text, "");
  // Without room for the description, the name alone.
  const int32_t first = LoadStringTabDeBord(0, text, sizeof text, 0);
  const std::string full = text;
  char small[8];
  LoadStringTabDeBord(0, small, sizeof small, 0);
  // There is room for 7 characters and the NUL. ids was filled in mode 2 and the text in mode 0;
  // the two agree on the first entry as long as neither left-out table sorts first.
  EXPECT_EQ(std::string(small), Name(ids[0]).substr(0, 7));
  EXPECT_EQ(first, static_cast<int32_t>(full.size()));
}

TEST(TableLists, PlanningFolder) {
  char path[260];
  EXPECT_EQ(GetPlanningDir(path), path);
  const std::string text = path;
  // Nine is the length of "/PLANNING", and a shorter text would put the substr below out of range.
  ASSERT_GE(text.size(), 9u);
  EXPECT_EQ(text.substr(text.size() - 9), "/PLANNING");
}

}  // namespace

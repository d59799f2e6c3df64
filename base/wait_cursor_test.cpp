#include "base/wait_cursor.h"

#include <gtest/gtest.h>

namespace {
platform::WindowParams OwnedBy(platform::WindowHandle owner) {
  platform::WindowParams params;
  params.owner = owner;
  return params;
}
}  // namespace

class WaitCursorTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::SetCursor(platform::kArrowCursor);
    main = platform::CreateWindowObject({});
    popup = platform::CreateWindowObject(OwnedBy(main));
    platform::SetActiveWindow(popup);
    platform::SetActiveWindow(main);
  }
  void TearDown() override {
    platform::DestroyWindow(popup);
    platform::DestroyWindow(main);
    platform::SetActiveWindow(0);
  }
  platform::WindowHandle main = 0, popup = 0;
};

TEST_F(WaitCursorTest, NestedLevelsChangeTheCursorOnceEachWay) {
  std::vector<int16_t> counts;
  {
    TWaitCursor a;
    EXPECT_EQ(platform::GetCursor(), platform::kSystemWaitCursor);
    platform::SetCursor(platform::kArrowCursor);  // inner levels do not set it again
    {
      TWaitCursor b;
      TWaitCursor c;
      counts.push_back(TWaitCursor::nCount);
      EXPECT_EQ(platform::GetCursor(), platform::kArrowCursor);
      EXPECT_EQ(TWaitCursor::Recover(), platform::kArrowCursor);
    }
    counts.push_back(TWaitCursor::nCount);
    platform::SetCursor(platform::kSystemWaitCursor);
  }
  counts.push_back(TWaitCursor::nCount);
  EXPECT_EQ(counts, (std::vector<int16_t>{3, 1, 0}));
  EXPECT_EQ(platform::GetCursor(), platform::kArrowCursor);
  EXPECT_FALSE(platform::DestroyCursor(platform::kSystemWaitCursor));
}

TEST_F(WaitCursorTest, DisablingLevelsDisableThePopupOnce) {
  {
    TWaitCursor first(1);
    EXPECT_FALSE(platform::IsWindowEnabled(popup));
    platform::EnableWindow(popup, true);  // inner levels leave it alone
    {
      TWaitCursor plain;
      TWaitCursor second(1);
    }
    EXPECT_TRUE(platform::IsWindowEnabled(popup));
    platform::EnableWindow(popup, false);
  }
  EXPECT_TRUE(platform::IsWindowEnabled(popup));
}

TEST_F(WaitCursorTest, DisableWaitCursorSuspendsAndRestoresEveryLevel) {
  TWaitCursor outer(1);
  TWaitCursor inner;
  {
    TDisableWaitCursor pause;
    EXPECT_EQ(TWaitCursor::nCount, 0);
    EXPECT_EQ(platform::GetCursor(), platform::kArrowCursor);
    EXPECT_TRUE(platform::IsWindowEnabled(popup));
  }
  EXPECT_EQ(TWaitCursor::nCount, 2);
  EXPECT_EQ(TWaitCursor::DisableCount(), 1);
  EXPECT_EQ(platform::GetCursor(), platform::kSystemWaitCursor);
  EXPECT_FALSE(platform::IsWindowEnabled(popup));
}

TEST_F(WaitCursorTest, EnablesThePopupOfTheWindowActiveAtTheEnd) {
  const platform::WindowHandle other = platform::CreateWindowObject({});
  const platform::WindowHandle otherPopup = platform::CreateWindowObject(OwnedBy(other));
  platform::EnableWindow(otherPopup, false);
  {
    TWaitCursor level(1);
    platform::SetActiveWindow(otherPopup);
  }
  EXPECT_TRUE(platform::IsWindowEnabled(otherPopup));
  EXPECT_FALSE(platform::IsWindowEnabled(popup));
  platform::DestroyWindow(otherPopup);
  platform::DestroyWindow(other);
}

TEST_F(WaitCursorTest, NoActiveWindowChangesNoWindow) {
  platform::SetActiveWindow(0);
  { TWaitCursor level(1); }
  EXPECT_TRUE(platform::IsWindowEnabled(popup));
  EXPECT_TRUE(platform::IsWindowEnabled(main));
}

#include "base/wait_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/device_context.h"
#include "platform/dialog_box.h"

namespace {

class WaitDialogTest : public testing::Test {
 protected:
  void SetUp() override { owner = platform::CreateWindowObject({}); }
  void TearDown() override {
    platform::DestroyWindow(owner);
    platform::Message m;
    while (platform::PeekMessage(m)) {
    }
  }
  platform::WindowHandle owner = 0;
};

TEST_F(WaitDialogTest, ExistsWithOwnerDisabledListedAndOneWaitLevel) {
  const int16_t levels = TWaitCursor::nCount;
  {
    TDWaitCursor wait;
    ASSERT_EQ(wait.Init("Titre", 0, nullptr, owner), 1);
    EXPECT_EQ(platform::GetWindowText(wait.Dialog()), "Titre");
    EXPECT_FALSE(platform::IsWindowEnabled(owner));
    EXPECT_EQ(TWaitDialogList::FindByWindow(wait.Dialog()), &wait);
    EXPECT_EQ(TWaitCursor::nCount, levels + 1);
    EXPECT_EQ(platform::TimerInterval(wait.Dialog(), 101), 800u);
  }
  EXPECT_TRUE(platform::IsWindowEnabled(owner));
  EXPECT_EQ(TWaitCursor::nCount, levels);
}

TEST_F(WaitDialogTest, ProgressModeTextAndSecondLine) {
  TDWaitCursor wait;
  wait.Init(nullptr, 0, nullptr, owner);
  wait.SetStr("Copie");
  wait.SetProgress(40, true);
  EXPECT_EQ(wait.Percent(), 40);
  EXPECT_STREQ(wait.Text(), "Copie");
  // The bar: a sunken edge, then the inside filled to 40 %.
  const platform::Rect t = wait.TextRect();
  const platform::DeviceContext &dc = platform::WindowSurface(wait.Dialog());
  const int32_t y = t.bottom - 5;
  const int32_t left = t.left + 2, right = std::min(t.right, 393 - 20) - 2;
  const int32_t split = left + (right - left) * 40 / 100;
  EXPECT_EQ(dc.GetPixel(split - 1, y), platform::GetSysColor(platform::kColorHighlight));
  EXPECT_EQ(dc.GetPixel(split, y), platform::GetSysColor(platform::kColorWindow));
  EXPECT_EQ(dc.TextRuns().back().text, "Copie");
  wait.SetString2("deux");
  EXPECT_STREQ(wait.Text(), "Copie\r\ndeux");
  wait.SetString2(nullptr);
  EXPECT_STREQ(wait.Text(), "Copie");
  wait.SetStr("Fin");
  EXPECT_EQ(wait.Percent(), -1);
  wait.SetStr(nullptr);
  platform::UpdateWindow(wait.Dialog());
  EXPECT_EQ(platform::WindowSurface(wait.Dialog()).TextRuns().back().text,
            "Veuillez patienter ...");
}

TEST_F(WaitDialogTest, LongTextGrowsTheDialogOnceThenEndsWithAnEllipsis) {
  TDWaitCursor wait;
  wait.Init(nullptr, 0, nullptr, owner);
  const int32_t height = platform::GetWindowRect(wait.Dialog()).Height();
  const std::string word(20, 'm');
  std::string longText;
  for (int i = 0; i < 30; ++i) longText += word + " ";
  wait.SetStr(longText.c_str());
  wait.Redraw();
  const int32_t grownBy = platform::GetWindowRect(wait.Dialog()).Height() - height;
  EXPECT_GT(grownBy, 0);
  EXPECT_LE(grownBy, wait.TextRect().Height() / 2 + 1);
  wait.SetStr((longText + longText).c_str());
  EXPECT_EQ(platform::GetWindowRect(wait.Dialog()).Height() - height, grownBy);
  const std::string shown = platform::WindowSurface(wait.Dialog()).TextRuns().back().text;
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
}

TEST_F(WaitDialogTest, CancelButtonUnlessEnterIsDown) {
  TDWaitCursor wait;
  wait.Init(nullptr, 0, nullptr, owner);
  const platform::WindowHandle cancel = platform::GetDlgItem(wait.Dialog(), 2);
  platform::SetKeyDown(platform::kVkReturn, true);
  platform::ClickButton(cancel);
  platform::SetKeyDown(platform::kVkReturn, false);
  EXPECT_EQ(wait.Loop(), 0);
  platform::ClickButton(cancel);
  EXPECT_EQ(wait.cancelled, 1);
}

TEST_F(WaitDialogTest, NoCancelModeRemovesTheButtonButCloseStillCancels) {
  TDWaitCursor normal, wait;
  normal.Init(nullptr, 0, nullptr, owner);
  wait.Init(nullptr, 2, nullptr, owner);
  EXPECT_EQ(platform::GetDlgItem(wait.Dialog(), 2), 0u);
  EXPECT_LT(platform::GetWindowRect(wait.Dialog()).Width(),
            platform::GetWindowRect(normal.Dialog()).Width());
  EXPECT_EQ(wait.OnCommand(2), 0);
  EXPECT_EQ(wait.cancelled, 0);
  platform::SendMessage(wait.Dialog(), platform::kWmClose, 0, 0);
  EXPECT_EQ(wait.cancelled, 1);
}

TEST_F(WaitDialogTest, SynchronousModeTakesNoMessagesAndHasNoTimer) {
  TDWaitCursor wait;
  wait.Init(nullptr, 1, nullptr, owner);
  EXPECT_TRUE(platform::IsWindowVisible(wait.Dialog()));
  EXPECT_EQ(platform::TimerInterval(wait.Dialog(), 101), 0u);
  platform::PostMessage(owner, platform::kWmUser, 0, 0);
  wait.Loop();
  platform::Message m;
  EXPECT_TRUE(platform::PeekMessage(m));
  EXPECT_EQ(m.message, platform::kWmUser);
}

TEST_F(WaitDialogTest, QuitDuringLoopIsPostedAgain) {
  TDWaitCursor wait;
  wait.Init(nullptr, 0, nullptr, owner);
  platform::PostQuitMessage(3);
  EXPECT_EQ(wait.Loop(), 1);
  EXPECT_TRUE(wait.IsQuitPending());
  EXPECT_EQ(wait.stopRequested, 1);
  platform::Message m;
  ASSERT_TRUE(platform::PeekMessage(m));
  EXPECT_EQ(m.message, platform::kWmQuit);
  EXPECT_EQ(m.wParam, 3u);
}

TEST_F(WaitDialogTest, SleepLoopStopsAtTheFirstCancelledPoll) {
  TDWaitCursor wait;
  wait.Init(nullptr, 0, nullptr, owner);
  EXPECT_FALSE(wait.SleepLoop(30, 10));
  platform::PostMessage(platform::GetDlgItem(wait.Dialog(), 2), platform::kWmKeyDown,
                        platform::kVkEscape, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait.SleepLoop(5000, 10));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(WaitDialogTest, OnePollServesTheKeyboardOfEveryOpenDialog) {
  TDWaitCursor first, second;
  first.Init(nullptr, 0, nullptr, owner);
  second.Init(nullptr, 0, nullptr, owner);
  platform::PostMessage(platform::GetDlgItem(second.Dialog(), 2), platform::kWmKeyDown,
                        platform::kVkEscape, 0);
  EXPECT_EQ(first.Loop(), 0);
  EXPECT_EQ(second.cancelled, 1);
}

TEST_F(WaitDialogTest, SelfDeletingObjectGoesWithItsButton) {
  auto *wait = new TDWaitCursor;
  wait->selfDelete = 1;
  wait->Init(nullptr, 0, nullptr, owner);
  const platform::WindowHandle dialog = wait->Dialog();
  const platform::WindowHandle ok = platform::GetDlgItem(dialog, 2);
  EXPECT_EQ(platform::GetWindowText(ok), "&OK");
  platform::ClickButton(ok);  // deletes the object (ASan checks nothing touches it)
  EXPECT_FALSE(platform::IsWindow(dialog));
  EXPECT_EQ(TWaitDialogList::FindByWindow(dialog), nullptr);
  EXPECT_TRUE(platform::IsWindowEnabled(owner));
}

// The stop question runs on a thread of its own.
class WaitDialogRace : public WaitDialogTest {};

// Waits (bounded) until the stop question is on screen.
platform::WindowHandle WaitForBox(const TDWaitCursor &wait) {
  for (int i = 0; i < 2000 && wait.StopQueryBox() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return wait.StopQueryBox();
}

TEST_F(WaitDialogRace, StopQuestionYesCancels) {
  TDWaitCursor wait;
  wait.Init("Travail", 0, nullptr, owner);
  wait.StartStopQuery();
  const platform::WindowHandle box = WaitForBox(wait);
  ASSERT_NE(box, 0u);
  EXPECT_EQ(platform::GetWindowText(box), "Travail");
  EXPECT_TRUE(platform::ClickButton(platform::GetDlgItem(box, 6)));
  for (int i = 0; i < 2000 && wait.cancelled == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(wait.cancelled, 1);
  EXPECT_EQ(wait.stopRequested, 1);
}

TEST_F(WaitDialogRace, DestroyAnswersTheStopQuestionWithNo) {
  TDWaitCursor wait;
  wait.Init(nullptr, 0, nullptr, owner);
  wait.StartStopQuery();
  ASSERT_NE(WaitForBox(wait), 0u);
  wait.StartStopQuery();  // one question at a time
  wait.Destroy();
  EXPECT_EQ(wait.cancelled, 0);
  EXPECT_EQ(wait.StopQueryBox(), 0u);
  // Destroy right after the start, before the box exists, joins as well.
  TDWaitCursor quick;
  quick.Init(nullptr, 0, nullptr, owner);
  quick.StartStopQuery();
  quick.Destroy();
  EXPECT_EQ(quick.cancelled, 0);
}

}  // namespace

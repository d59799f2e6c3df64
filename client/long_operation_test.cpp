/*
 * Exercises the wait window through its public calls: how references nest, how progress reports
 * become a percentage, what the host's main window receives when it accepts or declines, and when
 * the cancel button, quiet mode and the no-show flag take effect. The window, its count and the
 * modes are process-wide, so the fixture's TearDown brings them back to their start after each
 * test. HostWindow plays the host and Report builds the encoded progress texts.
 */
#include "client/long_operation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialog_box.h"
#include "platform/message_queue.h"
#include "platform/window.h"
#include "testing/fake_clock.h"

namespace {

// The host's main window: records each 1220 and answers `answer`.
struct HostWindow {
  explicit HostWindow(intptr_t answer) {
    platform::WindowParams params;
    params.procedure = [this, answer](platform::WindowHandle, uint32_t message, uintptr_t wParam,
                                     intptr_t lParam) -> intptr_t {
          if (message != kWmLongOperationText) return 0;
          // Copied at once, since the sender's text lives no longer than the send.
          texts.push_back(lParam ? reinterpret_cast<const char *>(lParam) : "(0, 0)");
          stopFlags.push_back(wParam);
          return answer;
        };
    handle = platform::CreateWindowObject(std::move(params));
  }
  ~HostWindow() { platform::DestroyWindow(handle); }
  platform::WindowHandle handle = 0;
  std::vector<std::string> texts;
  std::vector<uintptr_t> stopFlags;
};

std::string Report(uint8_t mode, uint32_t progress, uint32_t step, uint32_t id,
                   const char *text) {
  // The head takes 2 + 3 * 8 = 26 characters and its end, which fits 32. `mode` goes in as a raw
  // byte and must not be 0, or the string would stop there.
  char head[32];
  std::snprintf(head, sizeof head, "\x02%c%08X%08X%08X", mode, progress, step, id);
  return std::string(head) + text;
}

class LongOperation : public testing::Test {
 protected:
  // Releases until the count is 0, which deletes a window a failed test left open; the pending
  // messages go too, so the next test starts with an empty queue.
  void TearDown() override {
    while (IsLongOperation()) ReleaseLongOperation(0);
    SetQuietMode(false);
    g_DontShowWaitConnect = 0;
    platform::Message m;
    while (platform::PeekMessage(m)) {
    }
  }
  testing_support::FakeClock clock;
};

TEST_F(LongOperation, NestedOperationsShareOneWindowUntilTheLastRelease) {
  EXPECT_FALSE(IsLongOperation());
  // The count runs 1 for task 7, 2 for the request, 3 for task 8, stays 3 at the reset, then falls
  // to 2, 1 and 0.
  EnableLongProgressBar(7, true, 4, 1000);
  TLongOperationWait *first = LongOperationWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(IsLongOperation());
  // A request meets the window: it adds a reference and reuses it.
  AddLongOperationRef();
  EXPECT_EQ(&OpenLongOperationWindow(5000), first);
  EnableLongProgressBar(8, true, 2, 10);
  EnableLongProgressBar(7, true, 4, 1000);  // a reset, no new reference
  EXPECT_EQ(LongOperationWindow(), first);
  // Id 0 belongs to no estimator here, so the count alone drops.
  ReleaseLongOperation(0);  // the request ends
  EXPECT_TRUE(IsLongOperation());
  EnableLongProgressBar(8, false, 0, 0);
  EXPECT_EQ(first->FindEstimator(8), nullptr);
  EXPECT_NE(first->FindEstimator(7), nullptr);
  EXPECT_TRUE(IsLongOperation());
  EnableLongProgressBar(7, false, 0, 0);
  EXPECT_FALSE(IsLongOperation());
  EXPECT_EQ(LongOperationWindow(), nullptr);
  ReleaseLongOperation(0);  // one release too many stays at 0
  EXPECT_FALSE(IsLongOperation());
}

TEST_F(LongOperation, WindowOpenedForARequestEndsWithIt) {
  OpenLongOperationWindow(5000);
  EXPECT_TRUE(IsLongOperation());
  ReleaseLongOperation(0);
  EXPECT_EQ(LongOperationWindow(), nullptr);
}

TEST_F(LongOperation, ProgressReportsShowPercentAndText) {
  EnableLongProgressBar(7, true, 4, 1000);
  TLongOperationWait &wait = *LongOperationWindow();
  wait.SetStr("Calcul");
  ASSERT_NE(wait.Dialog(), 0u);
  EXPECT_STREQ(wait.Text(), "Calcul");
  const int expected[] = {25, 50, 75, 100};
  for (uint32_t step = 1; step <= 4; ++step) {
    wait.SetStr(Report(1, 0, step, 7, "Etape").c_str());
    EXPECT_EQ(wait.Percent(), expected[step - 1]) << step;
    EXPECT_STREQ(wait.Text(), "Etape");
  }
  bool given = false;
  // SetStr keeps the text as it came, so the whole encoded report comes back and not the shown
  // "Etape".
  EXPECT_EQ(wait.GetText(given), Report(1, 0, 4, 7, "Etape"));
  EXPECT_TRUE(given);
}

TEST_F(LongOperation, OnlyTheOldestTaskDrivesTheDisplay) {
  // Task 7 is added first and so sits at the back of the list, which makes it the one shown.
  EnableLongProgressBar(7, true, 1, 1000);
  EnableLongProgressBar(9, true, 1, 1000);
  TLongOperationWait &wait = *LongOperationWindow();
  wait.SetStr("Calcul");
  wait.SetStr(Report(1, 500, 0, 9, "Autre").c_str());  // the newer task
  // Still no percentage: the report of task 9 updated its own estimator but drew nothing.
  EXPECT_EQ(wait.Percent(), -1);
  EXPECT_EQ(wait.FindEstimator(9)->lastProgress, 500u);
  wait.SetStr(Report(1, 100, 0, 7, "Etape").c_str());
  // 100 of 1000 is 10 percent; the report for the unknown task 3 below leaves it so.
  EXPECT_EQ(wait.Percent(), 10);
  wait.SetStr(Report(1, 100, 0, 3, "Inconnu").c_str());  // no such task
  EXPECT_EQ(wait.Percent(), 10);
  EXPECT_STREQ(wait.Text(), "Etape");
}

TEST_F(LongOperation, AcceptingHostShowsEveryTextAndGetsTheEnd) {
  HostWindow host(1);
  EnableLongProgressBar(1, true, 1, 10);
  TLongOperationWait &wait = *LongOperationWindow();
  wait.SetStr("Premier");
  wait.SetStr(nullptr);  // removed after one was given: nothing sent
  wait.SetStr("?Second");
  // Longer than the host may get: of 3000 characters the first 1023 arrive.
  const std::string longText(3000, 'x');
  wait.SetStr(longText.c_str());
  EXPECT_EQ(wait.Dialog(), 0u);
  EXPECT_EQ(wait.DelegateWindow(), host.handle);
  EXPECT_EQ(host.stopFlags.front(), reinterpret_cast<uintptr_t>(&wait.stopRequested));
  EnableLongProgressBar(1, false, 0, 0);
  const std::vector<std::string> expected = {"Premier", "?Second", std::string(1023, 'x'),
                                             "(0, 0)"};
  EXPECT_EQ(host.texts, expected);
}

TEST_F(LongOperation, DecliningHostLeavesTheDisplayToOurDialog) {
  HostWindow host(0);
  TLongOperationWait &wait = OpenLongOperationWindow(5000);
  // No text has been given yet, so null isn't a removal: the host is offered the default text,
  // declines, and the dialog opens without one.
  wait.SetStr(nullptr);
  ASSERT_NE(wait.Dialog(), 0u);
  EXPECT_STREQ(wait.Text(), "");
  wait.SetStr("Recherche");  // the dialog exists: not offered again
  EXPECT_STREQ(wait.Text(), "Recherche");
  ReleaseLongOperation(0);
  EXPECT_EQ(host.texts, std::vector<std::string>{"Veuillez patienter ..."});
}

TEST_F(LongOperation, MarkedTextHidesCancelUntilThePlainText) {
  TLongOperationWait &wait = OpenLongOperationWindow(5000);
  wait.SetStr("Attente");
  ASSERT_NE(platform::GetDlgItem(wait.Dialog(), platform::kIdCancelCommand), 0u);
  wait.SetStr("?Connexion perdue");
  EXPECT_STREQ(wait.Text(), "Connexion perdue");
  // The dialog handle is asked for again each time, as the change of mode may rebuild the dialog.
  EXPECT_EQ(platform::GetDlgItem(wait.Dialog(), platform::kIdCancelCommand), 0u);
  wait.SetStr("Reprise");
  EXPECT_STREQ(wait.Text(), "Reprise");
  EXPECT_NE(platform::GetDlgItem(wait.Dialog(), platform::kIdCancelCommand), 0u);
}

TEST_F(LongOperation, QuietModeHidesTheWindowWhenActivated) {
  struct Case {
    bool quiet;
    uint32_t timeoutMs;
    bool visibleAfter;
  };
  for (const Case c : {Case{true, 5000, false}, Case{true, 0xFFFFFFFF, true},
                       Case{false, 5000, true}}) {
    // Set before opening, because the constructor reads the mode once and keeps it.
    SetQuietMode(c.quiet);
    TLongOperationWait &wait = OpenLongOperationWindow(c.timeoutMs);
    wait.SetStr("Attente");
    platform::ShowWindow(wait.Dialog(), true);
    platform::SendMessage(wait.Dialog(), platform::kWmActivate, 1, 0);
    EXPECT_EQ(platform::IsWindowVisible(wait.Dialog()), c.visibleAfter)
        << c.quiet << " " << c.timeoutMs;
    ReleaseLongOperation(0);
  }
}

TEST_F(LongOperation, DontShowWaitConnectClearsTheShowFlag) {
  TLongOperationWait &wait = OpenLongOperationWindow(5000);
  wait.SetStr("Attente");
  for (const uint32_t dontShow : {0u, 1u}) {
    g_DontShowWaitConnect = dontShow;
    WindowPosChange change{};
    // The extra bit must come through unchanged: only the show flag is cleared, from 0x41 to 0x01.
    change.flags = kSwpShowWindow | 0x1;
    platform::SendMessage(wait.Dialog(), kWmWindowPosChanging, 0,
                          reinterpret_cast<intptr_t>(&change));
    EXPECT_EQ(change.flags, dontShow ? 0x1u : (kSwpShowWindow | 0x1)) << dontShow;
  }
}

}  // namespace

/*
 * Checks template parsing, then drives modal and modeless dialogs built from one shared template.
 * Modal cases must act from inside kWmInitDialog, because DialogBox doesn't return until its loop
 * ends. Modeless cases call the keyboard and button functions directly and collect the resulting
 * command ids in a vector captured by reference.
 */
#include "platform/dialog_box.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The style value makes a modeless dialog visible on creation, which a later test relies on.
DialogTemplate TwoButtons() {
  auto t = ParseDialogTemplate(
      "rect 0 0 100 40\nstyle 0x10000000\ncaption Essai\n"
      "control static -1 4 4 60 8 Texte\n"
      "control button 2 4 20 40 14 &Annuler\n"
      "control defbutton 1 50 20 40 14 OK\n");
  // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value. On
  // failure the tests go on with an empty template.
  EXPECT_TRUE(t);
  return t.value_or(DialogTemplate{});
}

TEST(DialogTemplateTest, ReadsItemsAndRejectsWhatItDoesNotKnow) {
  const DialogTemplate t = TwoButtons();
  EXPECT_EQ(t.caption, "Essai");
  EXPECT_EQ(t.style, 0x10000000u);
  ASSERT_EQ(t.items.size(), 3u);
  EXPECT_EQ(t.items[1].kind, ControlKind::kButton);
  EXPECT_EQ(t.items[1].id, 2);
  // The template gives position and size, the result holds edges: 4 + 40 = 44 and 20 + 14 = 34.
  EXPECT_EQ(t.items[1].units, (Rect{4, 20, 44, 34}));
  EXPECT_EQ(t.items[1].text, "&Annuler");
  // Three ways to fail: an unknown control kind, a word that isn't a number, and an unknown key.
  EXPECT_FALSE(ParseDialogTemplate("control slider 1 0 0 1 1"));
  EXPECT_FALSE(ParseDialogTemplate("rect 1 2 x 4"));
  EXPECT_FALSE(ParseDialogTemplate("menu 3"));
  // Horizontally 4 * 6 / 4 = 6, vertically 8 * 13 / 8 = 13.
  EXPECT_EQ(DialogUnitsToPixels({4, 8, 8, 16}), (Rect{6, 13, 12, 26}));
}

// A procedure that ends the dialog with the command's id.
intptr_t EndWithCommand(WindowHandle w, uint32_t m, uintptr_t wParam, intptr_t) {
  // The low 16 bits hold the id; the notification code above them is masked off.
  if (m == kWmCommand) return EndDialog(w, static_cast<intptr_t>(wParam & 0xFFFF));
  return 0;
}

TEST(DialogBoxTest, ModalLoopEndsWithTheCodeAndEnablesTheOwner) {
  const WindowHandle owner = CreateWindowObject({});
  WindowHandle seen = 0;
  const intptr_t code = DialogBox(
      TwoButtons(), owner,
      [&](WindowHandle w, uint32_t m, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        if (m == kWmInitDialog) {
          seen = w;
          EXPECT_EQ(lParam, 77);
          EXPECT_FALSE(IsWindowEnabled(owner));      // disabled before the loop
          // Posted so that the modal loop picks it up and turns it into a command. Sent directly,
          // it would reach this procedure as a plain key message and end nothing.
          PostMessage(w, kWmKeyDown, kVkReturn, 0);  // Enter: the default button
          return 1;
        }
        return EndWithCommand(w, m, wParam, lParam);
      },
      77);
  // Enter became the command of the default button, id 1, which EndWithCommand passed to
  // EndDialog.
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_FALSE(IsWindow(seen));
  DestroyWindow(owner);
}

TEST(DialogBoxTest, QuitEndsTheModalLoopAndIsPostedAgain) {
  const intptr_t code = DialogBox(
      TwoButtons(), 0,
      [](WindowHandle, uint32_t m, uintptr_t, intptr_t) -> intptr_t {
        if (m == kWmInitDialog) PostQuitMessage(4);
        return 0;
      },
      0);
  // The quit code 4 is not the dialog's result: no EndDialog ran, so the code stays 0.
  EXPECT_EQ(code, 0);
  Message m;
  ASSERT_TRUE(PeekMessage(m));
  EXPECT_EQ(m.message, kWmQuit);
  EXPECT_EQ(m.wParam, 4u);
}

TEST(DialogBoxTest, ModelessKeyboardAndButtons) {
  std::vector<int32_t> commands;
  const WindowHandle d = CreateDialog(
      TwoButtons(), 0,
      [&](WindowHandle, uint32_t m, uintptr_t wParam, intptr_t) -> intptr_t {
        if (m == kWmCommand) commands.push_back(static_cast<int32_t>(wParam & 0xFFFF));
        return m == kWmClose;  // handles close itself: no cancel command
      },
      0);
  ASSERT_NE(d, 0u);
  EXPECT_TRUE(IsWindowVisible(d));
  EXPECT_EQ(GetWindowText(GetDlgItem(d, -1)), "Texte");
  // A key aimed at a control counts as the dialog's, while the next line's message without a
  // window is refused.
  EXPECT_TRUE(IsDialogMessage(d, Message{GetDlgItem(d, 1), kWmKeyDown, kVkEscape, 0}));
  EXPECT_FALSE(IsDialogMessage(d, Message{0, kWmKeyDown, kVkEscape, 0}));
  EXPECT_TRUE(ClickButton(GetDlgItem(d, 2)));
  EnableWindow(GetDlgItem(d, 1), false);
  EXPECT_FALSE(ClickButton(GetDlgItem(d, 1)));
  SendMessage(d, kWmClose, 0, 0);
  // One 2 comes from Escape and one from the click on button 2. The disabled button and the
  // handled close add nothing.
  EXPECT_EQ(commands, (std::vector<int32_t>{2, 2}));
  // The procedure refers to the local vector, so the dialog is destroyed while that still exists.
  DestroyWindow(d);
}

TEST(DialogBoxTest, UnhandledCloseBecomesCancel) {
  std::vector<int32_t> commands;
  const WindowHandle d = CreateDialog(
      TwoButtons(), 0,
      [&](WindowHandle, uint32_t m, uintptr_t wParam, intptr_t) -> intptr_t {
        if (m == kWmCommand) commands.push_back(static_cast<int32_t>(wParam & 0xFFFF));
        // Returning 0 for the close triggers the cancel command; returning 0 for that command
        // triggers nothing more, so one entry results.
        return 0;
      },
      0);
  SendMessage(d, kWmClose, 0, 0);
  EXPECT_EQ(commands, std::vector<int32_t>{kIdCancelCommand});
  DestroyWindow(d);
}

}  // namespace
}  // namespace platform

#include "base/clipboard_writers.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clipboard.h"

TEST(ClipboardWritersTest, CellsAndRowsMakeATable) {
  TPutClipExcelLike table(4);
  table << "a"
        << "b";
  NewLine(table);
  table << "c";
  NewLine(table);
  EXPECT_EQ(table.Text(), "a\tb\r\nc\r\n");
  EXPECT_EQ(table.Terminator(), '\0');
  TPutClipExcelLike empty(8);
  NewLine(empty);
  EXPECT_EQ(empty.Text(), "\r\n");
}

// The host programs' default construction: a first block of 4000 bytes.
TEST(ClipboardWritersTest, DefaultConstructionHas4000Bytes) {
  TGlobalBuffer buffer;
  EXPECT_EQ(buffer.Status(), 0);
  EXPECT_EQ(buffer.AllocSize(), 4000u);
  EXPECT_EQ(buffer.FreeSize(), 4000u);
}

TEST(ClipboardWritersTest, AppendGrowsAndKeepsATerminator) {
  TPutClipText text(10);
  const std::string hundred(100, 'x');
  EXPECT_EQ(text.Append(hundred.data(), 100), 0);
  EXPECT_GE(text.AllocSize(), 101u);
  EXPECT_EQ(text.Text(), hundred);
  EXPECT_EQ(text.Terminator(), '\0');
}

TEST(ClipboardWritersTest, HandingOverEmptiesTheObjectWhichCanBeFilledAgain) {
  TPutClipText text(4);
  text << "Bonjour";
  ASSERT_EQ(text.SetClipboardText(0), 0);
  EXPECT_EQ(platform::GetClipboardData(platform::kCfText), "Bonjour");
  EXPECT_FALSE(text.HasBlock());
  EXPECT_EQ(text.SetClipboardText(0), 1);  // no block
  text << "encore";
  EXPECT_TRUE(text.HasBlock());
  EXPECT_EQ(text.Text(), "encore");
  // After a hand-over a table row starts a new block too.
  TPutClipExcelLike table(4);
  table << "x";
  table.SetClipboardText(0);
  NewLine(table);
  EXPECT_EQ(table.Text(), "\r\n");
}

TEST(ClipboardWritersTest, ClipboardThatCannotOpenKeepsTheText) {
  ASSERT_TRUE(platform::OpenClipboard(0));
  TPutClipText text(4);
  text << "garde";
  EXPECT_EQ(text.SetClipboardText(0), 1);
  EXPECT_EQ(text.Text(), "garde");
  platform::CloseClipboard();
}

TEST(ClipboardWritersTest, WindowTextIsAppended) {
  platform::WindowParams titled;
  titled.text = "Titre";
  const platform::WindowHandle w = platform::CreateWindowObject(titled);
  const platform::WindowHandle blank = platform::CreateWindowObject({});
  TPutClipText text(2);
  EXPECT_EQ(text.GetWindowTextA(blank), 0);
  EXPECT_EQ(text.Text(), "");
  EXPECT_EQ(text.GetWindowTextA(w), 0);
  EXPECT_EQ(text.Text(), "Titre");
  platform::DestroyWindow(w);
  platform::DestroyWindow(blank);
}

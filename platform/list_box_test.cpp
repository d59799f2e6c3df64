#include "platform/list_box.h"

#include <gtest/gtest.h>

#include "platform/message_queue.h"

namespace {

using namespace platform;

TEST(ListBox, KeepsLinesInOrder) {
  const WindowHandle list = CreateListBox({});
  EXPECT_EQ(SendMessage(list, kLbAddString, 0, reinterpret_cast<intptr_t>("b\tline")), 0);
  EXPECT_EQ(SendMessage(list, kLbAddString, 0, reinterpret_cast<intptr_t>("a")), 1);
  EXPECT_EQ(SendMessage(list, kLbAddString, 0, reinterpret_cast<intptr_t>("")), 2);
  EXPECT_EQ(ListBoxLines(list), (std::vector<std::string>{"b\tline", "a", ""}));
  EXPECT_EQ(SendMessage(list, kLbGetTextLen, 3, 0), -1);
  char text[8];
  EXPECT_EQ(SendMessage(list, kLbGetText, 7, reinterpret_cast<intptr_t>(text)), -1);
  SendMessage(list, kLbResetContent, 0, 0);
  EXPECT_TRUE(ListBoxLines(list).empty());
  DestroyWindow(list);
}

}  // namespace

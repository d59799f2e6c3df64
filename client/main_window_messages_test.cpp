/*
 * Runs both notices against a real platform window and the test thread's own queue. The fixture's
 * window procedure collects the text notices, while posted messages are read back with
 * PeekMessage.
 */
#include "client/main_window_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client/library_state.h"
#include "platform/message_queue.h"
#include "platform/window.h"

namespace {

class MainWindowMessages : public ::testing::Test {
 protected:
  MainWindowMessages() { WM_SendEnvoyer = platform::RegisterWindowMessage("GALVORN_SEND_ENVOYER"); }
  ~MainWindowMessages() override {
    // The procedure captures the fixture, so the window goes first; draining the queue then keeps
    // a leftover message out of the next test.
    if (window_ != 0) platform::DestroyWindow(window_);
    platform::Message rest;
    while (platform::PeekMessage(rest)) {
    }
  }
  void MakeMainWindow() {
    platform::WindowParams params;
    params.procedure = [this](platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t) {
      // Copies the text at once, since the pointer is only good during the send.
      if (message == kWmNoticeText) texts_.push_back(reinterpret_cast<const char*>(wParam));
      return intptr_t{0};
    };
    window_ = platform::CreateWindowObject(std::move(params));
  }
  platform::WindowHandle window_ = 0;
  std::vector<std::string> texts_;
};

TEST_F(MainWindowMessages, EnvoyerGoesToTheMainWindowElseToTheThreadQueue) {
  PostEnvoyer(1, 0);
  platform::Message message;
  ASSERT_TRUE(platform::PeekMessage(message));
  EXPECT_EQ(message.window, 0u);
  EXPECT_EQ(message.message, WM_SendEnvoyer);
  EXPECT_EQ(message.wParam, 1u);

  // The same call now takes the other branch, because this thread has a main window.
  MakeMainWindow();
  PostEnvoyer(0, 77);
  ASSERT_TRUE(platform::PeekMessage(message));
  EXPECT_EQ(message.window, window_);
  EXPECT_EQ(message.message, WM_SendEnvoyer);
  EXPECT_EQ(message.lParam, 77);
}

TEST_F(MainWindowMessages, TextIsHandledBeforeTheSendReturns) {
  MakeMainWindow();
  std::string text = "Long Netcall";
  SendTextToMainWindow(text.c_str());
  // Overwriting the buffer shows that the text was taken during the send.
  text.assign("gone");
  EXPECT_EQ(texts_, (std::vector<std::string>{"Long Netcall"}));

  std::thread([] { SendTextToMainWindow("Too many inner server calls"); }).join();
  EXPECT_EQ(texts_.size(), 1u) << "a thread without a main window sends nothing";
}

}  // namespace

#include "base/dialog_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialog_box.h"
#include "platform/msgbox.h"

namespace {

using platform::CommandParam;

// Records the handlers that run; OK and Cancel agree as told.
class Probe : public TDialogWindow {
 public:
  Probe() : TDialogWindow(0) {}
  int32_t OnOK() override { return log("ok"), agree; }
  int32_t OnCancel() override { return log("cancel"), agree; }
  void OnClicked(int32_t id) override { log("clicked " + std::to_string(id)); }
  void OnCommand(int32_t code, int32_t id, intptr_t) override {
    log("command " + std::to_string(code) + " " + std::to_string(id));
  }
  void OnLButtonDown(uint32_t, int32_t x, int32_t y) override {
    log("down " + std::to_string(x) + " " + std::to_string(y));
  }
  void OnDestroy() override { log("destroy"); }
  void log(std::string s) { calls.push_back(std::move(s)); }
  std::vector<std::string> calls;
  int32_t agree = 1;
};

TEST(DialogWindowTest, DispatchTable) {
  Probe probe;
  const WindowHandle w = probe.CreateIndirect(0x10000000, 100, 50);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(probe.Window(), w);
  struct Case {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    intptr_t result;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {platform::kWmCommand, CommandParam(100, 0), 0, 0, {"clicked 100", "command 0 100"}},
      {platform::kWmCommand, CommandParam(100, 1), 0, 0, {"command 1 100"}},
      {platform::kWmLButtonDown,
       0,
       static_cast<intptr_t>((20u << 16) | 0xFFFBu),
       0,
       {"down -5 20"}},
      {platform::kWmLButtonDblClk, 0, 0, 0, {}},
  };
  for (const Case &c : cases) {
    probe.calls.clear();
    EXPECT_EQ(platform::SendMessage(w, c.message, c.wParam, c.lParam), c.result);
    EXPECT_EQ(probe.calls, c.calls) << c.message;
  }
  probe.agree = 0;
  probe.calls.clear();
  EXPECT_EQ(platform::SendMessage(w, platform::kWmCommand, CommandParam(2, 0), 0), 1);
  EXPECT_EQ(platform::SendMessage(w, platform::kWmSysCommand, platform::kScClose, 0), 0);
  EXPECT_EQ(platform::SendMessage(w, platform::kWmCommand, CommandParam(1, 0), 0), 1);
  EXPECT_EQ(probe.calls, (std::vector<std::string>{"cancel", "cancel", "ok"}));
  EXPECT_TRUE(platform::IsWindow(w));  // refused: still open
  probe.agree = 1;
  EXPECT_EQ(platform::SendMessage(w, platform::kWmSysCommand, platform::kScClose, 0), 1);
  EXPECT_FALSE(platform::IsWindow(w));
  EXPECT_EQ(probe.Window(), 0u);
  EXPECT_EQ(probe.GetItem(1), 0u);
  EXPECT_EQ(probe.Close(1), 0);
}

TEST(DialogWindowTest, CreateAgainDestroysTheOldWindowFirst) {
  Probe probe;
  const WindowHandle first = probe.CreateIndirect(0, 10, 10);
  const WindowHandle second = probe.CreateIndirect(0, 10, 10);
  EXPECT_FALSE(platform::IsWindow(first));
  EXPECT_TRUE(platform::IsWindow(second));
  EXPECT_EQ(probe.calls, std::vector<std::string>{"destroy"});
}

TEST(DialogWindowTest, ModalEndsWithTheButtonsCode) {
  struct Modal : Probe {
    int32_t OnInitDialog() override {
      platform::PostMessage(window, platform::kWmCommand, CommandParam(1, 0), 0);
      return 1;
    }
  } modal;
  EXPECT_EQ(modal.DoModalIndirect(0x10000000, 50, 20), 1);
  EXPECT_EQ(modal.Window(), 0u);
}

TEST(DialogWindowTest, TemplateFromTheLibrarysResources) {
  Probe probe;
  TDialogWindow fromResource(nullptr, 0, uint16_t{21005});
  const WindowHandle w = fromResource.Create();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(platform::GetWindowText(w), "Galvorn");
  EXPECT_EQ(platform::GetWindowText(fromResource.GetItem(2)), "&Annuler");
  EXPECT_EQ(fromResource.MoveItem(2, 1, 2, 30, 10), 1);
  EXPECT_EQ(platform::GetWindowRect(fromResource.GetItem(2)), (platform::Rect{1, 2, 31, 12}));
  EXPECT_EQ(fromResource.MoveItem(77, 1, 2, 3, 4), 0);
  TDialogWindow missing(nullptr, 0, uint16_t{1});
  EXPECT_EQ(missing.Create(), 0u);
  EXPECT_EQ(missing.DoModal(), -1);
}

TEST(DialogWindowTest, CenterWindowSizeOverhangsEqually) {
  Probe probe;
  probe.CreateIndirect(0, 10, 10);
  const platform::Rect saved = platform::GetWorkArea();
  platform::SetWorkArea({0, 0, 1000, 800});
  probe.CenterWindowSize(1200, 600);
  platform::SetWorkArea(saved);
  EXPECT_EQ(platform::GetWindowRect(probe.Window()), (platform::Rect{-100, 100, 1100, 700}));
}

TEST(DialogWindowTest, ObjectDeletedInItsHandlerIsNotTouchedAgain) {
  struct SelfDeleting : Probe {
    int32_t OnOK() override {
      delete this;
      return 1;  // the dispatcher must not Close on a deleted object
    }
  };
  auto *dialog = new SelfDeleting;
  const WindowHandle w = dialog->CreateIndirect(0, 10, 10);
  platform::SendMessage(w, platform::kWmCommand, CommandParam(1, 0), 0);
  EXPECT_FALSE(platform::IsWindow(w));  // its destructor closed the window
}

TEST(DialogWindowTest, DestroyedObjectLeavesNoWindowBoundToIt) {
  WindowHandle w = 0;
  struct Modal : Probe {
    WindowHandle *out;
    int32_t OnInitDialog() override {
      *out = window;
      delete this;  // a modal window outlives the object until its loop ends
      return 1;
    }
  };
  auto *modal = new Modal;
  modal->out = &w;
  platform::PostMessage(0, platform::kWmNull, 0, 0);
  EXPECT_EQ(modal->DoModalIndirect(0, 10, 10), 2);
  EXPECT_FALSE(platform::IsWindow(w));
}

TEST(DialogWindowTest, BoxesHaveTheirCaptionsAndFlags) {
  std::vector<std::pair<std::string, uint32_t>> boxes;
  auto previous =
      platform::SetMessageBoxSink([&](std::string_view caption, std::string_view, uint32_t flags) {
        boxes.emplace_back(std::string(caption), flags);
        return platform::kIdYes;
      });
  Probe probe;
  probe.ErrorBox("e");
  probe.InfoBox("i");
  probe.WarningBox("w");
  EXPECT_TRUE(probe.ConfirmBox("c"));
  platform::SetMessageBoxSink(previous);
  EXPECT_EQ(
      boxes,
      (std::vector<std::pair<std::string, uint32_t>>{
          {"Error", 0x50010}, {"Info", 0x50040}, {"Warning", 0x50030}, {"Confirmation", 0x50024}}));
}

}  // namespace

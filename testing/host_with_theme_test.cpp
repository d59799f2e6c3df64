// A host program that offers a visual theme through its "GetThemeObj0" hook:
// the please-wait dialog takes its font (growing to it), colours, background
// and bitmap animation.
#include <gtest/gtest.h>

#include <vector>

#include "base/export.h"
#include "base/host_theme.h"
#include "base/wait_dialog.h"
#include "platform/device_context.h"
#include "platform/message_queue.h"

using platform::ColorRef;
using platform::Rect;
using platform::Rgb;
using platform::WindowHandle;

namespace {

constexpr ColorRef kThemeBack = Rgb(10, 20, 30);    // colour 7
constexpr ColorRef kThemeFill = Rgb(200, 0, 0);     // colour 3
constexpr ColorRef kThemeRest = Rgb(0, 200, 0);     // colour 104
constexpr ColorRef kThemePicture = Rgb(1, 2, 3);    // what the background drawing paints

struct BackgroundCall {
  Rect rect;
  int32_t part, state;
};

class Theme final : public IHostTheme {
 public:
  ColorRef GetColor(int32_t index) override {
    return index == 7 ? kThemeBack : index == 3 ? kThemeFill : index == 104 ? kThemeRest : 0;
  }
  const platform::Font *GetFont(int32_t index) override { return index == 0 ? &font : nullptr; }
  void DrawBackground(platform::DeviceContext &dc, const Rect &rect, int32_t part,
                      int32_t state) override {
    // The call is recorded before painting so that a test can read back the last one. The fill
    // colour differs from the theme's other colours, so one pixel is enough to recognise this
    // drawing.
    calls.push_back({rect, part, state});
    dc.FillRect(rect, kThemePicture);
  }
  platform::Font font{9, 19};  // 1.5 times as wide as the dialog's font, 19/13 as high
  std::vector<BackgroundCall> calls;
};

Theme gTheme;
bool gOffered = true;

}  // namespace

// Stands outside the unnamed namespaces because a function inside one has internal linkage and
// could not be exported. gOffered is read at each call, so one program can play both kinds of
// host.
extern "C" TRM_EXPORT IHostTheme *GetThemeObj() { return gOffered ? &gTheme : nullptr; }

namespace {

struct Layout {
  Rect dialog, text;
  std::vector<Rect> children;
};

Layout LayoutOf(const TDWaitCursor &wait) {
  Layout layout{platform::GetWindowRect(wait.Dialog()), wait.TextRect(), {}};
  for (WindowHandle child : platform::GetChildren(wait.Dialog()))
    layout.children.push_back(platform::GetWindowRect(child));
  return layout;
}

class HostWithTheme : public testing::Test {
 protected:
  void SetUp() override {
    gOffered = true;
    gTheme.calls.clear();
  }
  // Empties the queue so that no message left by one test's dialog reaches the next test.
  void TearDown() override {
    platform::Message m;
    while (platform::PeekMessage(m)) {
    }
  }
};

TEST_F(HostWithTheme, TheDialogAndEveryControlGrowToTheThemesFontCutTowardZero) {
  // The plain layout is the yardstick. It is measured in a scope of its own, so that this dialog
  // is gone before the themed one is made.
  gOffered = false;
  Layout plain;
  {
    TDWaitCursor wait;
    ASSERT_EQ(wait.Init(nullptr, 0, nullptr, 0), 1);
    plain = LayoutOf(wait);
  }
  gOffered = true;
  TDWaitCursor wait;
  ASSERT_EQ(wait.Init(nullptr, 0, nullptr, 0), 1);
  const Layout themed = LayoutOf(wait);
  // The font's width ratio of 1.5 applies to heights too, although the font is only 19/13 as high.
  // The cast drops the fraction: 13 gives 19.5 and becomes 19.
  auto scaled = [](int32_t v) { return static_cast<int32_t>(v * 1.5); };
  EXPECT_EQ(themed.dialog.left, plain.dialog.left);
  EXPECT_EQ(themed.dialog.top, plain.dialog.top);
  EXPECT_EQ(themed.dialog.Width(), scaled(plain.dialog.Width()));
  EXPECT_EQ(themed.dialog.Height(), scaled(plain.dialog.Height()));
  ASSERT_EQ(themed.children.size(), plain.children.size());
  for (size_t i = 0; i < plain.children.size(); ++i) {
    const Rect &p = plain.children[i], &t = themed.children[i];
    // Position and size are cut separately and then added: left 3 and width 3 give 4 + 4 = 8,
    // while scaling the right edge 6 directly would give 9. The text rectangle below does have
    // each edge scaled directly.
    EXPECT_EQ(t, (Rect{scaled(p.left), scaled(p.top), scaled(p.left) + scaled(p.Width()),
                       scaled(p.top) + scaled(p.Height())}))
        << "child " << i;
  }
  EXPECT_EQ(themed.text, (Rect{scaled(plain.text.left), scaled(plain.text.top),
                               scaled(plain.text.right), scaled(plain.text.bottom)}));
  EXPECT_EQ(platform::GetWindowFont(wait.Dialog()), gTheme.font);
  for (WindowHandle child : platform::GetChildren(wait.Dialog()))
    EXPECT_EQ(platform::GetWindowFont(child), gTheme.font);
}

TEST_F(HostWithTheme, PaintingUsesTheThemesColoursBackgroundAndAnimationBitmaps) {
  TDWaitCursor wait;
  ASSERT_EQ(wait.Init(nullptr, 0, nullptr, 0), 1);
  wait.SetStr("Copie");
  wait.SetProgress(50, true);
  ASSERT_FALSE(gTheme.calls.empty());
  const Rect client = platform::GetClientRect(wait.Dialog());
  EXPECT_EQ(gTheme.calls.back().rect, client);
  EXPECT_EQ(gTheme.calls.back().part, 7);
  EXPECT_EQ(gTheme.calls.back().state, 0);

  const platform::DeviceContext &dc = platform::WindowSurface(wait.Dialog());
  const Rect t = wait.TextRect();
  const int32_t y = t.bottom - 4;
  EXPECT_EQ(dc.GetPixel(t.left + 4, y), kThemeFill);
  // With progress at 50 the left end of the text rectangle is filled and the right end is not. The
  // minimum keeps this sample inside the client area when the rectangle reaches beyond it.
  EXPECT_EQ(dc.GetPixel(std::min(t.right, client.right - 20) - 4, y), kThemeRest);
  EXPECT_EQ(dc.GetPixel(client.right - 2, client.bottom - 2), kThemePicture);

  // Each timer step moves the lit dot clockwise; the bitmap's own background
  // stays transparent over colour 7.
  const WindowHandle icon = platform::GetChildren(wait.Dialog()).front();
  const Rect at = platform::GetWindowRect(icon);
  // Offsets from the icon's top left corner, in the order top, right, bottom, left around (9, 9),
  // so the lit dot's index equals the frame number. Steps 1 to 4 give frames 1, 2, 3 and 0.
  const int32_t dots[4][2] = {{9, 3}, {15, 9}, {9, 15}, {3, 9}};
  for (int step = 1; step <= 4; ++step) {
    // Sending the timer message directly spares the wait for a real timer, and UpdateWindow gets
    // the paint done before the pixels are read.
    platform::SendMessage(wait.Dialog(), platform::kWmTimer, TDWaitCursor::kAnimationTimer, 0);
    platform::UpdateWindow(wait.Dialog());
    const uint8_t frame = wait.Frame();
    EXPECT_EQ(frame, step % 4);
    EXPECT_FALSE(platform::IsWindowVisible(icon));
    EXPECT_EQ(dc.GetPixel(at.left, at.top), kThemeBack);
    for (int dot = 0; dot < 4; ++dot)
      EXPECT_EQ(dc.GetPixel(at.left + dots[dot][0], at.top + dots[dot][1]),
                dot == frame ? Rgb(0, 0, 160) : Rgb(160, 160, 160))
          << "frame " << int{frame} << " dot " << dot;
  }
}

TEST_F(HostWithTheme, AHookOfferingNoThemeGivesThePlainLook) {
  gOffered = false;
  EXPECT_EQ(GetHostThemeObject(), nullptr);
  TDWaitCursor wait;
  ASSERT_EQ(wait.Init(nullptr, 0, nullptr, 0), 1);
  // Without a theme the tick shows in the icon control's own state, so the control stays visible
  // instead of giving way to a bitmap.
  platform::SendMessage(wait.Dialog(), platform::kWmTimer, TDWaitCursor::kAnimationTimer, 0);
  const WindowHandle icon = platform::GetChildren(wait.Dialog()).front();
  EXPECT_TRUE(platform::IsWindowVisible(icon));
  EXPECT_EQ(platform::GetControlState(icon), 20021);
  EXPECT_EQ(platform::GetWindowFont(wait.Dialog()), platform::Font{});
  EXPECT_TRUE(gTheme.calls.empty());
}

}  // namespace

#include "base/gdi_frames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/gdi_helpers.h"
#include "base/testing/pixels.h"

using platform::GetSysColor;
using platform::Rgb;

namespace {

constexpr ColorRef kWhite = Rgb(255, 255, 255);
constexpr ColorRef kRed = Rgb(255, 0, 0);
constexpr ColorRef kBlue = Rgb(0, 0, 255);

// The system colours as the frames use them; white is the highlight.
const gditest::Legend kLegend = {
    {'f', GetSysColor(platform::kColorBtnFace)},     {'s', GetSysColor(platform::kColorBtnShadow)},
    {'k', GetSysColor(platform::kColorWindowFrame)}, {'d', GetSysColor(platform::kColor3dDkShadow)},
    {'l', GetSysColor(platform::kColor3dLight)},     {'.', kWhite},
    {'r', kRed},                                     {'b', kBlue},
};

std::vector<std::string> Rows(const DeviceContext &dc) { return gditest::Rows(dc, kLegend); }

platform::WindowHandle Window(const Rect &rect, platform::WindowHandle parent = 0,
                              int32_t controlId = 0, bool visible = false) {
  platform::WindowParams params;
  params.kind = parent ? platform::ControlKind::kButton : platform::ControlKind::kWindow;
  params.rect = rect;
  params.parent = parent;
  params.controlId = controlId;
  params.visible = visible;
  return platform::CreateWindowObject(params);
}

TEST(GdiFramesTest, FlatAndRaisedBitmapButtons) {
  const Bitmap dot(1, 1, kBlue);
  DeviceContext up(5, 4);
  up.SetPenColor(kRed);
  DrawFlatBitmapButton(up, {0, 0, 5, 4}, 1, 1, &dot);
  EXPECT_EQ(Rows(up), (std::vector<std::string>{"sssss", "sfffs", "sfbfs", "sssss"}));
  EXPECT_EQ(up.PenColor(), kRed);
  DeviceContext down(5, 4);
  down.SetPenColor(kRed);
  DrawFlatBitmapButton(down, {0, 0, 5, 4}, 1, -1, &dot);  // pressed
  EXPECT_EQ(Rows(down), (std::vector<std::string>{"rrrrr", "rsssr", "rsbfr", "rrrrr"}));

  DeviceContext raised(5, 5);
  raised.SetPenColor(kRed);
  DrawRaisedBitmapButton(raised, {0, 0, 5, 5}, 2, 2, &dot);
  EXPECT_EQ(Rows(raised), (std::vector<std::string>{"lllld", "l..sd", "l.bsd", "lsssd", "ddddd"}));
  DrawRaisedBitmapButton(raised, {0, 0, 5, 5}, 2, -2, &dot);
  EXPECT_EQ(Rows(raised)[0], "rrrrr");
}

TEST(GdiFramesTest, ButtonsDrawnThroughTheirWindow) {
  const platform::WindowHandle window = Window({0, 0, 3, 3});
  DrawFlatBitmapButton(window, 0, 0, nullptr);
  EXPECT_EQ(Rows(platform::WindowSurface(window)), (std::vector<std::string>{"sss", "sfs", "sss"}));
  platform::DestroyWindow(window);
}

TEST(GdiFramesTest, BordersAndNestedFrames) {
  DeviceContext twice(4, 4);
  DrawDouble3DBorder(twice, {0, 0, 4, 4}, 1 | 2 | 4 | 8);
  EXPECT_EQ(Rows(twice), (std::vector<std::string>{"sss.", "skf.", "sff.", "...."}));
  DeviceContext left(3, 3);
  DrawDouble3DBorder(left, {0, 0, 3, 3}, 1);
  EXPECT_EQ(Rows(left), (std::vector<std::string>{"s..", "sk.", "s.."}));

  DeviceContext nested(5, 5);
  Draw3DFrame(nested, {0, 0, 5, 5}, platform::kColorBtnShadow, platform::kColor3dDkShadow, -2);
  EXPECT_EQ(Rows(nested), (std::vector<std::string>{"ssssd", "sssdd", "ss.dd", "sdddd", "ddddd"}));
  DeviceContext outlined(5, 5);
  outlined.SetPenColor(kRed);
  Draw3DFrame(outlined, {0, 0, 5, 5}, platform::kColorBtnShadow, platform::kColor3dDkShadow, 1);
  EXPECT_EQ(Rows(outlined), (std::vector<std::string>{"rrrrr", "rssdr", "rs.dr", "rdddr", "rrrrr"}));
}

TEST(GdiFramesTest, RoundFrameBlendsItsCornersWithTheBackground) {
  DeviceContext dc(6, 5, kBlue);
  DrawRoundFrame(dc, kRed, 1, 1, 5, 4);
  const ColorRef corner = BlendColor2to1(kBlue, kRed), beside = AverageColor(kRed, kBlue);
  EXPECT_EQ(dc.GetPixel(1, 1), corner);
  EXPECT_EQ(dc.GetPixel(4, 3), corner);
  EXPECT_EQ(dc.GetPixel(2, 1), beside);
  EXPECT_EQ(dc.GetPixel(1, 2), beside);
  EXPECT_EQ(dc.GetPixel(4, 2), beside);
  EXPECT_EQ(dc.GetPixel(3, 3), beside);
  EXPECT_EQ(dc.GetPixel(3, 1), beside);  // both corners' neighbour on a side of 4
  EXPECT_EQ(dc.GetPixel(2, 2), kBlue);   // inside
  EXPECT_EQ(dc.GetPixel(0, 0), kBlue);   // outside
}

TEST(GdiFramesTest, GradientsInterpolateOverTheWholeRectangleOrFallBackToTheAverage) {
  const ColorRef to = Rgb(200, 0, 0);
  auto reds = [](const DeviceContext &dc, bool vertical) {
    std::vector<int> values;
    for (int32_t i = 0; i < (vertical ? dc.Height() : dc.Width()); ++i)
      values.push_back(platform::RedOf(dc.GetPixel(vertical ? 0 : i, vertical ? i : 0)));
    return values;
  };
  ASSERT_TRUE(LoadMsimg32());
  DeviceContext whole(5, 1);
  GradientRect(whole, {0, 0, 5, 1}, nullptr, 0, to, false, 0);
  EXPECT_EQ(reds(whole, false), (std::vector<int>{0, 50, 100, 150, 200}));
  DeviceContext part(5, 1);
  const Rect middle{2, 0, 4, 1};
  GradientRect(part, {0, 0, 5, 1}, &middle, 0, to, false, 0);
  EXPECT_EQ(reds(part, false), (std::vector<int>{255, 255, 100, 150, 255}));
  DeviceContext down(1, 3);
  GradientRect(down, {0, 0, 1, 3}, nullptr, 0, to, true, 0);
  EXPECT_EQ(reds(down, true), (std::vector<int>{0, 100, 200}));

  setenv("TRM_NO_MSIMG32", "1", 1);
  EXPECT_FALSE(LoadMsimg32());
  DeviceContext solid(3, 1);
  GradientRect(solid, {0, 0, 3, 1}, nullptr, 0, to, false, 0);
  EXPECT_EQ(reds(solid, false), (std::vector<int>{100, 100, 100}));
  unsetenv("TRM_NO_MSIMG32");
  EXPECT_TRUE(LoadMsimg32());
}

TEST(GdiFramesTest, VisibleChildrenAreClippedOut) {
  const platform::WindowHandle dialog = Window({0, 0, 4, 2});
  Window({1, 0, 2, 2}, dialog, 7, true);
  const platform::WindowHandle hidden = Window({3, 0, 4, 1}, dialog, 8);
  DeviceContext dc(4, 2);
  const int32_t saved = dc.Save();
  ExcludeDlgItemClip(dc, dialog, 7);
  ExcludeChildClip(dc, dialog, hidden);
  ExcludeDlgItemClip(dc, dialog, 99);  // no such control
  dc.FillRect({0, 0, 4, 2}, kRed);
  EXPECT_EQ(Rows(dc), (std::vector<std::string>{"r.rr", "r.rr"}));
  dc.Restore(saved);  // the clipping region goes with the state
  dc.FillRect({0, 0, 4, 2}, kBlue);
  EXPECT_EQ(Rows(dc), (std::vector<std::string>{"bbbb", "bbbb"}));
  platform::DestroyWindow(dialog);
}

}  // namespace

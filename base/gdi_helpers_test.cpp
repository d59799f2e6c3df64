#include "base/gdi_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/notification_registry.h"
#include "base/testing/pixels.h"

using platform::Rgb;

namespace {

constexpr ColorRef kWhite = Rgb(255, 255, 255);
constexpr ColorRef kRed = Rgb(255, 0, 0);

std::vector<std::string> Rows(const DeviceContext &dc, ColorRef ink) {
  return gditest::Rows(dc, {{'.', kWhite}, {'#', ink}});
}

TEST(GdiHelpersTest, ColourArithmetic) {
  EXPECT_EQ(AverageColor(Rgb(0, 0, 0), kWhite), Rgb(127, 127, 127));
  EXPECT_EQ(BlendColor2to1(kWhite, Rgb(0, 0, 0)), Rgb(170, 170, 170));
  EXPECT_EQ(GrayColor(kRed), Rgb(76, 76, 76));
  EXPECT_EQ(LightenColor(Rgb(100, 100, 100), 50), Rgb(177, 177, 177));
  EXPECT_EQ(LightenColor(Rgb(100, 100, 100), -50), Rgb(50, 50, 50));
  EXPECT_EQ(LightenColor(Rgb(100, 100, 100), 150), LightenColor(Rgb(100, 100, 100), 99));
  for (uint8_t v : {0, 77, 128, 255}) {
    HLS hls;
    RGBToHLS(Rgb(v, v, v), &hls);
    EXPECT_EQ(hls.hue, 168);
    EXPECT_EQ(hls.saturation, 0);
  }
}

TEST(GdiHelpersTest, HlsRoundTripOfPrimaries) {
  for (ColorRef c : {kRed, Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 0)}) {
    HLS hls;
    RGBToHLS(c, &hls);
    EXPECT_EQ(HLSToRGB(hls.hue, hls.lightness, hls.saturation), c);
  }
  HLS red;
  RGBToHLS(kRed, &red);
  EXPECT_EQ(red.hue, 0);
  EXPECT_EQ(red.lightness, 126);
  EXPECT_EQ(red.saturation, 252);
}

TEST(GdiHelpersTest, AlignRect) {
  Rect out;
  AlignRect(1 | 8, false, &out, {0, 0, 100, 50}, 10, 10);
  EXPECT_EQ(out, (Rect{45, 40, 55, 50}));
  AlignRect(2 | 4, false, &out, {0, 0, 100, 50}, 10, 10);
  EXPECT_EQ(out, (Rect{90, 20, 100, 30}));
  AlignRect(0, true, &out, {0, 0, 8, 8}, 10, 10);
  EXPECT_EQ(out, (Rect{0, 0, 8, 8}));
}

TEST(GdiHelpersTest, TabShapeAndBorderSides) {
  DeviceContext tab(10, 5);
  FillTabShape(tab, kRed, 0, 0, 10, 5);
  EXPECT_EQ(Rows(tab, kRed), (std::vector<std::string>{"....##....", "..######..", ".########.",
                                                       ".########.", "##########"}));
  DeviceContext border(5, 4);
  platform::SetSysColor(platform::kColorBtnFace, Rgb(1, 1, 1));
  Draw3DBorderSides(border, {0, 0, 5, 4}, platform::kColorBtnFace, platform::kColorBtnFace,
                    1 | 8 | 0x1000);
  platform::SetSysColor(platform::kColorBtnFace, Rgb(192, 192, 192));
  EXPECT_EQ(Rows(border, Rgb(1, 1, 1)),
            (std::vector<std::string>{"#....", "#....", "#....", "###.."}));
  DeviceContext frame(4, 3);
  DrawColorFrame(frame, kRed, 0, 0, 4, 3);
  EXPECT_EQ(Rows(frame, kRed), (std::vector<std::string>{"####", "#..#", "####"}));
  EXPECT_EQ(frame.PenColor(), 0u);  // the pen is put back
}

TEST(GdiHelpersTest, PensFollowSystemColourChanges) {
  const ColorRef shadow = platform::GetSysColor(platform::kColorBtnShadow);
  EXPECT_EQ(GetSysColorPen(platform::kColorBtnShadow), shadow);
  platform::SetSysColor(platform::kColorBtnShadow, Rgb(1, 2, 3));
  EXPECT_EQ(GetSysColorPen(platform::kColorBtnShadow), shadow);  // cached
  SendNotify(16, 0);
  EXPECT_EQ(GetSysColorPen(platform::kColorBtnShadow), Rgb(1, 2, 3));
  EXPECT_EQ(GetSysColorPen(platform::kColorWindow),
            platform::GetSysColor(platform::kColorBtnHighlight));
  platform::SetSysColor(platform::kColorBtnShadow, shadow);
  SendNotify(2, 0);  // dropped: the next use reads the colours again
  EXPECT_EQ(GetSysColorPen(platform::kColorBtnShadow), shadow);
}

// Read once, the first time; 400 mm across 800 pixels is too wide to be true
// and loses a quarter.
TEST(GdiHelpersTest, ScreenMetricsAreReadOnceAndImplausibleMillimetresReduced) {
  platform::SetScreenDeviceMetrics({800, 600, 400, 300});
  ScreenSize mm, px;
  GetScreenMetrics(&mm, &px);
  EXPECT_EQ(mm.width, 300);
  EXPECT_EQ(mm.height, 225);
  EXPECT_EQ(px.width, 800);
  EXPECT_EQ(px.height, 600);
  platform::SetScreenDeviceMetrics({1920, 1080, 508, 286});
  GetScreenMetrics(nullptr, &px);
  EXPECT_EQ(px.width, 800);
}

TEST(GdiHelpersTest, DcStateRestoresOnce) {
  DeviceContext dc(1, 1);
  dc.SetTextColor(kRed);
  {
    TDCState state(dc, true, true);
    dc.SetTextColor(kWhite);
    dc.SetBackColor(kRed);
    state.Restore();
    EXPECT_EQ(dc.TextColor(), kRed);
    dc.SetTextColor(Rgb(3, 3, 3));
  }
  EXPECT_EQ(dc.TextColor(), Rgb(3, 3, 3));  // the destructor does not restore again
}

}  // namespace

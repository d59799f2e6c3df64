#include "base/gdi_bitmaps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/gdi_helpers.h"
#include "base/testing/pixels.h"

using platform::Rgb;

namespace {

constexpr ColorRef kWhite = Rgb(255, 255, 255);
constexpr ColorRef kBlack = Rgb(0, 0, 0);
constexpr ColorRef kRed = Rgb(255, 0, 0);
constexpr ColorRef kBlue = Rgb(0, 0, 255);
constexpr ColorRef kGreen = Rgb(0, 255, 0);

// The button highlight is white and the button text black.
const gditest::Legend kLegend = {
    {'f', platform::GetSysColor(platform::kColorBtnFace)},
    {'s', platform::GetSysColor(platform::kColorBtnShadow)},
    {'.', kWhite}, {'r', kRed}, {'b', kBlue}, {'g', kGreen}, {'k', kBlack},
};

// Rows of letters from the legend, to build bitmaps from pictures.
Bitmap FromRows(const std::vector<std::string> &rows) {
  Bitmap bitmap(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
  for (int32_t y = 0; y < bitmap.height; ++y)
    for (int32_t x = 0; x < bitmap.width; ++x)
      for (const auto &[symbol, colour] : kLegend)
        if (rows[y][x] == symbol) bitmap.At(x, y) = colour;
  return bitmap;
}

std::vector<std::string> Rows(const Bitmap &bitmap) {
  DeviceContext dc(bitmap.width, bitmap.height);
  dc.Blit(0, 0, bitmap);
  return gditest::Rows(dc, kLegend);
}

// Runs `draw` with the optional drawing library present and missing: the
// pixels must not depend on it.
template <class Draw>
void BothLibraryPaths(Draw draw) {
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "without the library" : "with the library");
    if (missing) setenv("TRM_NO_MSIMG32", "1", 1);
    EXPECT_EQ(LoadMsimg32(), !missing);
    draw();
    unsetenv("TRM_NO_MSIMG32");
    LoadMsimg32();
  }
}

TEST(GdiBitmapsTest, TransparentBitmapKeysFillsAndDisabledForm) {
  const Bitmap bitmap = FromRows({"rbr", "grr"});  // bottom-left green: the default key
  BothLibraryPaths([&] {
    DeviceContext dc(4, 2);
    DrawTransparentBitmap(dc, &bitmap, 1, 0, true, -1, -1, -1, 0, platform::kNoColor);
    EXPECT_EQ(gditest::Rows(dc, kLegend), (std::vector<std::string>{".rbr", "..rr"}));
    DeviceContext given(3, 2);  // the key given directly, two columns from column 1
    DrawTransparentBitmap(given, &bitmap, 0, 0, true, -33, static_cast<int32_t>(kRed), 2, 1, kBlack);
    EXPECT_EQ(gditest::Rows(given, kLegend), (std::vector<std::string>{"bk.", "kk."}));
    DeviceContext keyed(3, 2);  // the key read at (1, 0)
    DrawTransparentBitmap(keyed, &bitmap, 0, 0, true, 1, 0, -1, 0, platform::kNoColor);
    EXPECT_EQ(gditest::Rows(keyed, kLegend), (std::vector<std::string>{"r.r", "grr"}));
    DeviceContext disabled(3, 2);  // embossed, the face colour left alone
    DrawTransparentBitmap(disabled, &bitmap, 0, 0, false, -1, -1, -1, 0, platform::kNoColor);
    EXPECT_EQ(gditest::Rows(disabled, kLegend), (std::vector<std::string>{".s.", "s.."}));
    DeviceContext part(2, 2);
    DrawTransparentBitmapPart(part, 0, 0, &bitmap, 1, 0, 2, 2, -1, -1);
    EXPECT_EQ(gditest::Rows(part, kLegend), (std::vector<std::string>{"br", "rr"}));
  });
}

TEST(GdiBitmapsTest, MaskedStripImagesLeaveWhiteUnchanged) {
  const Bitmap strip = FromRows({"r..b", ".rb."});  // two images of 2 columns
  for (auto [width, offset, expected] :
       {std::tuple{2, 2, std::vector<std::string>{"kb", "bk"}},
        std::tuple{2, 0, std::vector<std::string>{"rk", "kr"}},
        std::tuple{3, 2, std::vector<std::string>{"rkkb", "krbk"}},  // out of range: all
        std::tuple{0, 0, std::vector<std::string>{"rkkb", "krbk"}}}) {
    SCOPED_TRACE(testing::Message() << width << "," << offset);
    DeviceContext dc(4, 2, kBlack);
    DrawMaskedBitmap(dc, &strip, 0, 0, true, width, offset);
    std::vector<std::string> rows = gditest::Rows(dc, kLegend);
    for (std::string &row : rows) row.resize(expected[0].size());
    EXPECT_EQ(rows, expected);
  }
  DeviceContext none(1, 1, kBlack);
  DrawMaskedBitmap(none, nullptr, 0, 0, true, -1, 0);
  EXPECT_EQ(none.GetPixel(0, 0), kBlack);
}

TEST(GdiBitmapsTest, DisabledMaskPartAndTransform) {
  EXPECT_EQ(Rows(CreateDisabledBitmap(FromRows({"....", ".rb.", "...."}))),
            (std::vector<std::string>{"ffff", "fssf", "ff.."}));
  const Bitmap source = FromRows({"rbr", "grr"});
  EXPECT_EQ(Rows(CreateMaskBitmap(source, 0, 0)), (std::vector<std::string>{".k.", "k.."}));
  EXPECT_EQ(Rows(CreateMaskBitmap(source, 9, 9)), (std::vector<std::string>{"kkk", ".kk"}));
  EXPECT_EQ(Rows(CopyBitmapPart(source, 1, 1, 3, 2)), (std::vector<std::string>{"rr.", "..."}));
  const Bitmap swapped = TransformBitmapPixels(
      source, [](ColorRef c, intptr_t to) { return c == kRed ? static_cast<ColorRef>(to) : c; },
      static_cast<intptr_t>(kBlack));
  EXPECT_EQ(Rows(swapped), (std::vector<std::string>{"kbk", "gkk"}));
}

TEST(GdiBitmapsTest, MonochromeBitmapsStretchInTheButtonColours) {
  const Bitmap mono = FromRows({"k.", ".k"});
  DeviceContext dc(4, 4);
  DrawMonoBitmapStretched(dc, &mono, 0, 0, 4, 4, true);
  EXPECT_EQ(gditest::Rows(dc, kLegend),
            (std::vector<std::string>{"kkff", "kkff", "ffkk", "ffkk"}));
  DeviceContext disabled(2, 2);
  DrawMonoBitmapStretched(disabled, &mono, 0, 0, 2, 2, false);  // black (top-left) is the background
  EXPECT_EQ(gditest::Rows(disabled, kLegend), (std::vector<std::string>{"fs", "sf"}));
}

TEST(GdiBitmapsTest, TransparentBltUsesTheBackgroundColour) {
  const Bitmap bitmap = FromRows({"rb"});
  DeviceContext dc(3, 1);
  dc.SetBackColor(kGreen);
  TransparentBlt(dc, 1, 0, &bitmap, kRed);
  EXPECT_EQ(gditest::Rows(dc, kLegend), (std::vector<std::string>{".gb"}));
  TransparentBlt(dc, 0, 0, nullptr, kRed);
  EXPECT_EQ(dc.GetPixel(0, 0), kWhite);
}

}  // namespace

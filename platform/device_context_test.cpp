/*
 * Exercises drawing, text layout, PNG encoding and the clipboard without a screen, comparing
 * results with small expected values. Drawing cases read pixels back through one helper that turns
 * them into rows of characters, while text cases check the recorded runs and measured rectangles.
 * The PNG case unpacks the encoded bytes with zlib, so it doesn't depend on a decoder of the
 * project's own.
 */
#include "platform/device_context.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/clipboard.h"
#include "platform/png_writer.h"

namespace platform {
namespace {

constexpr ColorRef kRed = Rgb(255, 0, 0);
constexpr ColorRef kWhite = Rgb(255, 255, 255);

// The picture as rows of '#' (colour) and '.' (white).
std::vector<std::string> Rows(const DeviceContext &dc) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < dc.Height(); ++y) {
    std::string row;
    // Anything other than pure white counts as drawn, so a wrong colour still shows as '#'.
    for (int32_t x = 0; x < dc.Width(); ++x) row += dc.GetPixel(x, y) == kWhite ? '.' : '#';
    rows.push_back(row);
  }
  return rows;
}

TEST(DeviceContextTest, FillFrameAndLineExcludeRightAndBottom) {
  DeviceContext dc(5, 4);
  // Left 1 and right 3 paint columns 1 and 2; top 1 and bottom 2 paint row 1.
  dc.FillRect({1, 1, 3, 2}, kRed);
  EXPECT_EQ(Rows(dc), (std::vector<std::string>{".....", ".##..", ".....", "....."}));
  DeviceContext frame(5, 4);
  frame.SetPenColor(kRed);
  frame.Frame({0, 0, 4, 3});
  EXPECT_EQ(Rows(frame), (std::vector<std::string>{"####.", "#..#.", "####.", "....."}));
  DeviceContext line(4, 1);
  line.SetPenColor(kRed);
  line.Line(0, 0, 3, 0);
  EXPECT_EQ(Rows(line), std::vector<std::string>{"###."});
  EXPECT_EQ(dc.GetPixel(-1, 0), kNoColor);
}

TEST(DeviceContextTest, SaveAndRestoreState) {
  DeviceContext dc(1, 1);
  dc.SetTextColor(kRed);
  const int32_t id = dc.Save();
  dc.SetTextColor(kWhite);
  dc.Save();
  EXPECT_TRUE(dc.Restore(id));
  EXPECT_EQ(dc.TextColor(), kRed);
  // Save entries form a stack: going back to the first removed both, so its id no longer names an
  // entry.
  EXPECT_FALSE(dc.Restore(id));  // restoring drops the later saves too
}

TEST(DeviceContextTest, TextWrapsMeasuresAndEndsWithAnEllipsis) {
  DeviceContext dc(200, 100);
  const int32_t w = platform::Font{}.charWidth, h = platform::Font{}.lineHeight;
  Rect r{0, 0, 10 * w, 100};
  const platform::Font large{2 * w, 2 * h};
  // A cell is 2w wide, so the 10w rectangle holds 5 characters: "quatre" has 6 and is split inside
  // the word.
  dc.SelectFont(large);  // cells of the selected font: "un" / "deux" / "trois" / "quatr" / "e"
  EXPECT_EQ(dc.DrawText("un deux trois quatre", r, kDtWordBreak | kDtCalcRect), 5 * 2 * h);
  EXPECT_EQ(dc.SelectFont({}), large);
  // Measuring wrote right and bottom into r, so the full rectangle is set again before the next
  // call.
  r = {0, 0, 10 * w, 100};
  // "un deux" / "trois" / "quatre"
  EXPECT_EQ(dc.DrawText("un deux trois quatre", r, kDtWordBreak | kDtCalcRect), 3 * h);
  EXPECT_EQ(r.bottom, 3 * h);
  // The widest line is "un deux", 7 cells.
  EXPECT_EQ(r.right, 7 * w);
  Rect one{0, 0, 10 * w, h};
  dc.DrawText("un deux trois quatre", one, kDtWordBreak | kDtEndEllipsis);
  // The two measuring calls before this one recorded no run.
  ASSERT_EQ(dc.TextRuns().size(), 1u);
  // One line of 10 cells fits: 7 for "un deux" and 3 for the dots.
  EXPECT_EQ(dc.TextRuns()[0].text, "un deux...");
  EXPECT_EQ(dc.TextRuns()[0].rect, one);
  Rect lines{0, 0, 100, 100};
  dc.DrawText("a\r\nb", lines, kDtWordBreak);
  EXPECT_EQ(dc.TextRuns()[1].text, "a\nb");
}

TEST(PngWriterTest, PixelsSurviveTheRoundTrip) {
  Bitmap picture(3, 2, kWhite);
  picture.At(2, 1) = Rgb(1, 2, 3);
  const std::string png = EncodePng(picture);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // The last chunk ends with its 4-byte type and a 4-byte checksum, hence 8 from the end.
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
  // IDAT follows the 25-byte IHDR chunk.
  const size_t at = 8 + 25;
  ASSERT_EQ(png.substr(at + 4, 4), "IDAT");
  // PNG lengths are big-endian; the casts keep bytes above 0x7F from being sign-extended.
  const uint32_t length = (uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) |
                          (uint8_t(png[at + 2]) << 8) | uint8_t(png[at + 3]);
  // Two rows, each a filter byte and 3 pixels of 3 bytes: 20 bytes.
  std::string raw(2 * (1 + 9), '\0');
  uLongf rawSize = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(raw.data()), &rawSize,
                       reinterpret_cast<const Bytef *>(png.data() + at + 8), length),
            Z_OK);
  // The second row starts at byte 10. The explicit length is needed because the expected string
  // begins with a zero byte.
  EXPECT_EQ(raw.substr(10), std::string("\0\xff\xff\xff\xff\xff\xff\x01\x02\x03", 10));
}

TEST(ClipboardTest, OneOpenerAtATimeAndBlocksByFormat) {
  ASSERT_TRUE(OpenClipboard(0));
  EXPECT_FALSE(OpenClipboard(0));
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_TRUE(SetClipboardData(kCfText, "abc"));
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(SetClipboardData(kCfText, "closed"));
  // Reading works after closing, and the refused write left "abc" in place.
  EXPECT_EQ(GetClipboardData(kCfText), "abc");
  EXPECT_EQ(GetClipboardData(13), std::nullopt);
}

}  // namespace
}  // namespace platform

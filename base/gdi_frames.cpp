#include "base/gdi_frames.h"

#include <algorithm>
#include <cstdlib>

#include "base/gdi_bitmaps.h"
#include "base/gdi_helpers.h"

using platform::GetSysColor;

namespace {

bool Pressed(int32_t y) { return y < 0; }

}  // namespace

void FillButtonFace(DeviceContext &dc, const Rect &r) {
  dc.FillRect({r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, GetSysColor(platform::kColorBtnFace));
}

void DrawFlatBitmapButton(DeviceContext &dc, const Rect &r, int32_t x, int32_t y,
                          const Bitmap *bitmap) {
  FillButtonFace(dc, r);
  DrawBitmapAt(dc, bitmap, x + 1, std::abs(y) + 1);
  const ColorRef before = dc.SetPenColor(GetSysColorPen(platform::kColorBtnShadow));
  dc.Frame(r);
  if (Pressed(y)) {
    dc.Line(r.left + 1, r.top + 1, r.right - 1, r.top + 1);
    dc.Line(r.left + 1, r.top + 1, r.left + 1, r.bottom - 1);
    dc.SetPenColor(before);
    dc.Frame(r);
  }
  dc.SetPenColor(before);
}

void DrawRaisedBitmapButton(DeviceContext &dc, const Rect &r, int32_t x, int32_t y,
                            const Bitmap *bitmap) {
  FillButtonFace(dc, r);
  DrawBitmapAt(dc, bitmap, x, std::abs(y));
  dc.DrawEdge(r, platform::Edge::kRaised);
  if (Pressed(y)) dc.Frame(r);
}

void DrawFlatBitmapButton(WindowHandle window, int32_t x, int32_t y, const Bitmap *bitmap) {
  DrawFlatBitmapButton(platform::WindowSurface(window), platform::GetClientRect(window), x, y,
                       bitmap);
}

void DrawRaisedBitmapButton(WindowHandle window, int32_t x, int32_t y, const Bitmap *bitmap) {
  DrawRaisedBitmapButton(platform::WindowSurface(window), platform::GetClientRect(window), x, y,
                         bitmap);
}

void DrawDouble3DBorder(DeviceContext &dc, const Rect &r, uint32_t sides) {
  Draw3DBorderSides(dc, r, platform::kColorBtnShadow, platform::kColorBtnHighlight, sides);
  Draw3DBorderSides(dc, {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1},
                    platform::kColorWindowFrame, platform::kColorBtnFace, sides);
}

void Draw3DFrame(DeviceContext &dc, const Rect &rect, int32_t colorIndex1, int32_t colorIndex2,
                 int32_t depth) {
  Rect r = rect;
  if (depth > 0) {
    dc.Frame(r);
    r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  }
  const ColorRef first = GetSysColor(colorIndex1), second = GetSysColor(colorIndex2);
  for (int32_t i = 0; i < std::abs(depth) && r.Width() > 0 && r.Height() > 0; ++i) {
    DrawColorLine(dc, r.left, r.top, r.right - 1, r.top, first);
    DrawColorLine(dc, r.left, r.top, r.left, r.bottom - 1, first);
    DrawColorLine(dc, r.left, r.bottom - 1, r.right, r.bottom - 1, second);
    DrawColorLine(dc, r.right - 1, r.top, r.right - 1, r.bottom, second);
    r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  }
}

void DrawRoundFrame(DeviceContext &dc, ColorRef color, int32_t left, int32_t top, int32_t right,
                    int32_t bottom) {
  if (right - left < 3 || bottom - top < 3) return;
  DrawColorFrame(dc, color, left, top, right, bottom);
  const int32_t xs[2] = {left, right - 1}, ys[2] = {top, bottom - 1}, in[2] = {1, -1};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      const int32_t x = xs[i], y = ys[j];
      // The colour behind the corner: the pixel diagonally outside, or the
      // corner's own before the frame when that lies off the surface.
      ColorRef background = dc.GetPixel(x - in[i], y - in[j]);
      if (background == platform::kNoColor) background = GetSysColor(platform::kColorBtnFace);
      dc.SetPixel(x, y, BlendColor2to1(background, color));
      dc.SetPixel(x + in[i], y, AverageColor(color, background));
      dc.SetPixel(x, y + in[j], AverageColor(color, background));
    }
}

void GradientRect(DeviceContext &dc, const Rect &rect, const Rect *part, ColorRef color1,
                  ColorRef color2, bool vertical, int32_t origin) {
  const Rect area = part ? *part : rect;
  const platform::DrawingLibrary *library = Msimg32();
  if (!library || !library->gradientFill) {
    dc.FillRect(area, AverageColor(color1, color2));
    return;
  }
  const int32_t end = vertical ? rect.bottom : rect.right;
  const int32_t from = vertical ? area.top : area.left, to = (vertical ? area.bottom : area.right) - 1;
  const int64_t span = end - 1 - origin;
  library->gradientFill(dc, area, platform::InterpolateColor(color1, color2, from - origin, span),
                        platform::InterpolateColor(color1, color2, to - origin, span), vertical);
}

void ExcludeChildClip(DeviceContext &dc, WindowHandle, WindowHandle child) {
  if (child != 0 && platform::IsWindow(child) && platform::IsWindowVisible(child))
    dc.ExcludeClipRect(platform::GetWindowRect(child));
}

void ExcludeDlgItemClip(DeviceContext &dc, WindowHandle dialog, int32_t controlId) {
  ExcludeChildClip(dc, dialog, platform::GetDlgItem(dialog, controlId));
}

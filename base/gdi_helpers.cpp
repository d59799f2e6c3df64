#include "base/gdi_helpers.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/notification_registry.h"

using platform::Rgb;

TDCState::TDCState(DeviceContext &dc, bool saveDC, bool saveColors)
    : saveDC(saveDC), saveColors(saveColors), dc(dc) {
  Save();
}

TDCState::~TDCState() { Restore(); }

void TDCState::Save() {
  if (active) return;
  if (saveDC) savedId = dc.Save();
  if (saveColors) textColor = dc.TextColor(), backColor = dc.BackColor();
  active = true;
}

void TDCState::Restore() {
  if (!active) return;
  if (saveDC) dc.Restore(savedId);
  if (saveColors) dc.SetTextColor(textColor), dc.SetBackColor(backColor);
  active = false;
}

namespace {

struct Pens {
  bool exist = false;
  bool subscribed = false;
  ColorRef highlight = 0;
  ColorRef shadow = 0;
};

Pens g_pens;

void CreatePens() {
  g_pens.highlight = platform::GetSysColor(platform::kColorBtnHighlight);
  g_pens.shadow = platform::GetSysColor(platform::kColorBtnShadow);
  g_pens.exist = true;
}

int32_t OnColorsNotify(intptr_t, uint32_t code, uint32_t) {
  if (code == 1 || code == 2) g_pens.exist = false;
  if (code == 16) CreatePens();
  return 0;
}

int32_t Channel(ColorRef c, int shift) { return static_cast<int32_t>((c >> shift) & 0xFF); }

template <class F>
ColorRef PerChannel(ColorRef c1, ColorRef c2, F f) {
  return Rgb(static_cast<uint8_t>(f(Channel(c1, 0), Channel(c2, 0))),
             static_cast<uint8_t>(f(Channel(c1, 8), Channel(c2, 8))),
             static_cast<uint8_t>(f(Channel(c1, 16), Channel(c2, 16))));
}

}  // namespace

namespace {

std::atomic<const platform::DrawingLibrary *> g_msimg32{nullptr};
std::once_flag g_msimg32Once;

}  // namespace

bool LoadMsimg32() {
  g_msimg32 = platform::LoadDrawingLibrary();
  return g_msimg32 != nullptr;
}

const platform::DrawingLibrary *Msimg32() {
  std::call_once(g_msimg32Once, LoadMsimg32);
  return g_msimg32;
}

namespace {

platform::ScreenDeviceMetrics ReadScreenMetrics() {
  platform::ScreenDeviceMetrics m = platform::GetScreenDeviceMetrics();
  if (2 * m.widthMm >= m.widthPx) m.widthMm -= m.widthMm / 4, m.heightMm -= m.heightMm / 4;
  return m;
}

}  // namespace

void GetScreenMetrics(ScreenSize *millimetres, ScreenSize *pixels) {
  static const platform::ScreenDeviceMetrics kMetrics = ReadScreenMetrics();
  if (millimetres) *millimetres = {kMetrics.widthMm, kMetrics.heightMm};
  if (pixels) *pixels = {kMetrics.widthPx, kMetrics.heightPx};
}

ColorRef GetSysColorPen(int32_t colorIndex) {
  if (!g_pens.exist) {
    CreatePens();
    if (!g_pens.subscribed) {
      g_pens.subscribed = true;
      RegisterPinnaxNotify(OnColorsNotify, 0, 19, 0);
    }
  }
  return colorIndex == platform::kColorBtnShadow ? g_pens.shadow : g_pens.highlight;
}

void DrawLine(DeviceContext &dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  dc.Line(x1, y1, x2, y2);
}

void DrawFrame(DeviceContext &dc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  dc.Frame({left, top, right, bottom});
}

void FillOpaque(DeviceContext &dc, const Rect &rect) { dc.FillRect(rect, dc.BackColor()); }

void FillSolidRect(DeviceContext &dc, ColorRef color, const Rect &rect) {
  dc.FillRect(rect, color);
}

void DrawColorLine(DeviceContext &dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   ColorRef color) {
  const ColorRef pen = dc.SetPenColor(color);
  dc.Line(x1, y1, x2, y2);
  dc.SetPenColor(pen);
}

void DrawColorFrame(DeviceContext &dc, ColorRef color, int32_t left, int32_t top, int32_t right,
                    int32_t bottom) {
  const ColorRef pen = dc.SetPenColor(color);
  dc.Frame({left, top, right, bottom});
  dc.SetPenColor(pen);
}

void Draw3DBorderSides(DeviceContext &dc, const Rect &r, int32_t colorIndex1, int32_t colorIndex2,
                       uint32_t sides) {
  const ColorRef c1 = platform::GetSysColor(colorIndex1);
  const ColorRef c2 = platform::GetSysColor(colorIndex2);
  if (sides & 1) dc.FillRect({r.left, r.top, r.left + 1, r.bottom}, c1);
  if (sides & 2) dc.FillRect({r.left, r.top, r.right, r.top + 1}, c1);
  if (sides & 4) dc.FillRect({r.right - 1, r.top, r.right, r.bottom}, c2);
  if (sides & 8)
    dc.FillRect({r.left, r.bottom - 1, r.right - ((sides & 0x1000) ? 2 : 0), r.bottom}, c2);
}

void FillTabShape(DeviceContext &dc, ColorRef color, int32_t left, int32_t top, int32_t right,
                  int32_t bottom) {
  static constexpr int32_t kCut[] = {4, 2, 1, 1};
  for (int32_t y = top; y < bottom; ++y) {
    const int32_t cut = y - top < 4 ? kCut[y - top] : 0;
    dc.FillRect({left + cut, y, right - cut, y + 1}, color);
  }
}

void AlignRect(uint32_t flags, bool clip, Rect *out, const Rect &b, int32_t width, int32_t height) {
  int32_t left = b.left, top = b.top;
  if (flags & 1)
    left = b.left + (b.Width() - width) / 2;
  else if (flags & 2)
    left = b.right - width;
  if (flags & 4)
    top = b.top + (b.Height() - height) / 2;
  else if (flags & 8)
    top = b.bottom - height;
  *out = Rect{left, top, left + width, top + height};
  if (clip)
    *out = Rect{std::max(out->left, b.left), std::max(out->top, b.top),
                std::min(out->right, b.right), std::min(out->bottom, b.bottom)};
}

void RGBToHLS(ColorRef color, HLS *hls) {
  const int32_t r = Channel(color, 0), g = Channel(color, 8), b = Channel(color, 16);
  const int32_t max = std::max({r, g, b}), min = std::min({r, g, b});
  const int32_t l = ((max + min) * 252 + 255) / 510;
  if (max == min) {
    *hls = HLS{168, l, 0};
    return;
  }
  const int32_t d = l <= 126 ? max + min : 510 - max - min;
  const int32_t s = ((max - min) * 252 + d / 2) / d;
  auto distance = [&](int32_t c) { return ((max - c) * 42 + (max - min) / 2) / (max - min); };
  int32_t h;
  if (max == r)
    h = distance(b) - distance(g);
  else if (max == g)
    h = 84 + distance(r) - distance(b);
  else
    h = 168 + distance(g) - distance(r);
  if (h < 0) h += 252;
  if (h > 252) h -= 252;
  *hls = HLS{h, l, s};
}

ColorRef HLSToRGB(int32_t hue, int32_t l, int32_t s) {
  if (s == 0) {
    const auto v = static_cast<uint8_t>(l * 255 / 252);
    return Rgb(v, v, v);
  }
  const int32_t m2 = l <= 126 ? (l * (252 + s) + 126) / 252 : l + s - (l * s + 126) / 252;
  const int32_t m1 = 2 * l - m2;
  auto part = [&](int32_t h) {
    if (h < 0) h += 252;
    if (h > 252) h -= 252;
    if (h < 42) return m1 + ((m2 - m1) * h + 21) / 42;
    if (h < 126) return m2;
    if (h < 168) return m1 + ((m2 - m1) * (168 - h) + 21) / 42;
    return m1;
  };
  auto channel = [&](int32_t h) { return static_cast<uint8_t>((part(h) * 255 + 126) / 252); };
  return Rgb(channel(hue + 84), channel(hue), channel(hue - 84));
}

ColorRef AverageColor(ColorRef c1, ColorRef c2) {
  return PerChannel(c1, c2, [](int32_t a, int32_t b) { return (a + b) / 2; });
}

ColorRef BlendColor2to1(ColorRef c1, ColorRef c2) {
  return PerChannel(c1, c2, [](int32_t a, int32_t b) { return (2 * a + b) / 3; });
}

ColorRef GrayColor(ColorRef color) {
  const int32_t grey =
      (30 * Channel(color, 0) + 59 * Channel(color, 8) + 11 * Channel(color, 16)) / 100;
  return Rgb(static_cast<uint8_t>(grey), static_cast<uint8_t>(grey), static_cast<uint8_t>(grey));
}

ColorRef LightenColor(ColorRef color, int32_t percent) {
  const double p = std::clamp(percent, -99, 99) / 100.0;
  return PerChannel(color, color, [p](int32_t c, int32_t) {
    return static_cast<int32_t>(p >= 0 ? 255 - (255 - c) * (1 - p) : c * (1 + p));
  });
}

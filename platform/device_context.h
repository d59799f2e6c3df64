#pragma once
// Drawing without a screen: a device context over a 32-bit pixel buffer
// (each pixel a COLORREF: red in the low byte, then green, then blue), with a
// text colour, a background colour and mode, a pen colour, a fixed-metric font
// and a stack of saved states. Text output is recorded with its rectangle and
// drawn as one box per character, so that layouts can be checked and seen.
#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/window.h"

namespace platform TRM_EXPORT {

using ColorRef = uint32_t;
constexpr ColorRef Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return r | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16);
}
constexpr uint8_t RedOf(ColorRef c) { return c & 0xFF; }
constexpr uint8_t GreenOf(ColorRef c) { return (c >> 8) & 0xFF; }
constexpr uint8_t BlueOf(ColorRef c) { return (c >> 16) & 0xFF; }
constexpr ColorRef kNoColor = 0xFFFFFFFF;
// The colour `step` of `steps` of the way from `from` to `to`, per channel.
ColorRef InterpolateColor(ColorRef from, ColorRef to, int64_t step, int64_t steps);

// System colour indexes keep their Windows values.
enum SysColor : int32_t {
  kColorWindow = 5,
  kColorWindowFrame = 6,
  kColorWindowText = 8,
  kColorHighlight = 13,
  kColorBtnFace = 15,
  kColorBtnShadow = 16,
  kColorBtnText = 18,
  kColorBtnHighlight = 20,
  kColor3dDkShadow = 21,
  kColor3dLight = 22,
};
ColorRef GetSysColor(int32_t index);
// Changes a system colour for the process (what a colour-scheme change does).
void SetSysColor(int32_t index, ColorRef color);

struct Bitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<ColorRef> pixels;  // row by row, top row first
  Bitmap() = default;
  Bitmap(int32_t w, int32_t h, ColorRef fill = 0)
      : width(w), height(h), pixels(size_t(w) * h, fill) {}
  bool Contains(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  ColorRef At(int32_t x, int32_t y) const { return pixels[size_t(y) * width + x]; }
  ColorRef &At(int32_t x, int32_t y) { return pixels[size_t(y) * width + x]; }
};

// DrawText flags keep their Windows values.
enum DrawTextFlag : uint32_t {
  kDtCenter = 0x1,
  kDtSingleLine = 0x20,
  kDtWordBreak = 0x10,
  kDtCalcRect = 0x400,
  kDtNoPrefix = 0x800,
  kDtEndEllipsis = 0x8000,
};
// DrawEdge kinds.
enum class Edge { kRaised, kSunken };

struct TextRun {
  Rect rect;  // the rectangle the text was given
  std::string text;
};

class DeviceContext {
 public:
  DeviceContext(int32_t width, int32_t height, ColorRef fill = Rgb(255, 255, 255));

  const Bitmap &Pixels() const { return surface_; }
  Bitmap &Pixels() { return surface_; }
  int32_t Width() const { return surface_.width; }
  int32_t Height() const { return surface_.height; }
  // The origin offset of every drawing call (where a child window draws).
  void SetOrigin(int32_t x, int32_t y) { state_.originX = x, state_.originY = y; }

  ColorRef GetPixel(int32_t x, int32_t y) const;  // kNoColor outside
  void SetPixel(int32_t x, int32_t y, ColorRef color);

  ColorRef SetTextColor(ColorRef color);  // each returns the previous value
  ColorRef SetBackColor(ColorRef color);
  bool SetTransparent(bool transparent);
  ColorRef SetPenColor(ColorRef color);
  Font SelectFont(const Font &font);
  ColorRef TextColor() const { return state_.text; }
  ColorRef BackColor() const { return state_.back; }
  ColorRef PenColor() const { return state_.pen; }
  const Font &SelectedFont() const { return state_.font; }

  // Removes a rectangle from the clipping region: nothing is drawn there
  // until the state is restored.
  void ExcludeClipRect(const Rect &rect);

  // Saves the whole state; Restore(id) goes back to it (−1: the last saved).
  int32_t Save();
  bool Restore(int32_t id);

  // Right and bottom are exclusive.
  void FillRect(const Rect &rect, ColorRef color);
  // A line in the pen colour, the last point excluded.
  void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // The outline in the pen colour.
  void Frame(const Rect &rect);
  // Two-pixel 3-D edge in the system colours.
  void DrawEdge(const Rect &rect, Edge edge);
  // Copies `source` (a part of it) to (x, y).
  void Blit(int32_t x, int32_t y, const Bitmap &source, int32_t sx = 0, int32_t sy = 0,
            int32_t width = -1, int32_t height = -1);

  // Draws (or with kDtCalcRect only measures, setting rect's bottom and right)
  // the text; lines break at CR LF and, with kDtWordBreak, between words.
  // Returns the height of the text.
  int32_t DrawText(std::string_view text, Rect &rect, uint32_t flags);
  const std::vector<TextRun> &TextRuns() const { return runs_; }

 private:
  struct State {
    ColorRef text = 0;
    ColorRef back = Rgb(255, 255, 255);
    bool transparent = false;
    ColorRef pen = 0;
    Font font;
    int32_t originX = 0, originY = 0;
    std::vector<Rect> excluded;  // in surface coordinates
  };
  std::vector<std::string> Layout(std::string_view text, int32_t width, uint32_t flags) const;

  Bitmap surface_;
  State state_;
  std::vector<State> saved_;
  std::vector<TextRun> runs_;
};

// The screen: its size in pixels (the virtual screen's) and in millimetres
// (96 pixels to the inch unless set).
struct ScreenDeviceMetrics {
  int32_t widthPx, heightPx, widthMm, heightMm;
};
ScreenDeviceMetrics GetScreenDeviceMetrics();
void SetScreenDeviceMetrics(const ScreenDeviceMetrics &metrics);

// The optional drawing library: a two-colour gradient fill and a copy with
// one colour transparent. Missing, as on a system without it, when the
// environment variable TRM_NO_MSIMG32 is "1".
struct DrawingLibrary {
  void (*gradientFill)(DeviceContext &dc, const Rect &rect, ColorRef from, ColorRef to,
                       bool vertical);
  void (*transparentBlt)(DeviceContext &dc, int32_t x, int32_t y, const Bitmap &source,
                         const Rect &part, ColorRef key);
};
const DrawingLibrary *LoadDrawingLibrary();

// Paints a window as the standard controls look (face, frames, texts,
// progress bars) after its own kWmPaint has drawn into it, children on top:
// the picture a person would see.
DeviceContext RenderWindow(WindowHandle window);

// The device context of a window's client area for its kWmPaint handler:
// kept with the window, sized to its client rectangle.
DeviceContext &WindowSurface(WindowHandle window);

}  // namespace platform

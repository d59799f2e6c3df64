#pragma once
// Drawing helpers of the user interfaces on a device context: saved states,
// frames and borders in the system colours, transparent bitmaps, colour
// arithmetic (HLS on a 0-252 scale, grey, lighten, blends) and rectangle
// alignment. Colours are COLORREF values; right and bottom are exclusive.
#include <cstdint>

#include "base/export.h"
#include "platform/device_context.h"

using platform::Bitmap;
using platform::ColorRef;
using platform::DeviceContext;
using platform::Rect;

// Saves the device context's whole state and/or its text and background
// colours; Restore (or the destructor) puts back what was saved, once.
class TRM_EXPORT TDCState {
 public:
  TDCState(DeviceContext &dc, bool saveDC, bool saveColors);
  ~TDCState();
  void Save();
  void Restore();

 private:
  bool active = false;
  bool saveDC;
  bool saveColors;
  int32_t savedId = 0;
  ColorRef textColor = platform::kNoColor;
  ColorRef backColor = platform::kNoColor;
  DeviceContext &dc;
};

// Fetches the optional drawing library's functions again; false when the
// library is missing (its paths then fall back to masks and solid fills).
// The helpers fetch them on first use.
TRM_EXPORT bool LoadMsimg32();
// The functions fetched, null when the library is missing.
const platform::DrawingLibrary *Msimg32();

// The screen's size in millimetres and in pixels (either may be null), read on
// first use and kept; when twice the width in millimetres is not smaller than
// the width in pixels, both millimetre values lose a quarter.
struct ScreenSize {
  int32_t width, height;
};
TRM_EXPORT void GetScreenMetrics(ScreenSize *millimetres, ScreenSize *pixels);

// The pen colour cached for COLOR_BTNSHADOW, else for the button highlight;
// the cache is dropped on notification 1 or 2 and rebuilt on 16.
TRM_EXPORT ColorRef GetSysColorPen(int32_t colorIndex);

TRM_EXPORT void DrawLine(DeviceContext &dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
TRM_EXPORT void DrawFrame(DeviceContext &dc, int32_t left, int32_t top, int32_t right,
                          int32_t bottom);
TRM_EXPORT void FillOpaque(DeviceContext &dc, const Rect &rect);
TRM_EXPORT void FillSolidRect(DeviceContext &dc, ColorRef color, const Rect &rect);
TRM_EXPORT void DrawColorLine(DeviceContext &dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                              ColorRef color);
TRM_EXPORT void DrawColorFrame(DeviceContext &dc, ColorRef color, int32_t left, int32_t top,
                               int32_t right, int32_t bottom);
// Sides: bit 1 left, 2 top (first colour), 4 right, 8 bottom (second colour);
// 0x1000 ends the bottom side 2 pixels short of the right.
TRM_EXPORT void Draw3DBorderSides(DeviceContext &dc, const Rect &rect, int32_t colorIndex1,
                                  int32_t colorIndex2, uint32_t sides);
// A filled rectangle whose top corners are cut in steps of 4, 2, 1 and 1
// pixels.
TRM_EXPORT void FillTabShape(DeviceContext &dc, ColorRef color, int32_t left, int32_t top,
                             int32_t right, int32_t bottom);

// Flags: 1 centre, 2 right (else left); 4 centre, 8 bottom (else top).
TRM_EXPORT void AlignRect(uint32_t flags, bool clip, Rect *out, const Rect &bounds, int32_t width,
                          int32_t height);

struct HLS {
  int32_t hue, lightness, saturation;
};
TRM_EXPORT void RGBToHLS(ColorRef color, HLS *hls);
TRM_EXPORT ColorRef HLSToRGB(int32_t hue, int32_t lightness, int32_t saturation);
TRM_EXPORT ColorRef AverageColor(ColorRef c1, ColorRef c2);
TRM_EXPORT ColorRef BlendColor2to1(ColorRef c1, ColorRef c2);
TRM_EXPORT ColorRef GrayColor(ColorRef color);
TRM_EXPORT ColorRef LightenColor(ColorRef color, int32_t percent);

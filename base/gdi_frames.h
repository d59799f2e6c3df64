#pragma once
// Buttons, borders, frames and gradients in the system colours, and clipping
// out child windows. Right and bottom are exclusive; a y given negated marks
// a pressed button.
#include <cstdint>

#include "base/export.h"
#include "platform/device_context.h"

using platform::Bitmap;
using platform::ColorRef;
using platform::DeviceContext;
using platform::Rect;
using platform::WindowHandle;

// The rectangle inset by one pixel in the button face.
TRM_EXPORT void FillButtonFace(DeviceContext &dc, const Rect &rect);
// Face, the bitmap at (x + 1, |y| + 1) and a frame in the shadow pen; pressed,
// two inner lines along the top and the left in the shadow pen and the frame
// again in the pen selected before.
TRM_EXPORT void DrawFlatBitmapButton(DeviceContext &dc, const Rect &rect, int32_t x, int32_t y,
                                     const Bitmap *bitmap);
// Face, the bitmap at (x, |y|) and a raised edge; pressed, a frame in the
// current pen.
TRM_EXPORT void DrawRaisedBitmapButton(DeviceContext &dc, const Rect &rect, int32_t x, int32_t y,
                                       const Bitmap *bitmap);
// The window forms: on the window's surface, over its client rectangle.
TRM_EXPORT void DrawFlatBitmapButton(WindowHandle window, int32_t x, int32_t y,
                                     const Bitmap *bitmap);
TRM_EXPORT void DrawRaisedBitmapButton(WindowHandle window, int32_t x, int32_t y,
                                       const Bitmap *bitmap);

// The sides (bits as Draw3DBorderSides) outside in the shadow and highlight
// colours, one pixel inside in the window-frame and button-face colours.
TRM_EXPORT void DrawDouble3DBorder(DeviceContext &dc, const Rect &rect, uint32_t sides);
// |depth| nested lines, top and left in the first colour, bottom and right
// (reaching one pixel further) in the second; a positive depth first draws
// the outline in the current pen and nests the lines inside it.
TRM_EXPORT void Draw3DFrame(DeviceContext &dc, const Rect &rect, int32_t colorIndex1,
                            int32_t colorIndex2, int32_t depth);
// An outline whose corner pixels take mostly the background's colour
// (BlendColor2to1) and whose pixels beside them half (AverageColor).
TRM_EXPORT void DrawRoundFrame(DeviceContext &dc, ColorRef color, int32_t left, int32_t top,
                               int32_t right, int32_t bottom);
// A gradient from color1 at `origin` (a coordinate along its axis: x, or y
// when vertical) to color2 at the rectangle's far edge, painted over `part`
// (null: the whole rectangle); without the optional drawing library, `part`
// in the average of the two colours.
TRM_EXPORT void GradientRect(DeviceContext &dc, const Rect &rect, const Rect *part,
                             ColorRef color1, ColorRef color2, bool vertical, int32_t origin);

// Removes a visible child's rectangle (in its parent's client coordinates)
// from the clipping region; a hidden or missing child changes nothing.
TRM_EXPORT void ExcludeChildClip(DeviceContext &dc, WindowHandle parent, WindowHandle child);
TRM_EXPORT void ExcludeDlgItemClip(DeviceContext &dc, WindowHandle dialog, int32_t controlId);

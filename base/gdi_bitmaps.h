#pragma once
// Bitmap drawing helpers: bitmaps with one colour transparent, masks,
// disabled (embossed) forms, parts and per-pixel transforms. A bitmap given
// as null draws nothing; a colour key is the pixel at (keyX, keyY) when that
// pixel exists, else the bottom-left pixel (DrawTransparentBitmap adds the
// −33 form).
#include <cstdint>

#include "base/export.h"
#include "platform/device_context.h"

using platform::Bitmap;
using platform::ColorRef;
using platform::DeviceContext;
using platform::Rect;

// The bitmap at its own size.
TRM_EXPORT void DrawBitmapAt(DeviceContext &dc, const Bitmap *bitmap, int32_t x, int32_t y);

// Draws `width` columns of the bitmap from column `offset` (the whole bitmap
// when the width is negative) with one colour transparent: the pixel at
// (keyX, keyY) when both are 0 or more, keyY itself when keyX is −33, else the
// bottom-left pixel. fillColor (kNoColor: none) first fills the target. With
// `enabled` false the disabled form is drawn, its face colour transparent.
TRM_EXPORT void DrawTransparentBitmap(DeviceContext &dc, const Bitmap *bitmap, int32_t x, int32_t y,
                                      bool enabled, int32_t keyX, int32_t keyY, int32_t width,
                                      int32_t offset, ColorRef fillColor);
// The part (left, top, width, height) of the bitmap at (x, y), one colour
// transparent.
TRM_EXPORT void DrawTransparentBitmapPart(DeviceContext &dc, int32_t x, int32_t y,
                                          const Bitmap *bitmap, int32_t left, int32_t top,
                                          int32_t width, int32_t height, int32_t keyX,
                                          int32_t keyY);
// One image of a horizontal strip (the whole bitmap when `width`, `offset`
// fall outside it) with its white pixels leaving the destination unchanged.
TRM_EXPORT void DrawMaskedBitmap(DeviceContext &dc, const Bitmap *bitmap, int32_t x, int32_t y,
                                 bool enabled, int32_t width, int32_t offset);
// Stretched to width × height (nearest pixel); a monochrome bitmap's black is
// drawn in the button-text colour and its white in the button face.
TRM_EXPORT void DrawMonoBitmapStretched(DeviceContext &dc, const Bitmap *bitmap, int32_t x,
                                        int32_t y, int32_t width, int32_t height, bool enabled);
// Draws the bitmap with its pixels of colour `key` in the background colour.
TRM_EXPORT void TransparentBlt(DeviceContext &dc, uint32_t x, uint32_t y, const Bitmap *bitmap,
                               ColorRef key);

// A bitmap in the button-face colour with the source's shape (every pixel but
// those of its top-left pixel's colour) embossed: highlight one pixel down and
// right, shadow on the shape.
TRM_EXPORT Bitmap CreateDisabledBitmap(const Bitmap &source);
// Each pixel through `function(colour, parameter)`.
TRM_EXPORT Bitmap TransformBitmapPixels(const Bitmap &source,
                                        ColorRef (*function)(ColorRef, intptr_t),
                                        intptr_t parameter);
// A monochrome mask: white where the source has the key colour, black elsewhere.
TRM_EXPORT Bitmap CreateMaskBitmap(const Bitmap &source, int32_t keyX, int32_t keyY);
// A width × height bitmap holding the source's part at (x, y), white where the
// part lies outside the source.
TRM_EXPORT Bitmap CopyBitmapPart(const Bitmap &source, int32_t x, int32_t y, int32_t width,
                                 int32_t height);

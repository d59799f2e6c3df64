#include "base/gdi_bitmaps.h"

#include <algorithm>

#include "base/gdi_helpers.h"

using platform::Rgb;

namespace {

constexpr ColorRef kWhite = Rgb(255, 255, 255);
constexpr ColorRef kBlack = Rgb(0, 0, 0);
constexpr int32_t kKeyGiven = -33;

ColorRef KeyColor(const Bitmap &bitmap, int32_t keyX, int32_t keyY) {
  if (keyX >= 0 && keyY >= 0 && bitmap.Contains(keyX, keyY)) return bitmap.At(keyX, keyY);
  return bitmap.At(0, bitmap.height - 1);
}

// White where the source has the key colour, black elsewhere.
Bitmap MaskOf(const Bitmap &source, ColorRef key) {
  Bitmap mask(source.width, source.height, kBlack);
  for (size_t i = 0; i < source.pixels.size(); ++i)
    if (source.pixels[i] == key) mask.pixels[i] = kWhite;
  return mask;
}

bool IsEmpty(const Bitmap *bitmap) {
  return bitmap == nullptr || bitmap->width <= 0 || bitmap->height <= 0;
}

// The part of `source` at (x, y) with the pixels of `key` left alone, through
// the optional library when it is there, else through a mask.
void DrawKeyed(DeviceContext &dc, int32_t x, int32_t y, const Bitmap &source, const Rect &part,
               ColorRef key) {
  if (const platform::DrawingLibrary *library = Msimg32(); library && library->transparentBlt) {
    library->transparentBlt(dc, x, y, source, part, key);
    return;
  }
  const Bitmap mask = MaskOf(source, key);
  for (int32_t j = part.top; j < part.bottom; ++j)
    for (int32_t i = part.left; i < part.right; ++i)
      if (source.Contains(i, j) && mask.At(i, j) == kBlack)
        dc.SetPixel(x + i - part.left, y + j - part.top, source.At(i, j));
}

}  // namespace

void DrawBitmapAt(DeviceContext &dc, const Bitmap *bitmap, int32_t x, int32_t y) {
  if (!IsEmpty(bitmap)) dc.Blit(x, y, *bitmap);
}

void DrawTransparentBitmap(DeviceContext &dc, const Bitmap *bitmap, int32_t x, int32_t y,
                           bool enabled, int32_t keyX, int32_t keyY, int32_t width, int32_t offset,
                           ColorRef fillColor) {
  if (IsEmpty(bitmap)) return;
  if (width < 0) width = bitmap->width;
  if (fillColor != platform::kNoColor)
    dc.FillRect({x, y, x + width, y + bitmap->height}, fillColor);
  const Rect part{offset, 0, offset + width, bitmap->height};
  if (!enabled) {
    DrawKeyed(dc, x, y, CreateDisabledBitmap(*bitmap), part,
              platform::GetSysColor(platform::kColorBtnFace));
    return;
  }
  const ColorRef key =
      keyX == kKeyGiven ? static_cast<ColorRef>(keyY) : KeyColor(*bitmap, keyX, keyY);
  DrawKeyed(dc, x, y, *bitmap, part, key);
}

void DrawTransparentBitmapPart(DeviceContext &dc, int32_t x, int32_t y, const Bitmap *bitmap,
                               int32_t left, int32_t top, int32_t width, int32_t height,
                               int32_t keyX, int32_t keyY) {
  if (IsEmpty(bitmap)) return;
  DrawKeyed(dc, x, y, *bitmap, {left, top, left + width, top + height},
            KeyColor(*bitmap, keyX, keyY));
}

void DrawMaskedBitmap(DeviceContext &dc, const Bitmap *bitmap, int32_t x, int32_t y, bool enabled,
                      int32_t width, int32_t offset) {
  if (IsEmpty(bitmap)) return;
  if (width <= 0 || offset < 0 || offset + width > bitmap->width) width = bitmap->width, offset = 0;
  const Rect part{offset, 0, offset + width, bitmap->height};
  if (enabled)
    DrawKeyed(dc, x, y, *bitmap, part, kWhite);
  else
    DrawKeyed(dc, x, y, CreateDisabledBitmap(*bitmap), part,
              platform::GetSysColor(platform::kColorBtnFace));
}

void DrawMonoBitmapStretched(DeviceContext &dc, const Bitmap *bitmap, int32_t x, int32_t y,
                             int32_t width, int32_t height, bool enabled) {
  if (IsEmpty(bitmap) || width <= 0 || height <= 0) return;
  const Bitmap source = enabled ? *bitmap : CreateDisabledBitmap(*bitmap);
  const ColorRef face = platform::GetSysColor(platform::kColorBtnFace);
  const ColorRef text = platform::GetSysColor(platform::kColorBtnText);
  for (int32_t j = 0; j < height; ++j)
    for (int32_t i = 0; i < width; ++i) {
      const ColorRef c = source.At(static_cast<int32_t>(int64_t{i} * source.width / width),
                                   static_cast<int32_t>(int64_t{j} * source.height / height));
      dc.SetPixel(x + i, y + j, c == kWhite ? face : c == kBlack ? text : c);
    }
}

void TransparentBlt(DeviceContext &dc, uint32_t x, uint32_t y, const Bitmap *bitmap, ColorRef key) {
  if (IsEmpty(bitmap)) return;
  for (int32_t j = 0; j < bitmap->height; ++j)
    for (int32_t i = 0; i < bitmap->width; ++i) {
      const ColorRef c = bitmap->At(i, j);
      dc.SetPixel(static_cast<int32_t>(x) + i, static_cast<int32_t>(y) + j,
                  c == key ? dc.BackColor() : c);
    }
}

Bitmap CreateDisabledBitmap(const Bitmap &source) {
  Bitmap result(source.width, source.height, platform::GetSysColor(platform::kColorBtnFace));
  if (source.width <= 0 || source.height <= 0) return result;
  const ColorRef background = source.At(0, 0);
  const ColorRef highlight = platform::GetSysColor(platform::kColorBtnHighlight);
  const ColorRef shadow = platform::GetSysColor(platform::kColorBtnShadow);
  for (int32_t j = 0; j < source.height; ++j)
    for (int32_t i = 0; i < source.width; ++i)
      if (source.At(i, j) != background && result.Contains(i + 1, j + 1))
        result.At(i + 1, j + 1) = highlight;
  for (int32_t j = 0; j < source.height; ++j)
    for (int32_t i = 0; i < source.width; ++i)
      if (source.At(i, j) != background) result.At(i, j) = shadow;
  return result;
}

Bitmap TransformBitmapPixels(const Bitmap &source, ColorRef (*function)(ColorRef, intptr_t),
                             intptr_t parameter) {
  Bitmap result = source;
  for (ColorRef &pixel : result.pixels) pixel = function(pixel, parameter);
  return result;
}

Bitmap CreateMaskBitmap(const Bitmap &source, int32_t keyX, int32_t keyY) {
  if (source.width <= 0 || source.height <= 0) return Bitmap(source.width, source.height, kBlack);
  return MaskOf(source, KeyColor(source, keyX, keyY));
}

Bitmap CopyBitmapPart(const Bitmap &source, int32_t x, int32_t y, int32_t width, int32_t height) {
  Bitmap part(std::max(width, 0), std::max(height, 0), kWhite);
  for (int32_t j = 0; j < part.height; ++j)
    for (int32_t i = 0; i < part.width; ++i)
      if (source.Contains(x + i, y + j)) part.At(i, j) = source.At(x + i, y + j);
  return part;
}

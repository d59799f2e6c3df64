#include "base/library_bitmaps.h"

using platform::Rgb;

std::optional<platform::Bitmap> LoadLibraryBitmap(uint32_t id) {
  if (id < kWaitAnimationBitmap || id >= kWaitAnimationBitmap + 4) return std::nullopt;
  constexpr int32_t kSize = 20, kDot = 6;
  const uint32_t lit = id - kWaitAnimationBitmap;
  platform::Bitmap bitmap(kSize, kSize, Rgb(255, 0, 255));
  // Clockwise from the top: top, right, bottom, left.
  constexpr int32_t kDots[4][2] = {{7, 1}, {13, 7}, {7, 13}, {1, 7}};
  for (uint32_t dot = 0; dot < 4; ++dot)
    for (int32_t y = 0; y < kDot; ++y)
      for (int32_t x = 0; x < kDot; ++x)
        bitmap.At(kDots[dot][0] + x, kDots[dot][1] + y) =
            dot == lit ? Rgb(0, 0, 160) : Rgb(160, 160, 160);
  return bitmap;
}

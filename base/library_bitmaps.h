#pragma once
// The library's bitmap resources: the four frames of the please-wait
// animation (20030-20033), 20 × 20 pixels, a ring of four dots with the
// frame's dot lit, on a magenta background (the bottom-left pixel, meant to
// be drawn transparent).
#include <cstdint>
#include <optional>

#include "platform/device_context.h"

constexpr uint32_t kWaitAnimationBitmap = 20030;

// Null for an id the library does not hold.
std::optional<platform::Bitmap> LoadLibraryBitmap(uint32_t id);

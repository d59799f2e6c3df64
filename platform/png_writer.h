#pragma once
// Writes a picture as a PNG file (8-bit RGB, no interlace), for people who
// check a layout by eye.
#include <string>

#include "base/export.h"
#include "platform/device_context.h"

namespace platform TRM_EXPORT {

// The PNG bytes of `picture`.
std::string EncodePng(const Bitmap &picture);
// Writes them to `path` (a native path); false when the file cannot be written.
bool WritePng(const std::string &path, const Bitmap &picture);

}  // namespace platform

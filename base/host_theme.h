#pragma once
// The visual theme a host program may offer the library's dialogs through its
// "GetThemeObj0" hook (exported as GetThemeObj, returning an IHostTheme*):
// colours and fonts by index, and background drawing by part.
#include <cstdint>

#include "base/export.h"
#include "platform/device_context.h"

class IHostTheme {
 public:
  virtual platform::ColorRef GetColor(int32_t index) = 0;
  // Null when the theme has no such font.
  virtual const platform::Font *GetFont(int32_t index) = 0;
  virtual void DrawBackground(platform::DeviceContext &dc, const platform::Rect &rect, int32_t part,
                              int32_t state) = 0;

 protected:
  ~IHostTheme() = default;  // owned by the host
};

// The host program's theme, looked up on every call; null when the host has
// no hook or the hook offers none.
TRM_EXPORT IHostTheme *GetHostThemeObject();

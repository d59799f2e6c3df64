#pragma once
// A dialog template as data: the dialog's rectangle in dialog units, style,
// font, caption and controls. Written as text, one item a line:
//   rect X Y WIDTH HEIGHT
//   style 0xHEX
//   font POINTS NAME
//   caption TEXT
//   control KIND ID X Y WIDTH HEIGHT [TEXT or icon number]
// KIND is button, defbutton, static, icon or progress; lines starting with "#"
// and empty lines are skipped. Texts are UTF-8 and come out in Windows-1252.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"
#include "platform/window.h"

namespace platform TRM_EXPORT {

// Window style bits that the dialog manager reads keep their Windows values.
enum WindowStyle : uint32_t {
  kWsVisible = 0x10000000,
  kWsPopup = 0x80000000,
  kWsCaption = 0x00C00000,
  kWsSysMenu = 0x00080000,
};

struct DialogItem {
  ControlKind kind = ControlKind::kStatic;
  int32_t id = 0;
  Rect units;  // left, top, right, bottom in dialog units
  std::string text;
  int32_t icon = 0;
};

struct DialogTemplate {
  Rect units;
  uint32_t style = 0;
  int32_t fontPoints = 0;
  std::string fontName;
  std::string caption;
  std::vector<DialogItem> items;
};

// nullopt, with no partial result, when a line is not understood.
std::optional<DialogTemplate> ParseDialogTemplate(std::string_view text);

// Dialog units to pixels, with the fixed font's metrics (a character cell of
// 6 x 13 pixels: 4 horizontal units per 6 pixels, 8 vertical units per 13).
Rect DialogUnitsToPixels(const Rect &units);

}  // namespace platform

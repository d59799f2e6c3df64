#pragma once
// Pictures of a device context for the drawing tests: one string per row, a
// character per pixel chosen from a legend of colours ('?' for any other).
#include <string>
#include <utility>
#include <vector>

#include "platform/device_context.h"

namespace gditest {

using Legend = std::vector<std::pair<char, platform::ColorRef>>;

inline std::vector<std::string> Rows(const platform::DeviceContext &dc, const Legend &legend) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < dc.Height(); ++y) {
    std::string row;
    for (int32_t x = 0; x < dc.Width(); ++x) {
      char shown = '?';
      for (const auto &[symbol, colour] : legend)
        if (dc.GetPixel(x, y) == colour) shown = symbol;
      row += shown;
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace gditest

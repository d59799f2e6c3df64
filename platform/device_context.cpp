#include "platform/device_context.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace platform {
namespace {

struct SysColors {
  std::mutex mutex;
  std::map<int32_t, ColorRef> colors{
      {kColorWindow, Rgb(255, 255, 255)},  {kColorWindowFrame, Rgb(0, 0, 0)},
      {kColorWindowText, Rgb(0, 0, 0)},    {kColorHighlight, Rgb(0, 0, 128)},
      {kColorBtnFace, Rgb(192, 192, 192)}, {kColorBtnShadow, Rgb(128, 128, 128)},
      {kColorBtnText, Rgb(0, 0, 0)},       {kColorBtnHighlight, Rgb(255, 255, 255)},
      {kColor3dDkShadow, Rgb(64, 64, 64)}, {kColor3dLight, Rgb(224, 224, 224)},
  };
};

SysColors &Colors() {
  static SysColors colors;
  return colors;
}

}  // namespace

ColorRef GetSysColor(int32_t index) {
  std::lock_guard lock(Colors().mutex);
  auto it = Colors().colors.find(index);
  return it == Colors().colors.end() ? 0 : it->second;
}

void SetSysColor(int32_t index, ColorRef color) {
  std::lock_guard lock(Colors().mutex);
  Colors().colors[index] = color;
}

DeviceContext::DeviceContext(int32_t width, int32_t height, ColorRef fill)
    : surface_(std::max(width, 0), std::max(height, 0), fill) {}

ColorRef DeviceContext::GetPixel(int32_t x, int32_t y) const {
  x += state_.originX, y += state_.originY;
  return surface_.Contains(x, y) ? surface_.At(x, y) : kNoColor;
}

void DeviceContext::SetPixel(int32_t x, int32_t y, ColorRef color) {
  x += state_.originX, y += state_.originY;
  if (!surface_.Contains(x, y)) return;
  for (const Rect &r : state_.excluded)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return;
  surface_.At(x, y) = color;
}

void DeviceContext::ExcludeClipRect(const Rect &r) {
  if (r.Width() <= 0 || r.Height() <= 0) return;
  state_.excluded.push_back(
      {r.left + state_.originX, r.top + state_.originY, r.right + state_.originX, r.bottom + state_.originY});
}

ColorRef DeviceContext::SetTextColor(ColorRef color) { return std::exchange(state_.text, color); }
ColorRef DeviceContext::SetBackColor(ColorRef color) { return std::exchange(state_.back, color); }
bool DeviceContext::SetTransparent(bool transparent) {
  return std::exchange(state_.transparent, transparent);
}
ColorRef DeviceContext::SetPenColor(ColorRef color) { return std::exchange(state_.pen, color); }
Font DeviceContext::SelectFont(const Font &font) { return std::exchange(state_.font, font); }

int32_t DeviceContext::Save() {
  saved_.push_back(state_);
  return static_cast<int32_t>(saved_.size());
}

bool DeviceContext::Restore(int32_t id) {
  if (id < 0) id = static_cast<int32_t>(saved_.size()) + 1 + id;
  if (id <= 0 || id > static_cast<int32_t>(saved_.size())) return false;
  state_ = saved_[id - 1];
  saved_.resize(id - 1);
  return true;
}

void DeviceContext::FillRect(const Rect &rect, ColorRef color) {
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    for (int32_t x = rect.left; x < rect.right; ++x) SetPixel(x, y, color);
}

void DeviceContext::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const int32_t dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
  const int32_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int32_t error = dx + dy;
  while (x1 != x2 || y1 != y2) {
    SetPixel(x1, y1, state_.pen);
    const int32_t e2 = 2 * error;
    if (e2 >= dy) error += dy, x1 += sx;
    if (e2 <= dx) error += dx, y1 += sy;
  }
}

void DeviceContext::Frame(const Rect &r) {
  if (r.Width() <= 0 || r.Height() <= 0) return;
  Line(r.left, r.top, r.right - 1, r.top);
  Line(r.right - 1, r.top, r.right - 1, r.bottom - 1);
  Line(r.right - 1, r.bottom - 1, r.left, r.bottom - 1);
  Line(r.left, r.bottom - 1, r.left, r.top);
}

void DeviceContext::DrawEdge(const Rect &r, Edge edge) {
  const bool raised = edge == Edge::kRaised;
  const ColorRef outerLight = GetSysColor(raised ? kColor3dLight : kColorBtnShadow);
  const ColorRef outerDark = GetSysColor(raised ? kColor3dDkShadow : kColorBtnHighlight);
  const ColorRef innerLight = GetSysColor(raised ? kColorBtnHighlight : kColor3dDkShadow);
  const ColorRef innerDark = GetSysColor(raised ? kColorBtnShadow : kColor3dLight);
  auto sides = [&](const Rect &s, ColorRef light, ColorRef dark) {
    FillRect({s.left, s.top, s.right, s.top + 1}, light);
    FillRect({s.left, s.top, s.left + 1, s.bottom}, light);
    FillRect({s.left, s.bottom - 1, s.right, s.bottom}, dark);
    FillRect({s.right - 1, s.top, s.right, s.bottom}, dark);
  };
  sides(r, outerLight, outerDark);
  sides({r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, innerLight, innerDark);
}

void DeviceContext::Blit(int32_t x, int32_t y, const Bitmap &source, int32_t sx, int32_t sy,
                         int32_t width, int32_t height) {
  if (width < 0) width = source.width - sx;
  if (height < 0) height = source.height - sy;
  for (int32_t j = 0; j < height; ++j)
    for (int32_t i = 0; i < width; ++i)
      if (source.Contains(sx + i, sy + j)) SetPixel(x + i, y + j, source.At(sx + i, sy + j));
}

std::vector<std::string> DeviceContext::Layout(std::string_view text, int32_t width,
                                               uint32_t flags) const {
  std::vector<std::string> lines;
  const size_t perLine = std::max<int32_t>(width / state_.font.charWidth, 1);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = (flags & kDtSingleLine) ? text.size() : text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while ((flags & kDtWordBreak) && line.size() > perLine) {
      size_t cut = line.rfind(' ', perLine);
      if (cut == std::string_view::npos || cut == 0) cut = perLine;
      lines.emplace_back(line.substr(0, cut));
      line.remove_prefix(cut);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    }
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

int32_t DeviceContext::DrawText(std::string_view text, Rect &rect, uint32_t flags) {
  std::vector<std::string> lines = Layout(text, rect.Width(), flags);
  const int32_t height = static_cast<int32_t>(lines.size()) * state_.font.lineHeight;
  if (flags & kDtCalcRect) {
    size_t widest = 0;
    for (const auto &line : lines) widest = std::max(widest, line.size());
    rect.right = rect.left + static_cast<int32_t>(widest) * state_.font.charWidth;
    rect.bottom = rect.top + height;
    return height;
  }
  const size_t fitLines = std::max<int32_t>(rect.Height() / state_.font.lineHeight, 1);
  const size_t perLine = std::max<int32_t>(rect.Width() / state_.font.charWidth, 1);
  if ((flags & kDtEndEllipsis) && lines.size() > fitLines) {
    lines.resize(fitLines);
    std::string &last = lines.back();
    last = last.substr(0, perLine >= 3 ? std::min(last.size(), perLine - 3) : 0) + "...";
  }
  std::string shown;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    shown += (i ? "\n" : "") + line;
    const int32_t lineWidth = static_cast<int32_t>(line.size()) * state_.font.charWidth;
    int32_t x = (flags & kDtCenter) ? rect.left + (rect.Width() - lineWidth) / 2 : rect.left;
    const int32_t y = rect.top + static_cast<int32_t>(i) * state_.font.lineHeight;
    for (char c : line) {
      if (!state_.transparent) FillRect({x, y, x + state_.font.charWidth, y + state_.font.lineHeight}, state_.back);
      if (c != ' ') FillRect({x + 1, y + 3, x + state_.font.charWidth - 1, y + state_.font.lineHeight - 2}, state_.text);
      x += state_.font.charWidth;
    }
  }
  runs_.push_back(TextRun{rect, shown});
  return height;
}

namespace {

struct Surfaces {
  std::mutex mutex;
  std::map<WindowHandle, DeviceContext> contexts;
};

Surfaces &AllSurfaces() {
  static Surfaces surfaces;
  return surfaces;
}

void PaintControl(DeviceContext &dc, WindowHandle control) {
  const Rect r = GetWindowRect(control);
  dc.SetOrigin(r.left, r.top);
  const Rect local{0, 0, r.Width(), r.Height()};
  const std::string text = GetWindowText(control);
  dc.SelectFont(GetWindowFont(control));
  dc.SetTransparent(true);
  dc.SetTextColor(GetSysColor(IsWindowEnabled(control) ? kColorBtnText : kColorBtnShadow));
  switch (GetControlKind(control)) {
    case ControlKind::kDefaultButton:
      dc.SetPenColor(GetSysColor(kColorWindowFrame));
      dc.Frame(local);
      [[fallthrough]];
    case ControlKind::kButton: {
      const Rect inner = GetControlKind(control) == ControlKind::kButton
                             ? local
                             : Rect{1, 1, local.right - 1, local.bottom - 1};
      dc.FillRect(inner, GetSysColor(kColorBtnFace));
      dc.DrawEdge(inner, Edge::kRaised);
      std::string shown;
      for (char c : text)
        if (c != '&') shown += c;
      Rect textRect{inner.left, inner.top + (inner.Height() - dc.SelectedFont().lineHeight) / 2,
                    inner.right, inner.bottom};
      dc.DrawText(shown, textRect, kDtCenter | kDtSingleLine);
      break;
    }
    case ControlKind::kIcon:
      // An icon: a framed square with a diagonal, so the frame in use shows.
      dc.FillRect(local, GetSysColor(kColorHighlight));
      dc.SetPenColor(GetSysColor(kColorBtnHighlight));
      dc.Frame(local);
      for (int32_t i = 0; i < 4; ++i)
        if (i == (GetControlState(control) & 3))
          dc.FillRect({2 + i * (local.Width() - 4) / 4, 2, 2 + (i + 1) * (local.Width() - 4) / 4,
                       local.bottom - 2},
                      GetSysColor(kColorBtnHighlight));
      break;
    case ControlKind::kProgress: {
      dc.DrawEdge(local, Edge::kSunken);
      const Rect in{2, 2, local.right - 2, local.bottom - 2};
      dc.FillRect(in, GetSysColor(kColorWindow));
      dc.FillRect({in.left, in.top, in.left + in.Width() * GetProgress(control) / 100, in.bottom},
                  GetSysColor(kColorHighlight));
      break;
    }
    case ControlKind::kStatic:
    case ControlKind::kWindow: {
      Rect textRect = local;
      dc.DrawText(text, textRect, kDtWordBreak);
      break;
    }
  }
  dc.SetOrigin(0, 0);
}

}  // namespace

namespace {

std::mutex g_screenMutex;
std::optional<ScreenDeviceMetrics> g_screen;

void GradientFill(DeviceContext &dc, const Rect &r, ColorRef from, ColorRef to, bool vertical) {
  const int32_t steps = vertical ? r.Height() : r.Width();
  for (int32_t i = 0; i < steps; ++i) {
    const ColorRef c = InterpolateColor(from, to, i, steps - 1);
    dc.FillRect(vertical ? Rect{r.left, r.top + i, r.right, r.top + i + 1}
                         : Rect{r.left + i, r.top, r.left + i + 1, r.bottom},
                c);
  }
}

void TransparentCopy(DeviceContext &dc, int32_t x, int32_t y, const Bitmap &source,
                     const Rect &part, ColorRef key) {
  for (int32_t j = part.top; j < part.bottom; ++j)
    for (int32_t i = part.left; i < part.right; ++i)
      if (source.Contains(i, j) && source.At(i, j) != key)
        dc.SetPixel(x + i - part.left, y + j - part.top, source.At(i, j));
}

constexpr DrawingLibrary kDrawingLibrary{GradientFill, TransparentCopy};

}  // namespace

ColorRef InterpolateColor(ColorRef from, ColorRef to, int64_t step, int64_t steps) {
  auto channel = [&](uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(a + (int64_t{b} - a) * step / std::max<int64_t>(steps, 1));
  };
  return Rgb(channel(RedOf(from), RedOf(to)), channel(GreenOf(from), GreenOf(to)),
             channel(BlueOf(from), BlueOf(to)));
}

ScreenDeviceMetrics GetScreenDeviceMetrics() {
  std::lock_guard lock(g_screenMutex);
  if (g_screen) return *g_screen;
  const Rect screen = GetVirtualScreen();
  return {screen.Width(), screen.Height(), screen.Width() * 254 / 960, screen.Height() * 254 / 960};
}

void SetScreenDeviceMetrics(const ScreenDeviceMetrics &metrics) {
  std::lock_guard lock(g_screenMutex);
  g_screen = metrics;
}

const DrawingLibrary *LoadDrawingLibrary() {
  const char *missing = std::getenv("TRM_NO_MSIMG32");
  return missing != nullptr && std::string_view(missing) == "1" ? nullptr : &kDrawingLibrary;
}

DeviceContext &WindowSurface(WindowHandle window) {
  const Rect client = GetClientRect(window);
  Surfaces &s = AllSurfaces();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.contexts, [](const auto &entry) { return !IsWindow(entry.first); });
  auto it = s.contexts.find(window);
  if (it == s.contexts.end() || it->second.Width() != client.Width() ||
      it->second.Height() != client.Height()) {
    it = s.contexts
             .insert_or_assign(
                 window, DeviceContext(client.Width(), client.Height(), GetSysColor(kColorBtnFace)))
             .first;
  }
  return it->second;
}

DeviceContext RenderWindow(WindowHandle window) {
  WindowSurface(window);  // sized before painting
  CallWindowProcedure(window, kWmPaint, 0, 0);
  DeviceContext dc = WindowSurface(window);
  for (WindowHandle child : GetChildren(window))
    if (IsWindowVisible(child)) PaintControl(dc, child);
  return dc;
}

}  // namespace platform

#include "base/wait_dialog.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>

#include "base/dialog_window.h"
#include "base/error_texts.h"
#include "base/gdi_bitmaps.h"
#include "base/host_theme.h"
#include "base/library_bitmaps.h"
#include "base/library_startup.h"
#include "base/wsprintf.h"
#include "platform/clock.h"
#include "platform/device_context.h"
#include "platform/dialog_box.h"
#include "platform/text_literal.h"

using namespace platform::literals;
using platform::Rect;
using platform::WindowHandle;

namespace {

constexpr uint32_t kDefaultDialog = 21005;
constexpr int32_t kYes = 6, kNo = 7;

struct OpenDialogs {
  TCritSection lock;
  std::vector<TDWaitCursor *> objects;
};

OpenDialogs &Open() {
  static OpenDialogs open;
  return open;
}

bool InProgressMode(const char *text) { return text[0] == 1; }

// The headless Yes/No box of the stop question.
platform::DialogTemplate StopQuestion(const std::string &title) {
  platform::DialogTemplate box;
  box.units = {0, 0, 160, 50};
  box.style = platform::kWsVisible | platform::kWsPopup | platform::kWsCaption;
  box.caption = title;
  box.items = {
      {platform::ControlKind::kStatic, -1, {8, 8, 152, 20}, "Voulez-vous arrêter ?"_w1252, 0},
      {platform::ControlKind::kButton, kYes, {30, 28, 75, 42}, "&Oui", 0},
      {platform::ControlKind::kDefaultButton, kNo, {85, 28, 130, 42}, "&Non", 0},
  };
  return box;
}

}  // namespace

void TWaitDialogList::Add(TDWaitCursor *object) {
  TLockGuard guard(&Open().lock);
  if (std::find(Open().objects.begin(), Open().objects.end(), object) == Open().objects.end())
    Open().objects.push_back(object);
}

void TWaitDialogList::Remove(TDWaitCursor *object) {
  TLockGuard guard(&Open().lock);
  std::erase(Open().objects, object);
}

TDWaitCursor *TWaitDialogList::FindByWindow(WindowHandle dialog) {
  TLockGuard guard(&Open().lock);
  for (TDWaitCursor *object : Open().objects)
    if (object->Dialog() == dialog) return object;
  return nullptr;
}

bool TWaitDialogList::DispatchDialogMessage(const platform::Message &message) {
  TLockGuard guard(&Open().lock);
  // By index: a dialog that takes the message may leave the list meanwhile.
  for (size_t i = 0; i < Open().objects.size(); ++i)
    if (platform::IsDialogMessage(Open().objects[i]->Dialog(), message)) return true;
  return false;
}

WindowHandle GetActivePopup() {
  WindowHandle window = platform::GetActiveWindow();
  if (window == 0) {
    const auto windows = platform::GetThreadWindows(platform::CurrentThreadId());
    if (windows.empty()) return 0;
    window = windows.front();
    while (platform::GetOwner(window) != 0) window = platform::GetOwner(window);
  }
  return platform::GetLastActivePopup(window);
}

void CenterWindowOnParent(WindowHandle window) {
  const Rect screen = platform::GetVirtualScreen();
  const WindowHandle parent = platform::GetOwner(window);
  const Rect reference = parent != 0 ? platform::GetWindowRect(parent) : screen;
  const Rect r = platform::GetWindowRect(window);
  auto place = [](int32_t start, int32_t span, int32_t size, int32_t limit) {
    int32_t at = std::max(start + (span - size) / 2, 0);
    return at + size > limit ? limit - size : at;
  };
  const int32_t left = place(reference.left, reference.Width(), r.Width(), screen.Width());
  const int32_t top = place(reference.top, reference.Height(), r.Height(), screen.Height());
  platform::MoveWindow(window, {left, top, left + r.Width(), top + r.Height()});
}

namespace {

// The size of "H" in `font`.
std::pair<int32_t, int32_t> LetterSize(const platform::Font &font) {
  platform::DeviceContext dc(0, 0);
  dc.SelectFont(font);
  Rect r{};
  dc.DrawText("H", r, platform::kDtCalcRect | platform::kDtSingleLine);
  return {r.Width(), r.Height()};
}

}  // namespace

TDWaitCursor::TDWaitCursor() {
  for (uint32_t i = 0; i < 4; ++i)
    bitmaps[i] = LoadLibraryBitmap(kWaitAnimationBitmap + i).value_or(platform::Bitmap{});
}

TDWaitCursor::~TDWaitCursor() {
  Destroy();
  TWaitDialogList::Remove(this);
}

void TDWaitCursor::Destroy() {
  if (stopQueryThread.joinable()) {
    // The box is always answerable: No, until the thread has seen it.
    while (!stopQueryDone.load()) {
      if (const WindowHandle box = stopQueryBox.load())
        platform::SendMessage(box, platform::kWmCommand, platform::CommandParam(kNo, 0), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stopQueryThread.join();
  }
  if (dialog != 0) {
    if (owner != 0) platform::EnableWindow(owner, true);
    platform::DestroyWindow(dialog);
  }
}

const char *TDWaitCursor::Text() const { return InProgressMode(text) ? text + 2 : text; }

int32_t TDWaitCursor::Percent() const { return InProgressMode(text) ? text[1] - 1 : -1; }

void TDWaitCursor::SetStr(const char *value) {
  std::memset(text, 0, sizeof text);
  if (value != nullptr) std::strncpy(text, value, kTextSize - 1);
  Redraw();
}

void TDWaitCursor::SetFmt(const char *format, ...) {
  va_list args;
  va_start(args, format);
  FormatWindowsVa(text, kTextSize, format, args);
  va_end(args);
  Redraw();
}

void TDWaitCursor::SetString2(const char *line) {
  char *body = InProgressMode(text) ? text + 2 : text;
  char *end = std::strchr(body, '\r');
  if (end == nullptr) {
    end = body + std::strlen(body);
    if (end + 2 < text + kTextSize) end[0] = '\r', end[1] = '\n';
  } else if (end[1] != '\n') {
    end[1] = '\n';
  }
  if (line == nullptr) {
    std::memset(end, 0, text + kTextSize - end);
  } else {
    char *second = end + 2;
    const size_t room = text + 1022 > second ? static_cast<size_t>(text + 1022 - second) : 0;
    std::memset(second, 0, text + kTextSize - second);
    std::strncpy(second, line, room);
  }
  Redraw();
}

int32_t TDWaitCursor::SetProgress(int32_t percent, bool updateNow) {
  if (dialog == 0) Init(nullptr, 0, nullptr, 0);
  if (!InProgressMode(text)) {
    std::memmove(text + 2, text, kTextSize - 3);
    text[kTextSize - 1] = 0;
    text[0] = 1;
    text[1] = 1;
  }
  updateNow = updateNow || synchronous;
  percent = std::clamp(percent, 0, 100);
  if (text[1] != percent + 1) {
    text[1] = static_cast<char>(percent + 1);
    platform::InvalidateWindow(dialog, false);
    if (updateNow) {
      platform::UpdateWindow(dialog);
      return cancelled;
    }
  }
  const uint8_t wasSynchronous = synchronous;
  synchronous = updateNow;
  Loop();
  synchronous = wasSynchronous;
  return cancelled;
}

int32_t TDWaitCursor::Init(const char *title, uint32_t mode, const void *module,
                           WindowHandle ownerWindow) {
  WindowHandle raise = 0;
  if (dialog != 0) {
    platform::DestroyWindow(dialog);
  } else if (ownerWindow != 0) {
    owner = ownerWindow;
  } else if (owner == 0) {
    owner = GetActivePopup();
  } else if (GetActivePopup() != owner) {
    raise = GetActivePopup();
  }
  if (mode >= 1 && mode <= 3) {
    synchronous = mode & 1;
    noCancel = (mode & 2) ? 1 : 0;
    mode = 0;
  }
  uint32_t id = mode;
  if (mode == 0) id = kDefaultDialog, defaultTemplate = 1;
  auto dialogTemplate = LoadDialogTemplate(module ? module : LibraryModule(), id);
  if (!dialogTemplate) return 0;
  if (platform::CreateDialog(*dialogTemplate, owner, DialogProc,
                             reinterpret_cast<intptr_t>(this)) == 0 ||
      dialog == 0)
    return 0;
  if (title != nullptr) platform::SetWindowText(dialog, title);
  if (!noAnimation && !synchronous) platform::SetTimer(dialog, kAnimationTimer, 800);
  if (synchronous) {
    platform::ShowWindow(dialog, true);
    platform::UpdateWindow(dialog);
    lastTick = platform::Clock().Tick32();
  }
  if (raise != 0) platform::SetActiveWindow(raise);
  return 1;
}

void TDWaitCursor::OnCreate(WindowHandle window) {
  waitLevel.emplace(0);
  dialog = window;
  TWaitDialogList::Add(this);
  const auto children = platform::GetChildren(window);
  iconControl = children.empty() ? 0 : children.front();
  if (owner != 0) platform::EnableWindow(owner, false);
  CenterWindowOnParent(window);
  platform::SendMessage(window, platform::kWmSetIcon, 0, icons[0]);

  const Rect icon = platform::GetWindowRect(iconControl);
  const WindowHandle button = platform::GetDlgItem(window, platform::kIdCancelCommand);
  Rect cancel = platform::GetWindowRect(button);
  const Rect client = platform::GetClientRect(window);
  const int32_t m = (2 * icon.left) / 3;
  if (cancel.top == cancel.bottom) {
    cancel.top = (icon.top + icon.bottom) / 2;
    cancel.left = client.right - m;
  }
  textRect = Rect{icon.right + m - 1, cancel.top, cancel.left - m,
                  client.bottom - (cancel.Height() - 1) / 2};
  progressHeight = static_cast<int16_t>((2 * cancel.Height()) / 3);
  if (noCancel) {
    platform::DestroyWindow(button);
    Rect r = platform::GetWindowRect(window);
    r.right -= cancel.Width() + m;
    platform::MoveWindow(window, r);
  } else if (selfDelete) {
    platform::SetWindowText(button, "&OK");
  }
  if (IHostTheme *theme = GetHostThemeObject()) ApplyTheme(*theme);
}

void TDWaitCursor::ApplyTheme(IHostTheme &theme) {
  const platform::Font *font = theme.GetFont(0);
  if (font == nullptr) return;
  const auto [width, height] = LetterSize(platform::GetWindowFont(dialog));
  const auto [themeWidth, themeHeight] = LetterSize(*font);
  if (width <= 0 || height <= 0) return;
  const double s = std::max(static_cast<double>(themeWidth) / width,
                            static_cast<double>(themeHeight) / height);
  auto scaled = [s](int32_t value) { return static_cast<int32_t>(value * s); };
  platform::SetWindowFont(dialog, *font);
  const Rect r = platform::GetWindowRect(dialog);
  platform::MoveWindow(dialog, {r.left, r.top, r.left + scaled(r.Width()), r.top + scaled(r.Height())});
  for (const WindowHandle child : platform::GetChildren(dialog)) {
    platform::SetWindowFont(child, *font);
    const Rect c = platform::GetWindowRect(child);
    platform::MoveWindow(child, {scaled(c.left), scaled(c.top), scaled(c.left) + scaled(c.Width()),
                                 scaled(c.top) + scaled(c.Height())});
  }
  textRect = {scaled(textRect.left), scaled(textRect.top), scaled(textRect.right),
              scaled(textRect.bottom)};
  progressHeight = static_cast<int16_t>(scaled(progressHeight));
  platform::InvalidateWindow(dialog, true);
}

void TDWaitCursor::OnDestroyed() {
  platform::KillTimer(dialog, kAnimationTimer);
  if (owner != 0) {
    platform::EnableWindow(owner, true);
    platform::SetActiveWindow(owner);
  }
  TWaitDialogList::Remove(this);
  waitLevel.reset();
  dialog = 0;
}

intptr_t TDWaitCursor::DialogProc(WindowHandle window, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam) {
  if (message == platform::kWmInitDialog) {
    reinterpret_cast<TDWaitCursor *>(lParam)->OnCreate(window);
    return 1;
  }
  TDWaitCursor *object = TWaitDialogList::FindByWindow(window);
  switch (message) {
    case platform::kWmCommand:
      return object ? object->OnCommand(static_cast<int32_t>(wParam & 0xFFFF)) : 0;
    case platform::kWmTimer:
      if (object && !object->noAnimation) {
        object->frame = static_cast<uint8_t>((object->frame + 1) % 4);
        if (GetHostThemeObject() != nullptr) {
          platform::InvalidateWindow(window, true);
        } else {
          platform::ShowWindow(object->iconControl, true);
          platform::SetControlState(object->iconControl, object->icons[object->frame]);
          platform::InvalidateWindow(object->iconControl, false);
        }
      }
      return 0;
    case platform::kWmPaint:
      if (object) object->Paint();
      return 1;
    case platform::kWmClose:
      if (!object) return 0;
      if (object->selfDelete)
        delete object;
      else
        object->cancelled = 1;
      return 1;
    case platform::kWmDestroy:
      platform::KillTimer(window, kAnimationTimer);
      if (object) object->OnDestroyed();
      return 0;
    default:
      return object ? object->OnMessage(window, message, wParam, lParam) : 0;
  }
}

int32_t TDWaitCursor::OnCommand(int32_t id) {
  if ((id != platform::kIdOkCommand && id != platform::kIdCancelCommand) || noCancel) return 0;
  if (selfDelete) {
    delete this;
    return 0;
  }
  if (!platform::IsKeyDown(platform::kVkReturn)) cancelled = 1;
  return 1;
}

intptr_t TDWaitCursor::OnMessage(WindowHandle, uint32_t, uintptr_t, intptr_t) { return 0; }

void TDWaitCursor::Paint() {
  platform::DeviceContext &dc = platform::WindowSurface(dialog);
  const Rect client = platform::GetClientRect(dialog);
  IHostTheme *const theme = GetHostThemeObject();
  platform::Font font = platform::GetWindowFont(dialog);
  ColorRef background = platform::GetSysColor(platform::kColorBtnFace);
  ColorRef barFill = platform::GetSysColor(platform::kColorHighlight);
  ColorRef barRest = platform::GetSysColor(platform::kColorWindow);
  if (theme != nullptr) {
    if (const platform::Font *themeFont = theme->GetFont(0)) font = *themeFont;
    background = theme->GetColor(7);
    barFill = theme->GetColor(3);
    barRest = theme->GetColor(104);
    theme->DrawBackground(dc, client, 7, 0);
  } else {
    dc.FillRect(client, background);
  }
  dc.SelectFont(font);
  dc.SetBackColor(background);
  dc.SetTransparent(true);
  dc.SetTextColor(platform::GetSysColor(platform::kColorBtnText));
  const char *shown = Text()[0] != 0 ? Text() : "Veuillez patienter ...";
  Rect textArea = textRect;
  Rect bar{};
  const bool progress = InProgressMode(text);
  if (progress) {
    bar = Rect{textRect.left, textRect.bottom - progressHeight,
               std::min(textRect.right, client.right - 20), textRect.bottom};
    textArea.bottom = bar.top - 2;
  }
  const uint32_t flags = platform::kDtWordBreak | platform::kDtNoPrefix;
  if (grown == 0) {
    Rect measured = textArea;
    dc.DrawText(shown, measured, flags | platform::kDtCalcRect);
    if (measured.bottom > textArea.bottom) {
      grown = 1;
      const int32_t by = std::min(measured.bottom - textArea.bottom, textRect.Height());
      textRect.bottom += by;
      Rect r = platform::GetWindowRect(dialog);
      r.bottom += by;
      platform::MoveWindow(dialog, r);
      platform::InvalidateWindow(dialog, false);
      return;
    }
  }
  dc.DrawText(shown, textArea, flags | platform::kDtEndEllipsis);
  if (progress) {
    dc.DrawEdge(bar, platform::Edge::kSunken);
    const Rect in{bar.left + 2, bar.top + 2, bar.right - 2, bar.bottom - 2};
    const int32_t split = in.left + in.Width() * Percent() / 100;
    dc.FillRect({in.left, in.top, split, in.bottom}, barFill);
    dc.FillRect({split, in.top, in.right, in.bottom}, barRest);
  }
  if (theme != nullptr && !noAnimation && frame < 4) {
    platform::ShowWindow(iconControl, false);
    const Rect icon = platform::GetWindowRect(iconControl);
    DrawTransparentBitmap(dc, &bitmaps[frame], icon.left, icon.top, true, -1, -1, -1, 0, background);
  }
}

void TDWaitCursor::Redraw() {
  if (dialog == 0) Init(nullptr, 0, nullptr, 0);
  if (dialog == 0) return;
  platform::InvalidateWindow(dialog, false);
  platform::UpdateWindow(dialog);
}

void TDWaitCursor::SetNoCancel(bool flag) {
  noCancel = flag;
  if (dialog != 0)
    platform::ShowWindow(platform::GetDlgItem(dialog, platform::kIdCancelCommand), !flag);
}

int32_t TDWaitCursor::IntMessageLoop() {
  platform::Message message;
  while (platform::PeekMessage(message)) {
    if (message.message == platform::kWmQuit) {
      platform::PostQuitMessage(static_cast<int32_t>(message.wParam));
      return 1;
    }
    if (TWaitDialogList::DispatchDialogMessage(message)) continue;
    platform::TranslateMessage(message);
    platform::DispatchMessage(message);
  }
  return 0;
}

int32_t TDWaitCursor::Loop() {
  if (!synchronous) {
    if (owner == 0) owner = GetActivePopup();
    if (IntMessageLoop()) {
      stopRequested = 1;
      cancelled = 1;
      quitSeen = 1;
    }
  } else if (!noAnimation) {
    const uint32_t now = platform::Clock().Tick32();
    if (now - lastTick > 800) {
      platform::SendMessage(dialog, platform::kWmTimer, kAnimationTimer, now);
      lastTick = now;
    }
  }
  return cancelled;
}

bool TDWaitCursor::SleepLoop(uint32_t totalMs, uint32_t stepMs) {
  for (uint32_t i = 0; stepMs > 0 && i < totalMs / stepMs; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    if (Loop()) return true;
  }
  return false;
}

void TDWaitCursor::StartStopQuery() {
  if (stopQueryThread.joinable()) {
    if (!stopQueryDone.load()) return;
    stopQueryThread.join();
  }
  cancelled = 0;
  stopRequested = 0;
  stopQueryThreadId = 0;
  stopQueryDone = false;
  try {
    std::string title = platform::GetWindowText(dialog).substr(0, 39);
    stopQueryThread = std::thread([this, title = std::move(title)] { StopQueryThread(title); });
  } catch (const std::system_error &) {
    stopQueryDone = true;
    cancelled = 1;
    stopRequested = 1;
    errorFmt(11008, LibraryModule(), 0, 677);
  }
}

void TDWaitCursor::StopQueryThread(const std::string &title) {
  stopQueryThreadId = platform::CurrentThreadId();
  const intptr_t answer = platform::DialogBox(
      StopQuestion(title), 0,
      [this](WindowHandle box, uint32_t message, uintptr_t wParam, intptr_t) -> intptr_t {
        if (message == platform::kWmInitDialog) stopQueryBox = box;
        if (message == platform::kWmCommand) {
          const int32_t id = static_cast<int32_t>(wParam & 0xFFFF);
          platform::EndDialog(box, id == kYes ? kYes : kNo);
          return 1;
        }
        return 0;
      },
      0);
  stopQueryBox = 0;
  if (answer == kYes) {
    stopRequested = 1;
    cancelled = 1;
  }
  stopQueryDone = true;
}

#include "base/dialog_window.h"

#include <charconv>

#include "base/module_map.h"
#include "platform/dialog_box.h"
#include "platform/msgbox.h"
#include "resources/dialogs.h"

namespace {

constexpr const char *kLibraryDialogs = "TRMCall";

bool IsLibraryModule(const void *module) {
  static const link_map *const library =
      ModuleMap(reinterpret_cast<const void *>(&IsLibraryModule));
  return module == nullptr || (library != nullptr && ModuleMap(module) == library);
}

int32_t LowSigned(intptr_t value) { return static_cast<int16_t>(value & 0xFFFF); }
int32_t HighSigned(intptr_t value) { return static_cast<int16_t>((value >> 16) & 0xFFFF); }

}  // namespace

std::optional<platform::DialogTemplate> LoadDialogTemplate(const void *module, uint32_t id) {
  if (!IsLibraryModule(module)) return std::nullopt;
  auto text = resources::FindDialogTemplate(kLibraryDialogs, id);
  if (!text) return std::nullopt;
  return platform::ParseDialogTemplate(*text);
}

TDialogWindow::TDialogWindow(WindowHandle parent) : parent(parent) {}

TDialogWindow::TDialogWindow(const void *instance, WindowHandle parent, uint16_t resourceId)
    : instance(instance), parent(parent), templateId(resourceId) {}

TDialogWindow::TDialogWindow(const void *instance, WindowHandle parent, const char *name)
    : instance(instance), parent(parent), templateName(name ? name : "") {}

TDialogWindow::~TDialogWindow() {
  *alive_ = false;
  const WindowHandle bound = window;
  Close(2);
  // A modal window outlives this object until its loop ends: unbind it.
  if (platform::IsWindow(bound) && platform::GetUserData(bound) == reinterpret_cast<intptr_t>(this))
    platform::SetUserData(bound, 0);
}

std::optional<platform::DialogTemplate> TDialogWindow::ResourceTemplate() const {
  uint32_t id = templateId;
  // A name "#123" stands for the number, as resource names do.
  if (!templateName.empty() && templateName[0] == '#')
    std::from_chars(templateName.data() + 1, templateName.data() + templateName.size(), id);
  else if (!templateName.empty())
    return std::nullopt;  // the library's templates have numbers only
  return LoadDialogTemplate(instance, id);
}

platform::DialogTemplate TDialogWindow::EmptyTemplate(const TDialogTemplate &empty) {
  platform::DialogTemplate result;
  result.style = empty.style;
  result.units = platform::Rect{empty.x, empty.y, empty.x + empty.width, empty.y + empty.height};
  return result;
}

WindowHandle TDialogWindow::Create() {
  Close(2);
  modal = false;
  auto dialog = ResourceTemplate();
  if (!dialog) return 0;
  return platform::CreateDialog(*dialog, parent, DialogProc, reinterpret_cast<intptr_t>(this));
}

WindowHandle TDialogWindow::CreateIndirect(uint32_t style, int16_t width, int16_t height) {
  Close(2);
  modal = false;
  const TDialogTemplate empty(style, width, height);
  return platform::CreateDialog(EmptyTemplate(empty), parent, DialogProc,
                                reinterpret_cast<intptr_t>(this));
}

intptr_t TDialogWindow::DoModal() {
  Close(2);
  modal = true;
  auto dialog = ResourceTemplate();
  if (!dialog) return -1;
  return platform::DialogBox(*dialog, parent, DialogProc, reinterpret_cast<intptr_t>(this));
}

intptr_t TDialogWindow::DoModalIndirect(uint32_t style, int16_t width, int16_t height) {
  Close(2);
  modal = true;
  const TDialogTemplate empty(style, width, height);
  return platform::DialogBox(EmptyTemplate(empty), parent, DialogProc,
                             reinterpret_cast<intptr_t>(this));
}

intptr_t TDialogWindow::DialogProc(WindowHandle window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam) {
  if (!platform::IsWindow(window)) return 1;
  TDialogWindow *object;
  if (message == platform::kWmInitDialog) {
    object = reinterpret_cast<TDialogWindow *>(lParam);
    if (object == nullptr) return 0;
    platform::SetUserData(window, lParam);
    object->window = window;
  } else {
    object = reinterpret_cast<TDialogWindow *>(platform::GetUserData(window));
  }
  return object ? object->OnMessage(window, message, wParam, lParam) : 0;
}

intptr_t TDialogWindow::OnMessage(WindowHandle, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam) {
  const std::shared_ptr<bool> alive = alive_;  // *alive false: a handler deleted this
  const auto flags = static_cast<uint32_t>(wParam);
  switch (message) {
    case platform::kWmInitDialog:
      return OnInitDialog();
    case platform::kWmDestroy:
      OnDestroy();
      if (*alive) window = 0;
      return 1;
    case platform::kWmSize: {
      const platform::Rect client = platform::GetClientRect(window);
      OnSize(flags, client.Width(), client.Height());
      return 1;
    }
    case platform::kWmPaint:
      return OnPaint();
    case platform::kWmEraseBkgnd:
      return OnEraseBkgnd(wParam);
    case platform::kWmNotify:
      OnNotify(wParam, lParam);
      return 0;
    case platform::kWmCommand: {
      const int32_t id = static_cast<int32_t>(wParam & 0xFFFF);
      const int32_t code = static_cast<int32_t>((wParam >> 16) & 0xFFFF);
      if (id == platform::kIdOkCommand) {
        if (OnOK() && *alive) Close(1);
        return 1;
      }
      if (id == platform::kIdCancelCommand) {
        if (OnCancel() && *alive) Close(2);
        return 1;
      }
      if (code == 0) OnClicked(id);
      if (*alive) OnCommand(code, id, lParam);
      return 0;
    }
    case platform::kWmSysCommand:
      if (wParam == platform::kScClose) {
        if (!OnCancel()) return 0;
        if (*alive) Close(2);
        return 1;
      }
      OnSysCommand(wParam, lParam);
      return 0;
    case platform::kWmTimer:
      OnTimer(wParam);
      return 0;
    case platform::kWmHotKey:
      OnHotKey(wParam, lParam);
      return 0;
    case platform::kWmMouseMove:
      OnMouseMove(flags, LowSigned(lParam), HighSigned(lParam));
      return 0;
    case platform::kWmLButtonDown:
      OnLButtonDown(flags, LowSigned(lParam), HighSigned(lParam));
      return 0;
    case platform::kWmLButtonUp:
      OnLButtonUp(flags, LowSigned(lParam), HighSigned(lParam));
      return 0;
    case platform::kWmRButtonDown:
      OnRButtonDown(flags, LowSigned(lParam), HighSigned(lParam));
      return 0;
    case platform::kWmRButtonUp:
      OnRButtonUp(flags, LowSigned(lParam), HighSigned(lParam));
      return 0;
    default:
      return 0;
  }
}

WindowHandle TDialogWindow::GetItem(int32_t controlId) {
  return window == 0 ? 0 : platform::GetDlgItem(window, controlId);
}

void TDialogWindow::Invalidate(bool erase) {
  if (window != 0) platform::InvalidateWindow(window, erase);
}

int32_t TDialogWindow::ErrorBox(const char *text) {
  return platform::ShowMessageBox("Error", text, 0x50010);
}
int32_t TDialogWindow::InfoBox(const char *text) {
  return platform::ShowMessageBox("Info", text, 0x50040);
}
int32_t TDialogWindow::WarningBox(const char *text) {
  return platform::ShowMessageBox("Warning", text, 0x50030);
}
bool TDialogWindow::ConfirmBox(const char *text) {
  return platform::ShowMessageBox("Confirmation", text, 0x50024) == platform::kIdYes;
}

int32_t TDialogWindow::Close(intptr_t code) {
  if (window == 0) return 0;
  return modal ? platform::EndDialog(window, code) : platform::DestroyWindow(window);
}

void TDialogWindow::CenterWindow() {
  const platform::Rect r = platform::GetWindowRect(window);
  CenterWindowSize(r.Width(), r.Height());
}

void TDialogWindow::CenterWindowSize(int32_t width, int32_t height) {
  const platform::Rect work = platform::GetWorkArea();
  const int32_t x = work.left + (work.Width() - width) / 2;
  const int32_t y = work.top + (work.Height() - height) / 2;
  platform::MoveWindow(window, {x, y, x + width, y + height});
  platform::InvalidateWindow(window, true);
}

int32_t TDialogWindow::MoveItem(int32_t controlId, int32_t x, int32_t y, int32_t width,
                                int32_t height) {
  const WindowHandle item = GetItem(controlId);
  if (item == 0) return 0;
  return platform::MoveWindow(item, {x, y, x + width, y + height});
}

TDialogWindow &TDialogWindow::SendOK() {
  if (window != 0) {
    const std::shared_ptr<bool> alive = alive_;
    platform::SendMessage(window, platform::kWmCommand, platform::kIdOkCommand, 0);
    if (*alive) window = 0;
  }
  return *this;
}

TDialogWindow &TDialogWindow::SendCancel() {
  if (window != 0) {
    const std::shared_ptr<bool> alive = alive_;
    platform::SendMessage(window, platform::kWmCommand, platform::kIdCancelCommand, 0);
    if (*alive) window = 0;
  }
  return *this;
}

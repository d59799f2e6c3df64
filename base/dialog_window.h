#pragma once
// One dialog bound to one object: the shared dialog procedure finds the
// object through the window's user-data slot (bound at kWmInitDialog) and
// hands every message to OnMessage, which splits the common ones into one
// virtual handler each. Dialogs come from a template resource or from an
// empty template (a bare window whose controls the derived class makes).
// The object must outlive its window; an object deleted inside one of its
// handlers is not touched afterwards, and its destructor unbinds the window.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/export.h"
#include "platform/dialog_template.h"

using platform::WindowHandle;

// The library's dialog template `id` for `module` (null or the library's own
// module); nullopt when there is none.
TRM_EXPORT std::optional<platform::DialogTemplate> LoadDialogTemplate(const void *module, uint32_t id);

// The empty in-memory template, in the system's 24-byte layout.
#pragma pack(push, 2)
struct TDialogTemplate {
  uint32_t style;
  uint32_t extendedStyle = 0;
  uint16_t controls = 0;
  int16_t x = 0;
  int16_t y = 0;
  int16_t width;
  int16_t height;
  uint16_t menu = 0;
  uint16_t windowClass = 0;
  uint16_t title = 0;

  TDialogTemplate(uint32_t style, int16_t width, int16_t height)
      : style(style), width(width), height(height) {}
  const void *GetTemplate() const { return this; }
};
#pragma pack(pop)
static_assert(sizeof(TDialogTemplate) == 24);

class TRM_EXPORT TDialogWindow {
 public:
  explicit TDialogWindow(WindowHandle parent);
  TDialogWindow(const void *instance, WindowHandle parent, uint16_t resourceId);
  TDialogWindow(const void *instance, WindowHandle parent, const char *templateName);
  virtual ~TDialogWindow();
  TDialogWindow(const TDialogWindow &) = delete;
  TDialogWindow &operator=(const TDialogWindow &) = delete;

  virtual WindowHandle Create();
  virtual WindowHandle CreateIndirect(uint32_t style, int16_t width, int16_t height);
  virtual intptr_t DoModal();
  virtual intptr_t DoModalIndirect(uint32_t style, int16_t width, int16_t height);
  virtual intptr_t OnMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                             intptr_t lParam);
  virtual int32_t OnOK() { return 1; }
  virtual int32_t OnCancel() { return 1; }
  virtual void OnClicked(int32_t) {}
  virtual void OnCommand(int32_t, int32_t, intptr_t) {}
  virtual void OnDestroy() {}
  virtual int32_t OnEraseBkgnd(uintptr_t) { return 0; }
  virtual void OnHotKey(uintptr_t, intptr_t) {}
  virtual int32_t OnInitDialog() { return 1; }
  virtual void OnLButtonDown(uint32_t, int32_t, int32_t) {}
  virtual void OnLButtonUp(uint32_t, int32_t, int32_t) {}
  virtual void OnMouseMove(uint32_t, int32_t, int32_t) {}
  virtual void OnNotify(uintptr_t, intptr_t) {}
  virtual int32_t OnPaint() { return 0; }
  virtual void OnRButtonDown(uint32_t, int32_t, int32_t) {}
  virtual void OnRButtonUp(uint32_t, int32_t, int32_t) {}
  virtual void OnSize(uint32_t, int32_t, int32_t) {}
  virtual void OnSysCommand(uintptr_t, intptr_t) {}
  virtual void OnTimer(uintptr_t) {}
  virtual WindowHandle GetItem(int32_t controlId);
  virtual void Invalidate(bool erase);
  virtual int32_t ErrorBox(const char *text);
  virtual int32_t InfoBox(const char *text);
  virtual int32_t WarningBox(const char *text);
  virtual bool ConfirmBox(const char *text);

  // EndDialog when modal, DestroyWindow when modeless; 0 without a window.
  int32_t Close(intptr_t code);
  static intptr_t DialogProc(WindowHandle window, uint32_t message, uintptr_t wParam,
                             intptr_t lParam);
  void CenterWindow();
  void CenterWindowSize(int32_t width, int32_t height);
  int32_t MoveItem(int32_t controlId, int32_t x, int32_t y, int32_t width, int32_t height);
  TDialogWindow &SendOK();
  TDialogWindow &SendCancel();

  WindowHandle Window() const { return window; }

 protected:
  WindowHandle window = 0;
  const void *instance = nullptr;
  WindowHandle parent = 0;
  uint16_t templateId = 0;
  std::string templateName;
  bool modal = false;

 private:
  std::optional<platform::DialogTemplate> ResourceTemplate() const;
  static platform::DialogTemplate EmptyTemplate(const TDialogTemplate &empty);
  // False once the object is destroyed: handlers that delete it are detected.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

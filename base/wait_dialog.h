#pragma once
// The please-wait window: a small modeless dialog with an animated icon, a
// text of up to two lines, an optional progress bar and a Cancel button.
// Long work creates one, updates it and polls it (Loop): each poll lets the
// thread's pending messages through and returns whether the user asked to
// stop. In synchronous mode (work that cannot pump) a poll only advances the
// animation. A separate thread can ask "Voulez-vous arrêter ?" (a headless
// Yes/No box on that thread, which Destroy answers with No before joining it).
// All open wait dialogs of the process are in one locked list, so that one
// poll serves the keyboard of every one of them. A host theme (host_theme.h)
// gives the dialog its font, scaled to it, colours, background and a
// bitmap animation in place of the icon.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/critsect.h"
#include "base/export.h"
#include "base/wait_cursor.h"
#include "platform/device_context.h"
#include "platform/message_queue.h"

class IHostTheme;

class TRM_EXPORT TDWaitCursor {
 public:
  static constexpr uint32_t kTextSize = 1024;
  static constexpr uintptr_t kAnimationTimer = 101;

  TDWaitCursor();
  virtual ~TDWaitCursor();
  TDWaitCursor(const TDWaitCursor &) = delete;
  TDWaitCursor &operator=(const TDWaitCursor &) = delete;

  // Null or empty: an empty text (drawn "Veuillez patienter ..."); ends
  // progress mode.
  virtual void SetStr(const char *text);
  // Mode 0-3: the library's dialog (1 synchronous, 2 no cancel, 3 both);
  // above: the id of the dialog to use. 1, or 0 when no dialog was made.
  virtual int32_t Init(const char *title, uint32_t mode, const void *module,
                       platform::WindowHandle owner);
  virtual int32_t OnCommand(int32_t id);
  virtual intptr_t OnMessage(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                             intptr_t lParam);

  void Destroy();
  void SetFmt(const char *format, ...);
  void SetString2(const char *line);
  int32_t SetProgress(int32_t percent, bool updateNow);
  int32_t Loop();
  bool SleepLoop(uint32_t totalMs, uint32_t stepMs);
  bool IsQuitPending() const { return quitSeen != 0; }
  void StartStopQuery();
  void SetNoCancel(bool flag);
  void Redraw();
  static int32_t IntMessageLoop();

  // What code and tests read.
  platform::WindowHandle Dialog() const { return dialog; }
  // The text shown (without the progress mode's two characters).
  const char *Text() const;
  // −1 outside progress mode.
  int32_t Percent() const;
  uint8_t Frame() const { return frame; }
  platform::Rect TextRect() const { return textRect; }
  // The stop-query thread's box, 0 while none is on screen.
  platform::WindowHandle StopQueryBox() const { return stopQueryBox.load(); }

  int32_t noAnimation = 0;
  int32_t selfDelete = 0;
  // Set by the stop question's Yes or by a quit message; stable addresses.
  std::atomic<int32_t> stopRequested{0};
  std::atomic<int32_t> cancelled{0};

 protected:
  static intptr_t DialogProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                             intptr_t lParam);
  void OnCreate(platform::WindowHandle window);
  void ApplyTheme(IHostTheme &theme);
  void OnDestroyed();
  void Paint();
  void StopQueryThread(const std::string &title);

  std::atomic<uint32_t> stopQueryThreadId{0};
  std::thread stopQueryThread;
  std::atomic<bool> stopQueryDone{true};
  std::atomic<platform::WindowHandle> stopQueryBox{0};
  std::optional<TWaitCursor> waitLevel;
  platform::WindowHandle dialog = 0;
  platform::WindowHandle iconControl = 0;
  platform::WindowHandle owner = 0;
  platform::Rect textRect;
  int16_t progressHeight = 0;
  int16_t grown = 0;
  int32_t icons[4] = {20020, 20021, 20022, 20023};
  platform::Bitmap bitmaps[4];
  uint8_t frame = 0;
  uint8_t defaultTemplate = 0;
  uint8_t noCancel = 0;
  uint8_t synchronous = 0;
  char text[kTextSize] = {};
  uint8_t quitSeen = 0;
  uint32_t lastTick = 0;
};

// The open wait dialogs of the process, each operation under one re-entrant
// lock.
class TRM_EXPORT TWaitDialogList {
 public:
  static void Add(TDWaitCursor *object);
  static void Remove(TDWaitCursor *object);
  static TDWaitCursor *FindByWindow(platform::WindowHandle dialog);
  // Offers the message to each listed dialog's keyboard handling in list
  // order; true when one took it.
  static bool DispatchDialogMessage(const platform::Message &message);
};

// The active window, or the first top-level window of the calling thread; then
// its last active popup.
TRM_EXPORT platform::WindowHandle GetActivePopup();
// Centres the window on its owner (or the virtual screen), kept on screen.
TRM_EXPORT void CenterWindowOnParent(platform::WindowHandle window);

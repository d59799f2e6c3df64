#pragma once
// The workstation clock check: at login and when the host reports a change
// of the system time, the workstation's clock and zone are compared with the
// server's (request 0x20066). Below 60 s in the same zone nothing is done; up
// to the threshold in the same zone the clock is set silently; otherwise the
// confirmation dialog asks the operator. Only for a server on another
// computer; [TimeSync] Mode "off" (any case) disables the check.
#include <cstdint>
#include <functional>
#include <memory>

#include "client/clock_state.h"
#include "platform/window.h"

class TTimeValidator;

// Window message sent to the host window around the dialog: lParam 0 just
// before it opens, 1 just after it closed.
inline constexpr uint32_t kTimeDialogMessage = 1532;

// The confirmation dialog as the check drives it.
class TTimeDialog {
 public:
  virtual ~TTimeDialog() = default;
  // The modal loop, until the dialog ends.
  virtual void Run() = 0;
  // Whether its window still exists.
  virtual bool IsOpen() const = 0;
  // A new capture while it is open: it closes when the clocks now agree,
  // else takes the snapshot and redraws.
  virtual void TakeSnapshot(const TClockSnapshot& snapshot) = 0;
  // The operator confirmed and the clock was set; the operator chose to leave.
  virtual bool Result() const = 0;
  virtual bool UserExit() const = 0;
};
using TimeDialogFactory = std::function<std::unique_ptr<TTimeDialog>(
    TTimeValidator& validator, const TClockSnapshot& snapshot, platform::WindowHandle window,
    bool atStart)>;

class TTimeValidator {
 public:
  // The process's validator, created at its first use with the system's
  // clock.
  static TTimeValidator& Instance();
  // A validator of its own (tests give a fake clock); [TimeSync] Mode is read
  // here.
  explicit TTimeValidator(std::unique_ptr<TSystemClock> clock = nullptr);
  TTimeValidator(const TTimeValidator&) = delete;
  TTimeValidator& operator=(const TTimeValidator&) = delete;

  // At login: true when the check is disabled; otherwise false exactly when
  // the operator chose to leave in the dialog (threshold 1800 s).
  bool OnStartClient(platform::WindowHandle window);
  // After a change of the system time: *userExit = false; false when the
  // check is disabled; else the check's result (threshold ReadSilentOffset).
  bool OnClientTimeChanged(bool* userExit, platform::WindowHandle window, bool resultWhenSkipped);
  // The check itself; the open dialog runs it again when the time changes.
  // True when the clock was set silently, or the operator confirmed and it
  // was set; resultWhenSkipped when the check does not apply.
  bool ClientValidation(platform::WindowHandle window, bool atStart, bool resultWhenSkipped,
                        int32_t threshold, bool* userExit);

  bool Enabled() const { return enabled_; }
  TClockState& State() { return *state_; }
  // The Internet time query may run (always true here: sockets need no
  // start-up on this system).
  bool WinsockStarted() const { return true; }

  // The client log, dated; the line number is not written.
  static void Log(const char* text, int line);
  // [TimeSync] Mode is not "off" (case ignored).
  static bool IsClockCheckEnabled();
  // [TimeSync] SilentOffset's first field when above 0 and not 60; else 600,
  // written back.
  static int32_t ReadSilentOffset();
  // The dialog builder (tests install one; empty: the confirmation dialog).
  static void SetDialogFactory(TimeDialogFactory factory);

 private:
  std::unique_ptr<TClockState> state_;
  TTimeDialog* dialog_ = nullptr;
  bool enabled_;
};

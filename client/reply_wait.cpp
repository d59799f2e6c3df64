// The loading thread's wait for a reply, with its windows and user stops.
#include "client/reply_wait.h"

#include "base/wait_cursor.h"
#include "base/wait_dialog.h"
#include "client/long_operation.h"
#include "client/main_window_messages.h"
#include "client/control_exports.h"
#include "client/net_work_client.h"
#include "platform/clock.h"
#include "platform/text_literal.h"
#include "platform/window.h"

using namespace platform::literals;

namespace {

constexpr uint32_t kFirstSecondMs = 1000;
constexpr uint32_t kHourglassMs = 9000;
// The window's turns share the time-out left after the first 10 s, less
// 150 ms.
constexpr uint32_t kTurnsFromMs = kFirstSecondMs + kHourglassMs + 150;
// The user's stop is looked for between these short waits, so it is noticed after about 360 ms at
// the latest, not at the end of the whole time-out.
constexpr uint32_t kTurnMs = 360;
constexpr uint32_t kReconnectShowMs = 1000;
constexpr uint32_t kReconnectStepMs = 180;
// These three must match the order of the handles array in WaitLoop.
constexpr uint32_t kIndexClosed = 0;
constexpr uint32_t kIndexReply = 1;
constexpr uint32_t kIndexAnswer = 2;

uint32_t Now() { return platform::Clock().Tick32(); }

void ClearStopFlags(TLongOperationWait* window) {
  if (window == nullptr) return;
  window->stopRequested = 0;
  window->cancelled = 0;
}

}  // namespace

uint32_t ScaledMs(uint32_t milliseconds) {
  if (milliseconds == 0) return 0;
  // Scaling 10000 times the value and dividing afterwards keeps fractions of a millisecond that a
  // short delay would lose; 64 bits hold the product. The cap below kInfinite keeps a long finite
  // wait from turning into an endless one.
  const uint64_t scaled = platform::Clock().TimerDelay(uint64_t{milliseconds} * 10000) / 10000;
  return scaled == 0 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(scaled, platform::kInfinite - 1));
}

uint32_t WaitForAnyScaled(std::span<platform::Handle* const> handles, uint32_t timeoutMs) {
  // kInfinite is passed on unscaled, because scaling would make a finite time of it.
  return platform::WaitForAny(handles, timeoutMs == platform::kInfinite ? timeoutMs : ScaledMs(timeoutMs));
}

bool ConfirmStop() {
  // A stop already requested counts as the yes. After a false the caller keeps waiting and asks
  // again on a later turn, when the answer may have come.
  TLongOperationWait* window = LongOperationWindow();
  if (window == nullptr || window->stopRequested) return true;
  window->StartStopQuery();
  return false;
}

bool NetWorkClient::WaitForReply(uint32_t code, const void* input, uint32_t inputSize,
                                 const std::shared_ptr<CallWaiter>& waiter, int32_t& result) {
  const uint32_t start = Now();
  uint32_t flags = 0;
  const bool ok = WaitLoop(code, input, inputSize, waiter, result, flags);
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 it
  // gives 512 ms.
  const uint32_t elapsed = Now() - start;
  lastWaitFlags_ = flags;
  LogLongCall(ok, elapsed, flags, code, input, inputSize, waiter->requestNumber);
  WriteCallLog(code, static_cast<int32_t>(elapsed));
  return ok;
}

// The outermost request waits in stages: one quiet second, 9 s under the hourglass, then turns in
// the long-operation window until the time-out. Each pass of the loop ends in one outcome, which
// either finishes the request or leads to another pass. `result` is written only where false is
// returned; on true the reply is in the waiter.
bool NetWorkClient::WaitLoop(uint32_t code, const void* input, uint32_t inputSize,
                             const std::shared_ptr<CallWaiter>& waiter, int32_t& result,
                             uint32_t& flags) {
  flags = 0;
  platform::Handle* const handles[] = {closedEvent_.get(), waiter->GetHandle(), answerEvent_.get()};
  const bool outermost = callDepth_ == 1;
  bool firstPass = true;
  bool answered = false;
  int32_t lastAnswer = 0;
  for (;;) {
    if (quitting_) {
      result = ReportConnectError(__FILE__, __LINE__, kServerUnreachable, nullptr);
      return false;
    }
    uint32_t outcome = platform::kWaitTimeout;
    // A nested request, or one with an intermediate answer, waits without the time-out. A time-out
    // can still come back, because the window wait counts turns even for kInfinite: 0xFFFFFFFF /
    // 360 is 11930464, about 50 days.
    if (!outermost || answered) {
      flags |= outermost ? kWaitAfterAnswer : kWaitNested;
      outcome = WaitWithUi(handles, platform::kInfinite);
      if (outcome == platform::kWaitTimeout) {
        result = ReportConnectionLost(__FILE__, __LINE__, kTimedOut, nullptr);
        return false;
      }
    } else if (firstPass) {
      // Cleared for good, so a pass after a reconnection skips the quiet second and the hourglass
      // and goes straight to the window with a full set of turns.
      firstPass = false;
      outcome = WaitForAnyScaled(handles, kFirstSecondMs);
      if (outcome == platform::kWaitTimeout) {
        flags |= kWaitHourglass;
        TWaitCursor hourglass;
        outcome = WaitForAnyScaled(handles, kHourglassMs);
      }
    } else {
      flags |= kWaitInWindow;
      const uint32_t timeoutMs = timeoutMs_;
      ShowUserMessage(timeoutMs, nullptr, __LINE__, 0);
      // For a time-out of 60000 ms, (60000 - 10150) / 360 gives 138, so 139 turns. The signed
      // arithmetic matters for short time-outs: 5000 ms gives -14, no turn is run, and the request
      // ends as timed out.
      const int32_t n = (static_cast<int32_t>(timeoutMs) - static_cast<int32_t>(kTurnsFromMs)) /
                        static_cast<int32_t>(kTurnMs);
      for (int32_t turn = 0; turn < n + 1; ++turn) {
        TLongOperationWait* window = LongOperationWindow();
        if (window != nullptr && window->Loop() && ConfirmStop()) {
          statistics_.m_UserCancel.Increment();
          LogUserCancel(code, input, inputSize, waiter->requestNumber);
          // The window is fetched anew, since its loop ran in between. Flags left set would make
          // the next wait in the same window look stopped already.
          ClearStopFlags(LongOperationWindow());
          result = ReportConnectError(__FILE__, __LINE__, kUserStopped, nullptr);
          return false;
        }
        outcome = WaitForAnyScaled(handles, kTurnMs);
        if (outcome != platform::kWaitTimeout) break;
      }
      if (outcome == platform::kWaitTimeout) {
        if (logLevel_ & kLogConnectErrors)
          Log(__FILE__, __LINE__, "%s : MsgID=%d", "Délai d’attente dépassé"_w1252,
              static_cast<int>(waiter->requestNumber));
        result = ReportConnectionLost(__FILE__, __LINE__, kTimedOut, nullptr);
        return false;
      }
    }
    switch (outcome) {
      // Comes only from WaitWithUi, so from a nested request or one already answered; the timed
      // stages handle a stop themselves.
      case kWaitUserStop: {
        statistics_.m_UserCancel.Increment();
        LogUserCancel(code, input, inputSize, waiter->requestNumber);
        if (!outermost) {
          result = ReportConnectError(__FILE__, __LINE__, kUserStopped, nullptr);
          return false;
        }
        // The cancel is passed on with the last intermediate answer, and the wait continues unless
        // the window is to quit.
        OnUserCancel(waiter, lastAnswer, code);
        if (const TLongOperationWait* window = LongOperationWindow(); window && window->IsQuitPending()) {
          result = ReportConnectError(__FILE__, __LINE__, kUserStopped, nullptr);
          return false;
        }
        break;
      }
      case platform::kWaitObject0 + kIndexClosed: {
        flags |= kWaitLost;
        LongOperationTextGuard keepText;
        // The returned code is dropped, because the request has not failed yet: after a
        // reconnection the loop goes on waiting with the same waiter.
        ReportConnectError(__FILE__, __LINE__, kServerLost, nullptr);
        if (!WaitForReconnection(*reconnectedEvent_)) {
          // Only codes with a class byte other than 0 close the program here, such as 0x20015 with
          // class 2.
          if (((code >> 16) & 0xFF) != 0) FatalClose(true);
          result = ReportConnectError(__FILE__, __LINE__, kUserStopped, nullptr);
          return false;
        }
        break;
      }
      case platform::kWaitObject0 + kIndexReply:
        return true;
      case platform::kWaitObject0 + kIndexAnswer:
        // From now on the passes take the branch without a time-out.
        answered = true;
        TakeIntermediateAnswer(lastAnswer);
        break;
      default:
        break;
    }
  }
}

// With no window open, one second passes quietly first, so a quick reply does not make a window
// flash up. An open window is used at once.
uint32_t NetWorkClient::WaitWithUi(std::span<platform::Handle* const> handles, uint32_t timeoutMs) {
  if (LongOperationWindow() == nullptr) {
    const uint32_t outcome = WaitForAnyScaled(handles, kFirstSecondMs);
    if (outcome != platform::kWaitTimeout) return outcome;
  }
  return WaitInLongWindow(handles, timeoutMs);
}

uint32_t NetWorkClient::WaitInLongWindow(std::span<platform::Handle* const> handles,
                                         uint32_t timeoutMs) {
  uint32_t result = platform::kWaitTimeout;
  platform::WindowHandle disabled = 0;
  bool first = true;
  // Counting down to and including 0 gives at least one turn even for a time-out of 0; 1000 ms
  // gives three. The count has to be signed for the loop to end.
  for (int64_t turns = timeoutMs / kTurnMs; turns >= 0; --turns, first = false) {
    // Checked on each turn, because the window can disappear while the wait goes on.
    if (LongOperationWindow() == nullptr) ShowUserMessage(timeoutMs, nullptr, __LINE__, 0);
    TLongOperationWait* window = LongOperationWindow();
    if (first && window != nullptr) {
      platform::WindowHandle owner = platform::GetOwner(window->Dialog());
      if (owner == 0) owner = GetActivePopup();
      // The owner is remembered only if this call is what disabled it. A window that was disabled
      // before is therefore not enabled at the end.
      if (owner != 0 && !platform::EnableWindow(owner, false)) disabled = owner;
    }
    if (window != nullptr && window->Loop()) {
      result = kWaitUserStop;
      break;
    }
    const uint32_t outcome = WaitForAnyScaled(handles, kTurnMs);
    if (outcome != platform::kWaitTimeout) {
      result = outcome;
      break;
    }
  }
  // The loop is left by break and not by return, so that this line is reached for each outcome and
  // the owner does not stay disabled.
  if (disabled != 0) platform::EnableWindow(disabled, true);
  return result;
}

bool NetWorkClient::WaitForReconnection(platform::Event& event) {
  while (!quitting_) {
    // A check without waiting; the pause between two checks is the SleepLoop below.
    if (platform::WaitForOne(event, 0) == platform::kWaitObject0) return true;
    TLongOperationWait& window = OpenLongOperationWindow(0xFFFFFFFF);
    const bool stop = window.SleepLoop(ScaledMs(kReconnectShowMs), ScaledMs(kReconnectStepMs));
    ShowUserMessage(0xFFFFFFFF, GetConnectErrorText(false).c_str(), __LINE__, 0);
    if (stop) {
      if (logLevel_ & kLogUserCancel)
        Log(__FILE__, __LINE__, "%s", "L’utilisateur a annulé l’attente de la connexion au serveur"_w1252);
      return false;
    }
  }
  // Also reached when the client is quitting, without a connection. WaitLoop tests quitting_ at
  // the top of its next pass and ends the request there.
  return true;
}

void NetWorkClient::LogUserCancel(uint32_t code, const void* input, uint32_t inputSize,
                                  uint32_t number) {
  if (!(logLevel_ & kLogUserCancel)) return;
  Log(__FILE__, __LINE__, "%s : MsgID=%d, CallType=%d, Buf=%s", "L’utilisateur a annulé la requête"_w1252,
      static_cast<int>(number), static_cast<int>(code),
      (logLevel_ & kLogData) ? DumpBytes(input, inputSize).c_str() : "...");
}

void NetWorkClient::LogLongCall(bool ok, uint32_t elapsedMs, uint32_t flags, uint32_t code,
                                const void* input, uint32_t inputSize, uint32_t number) {
  // Only waits that were slow on their own are logged: flags 0x03 pass, while 0x07, with a lost
  // connection, do not. Time spent on a reconnection, an intermediate answer or a nested request
  // says little about the call.
  if (!(flags & kWaitInWindow) || (flags & (kWaitLost | kWaitAfterAnswer | kWaitNested))) return;
  const std::string extra = (logLevel_ & kLogData) ? ", Buf=" + DumpBytes(input, inputSize) : "";
  Log(__FILE__, __LINE__, "%s : MsgID=%d, CallType=%d, Success=%c, Time=%d%s",
      "La requête à exécuter est trop longue"_w1252, static_cast<int>(number), static_cast<int>(code),
      ok ? '+' : '-', static_cast<int>(elapsedMs), extra.c_str());
  // IsFirstLongCall is asked only when the log bit is set.
  if ((logLevel_ & kLogLongCalls) && IsFirstLongCall(code)) SendTextToMainWindow("Long Netcall");
}

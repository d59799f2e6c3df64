// NetWorkClient's request path: blocks, the lazy connection and login, the
// nesting limit and the attempts after a lost connection.
#include <chrono>
#include <thread>

#include "base/strprintf.h"
#include "client/idle_poll.h"
#include "client/library_state.h"
#include "client/long_operation.h"
#include "client/main_window_messages.h"
#include "client/net_work_client.h"
#include "client/netcall.h"
#include "client/request_rules.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kLogLevelRereadMs = 30000;
constexpr int32_t kMaxAttempts = 5;
constexpr uint32_t kPauseStepMs = 100;
constexpr uint32_t kReconnectSleepStepMs = 360;
constexpr uint32_t kDebugInnerCalls = 0x40;
constexpr uint32_t kLoginNotConnected = 1024;

// A login that lets the request go on: logged in, or refused or cancelled
// (the request then goes without one).
bool LoginLetsRequestGo(uint32_t result) { return result == 0 || result == kLoginNotConnected; }

}  // namespace

uint32_t NetWorkClient::EnterBlock() {
  ++blockCount_;
  return blockToken_;
}

void NetWorkClient::LeaveBlock(uint32_t token) {
  if (token != blockToken_) return;
  uint32_t count = blockCount_.load();
  while (count > 0 && !blockCount_.compare_exchange_weak(count, count - 1)) {
  }
}

int32_t NetWorkClient::RunRequest(uint32_t code, const void* input, uint32_t inputSize, void* output,
                                  uint32_t outputSize) {
  if (platform::Clock().Tick32() - logLevelReadTick_.load() > kLogLevelRereadMs) ReadLogLevel();
  if (blockCount_.load() != 0) return BlockedCallResult(output, outputSize);
  // A request started while exactly one other waits starts the count of
  // connection-error reports again; the outermost ones keep it, so that log
  // bit 0x1 keeps to the process's first two reports.
  if (callDepth_.load() == 1) ResetConnectReportCounter();
  if (LongOperationWindow() != nullptr) AddLongOperationRef();
  int32_t result = 0;
  if (!connected_.load() && !EnsureConnected(code, __LINE__)) {
    result = BlockedCallResult(output, outputSize);
  } else {
    for (int32_t attempt = 0;;) {
      if (attempt != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseStepMs * std::min(attempt, kMaxAttempts)));
      if (++attempt > kMaxAttempts) {
        SendTextToMainWindow(StrPrintf("Too many retry for query %x", code).c_str());
        result = BlockedCallResult(output, outputSize);
        break;
      }
      if (NeedsLogin(code) && !inLogin_.load()) {
        PurgeFinishedCalls();
        if (!LoginLetsRequestGo(Login(GetReconnectFlags()))) {
          result = -4;
          if (MayRetryAfterLoss(code)) continue;
          break;
        }
      }
      if (++callDepth_ > maxCallDepth_.load()) {
        if (((logLevel_.load() & kLogInnerCalls) != 0 || (DebugFlags() & kDebugInnerCalls) != 0) &&
            !IdlePollInProgress())
          SendTextToMainWindow("Too many inner server calls");
        --callDepth_;
        result = BlockedCallResult(output, outputSize);
        break;
      }
      result = CallOnce(code, input, inputSize, output, outputSize);
      --callDepth_;
      if (result != -4 || !MayRetryAfterLoss(code)) break;
    }
  }
  ReleaseLongOperation(0);
  return result;
}

bool NetWorkClient::EnsureConnected(uint32_t code, int line) {
  if (connected_.load()) return true;
  for (bool first = true;; first = false) {
    if (quitting_.load()) return false;
    if (!first) {
      ShowUserMessage(0xFFFFFFFF, GetConnectErrorText(true).c_str(), line, 0);
      TLongOperationWait* window = LongOperationWindow();
      const uint32_t delay = GetClient()->NextReconnectDelay();
      if (window != nullptr ? window->SleepLoop(delay, kReconnectSleepStepMs)
                            : (std::this_thread::sleep_for(std::chrono::milliseconds(delay)), false))
        return false;
    }
    const int32_t r = Connect();
    if (r == -3) return false;
    if (r != 0) continue;
    if (!ClassNeedsLogin(code)) return true;
    if (LoginLetsRequestGo(Login(GetReconnectFlags()))) return true;
  }
}

#pragma once
// The pieces of the loading thread's wait for a reply (NetWorkClient::
// WaitForReply) that other parts share.
#include <cstdint>
#include <span>

#include "platform/handle.h"

// Wait flags of one request's wait, as the long-call log reads them.
enum : uint32_t {
  kWaitHourglass = 0x01,     // the first second passed: the hourglass
  kWaitInWindow = 0x02,      // the long-operation window with the time-out
  kWaitLost = 0x04,          // the connection was lost meanwhile
  kWaitAfterAnswer = 0x08,   // no time-out after an intermediate answer
  kWaitNested = 0x10,        // a request started while another waits
};

// The user stopped the wait in the long-operation window (a value no
// system wait returns).
inline constexpr uint32_t kWaitUserStop = 0xFFFFFFFE;

// How long `milliseconds` of the clock provider last on the system's clock
// (the same unless a test makes time run faster); at least 1 when not 0.
uint32_t ScaledMs(uint32_t milliseconds);
// WaitForAny for `timeoutMs` of the clock provider (kInfinite: no limit).
uint32_t WaitForAnyScaled(std::span<platform::Handle* const> handles, uint32_t timeoutMs);

// Before a stop of the user is final: true when no long-operation window
// exists or the stop question was answered yes; otherwise the question is
// started and the request keeps waiting.
bool ConfirmStop();

#pragma once
// The host programs' idle poll: request 0xD0000, whose positive result
// carries the server's orders to this workstation. Orders reach the host's
// main window as message 1522 (close or stop) or 1523; a shutdown order is
// carried out by WShutdown (client/windows_shutdown.h).
//
// While an idle request runs, IdlePollInProgress is true: the request call
// then does not report "Too many inner server calls". The count goes down
// again however the request ends.
#include <cstdint>

#include "base/export.h"

inline constexpr uint32_t kIdleRequest = 0xD0000;
inline constexpr uint32_t kWmServerCloseOrder = 1522;
inline constexpr uint32_t kWmServerOrder = 1523;

#pragma pack(push, 1)
struct IdlePayload {
  uint32_t asyncMessageId;  // the id NetCall_EnableAsyncMessage stored, 0 before
  char kindLetter;          // GetAppKindLetter
};
#pragma pack(pop)
static_assert(sizeof(IdlePayload) == 5);

// What a result of the idle request orders.
struct IdleOrders {
  bool present = false;   // any of the bits 0x24180 in a positive result
  uint32_t message = 0;   // 1522 with 0x4000 or 0x20000, else 1523
  uintptr_t wParam = 0;   // result & 0x24000
  intptr_t lParam = 0;    // result & 0x80 with 0x20000, else 0
  bool shutdown = false;  // bit 0x100
};
IdleOrders DecodeIdleOrders(int32_t result);

bool IdlePollInProgress();

extern "C" {
// Sends the idle request with `answer` and `size` passed on to the request
// call, obeys the orders of its result, and returns the result.
TRM_EXPORT int32_t NetCall_Idle(void* answer, uint32_t size);
}

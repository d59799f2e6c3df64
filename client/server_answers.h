#pragma once
// The host's answer to a request the server sent it (request 0x1C0002).
#include <cstdint>

#include "base/export.h"

inline constexpr uint32_t kAnswerToServerRequest = 0x1C0002;

extern "C" {
// Sends the `length` bytes of `answer` (no answer data back) and returns
// the request's result. When the answer holds at least 29 bytes and bit 28
// of its u32 at byte 25 is set, it is first written to the client log
// ("SendRep", NCWriteDebugSpecial). A negative length, or a null answer with
// bytes, is refused with -1 and nothing sent.
TRM_EXPORT int32_t NetCall_SendReponseToSender(const void* answer, int32_t length);
}

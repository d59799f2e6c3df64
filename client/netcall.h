#pragma once
// The request call and its companions. NetCall routes a call by thread: a
// call from a thread other than the loading one (g_hMainThreadID, when not
// 0) is sent once on the other-thread path and nothing else happens. On the
// loading thread it counts the call, waits the simulated latency ([NetCall]
// PING), asks the host's "NeedConnect0" until it first answers yes, sends
// the queued server-operation notices first (request 0x1E0C00), and runs
// the request with connection, login and retries (NetWorkClient::
// RunRequest). A 0x20066 request with 192 bytes of output gets its send
// time (i64 seconds since 1970, UTC) in its first 8 bytes, whatever the
// result.
//
// Results: not negative, the server's; negative, the server's error or the
// library's own: -1 blocked or not sent, -2 refused, -4 lost, -5 not
// connected (another thread).
#include <atomic>
#include <cstdint>

#include "base/export.h"

// Output sizes of the request call.
inline constexpr uint32_t kNetCallAllocated = 0xFFFFFFFF;
inline constexpr uint32_t kNetCallCollect = 0xFFFF0000;

// The blocked result: an ordinary output buffer (size neither 0 nor from
// 0xFFFF0000 up) is zeroed; -1.
int32_t BlockedCallResult(void* output, uint32_t outputSize);

// The simulated latency of one call with these sizes, in ms: [NetCall] PING
// times 5, 3, 2 or 1 as (inputSize + outputSize) / 2 (an output of
// 0xFFFFFFFF counting as 8000) is above 32000, 16000, 8000 or not.
uint32_t LatencyFactor(uint32_t inputSize, uint32_t outputSize);
// Reads PING again at the next call (tests).
void ResetSimulatedLatency();
// The host's "NeedConnect0" is asked again from the next call (tests).
void ResetHostConnectionAnswer();
// Marks that the host may connect: its hook is not asked any more.
void SetHostConnectionAnswer(bool yes);

// The queued notices as requests 0x1E0C00 of at most 4095 records of 16
// bytes {code, object, value, tag}, newest first, the first tagged 0x20001
// and the others 0x1E0C00. Taken from the queue before the send: a failed
// flush loses them. 0, or the first non-zero result.
int32_t FlushNotices();

extern "C" {
TRM_EXPORT int32_t NetCall(uint32_t code, const void* input, uint32_t inputSize, void* output,
                           uint32_t outputSize);
TRM_EXPORT uint32_t GetNetCallCounter();
TRM_EXPORT void ResetNetCallCounter();
TRM_EXPORT bool NetCall_IsBusy();
// While blocks are held every request of the loading thread gives -1.
// Leave with another token than the one Enter gave changes nothing.
TRM_EXPORT uint32_t Enter_NetCall_Block();
TRM_EXPORT void Leave_NetCall_Block(uint32_t token);
}

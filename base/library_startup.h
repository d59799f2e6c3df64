#pragma once
// The library's start-up step and the out-of-memory handler it installs.
// The library's entry point runs PinnaxInit once, on the loading thread,
// before anything else of the library; the two values it sets are exported
// so that host programs can read them.
#include <cstddef>
#include <cstdint>

#include "base/export.h"

extern "C" {
// The library's own module handle (an address inside libTRMCall), from which
// every resource of the library is loaded; null before start-up.
TRM_EXPORT extern const void* g_hInstanceNCall;
// The id of the thread that loaded the library; 0 before start-up.
TRM_EXPORT extern uint32_t g_hMainThreadID;
}

// Stores `module` and the calling thread's id, and installs the out-of-memory
// handler for the C++ allocations (std::set_new_handler): a failing `new`
// then shows the message once and throws std::bad_alloc. Returns 0. (The C
// library's malloc cannot be made to call it: a failed malloc gives null.)
TRM_EXPORT int32_t PinnaxInit(const void* module);

// Hands "Pas assez de mémoire %u", filled with the size asked for, to the
// error sink (the number is left out when the size is not known, 0) and
// returns 0: the allocation is not retried. A call made while the handler
// runs on the same thread (the sink's own allocation failing) returns 0 at
// once, without a message.
TRM_EXPORT int32_t OutOfMemoryHandler(size_t size);

// The library's module for its own resources: g_hInstanceNCall, or before
// start-up an address inside the library.
TRM_EXPORT const void* LibraryModule();

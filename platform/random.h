#pragma once
// The kernel's cryptographic random generator. There is no weaker fallback:
// when it fails, callers get the failure.
#include <cstddef>

#include "base/export.h"

namespace platform TRM_EXPORT {

// Fills `size` bytes of `buffer`; false when the generator cannot be had or
// fails (the buffer may then be partly filled).
bool SystemRandom(void* buffer, size_t size);

// While `fail` is set, SystemRandom fails at once, as on a system without a
// random source. For tests.
void SetRandomFailureForTesting(bool fail);

}  // namespace platform

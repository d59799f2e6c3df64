#pragma once
// Name lookup for IPv4: the first address the system's resolver gives.
#include <cstdint>

#include "base/export.h"

namespace platform TRM_EXPORT {

// The first IPv4 address of `host` in network byte order; kNoAddress
// (platform/socket.h) when the name has none or cannot be resolved.
uint32_t LookupIPv4(const char* host);

}  // namespace platform

#pragma once
// What the NetBIOS connection and protocol tests share: an operation run for
// its error, the completion code a failure carries, and names that no other
// test or process uses.
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Network/net_error.h"
#include "Network/operation.h"
#include "Network/operation_waiter.h"
#include "base/strprintf.h"

namespace nbtest {

inline constexpr uint32_t kTimeoutMs = 30'000;

// Runs `operation`: its error when it ended within kTimeoutMs, a
// kNetErrorCancelled error when it did not.
inline CNetworkErrorPtr RunForError(const std::shared_ptr<IOperation>& operation) {
  if (!RunOperationAndWait(kTimeoutMs, operation)) return NET_ERROR(kNetErrorCancelled);
  return operation->GetError();
}

// The NetBIOS code a failure carries, -1 for none or another error.
inline int NetbiosCodeOf(const CNetworkErrorPtr& error) {
  auto netbios = std::dynamic_pointer_cast<const CNetworkNetbiosError>(error);
  return netbios && netbios->GetCode() == kNetErrorGeneric ? netbios->GetNetbiosCode() : -1;
}

// A name, fresh at every call, of `prefix`, this process's id and a count
// (15 bytes at most, as NetBIOS names are).
inline std::string FreshName(char prefix) {
  static int counter = 0;
  return StrPrintf("%c%X_%d", prefix, static_cast<unsigned>(getpid()), ++counter);
}

}  // namespace nbtest

#pragma once
// The library's default network objects: the locator a client discovers
// servers with, and the transports it connects over.
#include <cstdint>
#include <memory>
#include <vector>

#include "Network/connection.h"
#include "Network/locator.h"
#include "Network/operation_pool.h"
#include "base/export.h"
#include "platform/socket.h"

// Where discovery requests go. The defaults are the product's; tests set a
// loopback target and a port of their own.
struct DiscoverySettings {
  platform::SocketAddress target{platform::kNoAddress, 39199};  // 255.255.255.255:39199
  // The shape of systems before version 6: a second member that also asks
  // 127.255.255.255 on the target's port.
  bool legacyShape = false;
};

inline constexpr uint32_t kLegacyLoopbackTarget = 0xFFFFFF7F;  // 127.255.255.255, network order

// An array of UDP locators on `pool`, for discovering (no record source):
// one asking the target, and in the legacy shape a second asking
// 127.255.255.255, whose answers are merged.
TRM_EXPORT std::shared_ptr<ILocator> CreateDefaultLocator(std::weak_ptr<COperationPool> pool,
                                                          const DiscoverySettings& settings = {});

// "mem", then "tcp", on `pool`.
TRM_EXPORT std::vector<std::shared_ptr<CProtocol>> CreateDefaultProtocols(std::weak_ptr<COperationPool> pool);

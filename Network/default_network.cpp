/*
 * Builds the default locator and transports on the caller's pool, with the discovery targets taken
 * from the settings.
 */
#include "Network/default_network.h"

#include "Network/locator_array.h"
#include "Network/locator_udp.h"
#include "Network/protocol_mem.h"
#include "Network/protocol_tcp.h"

// A change to one of the two ports alone stops the build.
static_assert(kDiscoveryPort == DiscoverySettings{}.target.port);

std::shared_ptr<ILocator> CreateDefaultLocator(std::weak_ptr<COperationPool> pool,
                                               const DiscoverySettings& settings) {
  auto array = std::make_shared<CLocatorArray>(pool);
  auto first = std::make_shared<CLocatorUdp>(pool);
  first->SetTarget(settings.target);
  array->Add(first);
  if (settings.legacyShape) {
    auto loopback = std::make_shared<CLocatorUdp>(pool);
    loopback->SetTarget({kLegacyLoopbackTarget, settings.target.port});
    array->Add(loopback);
  }
  return array;
}

std::vector<std::shared_ptr<CProtocol>> CreateDefaultProtocols(std::weak_ptr<COperationPool> pool) {
  return {CreateProtocolMemory(pool), CreateProtocolTcp(pool)};
}

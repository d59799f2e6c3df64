#pragma once
// Whether the machine has a network connection, for host programs, with the
// findings written to the NetCall client's log.
#include <cstdint>
#include <functional>

#include "base/export.h"

// The network-awareness probe: 1 when an interface other than the loopback is
// up, running and has an address (flags: 1, a LAN), else 0.
TRM_EXPORT int32_t GetStatusConnectIE5(int32_t* available, uint32_t* flags);
// The Internet-connection probe: 1 when a default route exists (flags: 2, a
// LAN), else 0.
TRM_EXPORT int32_t GetStatusConnect(int32_t* available, uint32_t* flags);
// Both set `available` to 1: the system always offers them here.

// The first probe, then, when it was not available, the second; each
// outcome logged (with `log`) as "NetC: SA|WI Result: %d avail: %d". 1 when a
// probe found a connection.
TRM_EXPORT int32_t CheckInetPresent(bool log);

// The probes CheckInetPresent runs (tests set others); empty members restore
// the system's. Returns the previous ones.
struct PresenceProbes {
  std::function<int32_t(int32_t* available, uint32_t* flags)> networkAlive;
  std::function<int32_t(int32_t* available, uint32_t* flags)> internetConnected;
};
TRM_EXPORT PresenceProbes SetPresenceProbes(PresenceProbes probes);

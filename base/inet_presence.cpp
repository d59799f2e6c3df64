#include "base/inet_presence.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "base/client_log.h"

namespace {

std::mutex gProbesMutex;
PresenceProbes gProbes;

PresenceProbes CurrentProbes() {
  std::lock_guard<std::mutex> lock(gProbesMutex);
  PresenceProbes probes = gProbes;
  if (!probes.networkAlive) probes.networkAlive = GetStatusConnectIE5;
  if (!probes.internetConnected) probes.internetConnected = GetStatusConnect;
  return probes;
}

// A route to everywhere in the IPv4 or the IPv6 table.
bool HasDefaultRoute() {
  std::ifstream v4("/proc/net/route");
  std::string line;
  std::getline(v4, line);  // heading
  while (std::getline(v4, line)) {
    std::istringstream fields(line);
    std::string name, destination;
    if (fields >> name >> destination && destination == "00000000") return true;
  }
  std::ifstream v6("/proc/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, sourcePrefix, next, metric, ref, use, flags, name;
    if (fields >> destination >> prefix >> source >> sourcePrefix >> next >> metric >> ref >> use >> flags >> name &&
        destination == std::string(32, '0') && prefix == "00" && name != "lo")
      return true;
  }
  return false;
}

void LogLine(bool log, const char* probe, int32_t result, int32_t available) {
  if (!log) return;
  char line[64];
  std::snprintf(line, sizeof line, "NetC: %s Result: %d avail: %d", probe, result, available);
  WriteClientLog(line, nullptr, true);
}

}  // namespace

int32_t GetStatusConnectIE5(int32_t* available, uint32_t* flags) {
  if (available) *available = 1;
  if (flags) *flags = 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  bool alive = false;
  for (const ifaddrs* entry = list; entry && !alive; entry = entry->ifa_next)
    alive = entry->ifa_addr && (entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6) &&
            (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING) && !(entry->ifa_flags & IFF_LOOPBACK);
  freeifaddrs(list);
  if (alive && flags) *flags = 1;
  return alive ? 1 : 0;
}

int32_t GetStatusConnect(int32_t* available, uint32_t* flags) {
  if (available) *available = 1;
  const bool connected = HasDefaultRoute();
  if (flags) *flags = connected ? 2 : 0;
  return connected ? 1 : 0;
}

int32_t CheckInetPresent(bool log) {
  const PresenceProbes probes = CurrentProbes();
  int32_t available = 0;
  uint32_t flags = 0;
  int32_t result = probes.networkAlive(&available, &flags);
  LogLine(log, "SA", result, available);
  if (result) return 1;
  if (!available) {
    result = probes.internetConnected(&available, &flags);
    if (result) {
      LogLine(log, "WI", result, available);
      return 1;
    }
  }
  LogLine(log, "WI", result, available);
  return 0;
}

PresenceProbes SetPresenceProbes(PresenceProbes probes) {
  std::lock_guard<std::mutex> lock(gProbesMutex);
  std::swap(probes, gProbes);
  return probes;
}

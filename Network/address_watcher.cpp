/*
 * Reads the machine's IPv4 addresses through source_, drops the loopback, sorts the rest and
 * compares them with the previous list to find what went and what came. Both lists must be in the
 * order of Before, because the two set differences depend on it. The new state is stored before
 * the callbacks run, and a failed read leaves it untouched.
 */
#include "Network/address_watcher.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "Network/protocol_tcp.h"
#include "base/strprintf.h"
#include "platform/socket.h"

namespace {

// The address bytes, first byte lowest: the order the lists are sorted in.
uint32_t SortKey(uint32_t address) {
  uint8_t bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);
  return bytes[0] | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

bool Before(uint32_t a, uint32_t b) { return SortKey(a) < SortKey(b); }

// What `from` holds beyond `without`, each element of `without` matching one.
std::vector<uint32_t> Difference(const std::vector<uint32_t>& from, const std::vector<uint32_t>& without) {
  std::vector<uint32_t> rest;
  std::set_difference(from.begin(), from.end(), without.begin(), without.end(), std::back_inserter(rest),
                      Before);
  return rest;
}

}  // namespace

CAddressWatcher::CAddressWatcher()
    : source_([](std::vector<uint32_t>& addresses) { return GetLocalIPv4Addresses(addresses, false); }) {}

void CAddressWatcher::Check() {
  std::vector<uint32_t> current;
  if (!source_(current)) return;
  std::erase(current, platform::kLoopbackAddress);
  std::sort(current.begin(), current.end(), Before);
  if (firstCheck_) {
    firstCheck_ = false;
    previous_ = current;
    OnConnectivityChanged(!current.empty());
    return;
  }
  const std::vector<uint32_t> removed = Difference(previous_, current);
  const std::vector<uint32_t> added = Difference(current, previous_);
  // Must be read before previous_ is replaced, as the connectivity test at the end compares old
  // with new.
  const bool had = !previous_.empty();
  previous_ = current;
  if (!removed.empty() || !added.empty()) OnAddressesChanged(removed, added);
  if (had != !current.empty()) OnConnectivityChanged(!current.empty());
}

std::string AddressToText(uint32_t address) {
  uint8_t bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);
  return StrPrintf("%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

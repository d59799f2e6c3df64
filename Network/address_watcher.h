#pragma once
// Notices changes of this machine's IPv4 addresses. Each run (a periodic task
// of a CTimerQueue) reads the addresses, 127.0.0.1 left out, and compares them
// with those of the last run that could read them:
// OnAddressesChanged(removed, added) when some went or came, then
// OnConnectivityChanged when the machine gained its first or lost its last
// address. The first successful run only reports connectivity; a run that
// cannot read the addresses changes nothing.
//
// Addresses are u32 values in network order, as sockets hold them; the
// lists handed over are sorted by the address bytes read as a little-endian
// number (the last byte of the dotted form weighs most). Callbacks run on the
// queue's thread; the watcher takes no lock.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Network/timer_queue.h"
#include "base/export.h"

class TRM_EXPORT CAddressWatcher : public ITimerTask {
 public:
  // Fills the list with the machine's IPv4 addresses; false when it cannot.
  using AddressSource = std::function<bool(std::vector<uint32_t>&)>;

  // Reads the addresses of the interfaces that are up.
  CAddressWatcher();
  explicit CAddressWatcher(AddressSource source) : source_(std::move(source)) {}

  void Run() final { Check(); }
  // One comparison (see above).
  void Check();

 protected:
  // At least one of the lists is not empty.
  virtual void OnAddressesChanged(const std::vector<uint32_t>& removed,
                                  const std::vector<uint32_t>& added) = 0;
  virtual void OnConnectivityChanged(bool /*hasAddresses*/) {}

 private:
  const AddressSource source_;
  std::vector<uint32_t> previous_;  // sorted
  bool firstCheck_ = true;
};

// The dotted-decimal text of an address in network order: bytes C0 A8 01 02
// give "192.168.1.2".
TRM_EXPORT std::string AddressToText(uint32_t address);

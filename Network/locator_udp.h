#pragma once
// The UDP locator: finds the servers of a name by one broadcast datagram and
// answers the discoveries of others.
//
// A discovery sends one discover request (Network/discovery_datagram.h) to
// the target address (255.255.255.255:39199 unless set otherwise) from a
// socket of its own, then merges every reply for exactly that name (case
// included) that arrives until its time-out, from any sender; junk, short,
// foreign or other names' datagrams are ignored. It succeeds at the time-out,
// whatever it found; it fails when its socket cannot be opened or its
// request cannot be sent.
//
// Advertising listens on the bind address (0.0.0.0:39199 unless set
// otherwise) and answers each request whose name the record source serves
// with one reply datagram holding those records, sent from a new socket
// without broadcast permission to the requester's address alone; a name
// served by nothing gets no datagram at all. With `localOnly`, only requests
// from this machine are answered. A socket that cannot be opened or bound,
// or fails, is opened again after 1, 2, 4 ... 1000 ms, without end.
// Advertising runs on a pool of the locator's own until the locator goes.
//
// The addresses are settings: set them before the first discovery or
// Advertise. Create the locator with std::make_shared; destroying it ends
// its running discoveries with code 10 before the destructor returns.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Network/locator.h"
#include "Network/object_counters.h"
#include "Network/operation.h"
#include "Network/operation_pool.h"
#include "Network/peer_info.h"
#include "base/critsect.h"
#include "base/export.h"
#include "base/winsock_init.h"
#include "platform/socket.h"

inline constexpr uint16_t kDiscoveryPort = 39199;

// One datagram in flight: the bytes to send or the receive area, the count
// the last transfer moved, and the destination or the sender.
struct CDatagramBuffer {
  std::vector<uint8_t> data;
  uint32_t transferred = 0;
  platform::SocketAddress peer;
};

class TRM_EXPORT CLocatorUdp final : public ILocator {
 public:
  class OpDiscover;
  class OpAdvertize;

  // Discoveries run on `pool`.
  explicit CLocatorUdp(std::weak_ptr<COperationPool> pool);
  ~CLocatorUdp() override;

  void SetTarget(const platform::SocketAddress& target) { target_ = target; }
  const platform::SocketAddress& GetTarget() const { return target_; }
  void SetBindAddress(const platform::SocketAddress& bind) { bind_ = bind; }

  // The first call starts advertising; later calls change nothing.
  void Advertise(bool localOnly) override;
  std::shared_ptr<IOperation> Discover(uint32_t timeoutMs, const std::u16string& name,
                                       CServerList* results,
                                       std::shared_ptr<IOperationHandler> handler) override;

 private:
  CObjectCounter<kObj_CLocatorUdp_CLocatorUdp> counter_;
  platform::SocketAddress bind_{platform::kAnyAddress, kDiscoveryPort};
  platform::SocketAddress target_{platform::kNoAddress, kDiscoveryPort};
  TCritSection lock_;  // guards advertise_
  const std::shared_ptr<COperationPool> ownPool_ = std::make_shared<COperationPool>();
  std::shared_ptr<OpAdvertize> advertise_;
  const TWinsockInit winsock_{2, 2};
};

// Whether `sender` is this machine: 127.0.0.1 or one of its interfaces'
// addresses (false when they cannot be listed). The port is not looked at.
TRM_EXPORT bool IsLocalSender(const platform::SocketAddress& sender);

#pragma once
// The "tcp" transport: IPv4 TCP connections whose waits (accepting,
// connecting, transfers) are done by the wait threads of the operation pool.
//
// An address is "tcp://" + host, optionally followed by ":" and a decimal
// port. The host is IPv4 dotted text; names are not resolved. For listening,
// "*" means every local address and a missing or 0 port lets the system
// choose one; connecting needs a port. IsValidUrl applies the address rule;
// an address it refuses makes the operations fail with code 4.
//
// Errors: code 4 bad address, 6 address already listened on, 7 not listening
// (or listening stopped), 10 protocol gone; system failures, a refused
// connection among them (10061), carry the system's Winsock number with
// code 0.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Network/connection.h"
#include "Network/object_counters.h"
#include "Network/sockets.h"
#include "base/export.h"
#include "base/winsock_init.h"

namespace ProtocolTcp {
class OpStartListening;
struct AcceptContext;
struct ConnectContext;
class OpAccept_Inner;
class OpConnect_Inner;
template <class Context, class InnerOperation, ObjectCounterSlot Slot>
class OpSocketStep;
using OpAccept = OpSocketStep<AcceptContext, OpAccept_Inner, kObj_ProtocolTcp_OpAccept>;
using OpConnect = OpSocketStep<ConnectContext, OpConnect_Inner, kObj_ProtocolTcp_OpConnect>;
}  // namespace ProtocolTcp

class TRM_EXPORT CProtocolTcp : public CProtocol {
 public:
  // Made by CreateProtocolTcp.
  explicit CProtocolTcp(std::weak_ptr<COperationPool> pool);

  std::shared_ptr<CProtocol> Clone() override;
  std::u16string GetName() override;
  bool IsValidUrl(const CUrl& url, bool forListening) override;
  // "tcp://*": every local address, a port chosen by the system.
  CUrl GetDefaultUrl() override;
  // Runs on the thread that starts it, holding the protocol's lock: stops the
  // listening there was, then listens on `url`. Its cancellation does nothing.
  std::shared_ptr<IOperation> CreateStartListening(const CUrl& url,
                                                   std::shared_ptr<IOperationHandler> handler) override;
  // Under the lock: ends the pending accepts with code 7, forgets the listen
  // address and closes the listening socket.
  void StopListening() override;
  // The listening socket's address and port; for the any-address, one address
  // per local IPv4 address (GetLocalIPv4Addresses).
  std::vector<CUrl> GetListenUrls() override;
  // An accepted connection's address is its own local address. Cancelling a
  // waiting accept closes the listening socket (the listen address stays
  // until StopListening or the next start of listening).
  std::shared_ptr<IOperation> CreateAccept(std::shared_ptr<CConnection>* connectionOut,
                                           std::shared_ptr<IOperationHandler> handler) override;
  // The connection's address is `url`. (For both: a cancellation that meets
  // a connection being made may end the operation with its error although
  // the slot has received the connection; the slot's owner releases it.)
  std::shared_ptr<IOperation> CreateConnect(const CUrl& url, std::shared_ptr<CConnection>* connectionOut,
                                            std::shared_ptr<IOperationHandler> handler) override;

 private:
  friend class ProtocolTcp::OpStartListening;
  template <class Context, class InnerOperation, ObjectCounterSlot Slot>
  friend class ProtocolTcp::OpSocketStep;

  // The work of the three outer operations; each completes its operation.
  void DoStartListening(IOperation& operation, const CUrl& url);
  void Begin(ProtocolTcp::OpAccept& operation);
  void Begin(ProtocolTcp::OpConnect& operation);
  // Under the lock: a new listening socket at `local`, or the error.
  CNetworkErrorPtr Listen(const platform::SocketAddress& local);
  std::weak_ptr<CProtocolTcp> WeakSelf();

  const TWinsockInit winsock_{2, 2};
  CObjectCounter<kObj_ProtocolTcp_CProtocolTcp> counter_;
  std::shared_ptr<Sockets::CSocketHandle> listenSocket_;  // under Lock(); null when none
};

TRM_EXPORT std::shared_ptr<CProtocolTcp> CreateProtocolTcp(std::weak_ptr<COperationPool> pool);

// This computer's IPv4 addresses (network byte order), from its network
// interfaces that are up, in the system's order; with `dropLoopback`, without
// 127.0.0.1. False, with the list empty, when the system does not give them.
TRM_EXPORT bool GetLocalIPv4Addresses(std::vector<uint32_t>& addresses, bool dropLoopback);

// "tcp" and the address in dotted text, ":" and the port: tcp://192.168.1.20:40001.
TRM_EXPORT CUrl MakeTcpUrl(uint32_t address, uint16_t port);

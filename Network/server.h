#pragma once
// The server end: listens on any number of transports, accepts connections,
// runs the server side of the handshake on each and hands every handshaken
// client to its request manager, through which requests and answers then
// flow both ways.
//
// Each Listen starts one accept operation that serves its transport address
// for the server's lifetime, one connection at a time: listen, accept, ask
// the access check (a refused connection is dropped before any handshake
// byte), handshake, attach the client, accept again. A failed handshake leads
// straight to the next accept; a failed listening or accept to a new
// listening attempt after 1, 2, 4 ... 1000 ms. Accept operations hold the
// server weakly; destroying it ends them with code 10.
//
// A client that loses its connection stays known, so that it resumes where
// it left when it comes back, but not for ever (ServerPeerLimits): it is
// forgotten after a time without connection, checked from the first Listen
// on every min(that time, 60 s), and once more clients are without
// connection than the limit, those that left first are forgotten each time
// a client is attached. Requests still pending to a forgotten client end
// with code 5.
//
// Thread-safe. Create the server with std::make_shared.
#include <cstdint>
#include <memory>
#include <vector>

#include "Network/connection.h"
#include "Network/handshake.h"
#include "Network/object_counters.h"
#include "Network/operation.h"
#include "Network/operation_pool.h"
#include "Network/peer_info.h"
#include "Network/request_manager.h"
#include "Network/url.h"
#include "base/critsect.h"
#include "base/export.h"

// How long and how many clients without connection a server keeps.
struct ServerPeerLimits {
  uint64_t idleMs = 10 * 60 * 1000;  // forgotten after this long without connection
  uint32_t maxDisconnected = 1000;   // beyond this many, those that left first go
};

class TRM_EXPORT CServer : public CRequestManager {
 public:
  struct AcceptContext;
  class OpAcceptClient;
  class CSweepHandler;

  // Keeps `localInfo` (the record sent in every handshake) and the pool
  // weakly. A server needs a working system random source (fatal assertion
  // otherwise).
  CServer(std::shared_ptr<CLocalPeerInfo> localInfo, std::weak_ptr<COperationPool> pool);

  // Used by the accept operations started from now on; the running ones keep
  // theirs. May be empty: every connection and client is admitted.
  void SetAccessCheck(std::shared_ptr<IPeerAccessCheck> check);
  // Applied from the next check on (a sweep already waiting keeps its
  // delay).
  void SetPeerLimits(const ServerPeerLimits& limits);
  // Starts serving `url` on `protocol`. No result: failures show only as
  // retries.
  void Listen(std::shared_ptr<CProtocol> protocol, const CUrl& url);

  const std::shared_ptr<CLocalPeerInfo>& GetLocalPeerInfo() const { return localInfo_; }
  // Every transport's current listening addresses, in the order of Listen.
  std::vector<CUrl> GetListenUrls();
  // Attaches a handshaken client's connection (resuming from the bytes it
  // received); closes the connection when the request manager refuses it.
  // `protocol` is not used.
  void AttachClient(const std::shared_ptr<CProtocol>& protocol, const PeerInfo& peerRecord,
                    std::shared_ptr<CConnection> connection, uint64_t peerPosition);
  // The record a client sent in its handshake.
  static PeerInfo GetClientInfo(const std::shared_ptr<CRemotePeer>& peer);

 private:
  CObjectCounter<kObj_CServer_CServer> counter_;
  const std::shared_ptr<CLocalPeerInfo> localInfo_;
  const std::weak_ptr<COperationPool> pool_;
  ServerPeerLimits GetPeerLimits();
  // Waits min(idle time, 60 s), then forgets the clients idle too long and
  // the excess, and waits again.
  void StartSweep();

  TCritSection lock_;  // guards the four fields below
  std::vector<std::shared_ptr<CProtocol>> protocols_;
  std::shared_ptr<IPeerAccessCheck> accessCheck_;
  ServerPeerLimits limits_;
  std::shared_ptr<CSweepHandler> sweepHandler_;  // made by the first Listen
  // Declared last, destroyed first: ends the accept operations with code 10.
  const std::shared_ptr<COperationContainer> acceptOps_;
};

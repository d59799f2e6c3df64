#pragma once
// The client end: sessions with servers, each known to the caller by a 32-bit
// id (1, 2, 3 ..., never 0, never reused), over the transports added to the
// client, with one request manager for every request and answer.
//
// A connect procedure (optional delay, discovery of the server by name or a
// given address list, parallel connection attempts, handshake) installs a
// session; a session whose server is lost is reconnected automatically,
// after a randomised back-off (a base of 200 ms doubling up to 30 s, each
// wait between half of the base and all of it, the base back to 200 ms
// after every connection), for as long as its auto-reconnect flag is set,
// it has not been disconnected and the pool runs. A reconnection keeps the
// session id; a late connect never revives a disconnected session. Connect
// and disconnect operations are handed out unstarted; the caller runs them.
//
// Events go to one IClientHandler, on the thread that completes the
// underlying work (normally a pool thread). OnConnectionClosed is called
// with the client's lock held: the handler may call back into the client on
// that thread (the lock is re-entrant) but must not wait there for another
// thread that needs the client. The other two events come without the lock.
//
// Thread-safe. Create the client with std::make_shared.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Network/composite_operation.h"
#include "Network/connection.h"
#include "Network/locator.h"
#include "Network/net_error.h"
#include "Network/object_counters.h"
#include "Network/operation.h"
#include "Network/operation_pool.h"
#include "Network/peer_info.h"
#include "Network/request_manager.h"
#include "Network/url.h"
#include "base/critsect.h"
#include "base/export.h"

class CClient;

class TRM_EXPORT IClientHandler {
 public:
  virtual ~IClientHandler() = default;
  // After every successful connection of a session, its first one included.
  virtual void OnReconnected(uint32_t sessionId) = 0;
  // After every failed connect procedure, with its error (code 9: a
  // CSeveralServersError).
  virtual void OnReconnectFailed(const CNetworkErrorPtr& error) = 0;
  // A session's server was lost, and again after each failed automatic
  // reconnection. Called with the client's lock held.
  virtual void OnConnectionClosed(uint32_t sessionId) = 0;
};

// The client's request manager: a lost server goes to the client.
class TRM_EXPORT CClientRequestManager final : public CRequestManager {
 public:
  explicit CClientRequestManager(std::weak_ptr<CClient> client) : client_(std::move(client)) {}
  void OnPeerDisconnected(const std::shared_ptr<CRemotePeer>& peer) override;

 private:
  const std::weak_ptr<CClient> client_;
};

// The client's own record, as built: nothing to refresh.
class TRM_EXPORT CClientLocalPeerInfo final : public CLocalPeerInfo {
 public:
  explicit CClientLocalPeerInfo(const GUID& serviceId) : CLocalPeerInfo(serviceId) {}

 protected:
  void Refresh() override {}
};

// Discovery found more than one server: code 9, with every record found.
class TRM_EXPORT CSeveralServersError final : public CNetworkError {
 public:
  CSeveralServersError(CSourceLocation location, std::vector<PeerInfo> servers)
      : CNetworkError(kNetErrorSeveralServers, location), servers_(std::move(servers)) {}
  const std::vector<PeerInfo>& GetServers() const { return servers_; }

 private:
  const std::vector<PeerInfo> servers_;
};

class TRM_EXPORT CClient final : public std::enable_shared_from_this<CClient> {
 public:
  class ClientInfo;
  struct ConnectContext;
  class OpClientConnect;
  class OpConnect;
  class OpDisconnect;

  static constexpr uint32_t kInitialBackoffMs = 100;
  static constexpr uint32_t kMaxBackoffMs = 30000;
  static constexpr uint32_t kDefaultDiscoverTimeoutMs = 500;

  // Keeps the pool weakly. Without a locator, connecting by name finds no
  // server. A client needs a working system random source (fatal assertion
  // otherwise).
  CClient(std::shared_ptr<COperationPool> pool, std::shared_ptr<ILocator> locator,
          std::shared_ptr<CLocalPeerInfo> ownInfo);
  // The connect and disconnect operations still running end with code 10.
  ~CClient();
  CClient(const CClient&) = delete;
  CClient& operator=(const CClient&) = delete;

  // Appends a transport; the list order is the order of preference. The
  // first one also makes the request manager.
  void AddProtocol(std::shared_ptr<CProtocol> protocol);
  void SetHandler(std::shared_ptr<IClientHandler> handler);
  // The time-out that connecting by name gives the locator.
  void SetDiscoverTimeout(uint32_t milliseconds);

  // Unstarted connect procedures for a new session, by server name (which
  // discovery must find exactly once: code 5 for none, 9 for several) or by
  // address list. On success `sessionIdOut` (may be null) holds the new id.
  // Errors: 0 client gone, 5 nothing reached, 9, a discovery or handshake
  // error, 1 cancelled, 10 client destroyed.
  std::shared_ptr<IOperation> Connect(const std::u16string& serverName, uint32_t* sessionIdOut,
                                      std::shared_ptr<IOperationHandler> handler);
  std::shared_ptr<IOperation> ConnectToUrls(std::vector<CUrl> urls, uint32_t* sessionIdOut,
                                            std::shared_ptr<IOperationHandler> handler);
  // Unstarted: removes the session, closes its connection and ends its
  // pending requests with code 5. An unknown id succeeds; a client gone
  // when it starts gives code 0.
  std::shared_ptr<IOperation> Disconnect(uint32_t sessionId, std::shared_ptr<IOperationHandler> handler);

  // Unknown ids are ignored.
  void SetAutoReconnect(uint32_t sessionId, bool on);
  // Removes the session's server from the request manager, its pending
  // requests ending with `error`; the session itself stays.
  void CloseSession(uint32_t sessionId, const CNetworkErrorPtr& error);

  // Empty values (false) for an unknown id or a session without connection.
  std::shared_ptr<ClientInfo> GetSession(uint32_t sessionId);
  std::shared_ptr<CConnection> GetConnection(uint32_t sessionId);
  bool GetServerInfo(uint32_t sessionId, PeerInfo& record);
  CUrl GetServerUrl(uint32_t sessionId);

  // The request manager's operations. An unknown session id, or no protocol
  // added yet, gives an unstarted operation that fails with code 5.
  std::shared_ptr<IOperation> SendRequest(uint32_t sessionId,
                                          std::shared_ptr<CRequestManager::Request> request,
                                          std::shared_ptr<IOperationHandler> handler);
  std::shared_ptr<IOperation> SendAnswer(std::shared_ptr<CRequestManager::Answer> answer,
                                         std::shared_ptr<IOperationHandler> handler);
  std::shared_ptr<IOperation> WaitRequest(std::shared_ptr<CRequestManager::RequestTarget> target,
                                          std::shared_ptr<IOperationHandler> handler);
  static uint32_t GetRequestNumber(const std::shared_ptr<IOperation>& operation) {
    return CRequestManager::GetRequestNumber(operation);
  }

  // The next wait of the shared back-off (doubling from 200 to 30000 ms, the
  // result between half of it and just under it), and its reset to 100 ms.
  uint32_t NextReconnectDelay();
  void ResetReconnectDelay();

 protected:
  // A session's server was lost (or its automatic reconnection failed):
  // OnConnectionClosed, then a new procedure while auto-reconnect is set.
  virtual void OnPeerDisconnected(const std::shared_ptr<CRemotePeer>& peer);

 private:
  friend class CClientRequestManager;

  std::shared_ptr<IOperation> CreateOpConnect(std::vector<CUrl> urls,
                                              std::shared_ptr<CConnection>* connectionOut,
                                              std::shared_ptr<IOperationHandler> handler);
  std::shared_ptr<IOperation> StartDiscover(const std::u16string& serverName, CServerList* servers,
                                            std::shared_ptr<IOperationHandler> handler);
  // The end of a procedure: a connected session is installed, a failure
  // reported.
  void AttachConnection(const std::shared_ptr<CConnection>& connection,
                        const std::shared_ptr<ClientInfo>& session, bool automatic,
                        uint32_t* sessionIdOut, uint64_t serverPosition);
  void OnConnectFailed(const CNetworkErrorPtr& error, const std::shared_ptr<ClientInfo>& session,
                       bool automatic);
  void StartReconnect(const std::shared_ptr<ClientInfo>& session);
  void DoDisconnect(IOperation& operation, uint32_t sessionId);
  std::shared_ptr<IOperation> NewProcedure(std::shared_ptr<ClientInfo> session, uint32_t* sessionIdOut,
                                           std::shared_ptr<IOperationHandler> handler);
  std::shared_ptr<ClientInfo> FindSession(uint32_t sessionId);
  std::shared_ptr<CClientRequestManager> RequestManager();
  // 1, 2, 3 ...; 0 is skipped when the counter wraps.
  uint32_t NextSessionId();

  CObjectCounter<kObj_CClient_CClient> counter_;
  TCritSection lock_;  // guards the table, the protocols, the manager and the handler
  const std::shared_ptr<CLocalPeerInfo> ownInfo_;
  std::map<uint32_t, std::shared_ptr<ClientInfo>> sessions_;
  std::atomic<uint32_t> lastSessionId_{0};
  const std::weak_ptr<COperationPool> pool_;
  const std::shared_ptr<ILocator> locator_;
  std::vector<std::shared_ptr<CProtocol>> protocols_;
  std::shared_ptr<CClientRequestManager> requestManager_;
  std::shared_ptr<IClientHandler> handler_;
  const std::shared_ptr<COperationContainer> connectOps_;
  const std::shared_ptr<COperationContainer> disconnectOps_;
  std::atomic<uint32_t> backoffMs_{kInitialBackoffMs};
  std::atomic<uint32_t> discoverTimeoutMs_{kDefaultDiscoverTimeoutMs};
};

// One session as the client sees it; the record it derives from is the
// server's (before the first connection, a fresh record that means nothing).
// Only the auto-reconnect flag changes in place: every connection replaces
// the table's record by a new one.
class TRM_EXPORT CClient::ClientInfo final : public CRemotePeer {
 public:
  // A new session (id 0: not assigned yet), auto-reconnect on.
  ClientInfo(bool byUrlList, std::u16string serverName, std::vector<CUrl> urls);
  // The session after a connection to `server`: the rest copied from `earlier`.
  ClientInfo(PeerInfo server, const ClientInfo& earlier);

  bool IsByUrlList() const { return byUrlList_; }
  const std::u16string& GetServerName() const { return serverName_; }
  const std::vector<CUrl>& GetUrls() const { return urls_; }
  uint32_t GetSessionId() const { return sessionId_; }
  bool GetAutoReconnect() const { return autoReconnect_.load(std::memory_order_acquire); }
  void SetAutoReconnect(bool on) { autoReconnect_.store(on, std::memory_order_release); }

 private:
  friend class CClient;  // assigns the id once, before the record is shared

  CObjectCounter<kObj_CClient_ClientInfo> counter_;
  const bool byUrlList_;
  const std::u16string serverName_;
  const std::vector<CUrl> urls_;
  uint32_t sessionId_ = 0;
  std::atomic<bool> autoReconnect_{true};
};

// The state one connect procedure shares with its children.
struct CClient::ConnectContext {
  std::vector<CUrl> urls;                   // the addresses to try
  CServerList servers;                      // filled by discovery
  std::shared_ptr<CConnection> connection;  // set by the winning attempt
  PeerInfo serverRecord{PeerInfo::Blank{}};  // filled by the handshake
  uint64_t serverPosition = 0;              // bytes the server received from this end
};

// The connect procedure: delay, discovery (by name) or the session's
// addresses, attempts, handshake; at its end, the client installs the
// session or reports the failure (nothing when the client is gone).
class TRM_EXPORT CClient::OpClientConnect final : public CSequentialOperation {
 public:
  OpClientConnect(const std::shared_ptr<CClient>& client, std::weak_ptr<COperationPool> pool,
                  std::shared_ptr<CLocalPeerInfo> ownInfo, uint32_t* sessionIdOut,
                  std::shared_ptr<ClientInfo> session, bool automatic, uint32_t delayMs);

 protected:
  void Step(const std::shared_ptr<IOperation>& child) override;
  void OnFinishing() override;

 private:
  void StartDelay();
  void StartDiscovery();
  void OnServersFound();
  void StartConnect();
  void StartHandshake();

  CObjectCounter<kObj_CClient_OpClientConnect> counter_;
  uint32_t state_ = 0;  // 0 new, 1 delay over, 2 discovering, 3 found, 4 attempts, 5 handshake
  const std::shared_ptr<ConnectContext> context_;
  const std::weak_ptr<CClient> client_;
  const std::shared_ptr<ClientInfo> session_;
  const std::shared_ptr<CLocalPeerInfo> ownInfo_;
  uint32_t* const sessionIdOut_;
  const bool automatic_;
  const uint32_t delayMs_;
  const std::weak_ptr<COperationPool> pool_;
};

// The connection attempts: one per protocol and address of its scheme (exact,
// case-sensitive), all at once. The attempt of the protocol listed first wins:
// its success ends the wait at once; any other success waits until every
// attempt has ended or 10 s have passed. No success: code 5, whose cause is
// the error of the attempt that failed last (none when none failed).
class TRM_EXPORT CClient::OpConnect final : public CParallelOperation {
 public:
  static constexpr uint32_t kTimeLimitMs = 10000;

  struct Attempt {
    std::shared_ptr<CConnection> connection;  // filled by the protocol's connect
    uint32_t protocolIndex = 0;
  };

  OpConnect(std::vector<CUrl> urls, std::vector<std::shared_ptr<CProtocol>> protocols,
            std::shared_ptr<CConnection>* connectionOut, std::weak_ptr<COperationPool> pool);

 protected:
  void Step(const std::shared_ptr<IOperation>& child) override;
  // The attempts, then the limit timer (waiting).
  void CancelChildren(const CNetworkErrorPtr& error, bool wait) override;
  void OnFinishing() override;

 private:
  void StartTimer();
  void StartAttempts();
  void OnAttemptFinished(const std::shared_ptr<IOperation>& attempt);

  CObjectCounter<kObj_CClient_OpConnect> counter_;
  const std::vector<CUrl> urls_;
  const std::vector<std::shared_ptr<CProtocol>> protocols_;
  std::shared_ptr<CConnection>* const connectionOut_;
  const std::weak_ptr<COperationPool> pool_;
  // Under Lock().
  uint32_t state_ = 0;  // 0 new, 1 timer running, 2 attempts running
  std::shared_ptr<Attempt> best_;
  CNetworkErrorPtr lastFailure_;
  std::shared_ptr<CTimerOperation> limitTimer_;
};

class TRM_EXPORT CClient::OpDisconnect final : public IOperation {
 public:
  OpDisconnect(std::weak_ptr<CClient> client, uint32_t sessionId)
      : client_(std::move(client)), sessionId_(sessionId) {}

 protected:
  void DoStart() override;
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override;

 private:
  const std::weak_ptr<CClient> client_;
  const uint32_t sessionId_;
};

// The client object: its session table, the calls that go to the request
// manager, and disconnecting. Connecting and reconnecting are in
// client_connect.cpp.
#include "Network/client.h"

#include <utility>

#include "Network/operation_waiter.h"
#include "base/assertion.h"
#include "base/random.h"

namespace {

// An unstarted operation that fails at once with code 5 when run.
std::shared_ptr<IOperation> ClosedOperation(std::shared_ptr<IOperationHandler> handler) {
  auto operation = std::make_shared<CImmediateOperation>(NET_ERROR(kNetErrorConnectionClosed));
  operation->SetHandler(std::move(handler));
  return operation;
}

}  // namespace

void CClientRequestManager::OnPeerDisconnected(const std::shared_ptr<CRemotePeer>& peer) {
  // Locking keeps the client alive for the length of the call; once the client is gone, the loss
  // is dropped.
  if (auto client = client_.lock()) client->OnPeerDisconnected(peer);
}

CClient::ClientInfo::ClientInfo(bool byUrlList, std::u16string serverName, std::vector<CUrl> urls)
    : CRemotePeer(PeerInfo()),
      byUrlList_(byUrlList),
      serverName_(std::move(serverName)),
      urls_(std::move(urls)) {}

// A reconnection keeps its id this way, while a first connection copies 0 and gets its id in
// AttachConnection. The flag is read at this moment, so a SetAutoReconnect on the earlier record
// while the procedure ran is carried over.
CClient::ClientInfo::ClientInfo(PeerInfo server, const ClientInfo& earlier)
    : CRemotePeer(std::move(server)),
      byUrlList_(earlier.byUrlList_),
      serverName_(earlier.serverName_),
      urls_(earlier.urls_),
      sessionId_(earlier.sessionId_),
      autoReconnect_(earlier.GetAutoReconnect()) {}

CClient::CClient(std::shared_ptr<COperationPool> pool, std::shared_ptr<ILocator> locator,
                 std::shared_ptr<CLocalPeerInfo> ownInfo)
    : ownInfo_(std::move(ownInfo)),
      pool_(pool),
      locator_(std::move(locator)),
      connectOps_(std::make_shared<COperationContainer>()),
      disconnectOps_(std::make_shared<COperationContainer>()) {
  // Instance ids and back-off waits are drawn from the system's generator.
  uint32_t probe;
  // The value drawn is thrown away; only whether the draw works matters, so a missing source shows
  // here and not at the first reconnection.
  TRM_ASSERT(RandomBytes(&probe, sizeof probe));
}

CClient::~CClient() = default;

void CClient::AddProtocol(std::shared_ptr<CProtocol> protocol) {
  TLockGuard guard(&lock_);
  // Made here and not in the constructor, because weak_from_this is empty until a shared_ptr owns
  // the client. The manager holds the client weakly, so the two do not keep each other alive.
  if (!requestManager_) requestManager_ = std::make_shared<CClientRequestManager>(weak_from_this());
  protocols_.push_back(std::move(protocol));
}

void CClient::SetHandler(std::shared_ptr<IClientHandler> handler) {
  TLockGuard guard(&lock_);
  handler_ = std::move(handler);
}

void CClient::SetDiscoverTimeout(uint32_t milliseconds) {
  // StartDiscover reads the value when a discovery begins, so a change does not touch one already
  // running.
  discoverTimeoutMs_.store(milliseconds, std::memory_order_relaxed);
}

std::shared_ptr<IOperation> CClient::Connect(const std::u16string& serverName, uint32_t* sessionIdOut,
                                             std::shared_ptr<IOperationHandler> handler) {
  return NewProcedure(std::make_shared<ClientInfo>(false, serverName, std::vector<CUrl>{}),
                      sessionIdOut, std::move(handler));
}

std::shared_ptr<IOperation> CClient::ConnectToUrls(std::vector<CUrl> urls, uint32_t* sessionIdOut,
                                                   std::shared_ptr<IOperationHandler> handler) {
  return NewProcedure(std::make_shared<ClientInfo>(true, std::u16string(), std::move(urls)),
                      sessionIdOut, std::move(handler));
}

std::shared_ptr<IOperation> CClient::NewProcedure(std::shared_ptr<ClientInfo> session,
                                                  uint32_t* sessionIdOut,
                                                  std::shared_ptr<IOperationHandler> handler) {
  // False and 0 mark a procedure the caller asked for: a failure is reported but not retried, and
  // no wait comes first. sessionIdOut is written only when the session is installed, so it must
  // stay valid until the procedure has ended.
  auto procedure = std::make_shared<OpClientConnect>(shared_from_this(), pool_, ownInfo_, sessionIdOut,
                                                     std::move(session), false, 0);
  procedure->SetHandler(std::move(handler));
  procedure->SetParent(connectOps_);
  procedure->SetWaitPool(pool_);
  return procedure;
}

std::shared_ptr<IOperation> CClient::Disconnect(uint32_t sessionId,
                                                std::shared_ptr<IOperationHandler> handler) {
  auto operation = std::make_shared<OpDisconnect>(weak_from_this(), sessionId);
  operation->SetHandler(std::move(handler));
  operation->SetParent(disconnectOps_);
  operation->SetWaitPool(pool_);
  return operation;
}

// The session leaves the table first, then its connection is closed without the lock. In this
// order a loss reported by the closing finds no entry and StartReconnect gives up, and a
// reconnection already under way finds none in AttachConnection and closes its connection.
void CClient::DoDisconnect(IOperation& operation, uint32_t sessionId) {
  std::shared_ptr<ClientInfo> session;
  std::shared_ptr<CClientRequestManager> manager;
  {
    TLockGuard guard(&lock_);
    auto found = sessions_.find(sessionId);
    if (found != sessions_.end()) {
      session = std::move(found->second);
      sessions_.erase(found);
      manager = requestManager_;
    }
  }
  if (session && manager) {
    // Asked for before RemovePeer, which takes away the peer that the lookup goes by.
    if (auto connection = manager->GetPeerConnection(session)) connection->Close();
    manager->RemovePeer(session->GetId(), NET_ERROR(kNetErrorConnectionClosed));
  }
  operation.Complete(nullptr);
}

void CClient::OpDisconnect::DoStart() {
  if (auto client = client_.lock())
    client->DoDisconnect(*this, sessionId_);
  else
    Complete(NET_ERROR(kNetErrorGeneric));
}

void CClient::OpDisconnect::DoCancel(const CNetworkErrorPtr& error, bool /*wait*/) { Complete(error); }

void CClient::SetAutoReconnect(uint32_t sessionId, bool on) {
  // Sets the flag on the record now in the table, which is the one OnPeerDisconnected consults
  // even when the lost peer is an earlier record.
  if (auto session = FindSession(sessionId)) session->SetAutoReconnect(on);
}

void CClient::CloseSession(uint32_t sessionId, const CNetworkErrorPtr& error) {
  auto session = FindSession(sessionId);
  auto manager = RequestManager();
  if (session && manager) manager->RemovePeer(session->GetId(), error);
}

std::shared_ptr<CClient::ClientInfo> CClient::GetSession(uint32_t sessionId) {
  return FindSession(sessionId);
}

std::shared_ptr<CConnection> CClient::GetConnection(uint32_t sessionId) {
  // The two lookups take the lock one after the other, so the session may leave the table in
  // between; the shared pointers keep both objects alive for the call.
  auto session = FindSession(sessionId);
  auto manager = RequestManager();
  return session && manager ? manager->GetPeerConnection(session) : nullptr;
}

bool CClient::GetServerInfo(uint32_t sessionId, PeerInfo& record) {
  auto session = FindSession(sessionId);
  // The caller's record keeps its old content in this case.
  if (!session) return false;
  record = session->GetInfo();
  return true;
}

CUrl CClient::GetServerUrl(uint32_t sessionId) {
  auto connection = GetConnection(sessionId);
  return connection ? connection->GetUrl() : CUrl();
}

std::shared_ptr<IOperation> CClient::SendRequest(uint32_t sessionId,
                                                 std::shared_ptr<CRequestManager::Request> request,
                                                 std::shared_ptr<IOperationHandler> handler) {
  auto session = FindSession(sessionId);
  auto manager = RequestManager();
  if (!session || !manager) {
    return ClosedOperation(std::move(handler));
  }
  // Replaces any peer the caller had set, so the request goes to the record that is in the table
  // now.
  request->peer = std::move(session);
  auto operation = manager->SendRequest(std::move(request), std::move(handler));
  operation->SetWaitPool(pool_);
  return operation;
}

std::shared_ptr<IOperation> CClient::SendAnswer(std::shared_ptr<CRequestManager::Answer> answer,
                                                std::shared_ptr<IOperationHandler> handler) {
  if (auto manager = RequestManager()) return manager->SendAnswer(std::move(answer), std::move(handler));
  return ClosedOperation(std::move(handler));
}

std::shared_ptr<IOperation> CClient::WaitRequest(std::shared_ptr<CRequestManager::RequestTarget> target,
                                                 std::shared_ptr<IOperationHandler> handler) {
  if (auto manager = RequestManager()) return manager->WaitRequest(std::move(target), std::move(handler));
  return ClosedOperation(std::move(handler));
}

// Returns a shared pointer, so the caller can go on using the record after the lock is released,
// even if a new connection replaces it in the table.
std::shared_ptr<CClient::ClientInfo> CClient::FindSession(uint32_t sessionId) {
  TLockGuard guard(&lock_);
  auto found = sessions_.find(sessionId);
  return found != sessions_.end() ? found->second : nullptr;
}

std::shared_ptr<CClientRequestManager> CClient::RequestManager() {
  TLockGuard guard(&lock_);
  return requestManager_;
}

uint32_t CClient::NextSessionId() {
  const uint32_t id = lastSessionId_.fetch_add(1, std::memory_order_relaxed) + 1;
  // After 4294967295 the first add wraps to 0, which marks a session without an id, and the second
  // add gives 1.
  return id != 0 ? id : lastSessionId_.fetch_add(1, std::memory_order_relaxed) + 1;
}

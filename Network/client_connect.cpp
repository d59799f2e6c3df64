// Connecting a session: the connect procedure, the parallel connection
// attempts, the installing of a connected session, failure reports and the
// automatic reconnection with its back-off.
#include <algorithm>
#include <utility>

#include "Network/client.h"
#include "Network/handshake.h"
#include "Network/operation_waiter.h"
#include "base/assertion.h"
#include "base/random.h"

// The connect procedure -----------------------------------------------------

CClient::OpClientConnect::OpClientConnect(const std::shared_ptr<CClient>& client,
                                          std::weak_ptr<COperationPool> pool,
                                          std::shared_ptr<CLocalPeerInfo> ownInfo,
                                          uint32_t* sessionIdOut, std::shared_ptr<ClientInfo> session,
                                          bool automatic, uint32_t delayMs)
    : context_(std::make_shared<ConnectContext>()),
      client_(client),
      session_(std::move(session)),
      ownInfo_(std::move(ownInfo)),
      sessionIdOut_(sessionIdOut),
      automatic_(automatic),
      delayMs_(delayMs),
      pool_(std::move(pool)) {
  if (session_->IsByUrlList()) context_->urls = session_->GetUrls();
}

// Steps run one at a time: each sets the next state before it starts its
// child, whose completion (on this thread or another) brings the next step.
void CClient::OpClientConnect::Step(const std::shared_ptr<IOperation>& child) {
  if (IsCompletedOrCancelRequested()) return;  // a late success changes nothing
  if (child && child->HasError()) {
    CompleteLike(*child);
    return;
  }
  // By address list the steps arrive in states 0, 1, 4 and 5; by name in 0, 1, 2, 4 and 5, since
  // OnServersFound goes straight on to the attempts. A step in state 5 means that the handshake
  // succeeded, and it completes the procedure.
  switch (state_) {
    case 0: StartDelay(); break;
    case 1: session_->IsByUrlList() ? StartConnect() : StartDiscovery(); break;
    case 2: OnServersFound(); break;
    case 3: StartConnect(); break;
    case 4: StartHandshake(); break;
    default: Complete(nullptr); break;
  }
}

void CClient::OpClientConnect::StartDelay() {
  state_ = 1;
  if (delayMs_ == 0) {
    // The next step runs inside this one; state_ is already 1, so it moves on instead of coming
    // back here.
    Step(nullptr);
    return;
  }
  StartChildInPool(std::make_shared<CTimerOperation>(delayMs_), pool_, context_);
}

void CClient::OpClientConnect::StartDiscovery() {
  auto client = client_.lock();
  // The procedure holds the client weakly and locks it afresh at each stage; a client that went
  // away meanwhile ends it with the generic error.
  if (!client) {
    Complete(NET_ERROR(kNetErrorGeneric));
    return;
  }
  state_ = 2;
  // The child writes into context_ through a raw pointer, which is why context_ is passed along
  // with it.
  StartChild(client->StartDiscover(session_->GetServerName(), &context_->servers, StepHandler()), context_);
}

void CClient::OpClientConnect::OnServersFound() {
  state_ = 3;
  std::vector<PeerInfo> servers = context_->servers.GetServers();
  if (servers.empty()) {
    // Also the outcome without a locator: StartDiscover then succeeds and leaves the list empty.
    Complete(NET_ERROR(kNetErrorConnectionClosed));
  } else if (servers.size() > 1) {
    Complete(std::make_shared<const CSeveralServersError>(CSourceLocation(__FILE__, __LINE__),
                                                          std::move(servers)));
  } else {
    const std::vector<CUrl>& urls = servers.front().urls;
    context_->urls.insert(context_->urls.end(), urls.begin(), urls.end());
    StartConnect();
  }
}

void CClient::OpClientConnect::StartConnect() {
  auto client = client_.lock();
  if (!client) {
    Complete(NET_ERROR(kNetErrorGeneric));
    return;
  }
  state_ = 4;
  StartChild(client->CreateOpConnect(context_->urls, &context_->connection, StepHandler()), context_);
}

void CClient::OpClientConnect::StartHandshake() {
  auto client = client_.lock();
  if (!client) {
    Complete(NET_ERROR(kNetErrorGeneric));
    return;
  }
  auto manager = client->RequestManager();
  TRM_ASSERT(manager != nullptr);  // a connection was made, so a protocol was added
  HandshakeSettings settings;
  settings.role = false;
  settings.ownRecord = ownInfo_->GetPeerInfo();
  settings.positionSource = manager->CreateResumeHandler();
  settings.connection = context_->connection;
  settings.peerRecord = &context_->serverRecord;
  settings.peerPosition = &context_->serverPosition;
  state_ = 5;
  StartChild(Handshake::Create(settings, StepHandler()), context_);
}

void CClient::OpClientConnect::OnFinishing() {
  auto client = client_.lock();
  if (!client) return;
  if (HasError()) {
    client->OnConnectFailed(GetError(), session_, automatic_);
    return;
  }
  // Builds a new record from the server's data and the old session. session_ itself is left alone,
  // as in a reconnection it may be the record in the table.
  client->AttachConnection(context_->connection,
                           std::make_shared<ClientInfo>(context_->serverRecord, *session_), automatic_,
                           sessionIdOut_, context_->serverPosition);
}

// The connection attempts ---------------------------------------------------

CClient::OpConnect::OpConnect(std::vector<CUrl> urls, std::vector<std::shared_ptr<CProtocol>> protocols,
                              std::shared_ptr<CConnection>* connectionOut,
                              std::weak_ptr<COperationPool> pool)
    : urls_(std::move(urls)),
      protocols_(std::move(protocols)),
      connectionOut_(connectionOut),
      pool_(std::move(pool)) {}

// Called once to begin, then for the timer and for each attempt, possibly on several threads at
// once, so the shared fields are read under the lock.
void CClient::OpConnect::Step(const std::shared_ptr<IOperation>& child) {
  uint32_t state;
  bool fromTimer;
  {
    TLockGuard guard(Lock());
    state = state_;
    fromTimer = limitTimer_ != nullptr && child == limitTimer_;
  }
  if (IsCompletedOrCancelRequested()) return;  // a late success is not used
  // Tested before the state, because the timer can end while the attempts are still being set up.
  // How it ended is not looked at.
  if (fromTimer) {
    Complete(nullptr);  // the time is over; OnFinishing decides
  } else if (state == 0) {
    StartTimer();
    StartAttempts();
  } else if (child) {
    OnAttemptFinished(child);
  }
}

void CClient::OpConnect::StartTimer() {
  auto timer = std::make_shared<CTimerOperation>(kTimeLimitMs);
  {
    // The timer is stored before it starts; otherwise an early end would not be recognised and
    // would be handled as an attempt. It is not added as a child, so the child counts cover
    // attempts only.
    TLockGuard guard(Lock());
    state_ = 1;
    limitTimer_ = timer;
  }
  timer->SetHandler(StepHandler());
  timer->Start(false);
  PostToPool(pool_, timer);
}

void CClient::OpConnect::StartAttempts() {
  {
    TLockGuard guard(Lock());
    state_ = 2;
  }
  // With two addresses of the first protocol's scheme and one of the second's, this makes three
  // attempts with the indexes 0, 0 and 1. An address whose scheme no protocol has makes none.
  for (uint32_t index = 0; index < protocols_.size(); ++index) {
    const std::shared_ptr<CProtocol>& protocol = protocols_[index];
    const std::u16string scheme = protocol->GetName();
    for (const CUrl& url : urls_) {
      if (url.GetScheme() != scheme) continue;
      auto attempt = std::make_shared<Attempt>();
      attempt->protocolIndex = index;
      AddChild(protocol->CreateConnect(url, &attempt->connection, StepHandler()), attempt);
    }
  }
  // With no attempt to count, the operation would otherwise run until the time limit.
  if (ChildCount() == 0) {
    Complete(NET_ERROR(kNetErrorConnectionClosed));
    return;
  }
  // Started only when all are added: an attempt that ends at once could otherwise match a
  // ChildCount still growing and end the operation early.
  StartChildren();
}

void CClient::OpConnect::OnAttemptFinished(const std::shared_ptr<IOperation>& child) {
  if (CNetworkErrorPtr error = child->GetError()) {
    TLockGuard guard(Lock());
    lastFailure_ = std::move(error);
  } else {
    auto attempt = std::static_pointer_cast<Attempt>(child->GetContext());
    {
      TLockGuard guard(Lock());
      // A lower index is preferred, and among equal ones the attempt that finished first stays.
      // Successes with the indexes 2, 1 and 2 leave the one with index 1.
      if (!best_ || attempt->protocolIndex < best_->protocolIndex) best_ = attempt;
    }
    if (attempt->protocolIndex == 0) {
      Complete(nullptr);
      return;
    }
  }
  // Counted after the result is stored, so whichever attempt counts last leaves best_ and
  // lastFailure_ complete for OnFinishing.
  if (CountFinishedChild() == ChildCount()) Complete(nullptr);
}

void CClient::OpConnect::CancelChildren(const CNetworkErrorPtr& error, bool wait) {
  CParallelOperation::CancelChildren(error, wait);
  std::shared_ptr<CTimerOperation> timer;
  {
    TLockGuard guard(Lock());
    // The timer is not among the children that the base class cancels. It is copied out so that
    // the lock is not held during the waiting cancel: the timer's end runs Step, which takes the
    // same lock.
    timer = limitTimer_;
  }
  CancelOperation(error, true, timer);
}

void CClient::OpConnect::OnFinishing() {
  // An error already set, by a cancellation or because no address fitted a protocol, stands even
  // if an attempt had succeeded.
  if (HasError()) return;
  std::shared_ptr<Attempt> best;
  CNetworkErrorPtr lastFailure;
  {
    TLockGuard guard(Lock());
    best = best_;
    lastFailure = lastFailure_;
  }
  if (best)
    *connectionOut_ = best->connection;
  else
    SetError(NET_ERROR_CAUSED(kNetErrorConnectionClosed, std::move(lastFailure)));
}

// The client's part ---------------------------------------------------------

std::shared_ptr<IOperation> CClient::CreateOpConnect(std::vector<CUrl> urls,
                                                     std::shared_ptr<CConnection>* connectionOut,
                                                     std::shared_ptr<IOperationHandler> handler) {
  std::vector<std::shared_ptr<CProtocol>> protocols;
  {
    TLockGuard guard(&lock_);
    // A copy, so the indexes that rank the attempts stay fixed if a protocol is added meanwhile.
    protocols = protocols_;
  }
  auto operation = std::make_shared<OpConnect>(std::move(urls), std::move(protocols), connectionOut, pool_);
  operation->SetHandler(std::move(handler));
  return operation;
}

std::shared_ptr<IOperation> CClient::StartDiscover(const std::u16string& serverName, CServerList* servers,
                                                   std::shared_ptr<IOperationHandler> handler) {
  if (!locator_) {
    auto nothing = std::make_shared<CImmediateOperation>();  // finds no server
    nothing->SetHandler(std::move(handler));
    return nothing;
  }
  return locator_->Discover(discoverTimeoutMs_.load(std::memory_order_relaxed), serverName, servers,
                            std::move(handler));
}

void CClient::AttachConnection(const std::shared_ptr<CConnection>& connection,
                               const std::shared_ptr<ClientInfo>& session, bool automatic,
                               uint32_t* sessionIdOut, uint64_t serverPosition) {
  TRM_ASSERT(connection != nullptr);
  // Id 0 marks a session that was never installed; a reconnection brings the id of its earlier
  // record.
  const bool reconnection = session->sessionId_ != 0;
  if (!reconnection) {
    session->sessionId_ = NextSessionId();
    if (sessionIdOut) *sessionIdOut = session->sessionId_;
  }
  std::shared_ptr<IClientHandler> handler;
  std::shared_ptr<ClientInfo> earlier;
  std::shared_ptr<CClientRequestManager> manager;
  {
    TLockGuard guard(&lock_);
    auto found = sessions_.find(session->sessionId_);
    if (reconnection && found == sessions_.end()) {
      // A procedure for a session disconnected meanwhile: it stays closed.
      connection->Close();
      return;
    }
    ResetReconnectDelay();
    handler = handler_;
    manager = requestManager_;
    if (found != sessions_.end())
      earlier = std::exchange(found->second, session);
    else
      sessions_.emplace(session->sessionId_, session);
  }
  // With an unchanged server id nothing is removed, so pending requests are not ended before
  // AttachPeer gets serverPosition.
  if (earlier && !(earlier->GetId() == session->GetId()))
    manager->RemovePeer(earlier->GetId(), NET_ERROR(kNetErrorTryAgain));  // the server restarted
  if (!manager->AttachPeer(connection, session, serverPosition)) {
    connection->Close();
    // Handled like a lost server, so the automatic attempts go on; a connect the caller asked for
    // is not retried.
    if (automatic) OnPeerDisconnected(session);
    return;
  }
  if (handler) handler->OnReconnected(session->sessionId_);
}

void CClient::OnConnectFailed(const CNetworkErrorPtr& error, const std::shared_ptr<ClientInfo>& session,
                              bool automatic) {
  std::shared_ptr<IClientHandler> handler;
  {
    TLockGuard guard(&lock_);
    handler = handler_;
  }
  if (handler) handler->OnReconnectFailed(error);
  // An automatic procedure begins with a delay on the pool, so once the pool has stopped, each
  // retry would fail and call for the next.
  if (error->GetCode() == kNetErrorPoolStopped) return;
  if (automatic) OnPeerDisconnected(session);
}

void CClient::OnPeerDisconnected(const std::shared_ptr<CRemotePeer>& peer) {
  auto lost = std::dynamic_pointer_cast<ClientInfo>(peer);
  if (!lost) return;
  std::shared_ptr<ClientInfo> session;
  {
    TLockGuard guard(&lock_);
    // The table's record carries the flag the caller set; the peer may be an
    // earlier record of the same session.
    auto found = sessions_.find(lost->sessionId_);
    session = found != sessions_.end() ? found->second : lost;
    if (handler_) handler_->OnConnectionClosed(session->sessionId_);
  }
  // Read after OnConnectionClosed, so a handler that clears the flag during that call prevents the
  // reconnection.
  if (session->GetAutoReconnect()) StartReconnect(session);
}

void CClient::StartReconnect(const std::shared_ptr<ClientInfo>& session) {
  {
    TLockGuard guard(&lock_);
    // The session may have been disconnected since the lookup in OnPeerDisconnected, even by the
    // handler itself. A disconnect that comes after this check is caught in AttachConnection.
    if (sessions_.find(session->sessionId_) == sessions_.end()) return;  // disconnected
  }
  const uint32_t delay = NextReconnectDelay();
  // Needs no id pointer and no handler: the id is known, and the result reaches the client through
  // OnFinishing.
  auto procedure = std::make_shared<OpClientConnect>(shared_from_this(), pool_, ownInfo_, nullptr,
                                                     session, true, delay);
  procedure->SetParent(connectOps_);
  procedure->Start(false);
}

uint32_t CClient::NextReconnectDelay() {
  uint32_t backoff = backoffMs_.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    // backoffMs_ holds the base last used: from 100, successive calls give 200, 400 and so on up
    // to 25600, then 30000. When another thread changed it first, the failed exchange reloads
    // backoff and the doubling starts from the new value.
    next = std::max(std::min(2 * backoff, kMaxBackoffMs), kInitialBackoffMs);
  } while (!backoffMs_.compare_exchange_weak(backoff, next, std::memory_order_relaxed));
  const uint32_t half = next / 2;
  // A base of 200 gives 100 plus 0 to 99, so 100 to 199 ms; a base of 30000 gives 15000 to 29882
  // ms. The largest product, 15000 times 127, is 1905000 and fits 32 bits.
  return half + ((half * (Random32() % 128)) >> 7);
}

// The next call doubles this value before using it, so the first base after a connection is 200
// ms.
void CClient::ResetReconnectDelay() { backoffMs_.store(kInitialBackoffMs, std::memory_order_relaxed); }

#include "Network/server.h"

#include <algorithm>
#include <utility>

#include "Network/composite_operation.h"
#include "base/assertion.h"
#include "base/random.h"

// Shared by an accept operation and its children.
struct CServer::AcceptContext {
  PeerInfo ownRecord{PeerInfo::Blank{}};
  std::shared_ptr<CConnection> connection;  // empty between accepts
  PeerInfo peerRecord{PeerInfo::Blank{}};   // filled by the handshake
  uint64_t peerPosition = 0;                // the bytes the client received, from the handshake
};

// Serves one transport address: its steps run one at a time, each started by
// the end of the single child before it.
class CServer::OpAcceptClient final : public CPooledOperation {
 public:
  OpAcceptClient(std::weak_ptr<COperationPool> pool, std::weak_ptr<CServer> server,
                 std::weak_ptr<CLocalPeerInfo> localInfo, std::shared_ptr<CProtocol> protocol,
                 CUrl url, std::shared_ptr<IPeerAccessCheck> accessCheck,
                 std::shared_ptr<IResumePositionSource> positionSource)
      : CPooledOperation(std::move(pool)),
        server_(std::move(server)),
        localInfo_(std::move(localInfo)),
        protocol_(std::move(protocol)),
        url_(std::move(url)),
        accessCheck_(std::move(accessCheck)),
        positionSource_(std::move(positionSource)) {}

 protected:
  void OnFinishing() override {}
  void OnRetry() override;
  void OnStep(const std::shared_ptr<IOperation>& child) override;

 private:
  enum State : uint32_t {
    kNew,
    kRetrying,
    kListening,
    kAccepted,
    kAdmitted,
    kHandshaken,
  };

  // Waits for the next connection (state kAccepted next); the previous one
  // is released first.
  void StartAccept();
  // The handshake on the accepted connection (state kHandshaken next).
  void StartHandshake();
  // The handshake's result: attaches the client, then accepts again.
  void AttachAndAcceptAgain();

  CObjectCounter<kObj_CServer_OpAcceptClient> counter_;
  const std::shared_ptr<AcceptContext> context_ = std::make_shared<AcceptContext>();
  uint32_t state_ = kNew;  // changed by the steps only, which never overlap
  const std::weak_ptr<CServer> server_;
  const std::weak_ptr<CLocalPeerInfo> localInfo_;
  const std::shared_ptr<CProtocol> protocol_;
  const CUrl url_;
  const std::shared_ptr<IPeerAccessCheck> accessCheck_;  // may be empty
  const std::shared_ptr<IResumePositionSource> positionSource_;
};

void CServer::OpAcceptClient::OnStep(const std::shared_ptr<IOperation>& /*child*/) {
  // A child that succeeded after this operation ended.
  if (IsCompletedOrCancelRequested()) return;
  switch (state_) {
    case kNew:
    case kRetrying:
      state_ = kListening;
      StartChild(protocol_->CreateStartListening(url_, nullptr), context_);
      return;
    case kListening:
      StartAccept();
      return;
    case kAccepted:
      state_ = kAdmitted;
      if (accessCheck_ && !accessCheck_->AcceptConnection(context_->connection)) {
        StartAccept();  // the connection is dropped unused: its release closes it
        return;
      }
      StartHandshake();
      return;
    case kHandshaken:
      AttachAndAcceptAgain();
      return;
    default:
      TRM_ASSERT(!"an accept operation state without a step");
  }
}

void CServer::OpAcceptClient::OnRetry() {
  if (state_ == kHandshaken) {
    StartAccept();  // a failed handshake: straight to the next client
    return;
  }
  context_->connection.reset();
  state_ = kRetrying;
  ScheduleRetry();
}

void CServer::OpAcceptClient::StartAccept() {
  context_->connection.reset();
  state_ = kAccepted;
  StartChild(protocol_->CreateAccept(&context_->connection, nullptr), context_);
}

void CServer::OpAcceptClient::StartHandshake() {
  TRM_ASSERT(context_->connection);
  const std::shared_ptr<CLocalPeerInfo> localInfo = localInfo_.lock();
  if (!localInfo) {
    Complete(NET_ERROR(kNetErrorComponentStopped));
    return;
  }
  context_->ownRecord = localInfo->GetPeerInfo();  // with the current listening addresses
  HandshakeSettings settings;
  settings.role = true;
  settings.ownRecord = context_->ownRecord;
  settings.positionSource = positionSource_;
  settings.connection = context_->connection;
  settings.peerCheck = accessCheck_;
  settings.peerRecord = &context_->peerRecord;
  settings.peerPosition = &context_->peerPosition;
  state_ = kHandshaken;
  StartChild(Handshake::Create(settings, nullptr), context_);
}

void CServer::OpAcceptClient::AttachAndAcceptAgain() {
  ResetRetryDelay();
  {
    // Released before the next accept starts: when this was the last
    // reference, the server's end cancels nothing of this thread's.
    const std::shared_ptr<CServer> server = server_.lock();
    if (!server) {
      Complete(NET_ERROR(kNetErrorGeneric));
      return;
    }
    server->AttachClient(protocol_, context_->peerRecord, context_->connection,
                         context_->peerPosition);
  }
  StartAccept();
}

// Sweeps the server's clients at the end of each wait, while the server
// exists; a wait cancelled (the server gone, the pool stopping) ends it.
class CServer::CSweepHandler final : public IOperationHandler {
 public:
  explicit CSweepHandler(std::weak_ptr<CServer> server) : server_(std::move(server)) {}
  void Invoke(const std::shared_ptr<IOperation>& timer) override {
    if (timer->HasError()) return;
    // Released before this returns: when it was the last reference, the
    // server's end cancels the next wait.
    const std::shared_ptr<CServer> server = server_.lock();
    if (!server) return;
    const ServerPeerLimits limits = server->GetPeerLimits();
    server->DropIdlePeers(limits.idleMs, limits.maxDisconnected);
    server->StartSweep();
  }

 private:
  const std::weak_ptr<CServer> server_;
};

// CServer ------------------------------------------------------------------------

CServer::CServer(std::shared_ptr<CLocalPeerInfo> localInfo, std::weak_ptr<COperationPool> pool)
    : localInfo_(std::move(localInfo)),
      pool_(std::move(pool)),
      acceptOps_(std::make_shared<COperationContainer>()) {
  uint8_t probe[4];
  TRM_ASSERT(RandomBytes(probe, sizeof probe));
}

void CServer::SetAccessCheck(std::shared_ptr<IPeerAccessCheck> check) {
  TLockGuard guard(&lock_);
  accessCheck_ = std::move(check);
}

void CServer::SetPeerLimits(const ServerPeerLimits& limits) {
  TLockGuard guard(&lock_);
  limits_ = limits;
}

ServerPeerLimits CServer::GetPeerLimits() {
  TLockGuard guard(&lock_);
  return limits_;
}

void CServer::StartSweep() {
  constexpr uint64_t kLongestWaitMs = 60'000;
  std::shared_ptr<CTimerOperation> timer;
  {
    TLockGuard guard(&lock_);
    if (!sweepHandler_)
      sweepHandler_ = std::make_shared<CSweepHandler>(std::static_pointer_cast<CServer>(shared_from_this()));
    timer = std::make_shared<CTimerOperation>(
        static_cast<uint32_t>(std::clamp<uint64_t>(limits_.idleMs, 1, kLongestWaitMs)));
    timer->SetHandler(sweepHandler_);
  }
  timer->SetParent(acceptOps_);
  timer->Start(false);
  PostToPool(pool_, timer);
}

void CServer::Listen(std::shared_ptr<CProtocol> protocol, const CUrl& url) {
  std::shared_ptr<IPeerAccessCheck> check;
  bool first;
  {
    TLockGuard guard(&lock_);
    first = protocols_.empty();
    protocols_.push_back(protocol);
    check = accessCheck_;
  }
  if (first) StartSweep();
  auto operation = std::make_shared<OpAcceptClient>(
      pool_, std::static_pointer_cast<CServer>(shared_from_this()), localInfo_, std::move(protocol),
      url, std::move(check), CreateResumeHandler());
  operation->SetParent(acceptOps_);
  operation->Start(false);
}

std::vector<CUrl> CServer::GetListenUrls() {
  std::vector<std::shared_ptr<CProtocol>> protocols;
  {
    TLockGuard guard(&lock_);
    protocols = protocols_;
  }
  std::vector<CUrl> urls;
  for (const auto& protocol : protocols) {
    std::vector<CUrl> more = protocol->GetListenUrls();
    urls.insert(urls.end(), more.begin(), more.end());
  }
  return urls;
}

void CServer::AttachClient(const std::shared_ptr<CProtocol>& /*protocol*/, const PeerInfo& peerRecord,
                           std::shared_ptr<CConnection> connection, uint64_t peerPosition) {
  if (!AttachPeer(connection, std::make_shared<CRemotePeer>(peerRecord), peerPosition))
    connection->Close();
  DropIdlePeers(kNever, GetPeerLimits().maxDisconnected);
}

PeerInfo CServer::GetClientInfo(const std::shared_ptr<CRemotePeer>& peer) { return peer->GetInfo(); }

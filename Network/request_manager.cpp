// The request manager: its peer records by instance id, the requests from
// peers waiting to be taken, and the one wait that takes them.
#include "Network/request_manager.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "Network/request_manager_peer.h"
#include "base/assertion.h"
#include "base/little_endian.h"
#include "base/tick.h"

// RequestTrailer -------------------------------------------------------------

void RequestTrailer::Encode(uint8_t* out) const {
  StoreLittle(out, magic);
  StoreLittle(out + 4, number);
  out[8] = isRequest;
  out[9] = more;
  StoreLittle(out + 10, reserved);
}

RequestTrailer RequestTrailer::Decode(const uint8_t* in) {
  RequestTrailer trailer;
  trailer.magic = LoadLittle<uint32_t>(in);
  trailer.number = LoadLittle<uint32_t>(in + 4);
  trailer.isRequest = in[8];
  trailer.more = in[9];
  trailer.reserved = LoadLittle<uint16_t>(in + 10);
  return trailer;
}

// OpWaitRequest --------------------------------------------------------------

// Waits for the next request from any peer (see WaitRequest).
class CRequestManager::OpWaitRequest final : public COwnedOperation<CRequestManager> {
 public:
  OpWaitRequest(std::weak_ptr<CRequestManager> manager, std::shared_ptr<RequestTarget> target)
      : COwnedOperation<CRequestManager>(std::move(manager)), target_(std::move(target)) {}

  // Writes `request` into the target and completes the run.
  void Deliver(IncomingRequest request) {
    *target_->peer = std::move(request.peer);
    *target_->message = std::move(request.message);
    *target_->number = request.number;
    Complete(nullptr);
  }

 protected:
  // Takes the oldest queued request, or waits in the manager's slot.
  void Execute(const std::shared_ptr<CRequestManager>& manager,
               const std::shared_ptr<IOperation>& self) override;
  // Leaves the slot and completes with `error`. A run that a request is
  // being delivered to is left to the delivery; one not yet in the slot
  // ends when it gets there.
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override;

 private:
  CObjectCounter<kObj_CRequestManager_OpWaitRequest> counter_;
  const std::shared_ptr<RequestTarget> target_;
  // The run cancelled before it reached the slot, and the error; guarded by
  // the manager's lock.
  uint32_t cancelledRun_ = 0;
  CNetworkErrorPtr cancelError_;
};

void CRequestManager::OpWaitRequest::Execute(const std::shared_ptr<CRequestManager>& manager,
                                             const std::shared_ptr<IOperation>& self) {
  std::optional<IncomingRequest> next;
  CNetworkErrorPtr error;
  {
    TLockGuard guard(&manager->lock_);
    if (!manager->queue_.empty()) {
      next = std::move(manager->queue_.front());
      manager->queue_.pop_front();
    } else if (cancelledRun_ == RunSequence()) {
      error = std::move(cancelError_);
    } else {
      const bool slotFree = manager->waiter_ == nullptr;
      TRM_ASSERT(slotFree);  // one wait at a time
      if (slotFree) {
        manager->waiter_ = std::static_pointer_cast<OpWaitRequest>(self);
        return;
      }
      error = NET_ERROR(kNetErrorGeneric);
    }
  }
  if (next)
    Deliver(std::move(*next));
  else
    Complete(std::move(error));
}

void CRequestManager::OpWaitRequest::DoCancel(const CNetworkErrorPtr& error, bool /*wait*/) {
  auto manager = GetOwner().lock();
  if (!manager) {
    Complete(error);
    return;
  }
  std::shared_ptr<OpWaitRequest> waiter;  // released outside the lock
  {
    TLockGuard guard(&manager->lock_);
    if (manager->waiter_.get() == this) {
      waiter = std::move(manager->waiter_);
    } else {
      cancelledRun_ = RunSequence();
      cancelError_ = error;
    }
  }
  if (waiter) Complete(error);
}

// CResumeHandler -------------------------------------------------------------

class CRequestManager::CResumeHandler final : public IResumePositionSource {
 public:
  explicit CResumeHandler(std::weak_ptr<CRequestManager> manager) : manager_(std::move(manager)) {}
  bool GetResumePosition(const GUID& peerInstanceId, uint64_t& position) override {
    auto manager = manager_.lock();
    return manager && manager->GetResumePosition(peerInstanceId, position);
  }

 private:
  const std::weak_ptr<CRequestManager> manager_;
};

// CRequestManager ------------------------------------------------------------

bool CRequestManager::GuidLess::operator()(const GUID& a, const GUID& b) const {
  return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

CRequestManager::CRequestManager() = default;

CRequestManager::~CRequestManager() = default;

bool CRequestManager::AttachPeer(std::shared_ptr<CConnection> connection,
                                 std::shared_ptr<CRemotePeer> peer, uint64_t peerPosition) {
  TRM_ASSERT(connection != nullptr && peer != nullptr);
  const GUID id = peer->GetId();
  std::shared_ptr<Client> client = FindClient(id);
  if (!client) {
    // A new channel starts at 0 on both sides: the position is not used. It
    // is made outside the lock (the channel's workers call out under their
    // own locks into code that takes the manager's), with the connection
    // attached from the start, so that a concurrent attach finds it busy.
    auto fresh = Client::Create(connection, std::move(peer), weak_from_this());
    bool inserted;
    {
      TLockGuard guard(&lock_);
      auto entry = peers_.emplace(id, fresh);
      inserted = entry.second;
      if (!inserted) client = entry.first->second;
    }
    if (inserted) {
      fresh->Receive();
      return true;
    }
    // Another attach of the peer made its record first: this one is an
    // attach to that record, once the unused channel has let go.
    fresh.reset();
  }
  // Tested and attached under the record's lock, so that of two connections
  // of one peer only one is attached; completions of sends that were waiting
  // for a connection run here, without the manager's lock.
  switch (client->Attach(std::move(connection), peerPosition)) {
    case Client::AttachResult::kAttached:
      return true;
    case Client::AttachResult::kBusy:
      return false;
    case Client::AttachResult::kRefused:
      break;
  }
  // The channel cannot give the peer what it missed: forget the peer, so
  // that its next connection starts a new channel. The refused record never
  // has a connection to close.
  {
    TLockGuard guard(&lock_);
    auto found = peers_.find(id);
    if (found != peers_.end() && found->second == client) peers_.erase(found);
  }
  client->EndPending(NET_ERROR(kNetErrorTryAgain));
  return false;
}

bool CRequestManager::IsPeerConnected(const std::shared_ptr<CRemotePeer>& peer) {
  return GetPeerConnection(peer) != nullptr;
}

std::shared_ptr<CConnection> CRequestManager::GetPeerConnection(const std::shared_ptr<CRemotePeer>& peer) {
  auto client = FindClient(peer->GetId());
  return client ? client->GetConnection() : nullptr;
}

std::shared_ptr<IOperation> CRequestManager::SendRequest(std::shared_ptr<Request> request,
                                                         std::shared_ptr<IOperationHandler> handler) {
  auto client = request->peer ? FindClient(request->peer->GetId()) : nullptr;
  auto operation = std::make_shared<OpSend>(client, std::move(request), nullptr);
  operation->SetHandler(std::move(handler));
  if (client) operation->SetParent(client->Pending());
  return operation;
}

std::shared_ptr<IOperation> CRequestManager::SendAnswer(std::shared_ptr<Answer> answer,
                                                        std::shared_ptr<IOperationHandler> handler) {
  auto client = answer->peer ? FindClient(answer->peer->GetId()) : nullptr;
  auto operation = std::make_shared<OpSend>(client, nullptr, std::move(answer));
  operation->SetHandler(std::move(handler));
  if (client) operation->SetParent(client->Pending());
  return operation;
}

std::shared_ptr<IOperation> CRequestManager::WaitRequest(std::shared_ptr<RequestTarget> target,
                                                         std::shared_ptr<IOperationHandler> handler) {
  auto operation = std::make_shared<OpWaitRequest>(weak_from_this(), std::move(target));
  operation->SetHandler(std::move(handler));
  return operation;
}

uint32_t CRequestManager::GetRequestNumber(const std::shared_ptr<IOperation>& operation) {
  const auto* send = dynamic_cast<const OpSend*>(operation.get());
  TRM_ASSERT(send != nullptr);  // made by SendRequest or SendAnswer
  return send ? send->GetNumber() : 0;
}

void CRequestManager::RemovePeer(const GUID& instanceId, const CNetworkErrorPtr& error) {
  std::shared_ptr<Client> client;
  {
    TLockGuard guard(&lock_);
    auto found = peers_.find(instanceId);
    if (found == peers_.end()) return;
    client = std::move(found->second);
    peers_.erase(found);
  }
  client->EndPending(error);
}

void CRequestManager::DropIdlePeers(uint64_t milliseconds, size_t keepAtMost) {
  const uint64_t now = GetTickCount64Safe();
  std::vector<std::shared_ptr<Client>> chosen;
  {
    TLockGuard guard(&lock_);
    if (peers_.size() <= keepAtMost && milliseconds == kNever) return;
    std::vector<std::pair<uint64_t, std::shared_ptr<Client>>> detached;  // since when
    for (const auto& [id, client] : peers_) {
      if (client->GetConnection()) continue;
      const uint64_t since = client->LastActivity();
      if (now >= since && now - since >= milliseconds)
        chosen.push_back(client);
      else
        detached.emplace_back(since, client);
    }
    if (detached.size() > keepAtMost) {
      // The ones that lost their connection longest ago go first.
      const auto excess = detached.begin() + static_cast<std::ptrdiff_t>(detached.size() - keepAtMost);
      std::nth_element(detached.begin(), excess, detached.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto oldest = detached.begin(); oldest != excess; ++oldest) chosen.push_back(oldest->second);
    }
  }
  // Outside the manager's lock (an attach holds a record's lock while the
  // sends it releases complete): a record attached again since it was chosen
  // stays; the others refuse any attach from now on, so that no connection
  // is bound to a record that is no longer in the map.
  std::erase_if(chosen, [](const auto& client) { return !client->Retire(); });
  if (chosen.empty()) return;
  {
    TLockGuard guard(&lock_);
    for (const auto& client : chosen) {
      auto found = peers_.find(client->Peer()->GetId());
      if (found != peers_.end() && found->second == client) peers_.erase(found);
    }
  }
  const CNetworkErrorPtr error = NET_ERROR(kNetErrorConnectionClosed);
  for (const auto& client : chosen) client->EndPending(error);
}

bool CRequestManager::GetResumePosition(const GUID& instanceId, uint64_t& position) {
  auto client = FindClient(instanceId);
  if (!client) {
    position = 0;  // new to this side
    return true;
  }
  return client->GetReceivedPos(position);
}

std::shared_ptr<IResumePositionSource> CRequestManager::CreateResumeHandler() {
  return std::make_shared<CResumeHandler>(weak_from_this());
}

void CRequestManager::OnPeerDisconnected(const std::shared_ptr<CRemotePeer>& /*peer*/) {}

void CRequestManager::OnIncomingRequest(uint32_t number, CMessageBuffer message,
                                        std::shared_ptr<CRemotePeer> peer) {
  std::shared_ptr<OpWaitRequest> waiter;
  {
    TLockGuard guard(&lock_);
    if (!waiter_) {
      queue_.push_back({number, std::move(message), std::move(peer)});
      return;
    }
    waiter = std::move(waiter_);
  }
  waiter->Deliver({number, std::move(message), std::move(peer)});
}

std::shared_ptr<CRequestManager::Client> CRequestManager::FindClient(const GUID& instanceId) {
  TLockGuard guard(&lock_);
  auto found = peers_.find(instanceId);
  return found == peers_.end() ? nullptr : found->second;
}

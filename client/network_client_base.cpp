/*
 * Sends NetCall messages as requests on the current session and passes the client's events on to
 * the derived class. Send takes a finished call's slot or makes a new one, fills its request, and
 * hands the slot to the registry while the caller gets the waiter. The registry is purged from
 * Send itself once the interval has passed, so no timer is needed. Init has to follow
 * construction, once a shared_ptr owns the object, or no event arrives.
 */
#include "client/network_client_base.h"

#include "platform/clock.h"

namespace {

uint32_t Now() { return platform::Clock().Tick32(); }

// Hands the client's events to the object while it lives.
class ClientHandlerAdapter final : public IClientHandler {
 public:
  // The reference is weak because the object owns the client that uses this handler; a strong one
  // could keep both alive forever.
  explicit ClientHandlerAdapter(std::weak_ptr<NetworkClientBase> owner) : owner_(std::move(owner)) {}
  void OnReconnected(uint32_t sessionId) override {
    // lock() keeps the owner alive for the length of the event; once the owner is gone the event
    // is dropped.
    if (auto owner = owner_.lock()) owner->OnReconnected(sessionId);
  }
  void OnReconnectFailed(const CNetworkErrorPtr& error) override {
    if (auto owner = owner_.lock()) owner->OnReconnectFailed(error);
  }
  void OnConnectionClosed(uint32_t sessionId) override {
    if (auto owner = owner_.lock()) owner->OnConnectionClosed(sessionId);
  }

 private:
  const std::weak_ptr<NetworkClientBase> owner_;
};

}  // namespace

NetworkClientBase::NetworkClientBase(const GUID& serviceId, const DiscoverySettings& discovery) {
  auto own = std::make_shared<CClientLocalPeerInfo>(serviceId);
  // The pool comes first because the locator and the client are both built on it.
  pool_ = std::make_shared<COperationPool>();
  locator_ = CreateDefaultLocator(pool_, discovery);
  client_ = std::make_shared<CClient>(pool_, locator_, std::move(own));
  lastPurgeTick_ = Now();
}

NetworkClientBase::~NetworkClientBase() {
  // The users of the pool are let go before it is stopped. Members are destroyed after this body
  // in reverse order of declaration, so calls_ ends its waiters after the stop.
  client_.reset();
  locator_.reset();
  pool_->Stop();
}

void NetworkClientBase::Init() {
  // weak_from_this() is empty until a shared_ptr owns the object, so this cannot be done in the
  // constructor.
  client_->SetHandler(std::make_shared<ClientHandlerAdapter>(weak_from_this()));
}

std::shared_ptr<CallWaiter> NetworkClientBase::Send(bool oneWay, const NetCallTrailer& trailer,
                                                    const void* data, uint32_t length,
                                                    CMessageBuffer* reply,
                                                    std::shared_ptr<IMessageHandler> handler) {
  const uint32_t now = Now();
  // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFF00 to 0x00002800 is 0x2900,
  // or 10496 ms, which is over the limit.
  if (now - lastPurgeTick_.load(std::memory_order_relaxed) > kPurgeIntervalMs) {
    calls_.Purge(false);
    lastPurgeTick_.store(now, std::memory_order_relaxed);
  }
  const uint32_t sessionId = GetSessionId();
  std::shared_ptr<CallSlot> slot = calls_.TakeReusable();
  if (slot && slot->request->peer != client_->GetSession(sessionId)) slot.reset();
  const bool fresh = !slot;
  if (fresh) {
    slot = std::make_shared<CallSlot>();
    slot->request = std::make_shared<CRequestManager::Request>();
    slot->waiter = CallWaiter::Create();
  }
  CRequestManager::Request& request = *slot->request;
  BuildRequestMessage(request.message, trailer, oneWay, data, length);
  request.reply = oneWay ? nullptr : reply;
  slot->waiter->requestNumber = 0xFFFFFFFF;
  // The request writes its number into the waiter, so the waiter must live as long as the request;
  // the slot holds both.
  request.numberOut = &slot->waiter->requestNumber;
  request.handler = std::move(handler);
  // Only a new slot goes through SendRequest, and only after its request is filled in. A reused
  // waiter keeps what it was attached to the first time.
  if (fresh) slot->waiter->Attach(client_->SendRequest(sessionId, slot->request, nullptr));
  // Copied before the slot is moved into the registry, which leaves `slot` null.
  std::shared_ptr<CallWaiter> waiter = slot->waiter;
  calls_.Add(std::move(slot));
  return waiter;
}

std::shared_ptr<CallWaiter> NetworkClientBase::SendOneWay(uint32_t code, const void* data,
                                                          uint32_t length, CMessageBuffer* reply,
                                                          std::shared_ptr<IMessageHandler> handler) {
  NetCallTrailer trailer;
  trailer.words[0] = code;
  return Send(true, trailer, data, length, reply, std::move(handler));
}

std::string NetworkClientBase::GetLastMessage() {
  TLockGuard guard(&messageLock_);
  return lastMessage_;
}

void NetworkClientBase::SetLastMessage(std::string text) {
  TLockGuard guard(&messageLock_);
  lastMessage_ = std::move(text);
}

bool NetworkClientBase::GetServerInfo(PeerInfo& record) {
  return client_->GetServerInfo(GetSessionId(), record);
}

std::u16string NetworkClientBase::GetServerUrlText() {
  return client_->GetServerUrl(GetSessionId()).ToString();
}

void NetworkClientBase::PurgeFinishedCalls() {
  calls_.Purge(true);
  // Restarts the interval, so the next Send does not purge again at once.
  lastPurgeTick_.store(Now(), std::memory_order_relaxed);
}

void NetworkClientBase::CancelAllCalls(const CNetworkErrorPtr& error, bool wait) {
  calls_.CancelAll(error, wait);
}

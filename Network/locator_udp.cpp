#include "Network/locator_udp.h"

#include <algorithm>
#include <new>
#include <utility>

#include "Network/composite_operation.h"
#include "Network/connection.h"
#include "Network/discovery_datagram.h"
#include "Network/protocol_tcp.h"
#include "Network/sockets.h"
#include "base/assertion.h"
#include "platform/errors.h"

namespace {

// The largest datagram, and so every receive area.
constexpr uint32_t kReceiveBytes = 65536;

// A transfer of the whole of `buffer`'s data to or from its peer address.
// The buffer must outlive it: it goes with the transfer as its context.
std::shared_ptr<IOperation> MakeTransfer(const std::weak_ptr<COperationPool>& pool,
                                         std::shared_ptr<Sockets::CSocketHandle> socket,
                                         CDatagramBuffer& buffer, bool receive) {
  auto block = std::make_shared<IoBlock>();
  block->data = buffer.data.data();
  block->length = static_cast<uint32_t>(buffer.data.size());
  block->transferred = &buffer.transferred;
  auto request = std::make_shared<Sockets::Request>();
  request->pool = pool;
  request->socket = std::move(socket);
  request->isRead = receive ? 1 : 0;
  request->address = &buffer.peer;
  request->block = std::move(block);
  return std::make_shared<Sockets::OpReadWrite>(std::move(request));
}

}  // namespace

// The discovery ---------------------------------------------------------------------

// One search: begin (time-out timer, socket), send the request once, then
// receive replies until the timer ends the run. A failed receive is tried
// again after the back-off.
class CLocatorUdp::OpDiscover final : public CPooledOperation {
 public:
  OpDiscover(std::weak_ptr<COperationPool> pool, uint32_t timeoutMs,
             const platform::SocketAddress& target, std::u16string name, CServerList* results)
      : CPooledOperation(std::move(pool)),
        timeoutMs_(timeoutMs),
        target_(target),
        name_(std::move(name)),
        results_(results) {}

 protected:
  // Marks the run over for the merges first: the results are the caller's
  // again as soon as the run completes.
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override {
    EndMerges();
    CPooledOperation::DoCancel(error, wait);
  }
  // The current transfer, then the time-out timer (no wait).
  void CancelChildren(const CNetworkErrorPtr& error, bool wait) override {
    CSequentialOperation::CancelChildren(error, wait);
    CancelOperation(error, false, Timer());
  }
  void OnFinishing() override {}
  void OnRetry() override {
    state_ = 0;
    ScheduleRetry();
  }
  void OnStep(const std::shared_ptr<IOperation>& child) override {
    if (child && child == Timer()) return End(nullptr);  // the normal end
    switch (state_) {
      case 1: return Begin();
      case 2: return SendRequest();
      case 3: return PostReceive();  // the request is sent
      case 4:
        ResetRetryDelay();
        ProcessReply();
        return PostReceive();
      case 0: return PostReceive();  // after the back-off
      default: TRM_ASSERT(false);
    }
  }
  void OnStepError(const std::shared_ptr<IOperation>& child) override {
    if (child == Timer() || state_ != 4) return End(child->GetError());
    CPooledOperation::OnStepError(child);  // a receive: again after the back-off
  }

 private:
  void Begin() {
    auto timer = std::make_shared<CTimerOperation>(timeoutMs_);
    timer->SetHandler(StepHandler());
    {
      TLockGuard guard(&mergeLock_);
      timer_ = timer;
      ended_ = false;
    }
    timer->Start(false);
    PostToPool(Pool(), timer);
    auto socket = platform::Socket::Create(platform::Socket::Kind::kDatagram);
    if (!socket || !socket->SetBroadcast())
      return End(NET_WINAPI_ERROR(kNetErrorGeneric, platform::LastError()));
    socket_ = Sockets::CSocketHandle::Create(std::move(socket));
    state_ = 2;
    Step(nullptr);
  }
  void SendRequest() {
    state_ = 3;
    buffer_->data.clear();
    TVectorWriter writer(buffer_->data);
    WriteDiscoverRequest(writer, DiscoverRequest{name_});
    buffer_->peer = target_;
    StartChild(MakeTransfer(Pool(), socket_, *buffer_, false), buffer_);
  }
  void PostReceive() {
    state_ = 4;
    buffer_->data.resize(kReceiveBytes);
    StartChild(MakeTransfer(Pool(), socket_, *buffer_, true), buffer_);
  }
  // Merges a whole, well-formed reply for the name; anything else is
  // ignored.
  void ProcessReply() {
    DiscoverReply reply;
    try {
      reply = ReadDiscoverReply(buffer_->data.data(), buffer_->transferred);
    } catch (const SpecialFNs::ArchiveException&) {
      return;
    } catch (const std::bad_alloc&) {
      return;
    }
    if (reply.name != name_) return;  // exact: every unit, case included
    TLockGuard guard(&mergeLock_);
    if (ended_) return;  // a receive that finished after the run
    for (const PeerInfo& record : reply.records) results_->Merge(record);
  }
  void EndMerges() {
    TLockGuard guard(&mergeLock_);
    ended_ = true;
  }
  // Completes the run once no merge runs any more.
  void End(CNetworkErrorPtr error) {
    EndMerges();
    if (error)
      Complete(std::move(error));
    else
      CompleteOk();
  }
  std::shared_ptr<IOperation> Timer() {
    TLockGuard guard(&mergeLock_);
    return timer_;
  }

  CObjectCounter<kObj_CLocatorUdp_OpDiscover> counter_;
  int32_t state_ = 1;  // the steps that use it run one at a time
  const std::shared_ptr<CDatagramBuffer> buffer_ = std::make_shared<CDatagramBuffer>();
  std::shared_ptr<Sockets::CSocketHandle> socket_;
  const uint32_t timeoutMs_;
  const platform::SocketAddress target_;
  const std::u16string name_;
  CServerList* const results_;
  TCritSection mergeLock_;  // guards the two fields below
  std::shared_ptr<IOperation> timer_;
  bool ended_ = false;  // no more merges into results_ in this run
};

// Advertising ------------------------------------------------------------------------

// Open and bind the socket, then receive requests and answer them, for the
// locator's lifetime; any failure reopens the socket after the back-off.
class CLocatorUdp::OpAdvertize final : public CPooledOperation {
 public:
  OpAdvertize(std::weak_ptr<COperationPool> ownPool, const platform::SocketAddress& bind,
              bool localOnly, std::weak_ptr<CLocatorUdp> owner)
      : CPooledOperation(std::move(ownPool)), bind_(bind), localOnly_(localOnly), owner_(std::move(owner)) {}

 protected:
  void OnFinishing() override {}
  void OnRetry() override {
    state_ = 3;
    ScheduleRetry();
  }
  void OnStep(const std::shared_ptr<IOperation>& /*child*/) override {
    switch (state_) {
      case 0:
      case 3: return OpenSocket();
      case 1: return PostReceive();
      case 2:
        ResetRetryDelay();
        return ProcessRequest();
      default: TRM_ASSERT(false);
    }
  }

 private:
  void OpenSocket() {
    state_ = 1;
    auto socket = platform::Socket::Create(platform::Socket::Kind::kDatagram);
    if (!socket || !socket->SetReuseAddress() || !socket->SetBroadcast() || !socket->Bind(bind_))
      return OnRetry();
    socket_ = Sockets::CSocketHandle::Create(std::move(socket));  // the previous one closes
    Step(nullptr);
  }
  void PostReceive() {
    state_ = 2;
    buffer_->data.resize(kReceiveBytes);
    StartChild(MakeTransfer(Pool(), socket_, *buffer_, true), buffer_);
  }
  void ProcessRequest() {
    const platform::SocketAddress requester = buffer_->peer;
    if (localOnly_ && !IsLocalSender(requester)) return PostReceive();
    DiscoverRequest request;
    try {
      request = ReadDiscoverRequest(buffer_->data.data(), buffer_->transferred);
    } catch (const SpecialFNs::ArchiveException&) {
      return PostReceive();
    } catch (const std::bad_alloc&) {
      return PostReceive();
    }
    DiscoverReply reply{request.name, {}};
    {
      const std::shared_ptr<CLocatorUdp> owner = owner_.lock();
      if (!owner) {
        Complete(NET_ERROR(kNetErrorGeneric));  // advertising ends with its locator
        return;
      }
      owner->CollectRecords(request.name, reply.records);
    }
    if (!reply.records.empty()) SendReply(reply, requester);
    PostReceive();
  }
  // Fire and forget, from a socket of its own without broadcast permission:
  // a reply reaches the requester's address alone, and one that cannot be
  // sent is lost.
  void SendReply(const DiscoverReply& reply, const platform::SocketAddress& requester) {
    auto socket = platform::Socket::Create(platform::Socket::Kind::kDatagram);
    if (!socket) return;
    auto buffer = std::make_shared<CDatagramBuffer>();
    TVectorWriter writer(buffer->data);
    WriteDiscoverReply(writer, reply);
    buffer->peer = requester;
    auto send = MakeTransfer(Pool(), Sockets::CSocketHandle::Create(std::move(socket)), *buffer, false);
    send->SetContext(std::move(buffer));
    send->SetParent(replies_);
    send->Start(false);
  }

  CObjectCounter<kObj_CLocatorUdp_OpAdvertize> counter_;
  int32_t state_ = 0;  // the steps run one at a time
  const std::shared_ptr<CDatagramBuffer> buffer_ = std::make_shared<CDatagramBuffer>();
  std::shared_ptr<Sockets::CSocketHandle> socket_;
  // Reply sends under way; those still running end with code 10 when this
  // goes.
  const std::shared_ptr<COperationContainer> replies_ = std::make_shared<COperationContainer>();
  const platform::SocketAddress bind_;
  const bool localOnly_;
  const std::weak_ptr<CLocatorUdp> owner_;
};

// CLocatorUdp -------------------------------------------------------------------------

CLocatorUdp::CLocatorUdp(std::weak_ptr<COperationPool> pool) : ILocator(std::move(pool)) {}

// The discoveries and advertising end first (code 10); then the members go
// in reverse order: advertising's reply sends, then the own pool.
CLocatorUdp::~CLocatorUdp() { CancelOperations(); }

void CLocatorUdp::Advertise(bool localOnly) {
  TLockGuard guard(&lock_);
  if (advertise_) return;
  auto self = std::static_pointer_cast<CLocatorUdp>(shared_from_this());
  advertise_ = std::make_shared<OpAdvertize>(ownPool_, bind_, localOnly, self);
  advertise_->SetParent(Operations());
  advertise_->Start(false);
}

std::shared_ptr<IOperation> CLocatorUdp::Discover(uint32_t timeoutMs, const std::u16string& name,
                                                  CServerList* results,
                                                  std::shared_ptr<IOperationHandler> handler) {
  auto operation = std::make_shared<OpDiscover>(Pool(), timeoutMs, target_, name, results);
  operation->SetHandler(std::move(handler));
  operation->SetParent(Operations());
  return operation;
}

bool IsLocalSender(const platform::SocketAddress& sender) {
  if (sender.address == platform::kLoopbackAddress) return true;
  std::vector<uint32_t> addresses;
  if (!GetLocalIPv4Addresses(addresses, false)) return false;
  return std::find(addresses.begin(), addresses.end(), sender.address) != addresses.end();
}

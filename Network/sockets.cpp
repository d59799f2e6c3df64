#include "Network/sockets.h"

#include <poll.h>

#include <utility>

#include "platform/errors.h"

namespace Sockets {

// CSocketHandle ------------------------------------------------------------------

std::shared_ptr<CSocketHandle> CSocketHandle::Create(std::unique_ptr<platform::Socket> socket) {
  return std::shared_ptr<CSocketHandle>(new CSocketHandle(std::move(socket)));
}

CSocketHandle::~CSocketHandle() { Close(); }

bool CSocketHandle::IsInvalid() {
  TLockGuard guard(&lock_);
  return closed_;
}

void CSocketHandle::Close() {
  TLockGuard guard(&lock_);
  if (closed_) return;
  closed_ = true;
  socket_->Shutdown();
}

// CSocketLock --------------------------------------------------------------------

CSocketLock::CSocketLock(std::shared_ptr<CSocketHandle> handle) : handle_(std::move(handle)) {
  TCritSection::Enter(&handle_->lock_);
}

CSocketLock::~CSocketLock() { TCritSection::Leave(&handle_->lock_); }

platform::Socket* CSocketLock::Get() const {
  return handle_->closed_ ? nullptr : handle_->socket_.get();
}

// OpOverlapped -------------------------------------------------------------------

class OpOverlapped::ReadyWait final : public platform::SocketHandle {
 public:
  ReadyWait(const platform::Socket& socket, short events, OpOverlapped& operation)
      : SocketHandle(socket, events), operation_(operation) {}
  bool TakeSignal() override { return operation_.Ready(); }
  bool TellsSpent() const override { return operation_.TellsSpent(); }
  bool Spent() const override { return operation_.spent_; }

 private:
  OpOverlapped& operation_;
};

OpOverlapped::OpOverlapped(std::weak_ptr<IOperation> outer)
    : CHandleOperation(outer), outerOperation_(std::move(outer)) {}

OpOverlapped::~OpOverlapped() { LeaveWaits(); }

platform::Handle* OpOverlapped::GetHandle() { return wait_.get(); }

bool OpOverlapped::OuterEnded() {
  heldOuter_ = outerOperation_.lock();
  return !heldOuter_ || heldOuter_->IsCompletedOrCancelRequested();
}

bool OpOverlapped::Ready() {
  TLockGuard start(&startLock_);
  spent_ = false;
  // A run that a cancellation has ended may still reach a wait thread.
  return IsDone() || OnReady();
}

void OpOverlapped::OnFinished() {
  CNetworkErrorPtr error;
  std::shared_ptr<IOperation> outer;
  std::shared_ptr<void> leftover;
  {
    TLockGuard start(&startLock_);
    error = EndRun();
    outer = std::move(heldOuter_);
    leftover = std::move(leftover_);
  }
  if (error)
    CompleteOuter(std::move(error));
  else
    CompleteOuterOk();
}

bool OpOverlapped::WaitOn(const platform::Socket& socket, short events) {
  auto wait = std::make_unique<ReadyWait>(socket, events, *this);
  if (!wait->IsValid()) return false;
  wait_ = std::move(wait);
  return true;
}

// OpInner ------------------------------------------------------------------------

OpInner::OpInner(std::weak_ptr<IOperation> outer, std::shared_ptr<const Request> request)
    : OpOverlapped(std::move(outer)), request_(std::move(request)) {}

void OpInner::DoStart() {
  CNetworkErrorPtr error;
  bool over = false;
  {
    TLockGuard start(StartLock());
    if (IsDone()) return;  // a cancellation has ended the run already
    count_ = 0;
    failure_ = 0;
    const IoBlock& block = *request_->block;
    CSocketLock lock(request_->socket);
    platform::Socket* socket = lock.Get();
    if (block.length == 0) {
      if (block.transferred) *block.transferred = 0;
      over = true;
    } else if (!socket) {
      error = NET_ERROR(kNetErrorConnectionClosed);  // closed before the transfer began
    } else if (!(IsStream() && lock.IsSpent(request_->isRead)) && Attempt(lock, *socket)) {
      over = true;
    } else if (!HasWait() && !WaitOn(*socket, request_->isRead ? POLLIN : POLLOUT)) {
      error = NET_WINAPI_ERROR(kNetErrorGeneric, platform::LastError());
    }
  }
  // Completed outside the locks: the outer operation's handler may run here.
  if (error)
    Complete(std::move(error));
  else if (over)
    CompleteOk();
}

bool OpInner::OnReady() {
  CSocketLock lock(request_->socket);
  platform::Socket* socket = lock.Get();
  if (!socket) {
    failure_ = platform::kErrorOperationAborted;
    return true;
  }
  return Attempt(lock, *socket);
}

bool OpInner::Attempt(CSocketLock& lock, platform::Socket& socket) {
  // Checked under the socket's lock, which a cancellation takes first: once
  // the caller may have been told that the transfer ended, its bytes are
  // its own again.
  if (OuterEnded()) {
    failure_ = platform::kErrorOperationAborted;
    return true;
  }
  const IoBlock& block = *request_->block;
  const bool gathered = IsStream() && block.length2 > 0;
  int64_t count;
  if (gathered)
    count = request_->isRead ? socket.ReceiveGathered(block.data, block.length, block.data2, block.length2)
                             : socket.SendGathered(block.data, block.length, block.data2, block.length2);
  else
    count = request_->isRead ? socket.Receive(block.data, block.length, request_->address)
                             : socket.Send(block.data, block.length, request_->address);
  if (count < 0) {
    if (platform::LastError() == platform::kWsaEwouldblock) return false;
    failure_ = platform::LastError();
    return true;
  }
  count_ = static_cast<uint32_t>(count);
  if (count_ > 0 && block.transferred) *block.transferred = count_;
  // Short: the socket had no more bytes, or no more room. (The end of the
  // stream is found again at once: it does not drain.)
  if (IsStream()) {
    const bool spent = count_ > 0 && count_ < block.length + (gathered ? block.length2 : 0);
    lock.SetSpent(request_->isRead, spent);
    if (spent) MarkSpent();
  }
  return true;
}

void OpInner::DoCancel(const CNetworkErrorPtr& /*error*/, bool wait) {
  const uint32_t run = RunSequence();
  // Closing ends the wait, wherever it is; a transfer under way holds the
  // socket's lock, so none begins after this.
  request_->socket->Close();
  CancelWait(NET_WINAPI_ERROR(kNetErrorGeneric, platform::kErrorOperationAborted));
  if (wait) WaitRunFinished(run);
}

CNetworkErrorPtr OpInner::EndRun() {
  if (HasError()) return GetError();
  if (failure_ != 0) return NET_WINAPI_ERROR(kNetErrorGeneric, failure_);
  if (count_ == 0 && request_->block->length != 0)
    return NET_ERROR(kNetErrorConnectionClosed);  // the peer ended the stream
  return nullptr;
}

// OpReadWrite --------------------------------------------------------------------

OpReadWrite::OpReadWrite(std::shared_ptr<const Request> request) : request_(std::move(request)) {}

void OpReadWrite::DoStart() {
  if (request_->socket && !request_->socket->IsInvalid())
    StartInner(request_->pool);
  else
    Complete(NET_ERROR(kNetErrorConnectionClosed));
}

void OpReadWrite::DoCancel(const CNetworkErrorPtr& error, bool wait) {
  const uint32_t run = RunSequence();
  COperationWithInner::DoCancel(error, wait);
  if (wait) WaitRunFinished(run);
}

std::shared_ptr<CHandleOperation> OpReadWrite::CreateInner() {
  return std::make_shared<OpInner>(weak_from_this(), request_);
}

}  // namespace Sockets

#include "Network/recv_worker.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Network/send_worker.h"
#include "base/assertion.h"
#include "platform/debugger.h"

using CRecvWorker = CMessageSender::CRecvWorker;
using OpRecv = CMessageSender::OpRecv;

// OpRecv -------------------------------------------------------------------------

OpRecv::OpRecv(std::weak_ptr<CRecvWorker> worker, std::shared_ptr<CMessageBuffer> destination)
    : COwnedOperation<CRecvWorker>(std::move(worker)), destination_(std::move(destination)) {
  TRM_ASSERT(destination_ != nullptr);
}

void OpRecv::OnStarting() { claimed_.store(false, std::memory_order_release); }

void OpRecv::Execute(const std::shared_ptr<CRecvWorker>& worker,
                     const std::shared_ptr<IOperation>& /*self*/) {
  worker->OnReceiveStarted();
}

void OpRecv::DoCancel(const CNetworkErrorPtr& error, bool wait) {
  if (auto worker = GetOwner().lock())
    worker->CancelRead(error, wait);
  else
    Complete(error);
}

// Handlers -----------------------------------------------------------------------

void CMessageSender::CRecvHandler::Invoke(const std::shared_ptr<IOperation>& operation) {
  if (auto worker = worker_.lock()) worker->OnReadDone(operation);
}

void CMessageSender::CTimerHandler::Invoke(const std::shared_ptr<IOperation>& timer) {
  if (timer->HasError()) return;  // cancelled, or its pool is gone
  if (auto worker = worker_.lock()) worker->OnTimer(timer);
}

// CRecvWorker: connection and timer -----------------------------------------------

CRecvWorker::CRecvWorker(std::shared_ptr<CConnection> connection,
                         std::weak_ptr<CSendWorker> sendWorker, const ChannelSettings& settings)
    : settings_(settings),
      connection_(std::move(connection)),
      reassembly_(settings.reassembly),
      ioBlock_(std::make_shared<IoBlock>()),
      liveness_(settings.liveness),
      sendWorker_(std::move(sendWorker)),
      receives_(std::make_shared<COperationContainer>()) {}

CRecvWorker::~CRecvWorker() { Stop(); }

void CRecvWorker::Stop() {
  std::shared_ptr<IOperation> read;
  std::shared_ptr<IOperation> timer;
  {
    TLockGuard guard(&lock_);
    stopped_ = true;
    read = readOperation_;
    timer = timerOperation_;
  }
  const CNetworkErrorPtr error = NET_ERROR(kNetErrorComponentStopped);
  CancelOperation(error, true, read);
  CancelOperation(error, true, timer);
}

void CRecvWorker::CreateHandlers() {
  auto read = std::make_shared<CRecvHandler>(weak_from_this());
  auto timer = std::make_shared<CTimerHandler>(weak_from_this());
  TLockGuard guard(&lock_);
  readHandler_ = std::move(read);
  timerHandler_ = std::move(timer);
}

void CRecvWorker::SetLossHandler(std::shared_ptr<IConnectionLossHandler> handler) {
  TLockGuard guard(&lock_);
  lossHandler_ = std::move(handler);
}

void CRecvWorker::Attach(std::shared_ptr<CConnection> connection) {
  Rebind(nullptr, std::move(connection));
}

void CRecvWorker::Rebind(const std::shared_ptr<CConnection>* expected,
                         std::shared_ptr<CConnection> connection) {
  std::shared_ptr<CConnection> previous;  // released outside the lock
  std::shared_ptr<IOperation> read;
  std::shared_ptr<IOperation> timer;
  uint64_t rebind;
  {
    TLockGuard guard(&lock_);
    if (expected && connection_ != *expected) return;
    rebind = ++rebinds_;
    previous = std::move(connection_);
    read = std::move(readOperation_);
    timer = std::move(timerOperation_);
    reading_ = false;
    dropRequested_ = false;
    // A read not yet accounted is dropped with its count: the peer resends
    // those bytes, to the same place.
    readDone_ = false;
    readError_.reset();
  }
  const CNetworkErrorPtr cancelled = NET_ERROR(kNetErrorCancelled);
  CancelOperation(cancelled, true, read);
  CancelOperation(cancelled, true, timer);
  {
    TLockGuard guard(&lock_);
    if (rebind != rebinds_) return;  // a later attach or detach has taken over
    liveness_.Reset();
    connection_ = std::move(connection);
  }
  StartTimer();
  Run();
}

bool CRecvWorker::HasConnection(const std::shared_ptr<CConnection>& connection) {
  TLockGuard guard(&lock_);
  return connection_ == connection;
}

uint64_t CRecvWorker::GetReceivedBytes() {
  TLockGuard guard(&lock_);
  return receivedBytes_;
}

CNetworkErrorPtr CRecvWorker::GetProtocolError() {
  TLockGuard guard(&lock_);
  return protocolError_;
}

void CRecvWorker::StartTimer() {
  std::shared_ptr<CTimerOperation> timer;
  std::weak_ptr<COperationPool> pool;
  {
    TLockGuard guard(&lock_);
    if (!connection_ || stopped_) return;
    timer = std::make_shared<CTimerOperation>(settings_.liveness.tickMs);
    timer->SetHandler(timerHandler_);
    timerOperation_ = timer;
    pool = connection_->GetPool();
  }
  // A detach that came first has cancelled it: the start then does nothing.
  timer->Start(false);
  PostToPool(pool, timer);
}

void CRecvWorker::OnTimer(const std::shared_ptr<IOperation>& timer) {
  {
    TLockGuard guard(&lock_);
    if (timer != timerOperation_) return;  // a tick of a connection since dropped
  }
  StartTimer();
  CLiveness::Verdict verdict;
  std::shared_ptr<CConnection> connection;
  {
    TLockGuard guard(&lock_);
    verdict = liveness_.Check();
    connection = connection_;
  }
  if (verdict == CLiveness::kClose) {
    // Left open under a debugger, where a stopped peer is normal.
    if (connection && !platform::IsDebuggerAttached()) connection->Close();
    TLockGuard guard(&lock_);
    liveness_.Reset();
  } else if (verdict == CLiveness::kSendProbe) {
    if (auto sendWorker = sendWorker_.lock()) sendWorker->SendProbe()->Start(false);
  }
}

// CRecvWorker: the reading loop ---------------------------------------------------

void CRecvWorker::OnReceiveStarted() {
  TRM_ASSERT(receives_->Count() == 1);  // one receive at a time
  Run();
}

void CRecvWorker::CancelRead(const CNetworkErrorPtr& error, bool wait) {
  std::shared_ptr<IOperation> read;
  {
    TLockGuard guard(&lock_);
    // Also for the loop to take: a read between two runs, or one completing
    // with success, would let the cancellation pass unseen.
    dropRequested_ = true;
    read = readOperation_;
  }
  // Outside the lock: the read's completion needs it.
  CancelOperation(error, wait, read);
  Run();
}

void CRecvWorker::OnReadDone(const std::shared_ptr<IOperation>& operation) {
  {
    TLockGuard guard(&lock_);
    if (operation != readOperation_) return;  // the read of a connection since dropped
    reading_ = false;
    readDone_ = true;
    readError_ = operation->GetError();
  }
  Run();
}

void CRecvWorker::Run() {
  {
    TLockGuard guard(&lock_);
    if (looping_) return;  // the running loop sees what changed
    looping_ = true;
  }
  for (;;) {
    Actions actions;
    {
      TLockGuard guard(&lock_);
      if (!NextStep(actions)) {
        looping_ = false;
        return;
      }
    }
    Perform(actions);
  }
}

bool CRecvWorker::NextStep(Actions& actions) {
  for (;;) {
    if (stopped_) return false;
    if (readDone_) {
      readDone_ = false;
      if (readError_) {
        readError_.reset();
        TakeLoss(actions);
      } else {
        Parse(actions);
      }
      return true;
    }
    if (dropRequested_ && connection_ && !reading_) {
      dropRequested_ = false;
      TakeLoss(actions);
      return true;
    }
    const bool receiveWaiting = receives_->Count() > 0;
    if (protocolError_) {
      if (!receiveWaiting) return false;
      actions.failReceive = protocolError_;
      return true;
    }
    if (parked_) {
      if (!receiveWaiting) return false;
      actions.deliver = true;
      actions.message = std::move(parkedMessage_);
      parked_ = false;
      return true;
    }
    if (!connection_ || reading_ || !receiveWaiting) return false;
    StartReadLocked();
    if (!readDone_) return false;  // in flight: its completion runs the loop
  }
}

void CRecvWorker::Perform(Actions& actions) {
  if (actions.close) actions.connection->Close();
  if (actions.lost) {
    // Unless the channel attached a newer connection in the meantime (the
    // other worker reported the loss first).
    Rebind(&actions.connection, nullptr);
    if (actions.lossHandler) actions.lossHandler->Invoke(actions.connection);
  }
  if (actions.answerProbe) {
    if (auto sendWorker = sendWorker_.lock()) sendWorker->SendProbeAnswer()->Start(false);
  }
  if (actions.deliver) Deliver(std::move(actions.message));
  if (actions.failReceive) {
    if (std::shared_ptr<IOperation> first = receives_->First()) {
      auto& receive = static_cast<OpRecv&>(*first);
      if (receive.Claim()) receive.Complete(actions.failReceive);
    }
  }
}

void CRecvWorker::StartReadLocked() {
  bytesRead_ = 0;
  const CMessageReassembly::Piece piece = reassembly_.NextPiece();
  if (stagedBegin_ < stagedEnd_) {
    // Bytes already read: taken as a read that completed at once.
    stagedTaken_ = std::min(piece.length, stagedEnd_ - stagedBegin_);
    std::memcpy(piece.data, staging_ + stagedBegin_, stagedTaken_);
    stagedBegin_ += stagedTaken_;
    readDone_ = true;
    return;
  }
  stagingRead_ = piece.header;
  ioBlock_->data = stagingRead_ ? staging_ : piece.data;
  // A chunk may be longer than what this connection reads at once.
  ioBlock_->length = std::min(stagingRead_ ? kStagingBytes : piece.length, connection_->GetMaxBlock());
  // What follows a chunk (the next header at least) comes in the same call
  // when the connection can gather.
  ioBlock_->data2 = stagingRead_ ? nullptr : staging_;
  ioBlock_->length2 = stagingRead_ ? 0 : kStagingBytes;
  ioBlock_->transferred = &bytesRead_;
  if (!readOperation_) readOperation_ = connection_->Read(ioBlock_, readHandler_);
  reading_ = true;
  // A read that completes on this thread only marks itself done (OnReadDone
  // finds the loop running); NextStep takes it from there.
  readOperation_->Run();
}

void CRecvWorker::TakeLoss(Actions& actions) {
  actions.lost = true;
  actions.connection = connection_;
  actions.lossHandler = lossHandler_;
}

// CRecvWorker: frames -------------------------------------------------------------

void CRecvWorker::Parse(Actions& actions) {
  // Counted first: bytes of frames dropped later are part of the stream too.
  receivedBytes_ += bytesRead_;
  if (stagingRead_) {
    // The next pass takes the piece from the staged bytes.
    stagingRead_ = false;
    stagedBegin_ = 0;
    stagedEnd_ = bytesRead_;
    bytesRead_ = 0;
    return;
  }
  uint32_t count = bytesRead_ + stagedTaken_;  // one of them is 0
  if (bytesRead_ > ioBlock_->length) {
    // The piece is full and the rest went to the staging buffer.
    stagedBegin_ = 0;
    stagedEnd_ = bytesRead_ - ioBlock_->length;
    count = ioBlock_->length;
  }
  bytesRead_ = 0;
  stagedTaken_ = 0;
  switch (reassembly_.Advance(count, actions.message)) {
    case CMessageReassembly::kNothing:
      break;
    case CMessageReassembly::kMessage:
      actions.deliver = true;
      break;
    case CMessageReassembly::kProbe:
      actions.answerProbe = true;
      break;
    case CMessageReassembly::kProbeAnswer:
      liveness_.Reset();
      break;
    case CMessageReassembly::kProtocolError:
      // The stream cannot be resynchronised: the channel stays broken.
      protocolError_ = NET_ERROR(kNetErrorProtocol);
      actions.close = true;
      TakeLoss(actions);
      break;
  }
}

void CRecvWorker::Deliver(CMessageBuffer message) {
  if (std::shared_ptr<IOperation> first = receives_->First()) {
    auto& receive = static_cast<OpRecv&>(*first);
    if (receive.Claim()) {
      *receive.destination_ = message;  // the storage is shared, not copied
      if (receive.CompleteOk()) return;
    }
  }
  // No receive waits: reading stays stopped until the next one takes this.
  TLockGuard guard(&lock_);
  TRM_ASSERT(!parked_);
  parkedMessage_ = std::move(message);
  parked_ = true;
}

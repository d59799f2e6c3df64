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
      ioBlock_(std::make_shared<IoBlock>()),
      liveness_(settings.liveness),
      sendWorker_(std::move(sendWorker)),
      receives_(std::make_shared<COperationContainer>()) {}

CRecvWorker::~CRecvWorker() {
  const CNetworkErrorPtr error = NET_ERROR(kNetErrorComponentStopped);
  CancelOperation(error, true, readOperation_);
  CancelOperation(error, true, timerOperation_);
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
    if (!connection_) return;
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
    read = readOperation_;
  }
  // Outside the lock: the read's completion needs it.
  CancelOperation(error, wait, read);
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
  uint8_t* target = readingHeader_
                        ? headerBytes_
                        : partials_[current_].buffer.GetStorage()->data() + header_.chunkOffset;
  const uint32_t wanted = pieceLength_ - pieceDone_;
  if (stagedBegin_ < stagedEnd_) {
    // Bytes already read: taken as a read that completed at once.
    const uint32_t count = std::min(wanted, stagedEnd_ - stagedBegin_);
    std::memcpy(target + pieceDone_, staging_ + stagedBegin_, count);
    stagedBegin_ += count;
    pieceDone_ += count;
    readDone_ = true;
    return;
  }
  stagingRead_ = readingHeader_;
  ioBlock_->data = stagingRead_ ? staging_ : target + pieceDone_;
  // A chunk may be longer than what this connection reads at once.
  ioBlock_->length = std::min(stagingRead_ ? kStagingBytes : wanted, connection_->GetMaxBlock());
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
  pieceDone_ += bytesRead_;
  bytesRead_ = 0;
  if (pieceDone_ < pieceLength_) return;
  if (readingHeader_)
    ParseHeader(actions);
  else
    ChunkDone(actions);
}

void CRecvWorker::ParseHeader(Actions& actions) {
  const FrameHeader header = FrameHeader::Decode(headerBytes_);
  if (!IsValidHeader(header)) {
    // The stream cannot be resynchronised: the channel stays broken, and the
    // parse stays on this header.
    protocolError_ = NET_ERROR(kNetErrorProtocol);
    actions.close = true;
    TakeLoss(actions);
    return;
  }
  header_ = header;
  if (header.flags & FrameHeader::kProbe) {
    actions.answerProbe = true;
  } else if (header.flags & FrameHeader::kProbeAnswer) {
    liveness_.Reset();
  } else if (header.flags & FrameHeader::kAbort) {
    const int32_t index = FindPartial(header.messageId);
    if (index >= 0) RemovePartial(index);
  } else if (header.totalSize == 0) {
    actions.deliver = true;  // an empty message
  } else {
    current_ = FindPartial(header.messageId);
    if (current_ < 0) {
      PartialMessage partial{{}, header.messageId, 0, header.totalSize};
      partial.buffer.AcquireStorage(header.totalSize);
      reassemblyBytes_ += header.totalSize;
      partials_.push_back(std::move(partial));
      current_ = static_cast<int32_t>(partials_.size() - 1);
    }
  }
  if (header.chunkLength > 0) {
    readingHeader_ = false;
    pieceLength_ = header.chunkLength;
    pieceDone_ = 0;
  } else {
    NextHeader();
  }
}

bool CRecvWorker::IsValidHeader(const FrameHeader& header) const {
  if (header.magic != FrameHeader::kMagic) return false;
  const uint32_t control = FrameHeader::kAbort | FrameHeader::kProbe | FrameHeader::kProbeAnswer;
  if ((header.flags & control) || header.totalSize == 0) return header.chunkLength == 0;
  if (uint64_t{header.chunkOffset} + header.chunkLength > header.totalSize) return false;
  if (header.totalSize > settings_.maxMessageBytes) return false;
  const int32_t index = FindPartial(header.messageId);
  if (index < 0) return reassemblyBytes_ + header.totalSize <= settings_.maxReassemblyBytes;
  const PartialMessage& partial = partials_[index];
  // A chunk that would fill more than the whole message overlaps another.
  return partial.size == header.totalSize &&
         uint64_t{partial.received} + header.chunkLength <= partial.size;
}

void CRecvWorker::ChunkDone(Actions& actions) {
  PartialMessage& partial = partials_[current_];
  partial.received += header_.chunkLength;
  if (partial.received == partial.size) {
    actions.deliver = true;
    actions.message = std::move(partial.buffer);
    RemovePartial(current_);
  }
  NextHeader();
}

void CRecvWorker::NextHeader() {
  readingHeader_ = true;
  pieceLength_ = FrameHeader::kSize;
  pieceDone_ = 0;
  current_ = -1;
}

int32_t CRecvWorker::FindPartial(uint32_t messageId) const {
  for (size_t i = 0; i < partials_.size(); ++i)
    if (partials_[i].messageId == messageId) return static_cast<int32_t>(i);
  return -1;
}

void CRecvWorker::RemovePartial(int32_t index) {
  reassemblyBytes_ -= partials_[index].size;
  if (static_cast<size_t>(index) + 1 != partials_.size())
    partials_[index] = std::move(partials_.back());
  partials_.pop_back();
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

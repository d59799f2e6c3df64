#include "Network/send_worker.h"

#include <algorithm>
#include <span>
#include <utility>

#include "Network/frame_header.h"
#include "Network/recycled_allocator.h"
#include "base/assertion.h"

using CSendWorker = CMessageSender::CSendWorker;
using OpSend = CMessageSender::OpSend;
using SendItem = CMessageSender::SendItem;

// SendItem -----------------------------------------------------------------------

uint32_t SendItem::WriteFrame(uint8_t* block, uint32_t position, uint32_t limit) {
  TRM_ASSERT(uint64_t{position} + FrameHeader::kSize <= limit);
  TRM_ASSERT(!(state & kAllPacked));
  state |= kFirstPacked | kInBlock;
  FrameHeader header;
  header.messageId = messageId;
  if (kind == kMessage && total > 0) {
    const uint32_t chunk = std::min(total - packed, limit - position - FrameHeader::kSize);
    header.totalSize = total;
    header.chunkLength = chunk;
    header.chunkOffset = packed;
    header.Encode(block + position);
    message.CopyOut(block + position + FrameHeader::kSize, packed, chunk);
    packed += chunk;
    if (packed == total) state |= kAllPacked;
    return FrameHeader::kSize + chunk;
  }
  TRM_ASSERT(kind == kMessage || kind == kProbe || kind == kProbeAnswer);
  header.flags = kind == kProbe         ? FrameHeader::kProbe
                 : kind == kProbeAnswer ? FrameHeader::kProbeAnswer
                                        : FrameHeader::kData;
  header.Encode(block + position);
  state |= kAllPacked;
  return FrameHeader::kSize;
}

// OpSend -------------------------------------------------------------------------

OpSend::OpSend(std::weak_ptr<CSendWorker> worker, uint32_t messageId, SendItem::Kind kind,
               CMessageBuffer message)
    : COwnedOperation<CSendWorker>(std::move(worker)) {
  item_.message = std::move(message);
  item_.messageId = messageId;
  item_.kind = kind;
}

void OpSend::OnStarting() {
  // Not yet registered: no other thread sees the item before the container
  // hands it over.
  item_.state = 0;
  item_.packed = 0;
  item_.total = item_.kind == SendItem::kMessage ? item_.message.GetLength() : 0;
}

void OpSend::Execute(const std::shared_ptr<CSendWorker>& worker,
                     const std::shared_ptr<IOperation>& self) {
  worker->Enqueue(self);
  worker->Pump();
}

void OpSend::DoCancel(const CNetworkErrorPtr& error, bool /*wait*/) {
  if (auto worker = GetOwner().lock())
    worker->CancelSend(*this, error);
  else
    Complete(error);
}

// CSendHandler -------------------------------------------------------------------

void CMessageSender::CSendHandler::Invoke(const std::shared_ptr<IOperation>& operation) {
  if (auto worker = worker_.lock()) worker->OnWriteDone(operation);
}

// CSendWorker --------------------------------------------------------------------

CSendWorker::CSendWorker(std::shared_ptr<CConnection> connection)
    : ring_(kRingCapacity),
      connection_(std::move(connection)),
      block_(connection_->GetMaxBlock()),
      sends_(std::make_shared<COperationContainer>()),
      ioBlock_(std::make_shared<IoBlock>()) {}

CSendWorker::~CSendWorker() { Stop(); }

void CSendWorker::Stop() {
  std::shared_ptr<IOperation> write;
  {
    TLockGuard guard(&lock_);
    stopped_ = true;
    write = writeOperation_;
  }
  CancelOperation(NET_ERROR(kNetErrorComponentStopped), true, write);
}

void CSendWorker::CreateHandler() {
  auto handler = std::make_shared<CSendHandler>(weak_from_this());
  TLockGuard guard(&lock_);
  writeHandler_ = std::move(handler);
}

void CSendWorker::SetLossHandler(std::shared_ptr<IConnectionLossHandler> handler) {
  TLockGuard guard(&lock_);
  lossHandler_ = std::move(handler);
}

std::shared_ptr<OpSend> CSendWorker::CreateSend(SendItem::Kind kind, CMessageBuffer message,
                                                std::shared_ptr<IOperationHandler> handler) {
  // One per message: its storage is used again.
  auto operation = std::allocate_shared<OpSend>(CRecycledAllocator<OpSend>(), weak_from_this(), NextMessageId(),
                                                kind, std::move(message));
  operation->SetHandler(std::move(handler));
  operation->SetParent(sends_);
  return operation;
}

void CSendWorker::Enqueue(std::shared_ptr<IOperation> operation) {
  TLockGuard guard(&lock_);
  // A cancellation between the start and here has completed it already
  // (cancellations complete under this lock).
  if (!operation->IsDone()) queue_.push_back(std::move(operation));
}

bool CSendWorker::Attach(std::shared_ptr<CConnection> connection, uint64_t position) {
  TRM_ASSERT(connection != nullptr);
  std::shared_ptr<CConnection> previous;  // released outside the lock
  std::shared_ptr<IOperation> write;
  uint64_t attach;
  {
    TLockGuard guard(&lock_);
    attach = ++attaches_;
    DropConnection(previous, write);
  }
  EndDrop(write);
  {
    TLockGuard guard(&lock_);
    // A later attach has taken over: this one did not happen.
    if (attach != attaches_) return false;
    if (!CanResume(position)) return false;
    sendPosition_ = position;
    // Packing and resending both follow the buffer's size, which must not
    // pass what this connection takes in one write.
    block_.resize(connection->GetMaxBlock());
    connection_ = std::move(connection);
  }
  Pump();
  return true;
}

void CSendWorker::Detach(const std::shared_ptr<CConnection>& connection) {
  std::shared_ptr<CConnection> previous;  // released outside the lock
  std::shared_ptr<IOperation> write;
  {
    TLockGuard guard(&lock_);
    if (!connection_ || connection_ != connection) return;
    DropConnection(previous, write);
  }
  EndDrop(write);
}

void CSendWorker::DropConnection(std::shared_ptr<CConnection>& connection,
                                 std::shared_ptr<IOperation>& write) {
  connection = std::move(connection_);
  write = std::move(writeOperation_);
  if (write) ++dropsEnding_;
  writing_ = false;
  // A failed write of the connection dropped here is not reported: this is
  // the detach of a loss already known, or an attach after one.
  lossPending_ = false;
  // The bytes of an unfinished block are in the ring: the next attach
  // resends them from the peer's position.
  blockWritten_ = 0;
  blockLength_ = 0;
  sendPosition_ = 0;
}

void CSendWorker::EndDrop(const std::shared_ptr<IOperation>& write) {
  CancelOperation(NET_ERROR(kNetErrorCancelled), true, write);
  TLockGuard guard(&lock_);
  if (write) --dropsEnding_;
  // Nothing is written from the block any more: a detached channel costs no
  // block.
  if (!connection_ && dropsEnding_ == 0) std::vector<uint8_t>().swap(block_);
}

size_t CSendWorker::GetBlockCapacity() {
  TLockGuard guard(&lock_);
  return block_.capacity();
}

bool CSendWorker::HasConnection(const std::shared_ptr<CConnection>& connection) {
  TLockGuard guard(&lock_);
  return connection_ == connection;
}

bool CSendWorker::CanResume(uint64_t position) {
  TLockGuard guard(&lock_);
  const uint64_t written = ring_.GetTotal();
  if (position > written) return false;  // never sent
  if (position == written) return true;  // nothing to resend
  if (position == 0) return false;       // the peer holds no channel for this end
  return position >= ring_.GetOldestPosition();
}

void CSendWorker::Pump() {
  std::shared_ptr<CConnection> lost;
  std::shared_ptr<IConnectionLossHandler> handler;
  std::shared_ptr<IOperation> failed;
  {
    TLockGuard guard(&lock_);
    if (pumping_) {
      pumpAgain_ = true;  // the pump below this call on the stack goes on
      return;
    }
    pumping_ = true;
    do {
      pumpAgain_ = false;
      PumpStep();
    } while (pumpAgain_ && !lossPending_);
    pumping_ = false;
    if (!lossPending_) return;
    // Detached at once, so that nothing more is written to the lost connection.
    DropConnection(lost, failed);
    handler = lossHandler_;
  }
  EndDrop(failed);
  if (handler) handler->Invoke(lost);
}

void CSendWorker::PumpStep() {
  if (!connection_ || writing_ || lossPending_ || stopped_) return;
  if (blockLength_ == 0) {
    blockLength_ = FillBlock();
    if (blockLength_ == 0) return;
  }
  TRM_ASSERT(blockWritten_ < blockLength_);
  // A block at most in the first place; the blocks after it, in the ring,
  // follow in the second when the connection gathers.
  const uint32_t left = blockLength_ - blockWritten_;
  const auto first = std::min(left, static_cast<uint32_t>(block_.size()));
  auto* const data = const_cast<uint8_t*>(blockData_ + blockWritten_);  // a write only reads it
  ioBlock_->data = data;
  ioBlock_->length = first;
  ioBlock_->data2 = first < left ? data + first : nullptr;
  ioBlock_->length2 = left - first;
  ioBlock_->transferred = &bytesWritten_;
  bytesWritten_ = 0;
  if (!writeOperation_) writeOperation_ = connection_->Write(ioBlock_, writeHandler_);
  writing_ = true;
  // The sends whose last frame is in this write are done: their bytes are
  // in the ring and no longer depend on the connection.
  for (const auto& operation : inBlock_) {
    SendItem& item = static_cast<OpSend&>(*operation).item_;
    item.state &= ~SendItem::kInBlock;
    if (item.state & SendItem::kAllPacked) operation->CompleteOk();
  }
  inBlock_.clear();
  // A handler just called may have let the channel go.
  if (stopped_) return;
  writeOperation_->Run();
}

uint32_t CSendWorker::FillBlock() {
  const auto limit = static_cast<uint32_t>(block_.size());
  const uint64_t total = ring_.GetTotal();
  // In the ring itself where the bytes lie in one run of a storage that
  // stays in place, up to kBlocksPerWrite blocks; one block in the block
  // buffer otherwise.
  const bool inPlace = ring_.StaysInPlace();
  if (sendPosition_ < total) {
    const uint64_t unsent = total - sendPosition_;
    const auto one = static_cast<uint32_t>(std::min<uint64_t>(limit, unsent));
    const std::span<const uint8_t> run =
        inPlace ? ring_.Peek(sendPosition_, static_cast<uint32_t>(std::min<uint64_t>(kBlocksPerWrite * limit, unsent)))
                : std::span<const uint8_t>();
    uint32_t count = one;
    if (run.size() >= one) {
      blockData_ = run.data();
      count = static_cast<uint32_t>(run.size());
    } else {
      const bool held = ring_.Read(sendPosition_, block_.data(), one);
      TRM_ASSERT(held);  // checked by the attach
      blockData_ = block_.data();
    }
    sendPosition_ += count;
    return count;
  }
  uint8_t* room = inPlace ? ring_.Reserve(limit) : nullptr;
  if (!room) {
    const uint32_t length = PackBlock(block_.data(), limit);
    ring_.Write(block_.data(), length);
    blockData_ = block_.data();
    sendPosition_ = ring_.GetTotal();
    return length;
  }
  // Block after block, each where the one before ended, while more is
  // queued and the ring's run goes on.
  blockData_ = room;
  uint32_t length = 0;
  for (uint32_t blocks = 0; blocks < kBlocksPerWrite && room == blockData_ + length; ++blocks) {
    const uint32_t packed = PackBlock(room, limit);
    ring_.Commit(packed);
    length += packed;
    if (queueHead_ == queue_.size() && pendingAborts_.empty()) break;
    room = ring_.Reserve(limit);
  }
  sendPosition_ = ring_.GetTotal();
  return length;
}

uint32_t CSendWorker::PackBlock(uint8_t* block, uint32_t limit) {
  uint32_t position = 0;
  // A frame is begun only while a header and at least one byte still fit.
  while (position + FrameHeader::kSize + 1 < limit) {
    if (!pendingAborts_.empty()) {
      FrameHeader abort;
      abort.messageId = pendingAborts_.back();
      abort.flags = FrameHeader::kAbort;
      abort.Encode(block + position);
      pendingAborts_.pop_back();
      position += FrameHeader::kSize;
      continue;
    }
    if (queueHead_ == queue_.size()) break;
    const std::shared_ptr<IOperation>& next = queue_[queueHead_];
    SendItem& item = static_cast<OpSend&>(*next).item_;
    if (!(item.state & SendItem::kInBlock)) inBlock_.push_back(next);
    position += item.WriteFrame(block, position, limit);
    if (item.state & SendItem::kAllPacked) PopQueued();
  }
  return position;
}

void CSendWorker::PopQueued() {
  queue_[queueHead_++].reset();
  if (queueHead_ == queue_.size()) {
    queue_.clear();
    queueHead_ = 0;
  } else if (queueHead_ * 2 >= queue_.size()) {
    // The sent entries go once they are half of the storage.
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queueHead_));
    queueHead_ = 0;
  }
}

void CSendWorker::OnWriteDone(const std::shared_ptr<IOperation>& operation) {
  {
    TLockGuard guard(&lock_);
    if (operation != writeOperation_) return;  // the write of a connection since dropped
    writing_ = false;
    if (operation->HasError()) {
      lossPending_ = true;
    } else {
      blockWritten_ += bytesWritten_;
      TRM_ASSERT(blockWritten_ <= blockLength_);
      // A short write leaves the rest of the block for the next pass.
      if (blockWritten_ >= blockLength_) {
        blockWritten_ = 0;
        blockLength_ = 0;
      }
    }
  }
  Pump();
}

void CSendWorker::CancelSend(OpSend& operation, const CNetworkErrorPtr& error) {
  {
    TLockGuard guard(&lock_);
    SendItem& item = operation.item_;
    // Wholly packed: it completes with its block, or has already.
    if (item.state & SendItem::kAllPacked) return;
    if (item.state & SendItem::kFirstPacked) pendingAborts_.push_back(item.messageId);
    auto queued = std::find_if(queue_.begin() + static_cast<std::ptrdiff_t>(queueHead_), queue_.end(),
                               [&](const std::shared_ptr<IOperation>& entry) { return entry.get() == &operation; });
    if (queued != queue_.end()) queue_.erase(queued);
    // A send started by the handler is pumped below, not from inside it.
    const bool outermost = !pumping_;
    pumping_ = true;
    operation.Complete(error);
    if (outermost) pumping_ = false;
  }
  Pump();
}

#include "Network/connection_mem.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "Network/inner_operation.h"
#include "Network/shm_channel.h"

namespace CConnectionMemoryOps {

// One transfer, shared by the outer and the inner operation.
struct Request {
  std::shared_ptr<CConnectionMemory::CMemoryChannel> channel;  // empty when the connection was closed
  bool isRead = false;
  std::shared_ptr<IoBlock> block;
  // At the creating end, the other channel of the pair, whose names go with
  // this one's at the first block read.
  std::shared_ptr<CConnectionMemory::CMemoryChannel> pairedChannel;
};

// Waits for this end's turn on the channel, then moves the block.
class OpInner final : public CHandleOperation {
 public:
  OpInner(std::weak_ptr<IOperation> outer, std::shared_ptr<const Request> request)
      : CHandleOperation(std::move(outer)), request_(std::move(request)) {}

  platform::Handle* GetHandle() override { return request_->channel->GetWaitHandle(); }

 protected:
  void DoStart() override {
    CMemoryChannelRef channel = *request_->channel;
    if (channel.IsClosed())
      Complete(NET_ERROR(kNetErrorConnectionClosed));
    else if (request_->block->length == 0 || channel.GetWaitHandle()->TakeSignal())
      CompleteOk();  // the turn is here already: the step runs on this thread
  }

  void DoCancel(const CNetworkErrorPtr& error, bool /*wait*/) override { CancelWait(error); }

  // The transfer step, once the turn is this end's (or the run was ended).
  void OnFinished() override {
    if (CNetworkErrorPtr error = GetError()) return CompleteOuter(std::move(error));
    IoBlock& block = *request_->block;
    if (block.length == 0) {
      if (block.transferred) *block.transferred = 0;
      return CompleteOuterOk();
    }
    if (CNetworkErrorPtr error = request_->isRead ? ReadStep(block) : WriteStep(block))
      return CompleteOuter(std::move(error));
    CompleteOuterOk();
  }

 private:
  using CMemoryChannelRef = CConnectionMemory::CMemoryChannel&;

  CNetworkErrorPtr ReadStep(IoBlock& block) {
    CMemoryChannelRef channel = *request_->channel;
    if (channel.IsClosed()) return NET_ERROR(kNetErrorConnectionClosed);
    ChannelHeader& header = *channel.GetHeader();
    std::atomic_ref<uint32_t> length(header.length), offset(header.offset);
    // Each word is read once: the peer may change them under us.
    PendingBlock pending;
    if (!DecodePendingBlock(length.load(std::memory_order_acquire), offset.load(std::memory_order_acquire),
                            channel.GetCapacity(), pending)) {
      channel.SignalClose();
      return NET_ERROR(kNetErrorProtocol);
    }
    const uint32_t count = std::min(block.length, pending.length - pending.offset);
    std::memcpy(block.data, channel.GetData() + pending.offset, count);
    if (block.transferred) *block.transferred = count;
    if (pending.offset + count < pending.length) {
      offset.store(pending.offset + count, std::memory_order_release);
      channel.SignalSelf();  // the rest of the block is the next read's
    } else {
      offset.store(0, std::memory_order_relaxed);
      length.store(0, std::memory_order_release);
      channel.SignalPeer();  // the data area is free
    }
    if (request_->pairedChannel) {
      channel.RemoveNames();
      request_->pairedChannel->RemoveNames();
    }
    return nullptr;
  }

  CNetworkErrorPtr WriteStep(IoBlock& block) {
    CMemoryChannelRef channel = *request_->channel;
    if (channel.IsClosed()) return NET_ERROR(kNetErrorConnectionClosed);
    // The connection's maximum block is the smaller capacity of the pair.
    std::memcpy(channel.GetData(), block.data, block.length);
    ChannelHeader& header = *channel.GetHeader();
    std::atomic_ref<uint32_t>(header.offset).store(0, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(header.length).store(block.length, std::memory_order_release);
    if (block.transferred) *block.transferred = block.length;
    channel.SignalPeer();
    return nullptr;
  }

  CObjectCounter<kObj_CConnectionMemory_OpInner> counter_;
  const std::shared_ptr<const Request> request_;
};

class OpReadWrite final : public COwnedOperationWithInner<CConnectionMemory> {
 public:
  OpReadWrite(std::weak_ptr<CConnectionMemory> connection, std::shared_ptr<const Request> request)
      : COwnedOperationWithInner(std::move(connection)), request_(std::move(request)) {}

 protected:
  void Execute(const std::shared_ptr<CConnectionMemory>& connection,
               const std::shared_ptr<IOperation>& /*self*/) override {
    if (request_->channel)
      StartInner(connection->GetPool());
    else
      Complete(NET_ERROR(kNetErrorConnectionClosed));
  }

  // With `wait`, returns once this run has finished (its handler has run):
  // the caller's block is its own again.
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override {
    const uint32_t run = RunSequence();
    COperationWithInner::DoCancel(error, wait);
    if (wait) WaitRunFinished(run);
  }

  std::shared_ptr<CHandleOperation> CreateInner() override {
    return std::make_shared<OpInner>(weak_from_this(), request_);
  }

 private:
  CObjectCounter<kObj_CConnectionMemory_OpReadWrite> counter_;
  const std::shared_ptr<const Request> request_;
};

}  // namespace CConnectionMemoryOps

CConnectionMemory::CConnectionMemory(CUrl address, std::weak_ptr<COperationPool> pool, uint32_t maxBlock,
                                     std::shared_ptr<CMemoryChannel> receive, std::shared_ptr<CMemoryChannel> send,
                                     bool created)
    : CConnection(std::move(address), std::move(pool), maxBlock),
      created_(created),
      receive_(std::move(receive)),
      send_(std::move(send)) {}

CConnectionMemory::~CConnectionMemory() { Close(); }

std::shared_ptr<IOperation> CConnectionMemory::Read(std::shared_ptr<IoBlock> block,
                                                    std::shared_ptr<IOperationHandler> handler) {
  return Transfer(true, std::move(block), std::move(handler));
}

std::shared_ptr<IOperation> CConnectionMemory::Write(std::shared_ptr<IoBlock> block,
                                                     std::shared_ptr<IOperationHandler> handler) {
  return Transfer(false, std::move(block), std::move(handler));
}

void CConnectionMemory::Close() {
  std::shared_ptr<CMemoryChannel> receive, send;
  {
    std::lock_guard guard(channelsLock_);
    receive = std::move(receive_);
    send = std::move(send_);
  }
  if (receive) receive->SignalClose();
  if (send) send->SignalClose();
  CancelOperations();
}

std::shared_ptr<IOperation> CConnectionMemory::Transfer(bool read, std::shared_ptr<IoBlock> block,
                                                        std::shared_ptr<IOperationHandler> handler) {
  CheckBlock(block);
  auto request = std::make_shared<CConnectionMemoryOps::Request>();
  {
    std::lock_guard guard(channelsLock_);
    request->channel = read ? receive_ : send_;
    if (read && created_) request->pairedChannel = send_;
  }
  request->isRead = read;
  request->block = std::move(block);
  auto self = std::static_pointer_cast<CConnectionMemory>(shared_from_this());
  return Adopt(std::make_shared<CConnectionMemoryOps::OpReadWrite>(self, std::move(request)), std::move(handler));
}

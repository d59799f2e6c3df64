#pragma once
// The sending half of the message channel (Network/message_sender.h): packs
// the frames of the started send operations into blocks, keeps every packed
// byte in a 1 MiB ring addressed by its position in the outgoing stream, and
// writes the blocks to the attached connection, one write in flight at a
// time. After an attach it first resends from the ring what the peer lacks.
// Once the ring's storage has its full size, blocks are packed in it and
// written from it where they lie in one run (no copy of their own), up to
// kBlocksPerWrite of them in one write on a connection that gathers.
//
// One re-entrant lock guards everything. A write that completes on the
// thread that started it, or a send started by a send's handler, does not
// recurse: the pump running on that thread goes on with it. Loss reports go
// out after the lock is left by the outermost frame.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Network/connection.h"
#include "Network/message_sender.h"
#include "Network/object_counters.h"
#include "Network/operation.h"
#include "Network/resend_ring.h"
#include "base/critsect.h"

class CMessageSender::CSendWorker : public std::enable_shared_from_this<CSendWorker> {
 public:
  static constexpr uint32_t kRingCapacity = 1u << 20;
  static constexpr uint32_t kBlocksPerWrite = 4;

  // The block buffer is sized to `connection`'s maximum block.
  explicit CSendWorker(std::shared_ptr<CConnection> connection);
  // Stops the worker (see Stop).
  ~CSendWorker();
  CSendWorker(const CSendWorker&) = delete;
  CSendWorker& operator=(const CSendWorker&) = delete;

  // Makes the write handler (bound weakly to this worker).
  void CreateHandler();
  // Ends the worker's writing for good: no write starts any more, and the
  // one in flight is cancelled with code 10, waiting. Called by the channel
  // before it lets the worker go, for the reason told at
  // CRecvWorker::Stop.
  void Stop();
  void SetLossHandler(std::shared_ptr<IConnectionLossHandler> handler);

  // Increments the channel's message id counter and returns the new value.
  uint32_t NextMessageId() { return nextMessageId_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // A new send operation registered in the worker's container when started.
  std::shared_ptr<OpSend> CreateSend(SendItem::Kind kind, CMessageBuffer message,
                                     std::shared_ptr<IOperationHandler> handler);
  // A probe and a probe answer, without handler.
  std::shared_ptr<OpSend> SendProbe() { return CreateSend(SendItem::kProbe, {}, nullptr); }
  std::shared_ptr<OpSend> SendProbeAnswer() { return CreateSend(SendItem::kProbeAnswer, {}, nullptr); }

  // Drops the current connection (its write is cancelled with code 1,
  // waiting), then binds `connection` (not empty) resuming at `position`;
  // false, staying detached, when that position cannot be resumed. Of two
  // attaches that overlap, the one begun last holds (the other returns
  // false).
  bool Attach(std::shared_ptr<CConnection> connection, uint64_t position);
  // Drops `connection` as Attach does, but only while it is the one
  // attached: a late detach of a lost connection leaves the next one alone.
  void Detach(const std::shared_ptr<CConnection>& connection);
  // Whether `connection` is the one attached.
  bool HasConnection(const std::shared_ptr<CConnection>& connection);
  // The bytes held for the block buffer: none while detached (the buffer is
  // released once the write of the dropped connection is over, and taken
  // again by the next attach).
  size_t GetBlockCapacity();
  // Whether the stream can go on from a peer that has received `position`
  // bytes: nothing sent past what it reports, and the rest still in the ring.
  bool CanResume(uint64_t position);

  // Queues a started send: messages are packed in the order of their starts.
  void Enqueue(std::shared_ptr<IOperation> operation);
  // Builds and writes the next block when a connection is attached and no
  // write is running.
  void Pump();
  // The write handler's call.
  void OnWriteDone(const std::shared_ptr<IOperation>& operation);
  // OpSend's cancellation: an abort frame is queued when some of the message
  // went out already; then the operation completes with `error`.
  void CancelSend(OpSend& operation, const CNetworkErrorPtr& error);

 private:
  // Under the lock: takes the connection and its write out, forgetting the
  // unfinished block. The caller then calls EndDrop with `write`.
  void DropConnection(std::shared_ptr<CConnection>& connection, std::shared_ptr<IOperation>& write);
  // Not under the lock: cancels `write` (code 1, waiting), then releases the
  // block buffer when the worker is still detached and no other dropped
  // write is being cancelled.
  void EndDrop(const std::shared_ptr<IOperation>& write);
  // One step of Pump, under the lock.
  void PumpStep();
  // Makes the next bytes to write, at blockData_: a resend from the ring,
  // or blocks of new frames (then recorded in the ring). Returns their
  // length.
  uint32_t FillBlock();
  // Packs the next frames into one block of at most `limit` bytes at
  // `block`; returns its length.
  uint32_t PackBlock(uint8_t* block, uint32_t limit);
  // Drops the first queued send.
  void PopQueued();

  CObjectCounter<kObj_CMessageSender_CSendWorker> counter_;
  TCritSection lock_;
  uint64_t sendPosition_ = 0;  // stream position of the next byte for the connection
  CRingBuffer ring_;
  std::shared_ptr<IConnectionLossHandler> lossHandler_;
  std::shared_ptr<CConnection> connection_;
  std::shared_ptr<CSendHandler> writeHandler_;
  std::shared_ptr<IOperation> writeOperation_;  // made at the first write on a connection
  bool writing_ = false;
  // As large as the connection's maximum block; empty while detached.
  std::vector<uint8_t> block_;
  // The unfinished write: in block_, or in the ring, whose storage then
  // stays in place (a dropped write may still be reading it).
  const uint8_t* blockData_ = nullptr;
  uint32_t bytesWritten_ = 0;   // the count of the last write
  uint32_t blockWritten_ = 0;   // of the unfinished write
  uint32_t blockLength_ = 0;  // the unfinished write's bytes, one block or more; 0: none
  std::atomic<uint32_t> nextMessageId_{0};
  std::vector<uint32_t> pendingAborts_;
  // The operations with a frame in the current block, to complete before it
  // is written; kept for its capacity.
  std::vector<std::shared_ptr<IOperation>> inBlock_;
  // The started sends not wholly packed yet, in the order of their starts:
  // those from queueHead_ on. Kept for its capacity, so that a steady flow
  // of sends allocates nothing (a deque takes a new chunk every few).
  std::vector<std::shared_ptr<IOperation>> queue_;
  std::size_t queueHead_ = 0;
  const std::shared_ptr<COperationContainer> sends_;
  const std::shared_ptr<IoBlock> ioBlock_;
  // Re-entrance: a pump is running on the thread that holds the lock, and
  // something asked for another pass; a failed write waits to be reported.
  bool pumping_ = false;
  bool pumpAgain_ = false;
  bool lossPending_ = false;
  bool stopped_ = false;
  uint32_t dropsEnding_ = 0;  // dropped writes whose cancellation runs
  uint64_t attaches_ = 0;  // counts the attaches begun
};

class CMessageSender::CSendHandler final : public IOperationHandler {
 public:
  explicit CSendHandler(std::weak_ptr<CSendWorker> worker) : worker_(std::move(worker)) {}
  void Invoke(const std::shared_ptr<IOperation>& operation) override;

 private:
  CObjectCounter<kObj_CMessageSender_CSendHandler> counter_;
  const std::weak_ptr<CSendWorker> worker_;
};

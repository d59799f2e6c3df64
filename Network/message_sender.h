#pragma once
// The message channel with one peer: whole messages in both directions over a
// connection that may break and be replaced, without loss or duplication.
//
// Messages are cut into frames (Network/frame_header.h) packed into blocks of
// at most the connection's maximum block. Both directions number the bytes of
// their frame stream: the sending side keeps the last 1 MiB it sent, the
// receiving side counts what it read, and after a reconnection each side
// resends from the position the peer reports it has received (the handshake
// exchanges them: GetReceivedPos here, the peer's value to Attach there). An
// attached connection is probed when it stays silent and closed when the
// probe is not answered.
//
// The work is done by a send worker and a receive worker, each with its own
// re-entrant lock. The channel never holds its lock while calling a worker;
// the workers call out (loss reports, closes, probes, deliveries) without
// their locks, except that send operations complete under the send worker's
// lock. A peer that breaks the frame rules, or announces sizes past the
// settings' limits, closes the connection with a protocol error (code 2):
// the receive in progress and every later one fail with it, and the channel
// refuses any further connection.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Network/connection.h"
#include "Network/inner_operation.h"
#include "Network/liveness.h"
#include "Network/message_buffer.h"
#include "Network/message_reassembly.h"
#include "Network/net_error.h"
#include "Network/object_counters.h"
#include "Network/operation.h"
#include "base/critsect.h"
#include "base/export.h"

// The handler the channel's owner is told through that its connection is lost.
class TRM_EXPORT IConnectionLossHandler {
 public:
  virtual ~IConnectionLossHandler() = default;
  // `connection`: the connection that was lost (may be empty).
  virtual void Invoke(const std::shared_ptr<CConnection>& connection) = 0;
};

struct ChannelSettings {
  LivenessTimes liveness;
  ReassemblyLimits reassembly;
};

class TRM_EXPORT CMessageSender : public std::enable_shared_from_this<CMessageSender> {
 public:
  class CSendWorker;
  class CRecvWorker;
  struct SendItem;
  class OpSend;
  class OpRecv;
  class CSendHandler;
  class CRecvHandler;
  class CTimerHandler;
  class CLossHandler;

  // Both workers hold `connection` (never empty), which is attached.
  explicit CMessageSender(std::shared_ptr<CConnection> connection,
                          const ChannelSettings& settings = {});
  ~CMessageSender();
  CMessageSender(const CMessageSender&) = delete;
  CMessageSender& operator=(const CMessageSender&) = delete;

  // Called once right after construction (the channel is then a shared
  // object): makes the workers' handlers and starts the liveness timer.
  void Start();
  // The owner's handler of a lost connection.
  void SetHandler(std::shared_ptr<IConnectionLossHandler> handler);

  // Binds a new connection after a loss (only while detached), resuming the
  // outgoing stream at `peerReceived`, the count of bytes the peer reports it
  // has received. False, leaving the channel detached, when the bytes the
  // peer lacks are not held any more, when it reports more than was sent or 0
  // after something was sent, or when the channel broke on a protocol error.
  bool Attach(std::shared_ptr<CConnection> connection, uint64_t peerReceived);
  // The attached connection; empty while detached.
  std::shared_ptr<CConnection> GetConnection();
  // False while a connection is attached; otherwise the count of bytes
  // received over every connection of the channel, for the handshake. When
  // the loss is still being handled, the receive side is first detached from
  // the lost connection, so that it reads nothing more from it.
  bool GetReceivedPos(uint64_t& position);

  // A new operation, not started, that sends `message` (shared, not copied:
  // its segments must stay valid until the operation ends) under the next
  // message id. It completes once its last frame is packed (its bytes are
  // kept for a resend); a cancellation before that ends it with the caller's
  // error, and the destruction of the channel with code 10. Running it again
  // sends the whole message again under the same id.
  std::shared_ptr<OpSend> Send(CMessageBuffer message, std::shared_ptr<IOperationHandler> handler);
  // A new operation, not started, that receives the next message into
  // `destination` (never empty). It completes once a whole message is there,
  // with code 2 after a protocol error, with code 10 when the channel is
  // destroyed. At most one may be started and unfinished at a time.
  // Cancelling it drops the connection (handled as a loss); the operation
  // goes on waiting for the next message.
  std::shared_ptr<OpRecv> Receive(std::shared_ptr<CMessageBuffer> destination,
                                  std::shared_ptr<IOperationHandler> handler);

 private:
  // Through CLossHandler, from either worker: detaches the workers and tells
  // the owner once, unless `connection` is not the attached one (a late
  // report of a connection already dealt with). A worker is detached only
  // while it still holds `connection`: an attach that comes in meanwhile
  // holds on both.
  void OnConnectionLost(const std::shared_ptr<CConnection>& connection);

  CObjectCounter<kObj_CMessageSender_CMessageSender> counter_;
  TCritSection lock_;  // guards the three fields below
  std::shared_ptr<IConnectionLossHandler> handler_;
  std::shared_ptr<CConnection> connection_;
  std::weak_ptr<CConnection> lost_;  // the connection lost last
  const std::shared_ptr<CSendWorker> sendWorker_;
  const std::shared_ptr<CRecvWorker> recvWorker_;
};

// The state of one outgoing message inside its send operation, guarded by the
// send worker's lock.
struct CMessageSender::SendItem {
  static constexpr uint32_t kFirstPacked = 1;
  static constexpr uint32_t kAllPacked = 2;
  static constexpr uint32_t kInBlock = 4;  // packed into the block being built
  enum Kind : uint32_t { kMessage = 0, kProbe = 1, kProbeAnswer = 2 };

  // Writes the item's next frame at `block` + `position`, using no more than
  // `limit` - `position` bytes (at least a header and one byte); returns the
  // bytes used.
  uint32_t WriteFrame(uint8_t* block, uint32_t position, uint32_t limit);

  uint32_t state = 0;
  CMessageBuffer message;  // none for a probe or an answer
  uint32_t messageId = 0;
  Kind kind = kMessage;
  uint32_t packed = 0;  // bytes packed so far: the next chunk's offset
  uint32_t total = 0;   // the message's length, taken at the start of a run
};

class TRM_EXPORT CMessageSender::OpSend final : public COwnedOperation<CSendWorker> {
 public:
  OpSend(std::weak_ptr<CSendWorker> worker, uint32_t messageId, SendItem::Kind kind,
         CMessageBuffer message);

  uint32_t GetMessageId() const { return item_.messageId; }

 protected:
  // Resets the item for a whole new sending.
  void OnStarting() override;
  void Execute(const std::shared_ptr<CSendWorker>& worker,
               const std::shared_ptr<IOperation>& self) override;
  // Queues an abort frame when the message is partly packed, and completes.
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override;

 private:
  friend class CSendWorker;

  CObjectCounter<kObj_CMessageSender_OpSend> counter_;
  SendItem item_;
};

class TRM_EXPORT CMessageSender::OpRecv final : public COwnedOperation<CRecvWorker> {
 public:
  OpRecv(std::weak_ptr<CRecvWorker> worker, std::shared_ptr<CMessageBuffer> destination);

 protected:
  void OnStarting() override;
  void Execute(const std::shared_ptr<CRecvWorker>& worker,
               const std::shared_ptr<IOperation>& self) override;
  // Cancels the connection's read, which is then handled as a loss.
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override;

 private:
  friend class CRecvWorker;

  // True for the one caller that may end this run (with a message or an
  // error); it then writes the destination and completes the run.
  bool Claim() { return !claimed_.exchange(true, std::memory_order_acq_rel); }

  CObjectCounter<kObj_CMessageSender_OpRecv> counter_;
  const std::shared_ptr<CMessageBuffer> destination_;
  std::atomic<bool> claimed_{false};
};

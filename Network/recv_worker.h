#pragma once
// The receiving half of the message channel (Network/message_sender.h):
// reads the frame stream of the attached connection piece by piece (a
// header, then the chunk it announces, straight into the message's storage),
// which Network/message_reassembly.h checks and reassembles into messages,
// and hands complete ones, one at a time, to the waiting receive operation.
// Reading goes on only while a receive waits; a message that arrives with
// none waiting is parked. It counts every byte read, for the resumption
// after a reconnection, and runs the liveness timer of the connection
// (Network/liveness.h).
//
// All the reading is done by one loop at a time: whichever thread finds it
// idle runs it, and an event on another thread (or one that happens inside
// the loop's own calls, such as a read that completes at once or a handler
// that starts the next receive) only changes the state the loop looks at, so
// nothing recurses. The loop calls out (deliveries, closes, probe answers,
// loss reports) without the lock.
#include <cstdint>
#include <memory>

#include "Network/connection.h"
#include "Network/liveness.h"
#include "Network/message_buffer.h"
#include "Network/message_reassembly.h"
#include "Network/message_sender.h"
#include "Network/object_counters.h"
#include "Network/operation.h"
#include "Network/operation_pool.h"
#include "base/critsect.h"

class CMessageSender::CRecvWorker : public std::enable_shared_from_this<CRecvWorker> {
 public:
  CRecvWorker(std::shared_ptr<CConnection> connection, std::weak_ptr<CSendWorker> sendWorker,
              const ChannelSettings& settings);
  // Stops the worker (see Stop).
  ~CRecvWorker();
  CRecvWorker(const CRecvWorker&) = delete;
  CRecvWorker& operator=(const CRecvWorker&) = delete;

  // Makes the read and timer handlers (bound weakly to this worker).
  void CreateHandlers();
  // Ends the worker's reading for good: no read or tick starts any more, and
  // the ones running are cancelled with code 10, waiting. The channel calls
  // it before it lets the worker go: a read's completion holds the worker
  // while it runs, and may be left with the last reference, on the
  // connection's own thread; the destruction there must find nothing in
  // flight to wait for.
  void Stop();
  void SetLossHandler(std::shared_ptr<IConnectionLossHandler> handler);
  // The container of the started receive operations.
  const std::shared_ptr<COperationContainer>& Receives() const { return receives_; }

  // Drops the current connection (its read and timer are cancelled with
  // code 1, waiting), then binds `connection` (may be empty): the liveness
  // state restarts, and reading resumes where the stream stopped. Of
  // attaches and detaches that overlap, the one begun last holds.
  void Attach(std::shared_ptr<CConnection> connection);
  // Drops `connection` as Attach does, but only while it is the one
  // attached: a late detach of a lost connection leaves the next one alone.
  void Detach(const std::shared_ptr<CConnection>& connection) { Rebind(&connection, nullptr); }
  bool HasConnection(const std::shared_ptr<CConnection>& connection);
  // Every byte read from any connection of the channel.
  uint64_t GetReceivedBytes();
  // The error that broke the channel's stream; empty while there is none.
  CNetworkErrorPtr GetProtocolError();

  // Starts the next liveness tick when a connection is attached.
  void StartTimer();
  // The handlers' calls.
  void OnTimer(const std::shared_ptr<IOperation>& timer);
  void OnReadDone(const std::shared_ptr<IOperation>& operation);
  // OpRecv's start and cancellation; the latter drops the connection
  // attached (handled as its loss), whether a read runs or not.
  void OnReceiveStarted();
  void CancelRead(const CNetworkErrorPtr& error, bool wait);

 private:
  // What one step of the loop leaves to do outside the lock, in this order.
  struct Actions {
    bool close = false;  // the stream broke the rules
    bool lost = false;   // detach, then tell the loss handler
    std::shared_ptr<CConnection> connection;
    std::shared_ptr<IConnectionLossHandler> lossHandler;
    bool answerProbe = false;
    bool deliver = false;
    CMessageBuffer message;
    CNetworkErrorPtr failReceive;  // ends the waiting receive
  };

  // Attach, done only while `*expected` (when given) is the connection
  // attached.
  void Rebind(const std::shared_ptr<CConnection>* expected, std::shared_ptr<CConnection> connection);
  // Runs the loop unless one is running already.
  void Run();
  // Under the lock: the loop's next step; false when it has nothing to do
  // (a read in flight, no receive waiting, no connection).
  bool NextStep(Actions& actions);
  void Perform(Actions& actions);
  // Under the lock: runs the read of the rest of the current piece.
  void StartReadLocked();
  // Under the lock: accounts a successful read.
  void Parse(Actions& actions);
  void TakeLoss(Actions& actions);
  // Hands `message` to the waiting receive, or parks it.
  void Deliver(CMessageBuffer message);

  CObjectCounter<kObj_CMessageSender_CRecvWorker> counter_;
  TCritSection lock_;
  const ChannelSettings settings_;
  std::shared_ptr<IConnectionLossHandler> lossHandler_;
  std::shared_ptr<CConnection> connection_;
  std::shared_ptr<CRecvHandler> readHandler_;
  std::shared_ptr<CTimerHandler> timerHandler_;
  std::shared_ptr<IOperation> readOperation_;  // made at the first read on a connection
  bool reading_ = false;
  // A read completed and not yet accounted, with its error.
  bool readDone_ = false;
  CNetworkErrorPtr readError_;
  uint32_t bytesRead_ = 0;  // the count of the last read
  bool dropRequested_ = false;  // by a cancelled receive, once no read runs
  // The frames and messages of the stream, and the piece being read.
  CMessageReassembly reassembly_;
  CMessageBuffer parkedMessage_;
  bool parked_ = false;
  // A header is read together with whatever follows it, up to this buffer's
  // size, so that a small frame costs one read; the pieces that follow are
  // taken from here first. Chunks too long for it are read in place, with
  // what follows them into this buffer in the same call (see IoBlock).
  static constexpr uint32_t kStagingBytes = 8192;
  uint8_t staging_[kStagingBytes] = {};
  uint32_t stagedBegin_ = 0;
  uint32_t stagedEnd_ = 0;
  uint32_t stagedTaken_ = 0;  // staged bytes just put at the piece, to account
  bool stagingRead_ = false;  // the read in flight fills the staging buffer
  const std::shared_ptr<IoBlock> ioBlock_;
  CLiveness liveness_;
  std::shared_ptr<CTimerOperation> timerOperation_;
  const std::weak_ptr<CSendWorker> sendWorker_;
  const std::shared_ptr<COperationContainer> receives_;
  uint64_t receivedBytes_ = 0;
  CNetworkErrorPtr protocolError_;
  bool looping_ = false;  // the loop runs (on some thread)
  bool stopped_ = false;
  uint64_t rebinds_ = 0;  // counts the attaches and detaches begun
};

class CMessageSender::CRecvHandler final : public IOperationHandler {
 public:
  explicit CRecvHandler(std::weak_ptr<CRecvWorker> worker) : worker_(std::move(worker)) {}
  void Invoke(const std::shared_ptr<IOperation>& operation) override;

 private:
  CObjectCounter<kObj_CMessageSender_CRecvHandler> counter_;
  const std::weak_ptr<CRecvWorker> worker_;
};

// The liveness timer's handler: a tick that ended without error reaches the
// worker when it still exists.
class CMessageSender::CTimerHandler final : public IOperationHandler {
 public:
  explicit CTimerHandler(std::weak_ptr<CRecvWorker> worker) : worker_(std::move(worker)) {}
  void Invoke(const std::shared_ptr<IOperation>& timer) override;

 private:
  const std::weak_ptr<CRecvWorker> worker_;
};

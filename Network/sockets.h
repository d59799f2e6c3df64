#pragma once
// The socket layer: a shared, lockable holder of one socket, the scoped
// accessor through which every call on a held socket is made, and the
// operation that sends or receives one block over a socket.
//
// Sockets are non-blocking. A transfer is tried at once on the thread that
// starts it (a receive only when the last one did not empty the socket);
// when the socket cannot take it now, the pool waits for the socket to be
// ready and makes the transfer on the thread that sees it (its wait thread,
// or a thread waiting in the pool). A transfer
// moves at most the block's length and reports the count as it is; a
// receive on a connected socket also fills the block's second place, in
// the same call (see IoBlock).
// Cancelling a transfer in flight closes its socket: the transfer ends with
// the abort's system error (995).
#include <cstdint>
#include <memory>

#include "Network/connection.h"
#include "Network/inner_operation.h"
#include "Network/net_error.h"
#include "Network/object_counters.h"
#include "Network/operation_pool.h"
#include "base/critsect.h"
#include "base/export.h"
#include "platform/socket.h"

namespace Sockets {

class TRM_EXPORT CSocketHandle {
 public:
  // Takes the socket; a null one makes a holder that is closed from the start.
  static std::shared_ptr<CSocketHandle> Create(std::unique_ptr<platform::Socket> socket);
  ~CSocketHandle();
  CSocketHandle(const CSocketHandle&) = delete;
  CSocketHandle& operator=(const CSocketHandle&) = delete;

  // Under the lock: whether the socket is closed (or never was).
  bool IsInvalid();
  // Under the lock: shuts the socket down, which ends every wait on it, and
  // marks it closed for good; closing again does nothing. The descriptor
  // itself is closed when the holder and every wait on the socket are gone.
  void Close();

 private:
  friend class CSocketLock;
  explicit CSocketHandle(std::unique_ptr<platform::Socket> socket)
      : socket_(std::move(socket)), closed_(socket_ == nullptr) {}

  TCritSection lock_;
  const std::unique_ptr<platform::Socket> socket_;
  bool closed_;  // under lock_
  // Under lock_, by direction (index 1: receiving): the last transfer of a
  // stream socket that way took less than it was offered, so the socket had
  // nothing more to give, or no more room, at that moment.
  bool spent_[2] = {false, false};
};

// Holds a socket holder's lock for one call on its socket.
class TRM_EXPORT CSocketLock {
 public:
  explicit CSocketLock(std::shared_ptr<CSocketHandle> handle);
  ~CSocketLock();
  CSocketLock(const CSocketLock&) = delete;
  CSocketLock& operator=(const CSocketLock&) = delete;

  // The socket; null once it is closed.
  platform::Socket* Get() const;
  // Whether the last receive emptied the socket (`read`), or the last send
  // filled it: the next transfer that way then waits for the socket before
  // trying, instead of trying in vain first.
  bool IsSpent(bool read) const { return handle_->spent_[read]; }
  void SetSpent(bool read, bool spent) { handle_->spent_[read] = spent; }

 private:
  const std::shared_ptr<CSocketHandle> handle_;
};

// One transfer, as its creator fills it.
struct Request {
  std::weak_ptr<COperationPool> pool;    // waits for the transfer
  std::shared_ptr<CSocketHandle> socket;
  uint8_t isRead = 0;                    // 1 receive, 0 send
  // Datagrams: the destination of a send, or where a receive stores the
  // sender. Null for connected sockets.
  platform::SocketAddress* address = nullptr;
  std::shared_ptr<IoBlock> block;
};

// A handle operation that waits for one socket to be ready and does there the
// step the readiness allows, before its run completes.
//
// A cancellation may complete a run while its start is still setting it up
// on another thread, or a wait thread is about to look at it. So the start
// and the step of the wait hold StartLock() while they use the run's fields,
// and do nothing once the run is completed; the finish step reads them under
// the same lock (EndRun), then completes the outer operation outside it.
class TRM_EXPORT OpOverlapped : public CHandleOperation {
 public:
  ~OpOverlapped() override;
  // The wait made by WaitOn; it does not change while the operation is posted.
  platform::Handle* GetHandle() override;

 protected:
  explicit OpOverlapped(std::weak_ptr<IOperation> outer);

  TCritSection* StartLock() { return &startLock_; }
  // Makes the wait on `socket` for `events` for this run and the next ones;
  // false, with the last error set, when the system refuses it. Called by a
  // run's start, before the operation is posted.
  bool WaitOn(const platform::Socket& socket, short events);
  bool HasWait() const { return wait_ != nullptr; }
  // Called by the wait once the socket is ready, on the waiting thread, with
  // the start lock held and the run not completed: does the step and returns
  // true when the run's wait is over, or false when there was nothing to do
  // after all and the wait goes on. Nothing may be let go of here that could
  // end another operation (the wait thread is inside its wait): ReleaseLater.
  virtual bool OnReady() = 0;
  // Whether OnReady tells when the socket has nothing more for this wait
  // (MarkSpent), so that the wait can be edge-triggered.
  virtual bool TellsSpent() const { return false; }
  // From OnReady: the socket is known to have nothing more for this wait
  // now (a stream drained by a short read, or filled by a short send).
  void MarkSpent() { spent_ = true; }
  // Keeps `object` until the finish step has left the start lock.
  void ReleaseLater(std::shared_ptr<void> object) { leftover_ = std::move(object); }
  // Whether the outer operation is gone, completed or being cancelled: a
  // step must then leave alone what the outer operation's caller lent it.
  // The outer operation is held until the run is over.
  bool OuterEnded();
  // Under the start lock, once the run is completed: the error to complete
  // the outer operation with (empty: success). Lets go of what the run no
  // longer needs.
  virtual CNetworkErrorPtr EndRun() = 0;

 private:
  class ReadyWait;
  // The wait's step: OnReady unless the run is completed already.
  bool Ready();
  // EndRun, then the outer operation's completion, then lets go of what the
  // run held.
  void OnFinished() final;

  const std::weak_ptr<IOperation> outerOperation_;
  TCritSection startLock_;
  // Under the start lock.
  std::shared_ptr<IOperation> heldOuter_;  // for the run, by OuterEnded
  std::shared_ptr<void> leftover_;         // by ReleaseLater
  bool spent_ = false;                     // by MarkSpent, for the step under way
  std::unique_ptr<ReadyWait> wait_;
};

// The inner operation of one transfer (see the header's comment).
class TRM_EXPORT OpInner : public OpOverlapped {
 public:
  OpInner(std::weak_ptr<IOperation> outer, std::shared_ptr<const Request> request);

 protected:
  // A block of length 0 completes at once with a count of 0. Otherwise tries
  // the transfer; when the socket cannot take it now, prepares the wait.
  void DoStart() override;
  // Closes the socket, then takes the operation off its wait thread with the
  // abort's error; with `wait`, returns once the run has finished.
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override;
  bool OnReady() override;
  bool TellsSpent() const override { return IsStream(); }
  CNetworkErrorPtr EndRun() override;

 private:
  // One try on `socket`, held by `lock`: true when it is over (count or
  // failure stored), false when the socket could not take it now.
  bool Attempt(CSocketLock& lock, platform::Socket& socket);
  // A transfer on a connected socket (not a datagram).
  bool IsStream() const { return !request_->address; }

  CObjectCounter<kObj_Sockets_OpInner> counter_;
  const std::shared_ptr<const Request> request_;
  // The result of the run, written by the thread that made the transfer.
  uint32_t count_ = 0;
  uint32_t failure_ = 0;  // the system's error; 0 when none
};

// One transfer of a Request: fails at its start with code 5 when the socket
// is missing or closed; otherwise completed by its inner operation with the
// count, code 5 for a stream the peer has ended (0 bytes received for a
// non-empty block), or a system error (code 0).
class TRM_EXPORT OpReadWrite : public COperationWithInner {
 public:
  explicit OpReadWrite(std::shared_ptr<const Request> request);

 protected:
  void DoStart() override;
  // The base's cancellation; with `wait`, returns once this run has
  // finished (its handler has run).
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override;
  std::shared_ptr<CHandleOperation> CreateInner() override;

 private:
  CObjectCounter<kObj_Sockets_OpReadWrite> counter_;
  const std::shared_ptr<const Request> request_;
};

}  // namespace Sockets

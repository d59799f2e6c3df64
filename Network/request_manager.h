#pragma once
// Requests and answers between this process and any number of peers, over
// one framed, resumable message channel per peer (Network/message_sender.h).
//
// Every outgoing message ends with a 12-byte trailer, appended as one more
// segment (the payload is never copied): magic 0xFCF7CD6F, the request's
// number (for an answer, the number of the request answered), isRequest,
// more (an intermediate answer), two reserved bytes; little-endian. Numbers
// come from one process-wide counter (1, 2, 3 ...) shared by every manager,
// peer and answer. Answers are matched to the pending requests of the same
// peer: intermediate ones go to the request's handler while it stays
// pending, the final one to its reply buffer, once. Requests from peers go
// to the one waiting operation, or are queued oldest first.
//
// Peers are kept by the instance id of their record. A peer that reconnects
// is attached to its existing channel, which resends what the peer missed;
// pending operations carry on. Messages of one peer are dispatched one at a
// time, in arrival order. Messages that are too short or lack the magic are
// dropped (and logged); receiving goes on.
//
// Thread-safe. Completions and handlers run on the threads that complete
// the channel's operations, without the manager's lock; the manager's lock
// is never held while a peer record's is taken.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "Network/connection.h"
#include "Network/handshake.h"
#include "Network/message_buffer.h"
#include "Network/net_error.h"
#include "Network/object_counters.h"
#include "Network/operation.h"
#include "Network/peer_info.h"
#include "base/critsect.h"
#include "base/export.h"

struct TRM_EXPORT RequestTrailer {
  static constexpr uint32_t kMagic = 0xFCF7CD6F;
  static constexpr uint32_t kSize = 12;  // bytes on the wire

  uint32_t magic = kMagic;
  uint32_t number = 0;
  uint8_t isRequest = 0;  // on receipt any non-zero value means a request
  uint8_t more = 0;       // on receipt any non-zero value means an intermediate answer
  uint16_t reserved = 0;

  void Encode(uint8_t* out) const;
  static RequestTrailer Decode(const uint8_t* in);
};
static_assert(sizeof(RequestTrailer) == RequestTrailer::kSize, "the wire layout, no padding");

// Called with each intermediate answer; the message is valid during the call
// only (a copy of the buffer shares its storage and keeps it).
class TRM_EXPORT IMessageHandler {
 public:
  virtual ~IMessageHandler() = default;
  virtual void Invoke(const CMessageBuffer& message) = 0;
};

class TRM_EXPORT CRequestManager : public std::enable_shared_from_this<CRequestManager> {
 public:
  struct Message {
    virtual ~Message() = default;
    std::shared_ptr<CRemotePeer> peer;  // the destination
  };
  // Built by the caller. `reply` and `numberOut` must outlive the operation.
  struct Request : Message {
    CMessageBuffer message;             // at most seven segments: the trailer is the eighth
    CMessageBuffer* reply = nullptr;    // receives the final answer; null: one-way
    uint32_t* numberOut = nullptr;      // receives the number at each start
    std::shared_ptr<IMessageHandler> handler;  // intermediate answers; may be empty
  };
  struct Answer : Message {
    uint32_t number = 0;  // the request answered
    CMessageBuffer message;
    uint8_t more = 0;     // 1: intermediate answer
  };
  // Where a wait puts the next incoming request; all three set by the caller,
  // valid until the wait has finished.
  struct RequestTarget {
    std::shared_ptr<CRemotePeer>* peer = nullptr;
    CMessageBuffer* message = nullptr;
    uint32_t* number = nullptr;
  };

  // Create through std::make_shared (the manager hands out references to
  // itself).
  CRequestManager();
  virtual ~CRequestManager();
  CRequestManager(const CRequestManager&) = delete;
  CRequestManager& operator=(const CRequestManager&) = delete;

  // After a successful handshake: binds `connection` to the peer's channel,
  // resuming from `peerPosition` (the bytes the peer received from this
  // side), or makes a new channel for a new peer. False when the caller must
  // close the connection: the peer already has one (tested and attached in
  // one locked step), or its channel cannot resend from that position (the
  // peer is then forgotten and its pending operations end with code 8).
  bool AttachPeer(std::shared_ptr<CConnection> connection, std::shared_ptr<CRemotePeer> peer,
                  uint64_t peerPosition);
  bool IsPeerConnected(const std::shared_ptr<CRemotePeer>& peer);
  // Empty when the peer has no record or no connection.
  std::shared_ptr<CConnection> GetPeerConnection(const std::shared_ptr<CRemotePeer>& peer);

  // Unstarted operations. A request completes once it is sent and, with a
  // reply buffer, its final answer has arrived (in either order); an answer
  // once it is handed to the channel. A peer without record: code 10.
  // Every start takes a new number.
  std::shared_ptr<IOperation> SendRequest(std::shared_ptr<Request> request,
                                          std::shared_ptr<IOperationHandler> handler);
  std::shared_ptr<IOperation> SendAnswer(std::shared_ptr<Answer> answer,
                                         std::shared_ptr<IOperationHandler> handler);
  // Completes when the next request from any peer is in `target`. One wait
  // at a time; one started after the manager is gone ends with code 10.
  std::shared_ptr<IOperation> WaitRequest(std::shared_ptr<RequestTarget> target,
                                          std::shared_ptr<IOperationHandler> handler);
  // The number an operation of SendRequest or SendAnswer took at its last
  // start (0 before).
  static uint32_t GetRequestNumber(const std::shared_ptr<IOperation>& operation);

  // Forgets a peer; its pending operations end with `error`. The connection
  // is not closed here.
  void RemovePeer(const GUID& instanceId, const CNetworkErrorPtr& error);
  // Forgets every peer without connection for at least `milliseconds` (ticks
  // of the clock provider; kNever: none for that), then, of the peers still
  // without connection, all but the `keepAtMost` that lost it last. Their
  // pending operations end with code 5. A peer attached again before it is
  // chosen stays; one chosen refuses the attach (false: its next connection
  // starts a new channel).
  static constexpr uint64_t kNever = UINT64_MAX;
  void DropIdlePeers(uint64_t milliseconds, size_t keepAtMost = SIZE_MAX);
  // The position this side sends in the handshake: 0 for an unknown peer,
  // the bytes received on a detached channel; false for a connected peer.
  bool GetResumePosition(const GUID& instanceId, uint64_t& position);
  // The handshake's position source for this manager (false once it is gone).
  std::shared_ptr<IResumePositionSource> CreateResumeHandler();

  // Called when a peer's connection is lost, outside the manager's lock.
  virtual void OnPeerDisconnected(const std::shared_ptr<CRemotePeer>& peer);

 private:
  class Client;
  struct IncomingRequest {
    uint32_t number = 0;
    CMessageBuffer message;
    std::shared_ptr<CRemotePeer> peer;
  };
  class OpSend;
  class OpWaitRequest;
  class CSendHandler;
  class CRecvHandler;
  class CConnectionHandler;
  class CResumeHandler;

  // A request from a peer: to the waiter, or to the queue.
  void OnIncomingRequest(uint32_t number, CMessageBuffer message,
                         std::shared_ptr<CRemotePeer> peer);
  std::shared_ptr<Client> FindClient(const GUID& instanceId);

  CObjectCounter<kObj_CRequestManager_CRequestManager> counter_;
  TCritSection lock_;  // guards the three fields below
  std::shared_ptr<OpWaitRequest> waiter_;
  std::deque<IncomingRequest> queue_;  // oldest first
  struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const;  // bytewise, in memory order
  };
  std::map<GUID, std::shared_ptr<Client>, GuidLess> peers_;
};

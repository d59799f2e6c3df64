#pragma once
// The handshake that opens every connection between a client end and a
// server end, before any frame travels on it.
//
// Exchange 1, each side: a 24-byte header in the frame-header layout (magic
// 0xA9BB7798, the handshake marker 0x4C1A707A as message id, the record's
// length twice, offset 0, flags 0), then its own PeerInfo. Exchange 2, each
// side: a u32 length (12), then the resume block {u32 0, u64 bytes received
// on its channel with this peer}, so that both can re-attach the peer's
// channel and resend what the other missed. The client sends first in each
// exchange; the server states its position only after learning the
// client's. A peer without the marker stops after exchange 1 (position 0).
//
// Failures: code 3 after 15 s of the clock provider, 2 for a header that
// breaks the rules or a length above the limits below, a record that cannot
// be read or a resume block under 12 bytes, 12 when the peer check refuses
// the record, 0 when the position source gives no position; a read or write
// error as it is. The handshake never closes the connection.
#include <cstdint>
#include <memory>
#include <vector>

#include "Network/composite_operation.h"
#include "Network/connection.h"
#include "Network/frame_header.h"
#include "Network/object_counters.h"
#include "Network/operation_pool.h"
#include "Network/peer_info.h"
#include "base/export.h"

// Gives the position this side sends for a peer: 0 for an unknown peer, the
// bytes received on its detached channel otherwise; false when the peer's
// channel still has a connection or the owner is gone.
class TRM_EXPORT IResumePositionSource {
 public:
  virtual ~IResumePositionSource() = default;
  virtual bool GetResumePosition(const GUID& peerInstanceId, uint64_t& position) = 0;
};

// The server's say on a client: the connection right after it is accepted,
// before any handshake byte, and the client's record during the handshake.
class TRM_EXPORT IPeerAccessCheck {
 public:
  virtual ~IPeerAccessCheck() = default;
  virtual bool AcceptConnection(const std::shared_ptr<CConnection>& connection) = 0;
  virtual bool AcceptPeer(const PeerInfo& record) = 0;
};

struct HandshakeSettings {
  bool role = false;  // false: client end; true: server end
  PeerInfo ownRecord{PeerInfo::Blank{}};
  std::shared_ptr<IResumePositionSource> positionSource;
  std::shared_ptr<CConnection> connection;
  std::shared_ptr<IPeerAccessCheck> peerCheck;  // may be empty
  PeerInfo* peerRecord = nullptr;               // receives the peer's record
  uint64_t* peerPosition = nullptr;             // receives the peer's position
};

namespace Handshake {

constexpr uint32_t kMarker = 0x4C1A707A;
constexpr uint32_t kTimeoutMs = 15000;
// The largest record and resume block a peer may announce.
constexpr uint32_t kMaxRecordBytes = 1u << 20;
constexpr uint32_t kMaxResumeBlockBytes = 4096;

struct ResumeBlock {
  static constexpr uint32_t kSize = 12;  // bytes on the wire
  uint32_t reserved = 0;
  uint64_t position = 0;
};

class OpHandshake;

// A new handshake, not started, with a copy of `settings` and `handler`; the
// caller starts it as a child of its own operation. Without error at its
// end, the peer's record and position are stored.
TRM_EXPORT std::shared_ptr<OpHandshake> Create(const HandshakeSettings& settings,
                                               std::shared_ptr<IOperationHandler> handler);

// Reads or writes one block of any length through a connection, in pieces of
// at most its maximum block.
class TRM_EXPORT OpBlockReadWrite final : public CSequentialOperation {
 public:
  OpBlockReadWrite(bool read, void* data, uint32_t length, std::shared_ptr<CConnection> connection);

 protected:
  void Step(const std::shared_ptr<IOperation>& child) override;
  void OnFinishing() override {}

 private:
  void StartPiece();

  CObjectCounter<kObj_Handshake_OpBlockReadWrite> counter_;
  const bool read_;
  uint8_t* const data_;
  const uint32_t length_;
  const std::shared_ptr<CConnection> connection_;
  uint32_t state_ = 0;
  uint32_t done_ = 0;
  uint32_t pieceCount_ = 0;
};

class TRM_EXPORT OpHandshake final : public CSequentialOperation {
 public:
  OpHandshake(const HandshakeSettings& settings, std::shared_ptr<IOperationHandler> handler);
  // Waits for a transfer still running into the buffers below.
  ~OpHandshake() override;

 protected:
  void Step(const std::shared_ptr<IOperation>& child) override;
  // The current child, then the timer.
  void CancelChildren(const CNetworkErrorPtr& error, bool wait) override;
  // Stores what was learnt of the peer through the settings' addresses: a
  // step still running on another thread when the time-out or a
  // cancellation ends the run never writes there.
  void OnFinishing() override;

 private:
  // One step of a run: true when the next step of the same state is to run
  // (false: the run is completed, or nothing follows).
  using StepFn = bool (OpHandshake::*)();
  // For each role (client, server) and state, the steps that run there.
  static const StepFn kSteps[2][10][2];

  bool StartTimer();
  bool SendHeader();
  bool SendRecord();
  bool ReadHeader();
  bool ReadRecord();
  // Reads the peer's record and applies the check and the marker rule;
  // true when the role's next step is to run (false: the run is completed).
  bool CheckPeerRecord();
  bool SendPosition();
  bool SendBlock();
  bool ReadLength();
  bool ReadBlock();
  bool SetPosition();
  bool Done();
  // Starts the transfer of one block through the connection as the child.
  bool Transfer(bool read, void* data, uint32_t length);
  std::shared_ptr<CTimerOperation> Timer();

  CObjectCounter<kObj_Handshake_OpHandshake> counter_;
  const HandshakeSettings settings_;
  FrameHeader ownHeader_;
  uint8_t ownHeaderBytes_[FrameHeader::kSize] = {};
  FrameHeader peerHeader_;
  uint8_t peerHeaderBytes_[FrameHeader::kSize] = {};
  std::vector<uint8_t> outgoing_;
  uint8_t outgoingLength_[4] = {};  // the length word of exchange 2, as sent
  std::vector<uint8_t> incoming_;
  uint8_t incomingLength_[4] = {};  // and as received
  std::shared_ptr<CTimerOperation> timer_;  // under Lock()
  // The peer's record and position once known, under Lock().
  PeerInfo peerRecord_{PeerInfo::Blank{}};
  uint64_t peerPosition_ = 0;
  bool haveRecord_ = false;
  bool havePosition_ = false;
  uint32_t state_ = 0;
};

}  // namespace Handshake

#include "Network/handshake.h"

#include <algorithm>
#include <utility>

#include "base/assertion.h"
#include "base/binstream.h"
#include "base/little_endian.h"

namespace Handshake {

std::shared_ptr<OpHandshake> Create(const HandshakeSettings& settings,
                                    std::shared_ptr<IOperationHandler> handler) {
  TRM_ASSERT(settings.connection != nullptr);
  TRM_ASSERT(settings.positionSource != nullptr);
  TRM_ASSERT(settings.peerRecord != nullptr && settings.peerPosition != nullptr);
  return std::make_shared<OpHandshake>(settings, std::move(handler));
}

// OpBlockReadWrite -------------------------------------------------------------

OpBlockReadWrite::OpBlockReadWrite(bool read, void* data, uint32_t length,
                                   std::shared_ptr<CConnection> connection)
    : read_(read), data_(static_cast<uint8_t*>(data)), length_(length), connection_(std::move(connection)) {}

void OpBlockReadWrite::Step(const std::shared_ptr<IOperation>& child) {
  if (child && child->HasError()) {
    CompleteLike(*child);
    return;
  }
  if (IsCompletedOrCancelRequested()) return;
  if (state_ == 0) {
    if (length_ == 0)
      Complete(nullptr);
    else
      StartPiece();
    return;
  }
  done_ += pieceCount_;
  if (done_ == length_)
    Complete(nullptr);
  else
    StartPiece();
}

void OpBlockReadWrite::StartPiece() {
  state_ = 1;
  TRM_ASSERT(done_ < length_);
  auto block = std::make_shared<IoBlock>(
      IoBlock{data_ + done_, std::min(length_ - done_, connection_->GetMaxBlock()), &pieceCount_});
  StartChild(read_ ? connection_->Read(std::move(block), nullptr)
                   : connection_->Write(std::move(block), nullptr));
}

// OpHandshake ------------------------------------------------------------------

// The order of the steps by role. The client sends first in each exchange;
// the server reads the client's record before sending its own, and states
// its position only once it has the client's.
const OpHandshake::StepFn OpHandshake::kSteps[2][10][2] = {
    {
        {&OpHandshake::StartTimer},
        {&OpHandshake::SendHeader},
        {&OpHandshake::SendRecord},
        {&OpHandshake::ReadHeader},
        {&OpHandshake::ReadRecord},
        {&OpHandshake::CheckPeerRecord, &OpHandshake::SendPosition},
        {&OpHandshake::SendBlock},
        {&OpHandshake::ReadLength},
        {&OpHandshake::ReadBlock},
        {&OpHandshake::SetPosition, &OpHandshake::Done},
    },
    {
        {&OpHandshake::StartTimer},
        {&OpHandshake::ReadHeader},
        {&OpHandshake::SendRecord},
        {&OpHandshake::CheckPeerRecord, &OpHandshake::ReadLength},
        {&OpHandshake::ReadRecord},
        {&OpHandshake::SendHeader},
        {&OpHandshake::SendBlock},
        {&OpHandshake::Done},
        {&OpHandshake::ReadBlock},
        {&OpHandshake::SetPosition, &OpHandshake::SendPosition},
    },
};

OpHandshake::OpHandshake(const HandshakeSettings& settings, std::shared_ptr<IOperationHandler> handler)
    : settings_(settings) {
  ownHeader_.messageId = kMarker;
  SetHandler(std::move(handler));
}

OpHandshake::~OpHandshake() { CancelChildren(NET_ERROR(kNetErrorComponentStopped), true); }

void OpHandshake::Step(const std::shared_ptr<IOperation>& child) {
  if (child && child->HasError()) {
    CompleteLike(*child);
    return;
  }
  if (child && child == Timer()) {
    Complete(NET_ERROR(kNetErrorProtocolTimeout));
    return;
  }
  // A transfer may end successfully after the run did.
  if (IsCompletedOrCancelRequested()) return;
  for (StepFn step : kSteps[settings_.role ? 1 : 0][state_])
    if (!step || !(this->*step)()) break;
}

void OpHandshake::CancelChildren(const CNetworkErrorPtr& error, bool wait) {
  CSequentialOperation::CancelChildren(error, wait);
  CancelOperation(error, wait, Timer());
}

void OpHandshake::OnFinishing() {
  TLockGuard guard(Lock());
  if (haveRecord_) *settings_.peerRecord = peerRecord_;
  if (havePosition_) *settings_.peerPosition = peerPosition_;
}

std::shared_ptr<CTimerOperation> OpHandshake::Timer() {
  TLockGuard guard(Lock());
  return timer_;
}

bool OpHandshake::StartTimer() {
  state_ = 1;
  auto timer = std::make_shared<CTimerOperation>(kTimeoutMs);
  timer->SetHandler(StepHandler());
  // Started before it is stored: a cancellation that finds it ends a
  // started run, which the post then leaves alone.
  timer->Start(false);
  {
    TLockGuard guard(Lock());
    timer_ = timer;
  }
  PostToPool(settings_.connection->GetPool(), timer);
  // A cancellation that came before the timer was stored has missed it.
  if (IsCompletedOrCancelRequested()) timer->Cancel(NET_ERROR(kNetErrorCancelled), false);
  Step(nullptr);
  return true;
}

bool OpHandshake::SendHeader() {
  state_ = 2;
  outgoing_.clear();
  TVectorWriter writer(outgoing_);
  settings_.ownRecord.Write(writer);
  ownHeader_.totalSize = ownHeader_.chunkLength = static_cast<uint32_t>(outgoing_.size());
  ownHeader_.Encode(ownHeaderBytes_);
  return Transfer(false, ownHeaderBytes_, FrameHeader::kSize);
}

bool OpHandshake::SendRecord() {
  state_ = 3;
  return Transfer(false, outgoing_.data(), static_cast<uint32_t>(outgoing_.size()));
}

bool OpHandshake::ReadHeader() {
  state_ = 4;
  return Transfer(true, peerHeaderBytes_, FrameHeader::kSize);
}

bool OpHandshake::ReadRecord() {
  state_ = 5;
  peerHeader_ = FrameHeader::Decode(peerHeaderBytes_);
  if (peerHeader_.magic != FrameHeader::kMagic || peerHeader_.chunkOffset != 0 ||
      peerHeader_.flags != 0 || peerHeader_.totalSize != peerHeader_.chunkLength ||
      peerHeader_.totalSize > kMaxRecordBytes) {
    Complete(NET_ERROR(kNetErrorProtocol));
    return false;
  }
  incoming_.resize(peerHeader_.totalSize);
  return Transfer(true, incoming_.data(), peerHeader_.totalSize);
}

bool OpHandshake::CheckPeerRecord() {
  PeerInfo record(PeerInfo::Blank{});
  try {
    TVectorReader reader(incoming_);
    record.Read(reader);
  } catch (const SpecialFNs::ArchiveException&) {
    Complete(NET_ERROR(kNetErrorProtocol));
    return false;
  }
  {
    TLockGuard guard(Lock());
    peerRecord_ = record;
    haveRecord_ = true;
  }
  if (settings_.peerCheck && !settings_.peerCheck->AcceptPeer(record)) {
    Complete(NET_ERROR(kNetErrorConnectionRefused));
    return false;
  }
  if (peerHeader_.messageId != kMarker) {
    // A peer without the second exchange.
    {
      TLockGuard guard(Lock());
      peerPosition_ = 0;
      havePosition_ = true;
    }
    CompleteOk();
    return false;
  }
  return true;
}

bool OpHandshake::SendPosition() {
  state_ = 6;
  ResumeBlock block;
  if (!settings_.positionSource->GetResumePosition(peerRecord_.instanceId, block.position)) {
    Complete(NET_ERROR(kNetErrorGeneric));
    return false;
  }
  outgoing_.clear();
  TVectorWriter writer(outgoing_);
  writer << block.reserved << block.position;
  TRM_ASSERT(outgoing_.size() == ResumeBlock::kSize);
  StoreLittle(outgoingLength_, static_cast<uint32_t>(outgoing_.size()));
  return Transfer(false, outgoingLength_, sizeof outgoingLength_);
}

bool OpHandshake::SendBlock() {
  state_ = 7;
  return Transfer(false, outgoing_.data(), static_cast<uint32_t>(outgoing_.size()));
}

bool OpHandshake::ReadLength() {
  state_ = 8;
  return Transfer(true, incomingLength_, sizeof incomingLength_);
}

bool OpHandshake::ReadBlock() {
  state_ = 9;
  const uint32_t length = LoadLittle<uint32_t>(incomingLength_);
  if (length > kMaxResumeBlockBytes) {
    Complete(NET_ERROR(kNetErrorProtocol));
    return false;
  }
  incoming_.resize(length);
  return Transfer(true, incoming_.data(), length);
}

bool OpHandshake::SetPosition() {
  if (incoming_.size() < ResumeBlock::kSize) {
    Complete(NET_ERROR(kNetErrorProtocol));
    return false;
  }
  // Bytes past the block are ignored.
  ResumeBlock block;
  TVectorReader reader(incoming_);
  reader >> block.reserved >> block.position;
  TLockGuard guard(Lock());
  peerPosition_ = block.position;
  havePosition_ = true;
  return true;
}

bool OpHandshake::Done() {
  CompleteOk();
  return false;
}

bool OpHandshake::Transfer(bool read, void* data, uint32_t length) {
  StartChild(std::make_shared<OpBlockReadWrite>(read, data, length, settings_.connection));
  return true;
}

}  // namespace Handshake

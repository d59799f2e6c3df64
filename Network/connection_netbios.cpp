/*
 * Carries a connection's reads and writes over a NetBIOS session, with one asynchronous command
 * per transfer. Transfer packs the session numbers and the block into a request shared by two
 * operations: the outer one settles closed connections and empty blocks itself, the inner one
 * submits the command and is finished through its event. The code left in the control block then
 * decides the result. Close hangs up the session once and cancels what still runs.
 */
#include "Network/connection_netbios.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Network/inner_operation.h"

uint8_t NetbiosSubmit(platform::Ncb& ncb) { return platform::Netbios(ncb); }

// Submitted without the kNcbAsync flag, so the call returns only when the command is done. Its
// return code is dropped.
void NetbiosHangUp(uint32_t lana, uint32_t session) {
  platform::Ncb ncb;
  ncb.command = platform::kNcbHangUp;
  ncb.lanaNum = static_cast<uint8_t>(lana);
  ncb.lsn = static_cast<uint8_t>(session);
  NetbiosSubmit(ncb);
}

void NetbiosCancelPending(platform::Ncb& pending) {
  if (platform::NcbCompletion(pending) != platform::kNrcPending) return;
  // Copied while the command is still pending, so that its control block is not read again after
  // the cancel has let it end.
  platform::Event* const event = pending.event;
  platform::Ncb cancel;
  cancel.command = platform::kNcbCancel;
  cancel.lanaNum = pending.lanaNum;
  // A cancel command names its target by pointing its buffer at that command's control block.
  cancel.buffer = reinterpret_cast<uint8_t*>(&pending);
  NetbiosSubmit(cancel);
  if (event) event->Set();
}

// A name longer than kNetbiosNameLength - 1 is cut, which keeps the zero at field[count] inside
// the field. Names that differ only beyond that point give the same field.
void MakeNetbiosName(char (&field)[platform::kNetbiosNameLength], std::string_view name) {
  std::memset(field, ' ', sizeof field);
  const std::size_t count = std::min<std::size_t>(name.size(), platform::kNetbiosNameLength - 1);
  std::memcpy(field, name.data(), count);
  field[count] = '\0';
}

namespace NetBios {

CNcbOperation::CNcbOperation(std::weak_ptr<IOperation> outer, platform::Ncb* ncb, bool alwaysWait)
    : CHandleOperation(outer),
      outer_(std::move(outer)),
      ncb_(ncb),
      alwaysWait_(alwaysWait),
      event_(platform::Event::Create(false, false)) {}

CNcbOperation::~CNcbOperation() = default;

void CNcbOperation::DoStart() {
  event_->Reset();
  Prepare(*ncb_);
  // Makes the cancel test and the submit one step for DoCancel, which takes the same lock: it
  // cannot look at the control block between the two.
  std::lock_guard guard(submitLock_);
  const std::shared_ptr<IOperation> outer = outer_.lock();
  uint8_t refused = platform::kNrcCommandCancelled;
  if (!IsCancelRequested() && outer && !outer->IsCompletedOrCancelRequested()) {
    refused = NetbiosSubmit(*ncb_);
    if (refused == platform::kNrcOk) return;  // the command's end sets the event
  }
  // Nothing was submitted, so nothing else would end the wait. Storing the code and setting the
  // event sends a refused or cancelled start through the same completion step as a finished
  // command.
  platform::SetNcbCompletion(*ncb_, refused);
  event_->Set();
}

void CNcbOperation::DoCancel(const CNetworkErrorPtr& /*error*/, bool wait) {
  {
    std::lock_guard guard(submitLock_);
    NetbiosCancelPending(*ncb_);
  }
  // Waits outside submitLock_, so that a DoStart blocked on the lock can still go on and set the
  // event.
  if (wait || alwaysWait_) Wait(platform::kInfinite);
}

CNetworkErrorPtr TransferError(bool isRead, uint8_t code) {
  if (code == platform::kNrcOk || (isRead && code == platform::kNrcIncomplete)) return nullptr;
  return NET_NETBIOS_ERROR(kNetErrorGeneric, code);
}

// One transfer, shared by the outer and the inner operation.
struct Request {
  std::weak_ptr<COperationPool> pool;
  uint32_t lana = 0;
  uint32_t session = 0;
  bool isRead = false;
  std::shared_ptr<IoBlock> block;
};

// One receive or send command.
class OpNcb final : public CNcbOperation {
 public:
  // The base receives the address of ncb_ before that member is constructed, so its constructor
  // may store the pointer but not use it.
  OpNcb(std::weak_ptr<IOperation> outer, std::shared_ptr<const Request> request)
      : CNcbOperation(std::move(outer), &ncb_, false), request_(std::move(request)) {}

 protected:
  void Prepare(platform::Ncb& ncb) override {
    platform::ClearNcb(ncb);
    ncb.lanaNum = static_cast<uint8_t>(request_->lana);
    ncb.lsn = static_cast<uint8_t>(request_->session);
    ncb.buffer = static_cast<uint8_t*>(request_->block->data);
    // The field has 16 bits, so kMaxBlock must not exceed 65535: a length of 65536 would become 0
    // here.
    ncb.length = static_cast<uint16_t>(request_->block->length);
    ncb.event = GetEvent();
    ncb.command = (request_->isRead ? platform::kNcbReceive : platform::kNcbSend) | platform::kNcbAsync;
  }

  // The completion step: a receive that filled its block with part of a
  // message ("incomplete") has succeeded; any other non-zero code fails.
  void OnFinished() override {
    if (CNetworkErrorPtr error = GetError()) return CompleteOuter(std::move(error));
    if (CNetworkErrorPtr error = TransferError(request_->isRead, platform::NcbCompletion(ncb_)))
      return CompleteOuter(std::move(error));
    // For a receive, NetBIOS has replaced the length with the count received: a 300-byte message
    // read into a 1000-byte block reports 300.
    if (request_->block->transferred) *request_->block->transferred = ncb_.length;
    CompleteOuterOk();
  }

 private:
  const std::shared_ptr<const Request> request_;
  platform::Ncb ncb_;
};

class OpNetBiosRW final : public COwnedOperationWithInner<CConnectionNetbios> {
 public:
  OpNetBiosRW(std::weak_ptr<CConnectionNetbios> connection, std::shared_ptr<const Request> request)
      : COwnedOperationWithInner(std::move(connection)), request_(std::move(request)) {}

 protected:
  void Execute(const std::shared_ptr<CConnectionNetbios>& connection,
               const std::shared_ptr<IOperation>& /*self*/) override {
    // Tested before the empty block, so even a transfer of 0 bytes fails once the connection is
    // closed.
    if (connection->IsClosed()) return void(Complete(NET_ERROR(kNetErrorConnectionClosed)));
    if (request_->block->length == 0) {
      // Nothing is submitted.
      if (request_->block->transferred) *request_->block->transferred = 0;
      return void(Complete(nullptr));
    }
    StartInner(request_->pool);
  }

  // With `wait`, returns once this run has finished (its handler has run):
  // the caller's block is its own again.
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override {
    // Taken before the cancel, so that the wait below is for the run being cancelled and not for a
    // later one.
    const uint32_t run = RunSequence();
    COperationWithInner::DoCancel(error, wait);
    if (wait) WaitRunFinished(run);
  }

  std::shared_ptr<CHandleOperation> CreateInner() override {
    return std::make_shared<OpNcb>(weak_from_this(), request_);
  }

 private:
  CObjectCounter<kObj_NetBios_OpNetBiosRW> counter_;
  const std::shared_ptr<const Request> request_;
};

}  // namespace NetBios

CConnectionNetbios::CConnectionNetbios(CUrl address, std::weak_ptr<COperationPool> pool, uint32_t lana,
                                       uint32_t session)
    : CConnection(std::move(address), std::move(pool), kMaxBlock), lana_(lana), session_(session) {}

CConnectionNetbios::~CConnectionNetbios() { Close(); }

std::shared_ptr<IOperation> CConnectionNetbios::Read(std::shared_ptr<IoBlock> block,
                                                     std::shared_ptr<IOperationHandler> handler) {
  return Transfer(true, std::move(block), std::move(handler));
}

std::shared_ptr<IOperation> CConnectionNetbios::Write(std::shared_ptr<IoBlock> block,
                                                      std::shared_ptr<IOperationHandler> handler) {
  return Transfer(false, std::move(block), std::move(handler));
}

void CConnectionNetbios::Close() {
  // The exchange lets just the first caller hang up, as NetBIOS may give the session number to a
  // new session afterwards. The flag is set before the cancel, so a transfer started later fails
  // in Execute.
  if (!closed_.exchange(true, std::memory_order_acq_rel)) NetbiosHangUp(lana_, session_);
  CancelOperations();
}

std::shared_ptr<IOperation> CConnectionNetbios::Transfer(bool read, std::shared_ptr<IoBlock> block,
                                                         std::shared_ptr<IOperationHandler> handler) {
  CheckBlock(block);
  auto request = std::make_shared<NetBios::Request>();
  request->pool = GetPool();
  request->lana = lana_;
  request->session = session_;
  request->isRead = read;
  request->block = std::move(block);
  // Needs a connection owned by a shared_ptr. The operation takes it as a weak_ptr, so an
  // unfinished transfer does not by itself keep the connection open.
  auto self = std::static_pointer_cast<CConnectionNetbios>(shared_from_this());
  return Adopt(std::make_shared<NetBios::OpNetBiosRW>(self, std::move(request)), std::move(handler));
}

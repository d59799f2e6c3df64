#pragma once
// A connection of the "nbp" transport: one NetBIOS session (adapter and local
// session number, platform/netbios.h). Reads and writes are asynchronous
// receive and send commands whose events the pool's wait threads wait for.
// A read delivers one session message or, when the message is longer than
// its block, the block's length of it (the rest goes to the next reads); a
// write sends its block as one message. A read or write that fails ends with
// CNetworkNetbiosError (code 0) carrying the command's completion code.
//
// Close hangs the session up (its pending commands end with the completion
// code of the closed session) and cancels what is still running with code 5,
// waiting: when it returns no command writes into a caller's block any more.
// A reset of the adapter by this process (every "nbp" connect and listen
// does one) drops the session under the connection; its commands then end
// with the completion code of the dropped session.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "Network/connection.h"
#include "Network/object_counters.h"
#include "base/export.h"
#include "platform/netbios.h"

class TRM_EXPORT CConnectionNetbios : public CConnection {
 public:
  static constexpr uint32_t kMaxBlock = 65535;  // the command block's length is 16 bits

  // Create as a shared object.
  CConnectionNetbios(CUrl address, std::weak_ptr<COperationPool> pool, uint32_t lana, uint32_t session);
  ~CConnectionNetbios() override;

  std::shared_ptr<IOperation> Read(std::shared_ptr<IoBlock> block,
                                   std::shared_ptr<IOperationHandler> handler) override;
  std::shared_ptr<IOperation> Write(std::shared_ptr<IoBlock> block,
                                    std::shared_ptr<IOperationHandler> handler) override;
  void Close() override;

  uint32_t GetLana() const { return lana_; }
  uint32_t GetSession() const { return session_; }
  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<IOperation> Transfer(bool read, std::shared_ptr<IoBlock> block,
                                       std::shared_ptr<IOperationHandler> handler);

  CObjectCounter<kObj_CConnectionNetbios_CConnectionNetbios> counter_;
  const uint32_t lana_;
  const uint32_t session_;
  // Set once: a later session may get the same number.
  std::atomic<bool> closed_{false};
};

namespace NetBios {

// A handle operation that runs one asynchronous command block: DoStart resets
// the event, lets Prepare fill the block and submits it; a submission refused
// at once, or a run whose cancellation (or its outer operation's) came first,
// completes the block with that code and sets the event itself, so that
// every run ends through the event. DoCancel cancels the pending command (it
// then completes with code 0x0B) and, with `wait` or when made to always
// wait, completes the run on the calling thread before returning.
class TRM_EXPORT CNcbOperation : public CHandleOperation {
 public:
  ~CNcbOperation() override;
  platform::Handle* GetHandle() override { return event_.get(); }
  platform::Event* GetEvent() const { return event_.get(); }

 protected:
  // `ncb`: the block, owned by the subclass or by what it keeps alive.
  CNcbOperation(std::weak_ptr<IOperation> outer, platform::Ncb* ncb, bool alwaysWait);

  // Fills the block for this run (the default leaves it as prepared).
  virtual void Prepare(platform::Ncb& /*ncb*/) {}
  platform::Ncb& Block() const { return *ncb_; }

  void DoStart() override;
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override;

 private:
  const std::weak_ptr<IOperation> outer_;
  platform::Ncb* const ncb_;
  const bool alwaysWait_;
  const std::unique_ptr<platform::Event> event_;  // auto-reset
  std::mutex submitLock_;  // a cancel meets a submission before or after, never during
};

// The result of a receive (isRead) or send that completed with `code`: none
// for 0 and for a receive's "incomplete" (its block holds part of a longer
// message), else CNetworkNetbiosError carrying the code.
TRM_EXPORT CNetworkErrorPtr TransferError(bool isRead, uint8_t code);

}  // namespace NetBios

// Submits `ncb` (platform::Netbios) and returns its return code.
TRM_EXPORT uint8_t NetbiosSubmit(platform::Ncb& ncb);
// Hangs session `session` of adapter `lana` up, synchronously.
TRM_EXPORT void NetbiosHangUp(uint32_t lana, uint32_t session);
// When `pending` is still pending: cancels it (which completes it) and sets
// its event. A block that is not pending is left alone.
TRM_EXPORT void NetbiosCancelPending(platform::Ncb& pending);
// The 16-byte name field of `name`: 16 spaces, then at most its first 15
// bytes followed by one NUL.
TRM_EXPORT void MakeNetbiosName(char (&field)[platform::kNetbiosNameLength], std::string_view name);

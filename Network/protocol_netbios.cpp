/*
 * Carries NetBIOS commands in control blocks: short ones are submitted and waited for in place,
 * while registrations, listens and calls that may take long run as pool operations signalled by an
 * event. Starting to listen resets the adapter and registers the name under the protocol's lock.
 * An accept then copies that name into a context shared with its inner operation, which issues the
 * listen. A connect goes its own way in steps, reset and registration first, then the call. On
 * both sides the session number left in the finished block becomes a CConnectionNetbios. A name
 * has to be registered before a listen or call can use it, and a reset wipes it again.
 */
#include "Network/protocol_netbios.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "Network/composite_operation.h"
#include "Network/connection_netbios.h"
#include "Network/inner_operation.h"
#include "Network/unique_names.h"
#include "base/random.h"
#include "base/strprintf.h"
#include "platform/text.h"

namespace {

std::string ToAnsi(const CUrl& url) { return platform::Utf16ToW1252(url.GetLocation()); }

}  // namespace

uint8_t NcbReset(uint32_t lana) {
  platform::Ncb ncb;
  ncb.command = platform::kNcbReset;
  // The adapter number is a single byte in the block, so a lana of 256 would address adapter 0.
  ncb.lanaNum = static_cast<uint8_t>(lana);
  // By the NetBIOS convention a zero session number makes the reset free the process's resources
  // and allocate new ones with the limits below; a nonzero one would just free them.
  ncb.lsn = 0;
  // Byte 0 holds the session limit and byte 2 the name limit. The cast keeps the bit pattern 0xFE
  // even where char is signed and 254 would not fit.
  ncb.callname[0] = static_cast<char>(254);
  ncb.callname[2] = static_cast<char>(254);
  ncb.callname[3] = 0;
  return NetbiosSubmit(ncb);
}

// Synchronous, as the command lacks kNcbAsync: the returned code is the final one, and
// DoStartListening can decide on it at once. A name still held gives kNrcDuplicateName. Names that
// agree in their first 15 bytes are the same name here.
uint8_t NcbAddName(uint32_t lana, std::string_view name) {
  platform::Ncb ncb;
  ncb.command = platform::kNcbAddName;
  ncb.lanaNum = static_cast<uint8_t>(lana);
  MakeNetbiosName(ncb.name, name);
  return NetbiosSubmit(ncb);
}

// The array reference fixes the size at compile time: one count byte and room for 255 adapter
// numbers. Zeroing first makes the count read 0 if the command writes nothing.
uint8_t NcbEnumLanas(uint8_t (&buffer)[256]) {
  std::memset(buffer, 0, sizeof buffer);
  platform::Ncb ncb;
  ncb.command = platform::kNcbEnumerate;
  ncb.buffer = buffer;
  ncb.length = sizeof buffer;
  return NetbiosSubmit(ncb);
}

// Clears the block itself, so whatever a caller set beforehand is lost. The block keeps a bare
// pointer to the event, which must therefore outlive the command.
void PrepareAsyncAddName(platform::Ncb& ncb, uint32_t lana, platform::Event* event, std::string_view name) {
  platform::ClearNcb(ncb);
  MakeNetbiosName(ncb.name, name);
  ncb.lanaNum = static_cast<uint8_t>(lana);
  ncb.command = platform::kNcbAddName | platform::kNcbAsync;
  ncb.event = event;
}

namespace {

// Sets just these five fields and clears nothing: a block used before must go through ClearNcb
// first, or its old buffer, length and session number would go out with the new command.
void PrepareSessionCommand(platform::Ncb& ncb, uint8_t command, uint32_t lana, platform::Event* event,
                           std::string_view local, std::string_view remote) {
  MakeNetbiosName(ncb.name, local);
  MakeNetbiosName(ncb.callname, remote);
  ncb.lanaNum = static_cast<uint8_t>(lana);
  // The flag makes the submission return at once; the outcome is read from the block after the
  // event is signalled.
  ncb.command = command | platform::kNcbAsync;
  ncb.event = event;
}

}  // namespace

void PrepareAsyncCall(platform::Ncb& ncb, uint32_t lana, platform::Event* event, std::string_view local,
                      std::string_view remote) {
  PrepareSessionCommand(ncb, platform::kNcbCall, lana, event, local, remote);
}

void PrepareAsyncListen(platform::Ncb& ncb, uint32_t lana, platform::Event* event, std::string_view local,
                        std::string_view remote) {
  PrepareSessionCommand(ncb, platform::kNcbListen, lana, event, local, remote);
}

void CopyNetbiosName(char (&field)[platform::kNetbiosNameLength], std::u16string_view location) {
  MakeNetbiosName(field, platform::Utf16ToW1252(location));
}

namespace ProtocolNetbios {

// Shared by an accept and its inner operation.
struct AcceptContext {
  std::string name;  // the listener's, set when the accept runs
  // Weak, so that a waiting accept does not keep the pool alive; it is handed on to the new
  // connection.
  std::weak_ptr<COperationPool> pool;
  uint32_t lana = 0;
  // The caller's variable, held by bare address: it must stay valid until the accept has ended. It
  // is written on success alone.
  std::shared_ptr<CConnection>* connectionOut = nullptr;
};

// The two command blocks of a connect; its children hold them as context, so
// that a command still pending keeps its block.
struct NcbPair {
  virtual ~NcbPair() = default;
  platform::Ncb addName;
  platform::Ncb call;
};

class OpStartListening final : public COwnedOperation<CProtocolNetbios> {
 public:
  OpStartListening(std::weak_ptr<CProtocolNetbios> protocol, CUrl url)
      : COwnedOperation(std::move(protocol)), url_(std::move(url)) {}

 protected:
  void Execute(const std::shared_ptr<CProtocolNetbios>& protocol, const std::shared_ptr<IOperation>& self) override {
    protocol->DoStartListening(*self, url_);
  }

 private:
  CObjectCounter<kObj_ProtocolNetbios_OpStartListening> counter_;
  const CUrl url_;
};

// A listen for any caller on the listener's name.
class OpAccept_Inner final : public NetBios::CNcbOperation {
 public:
  // The base gets the address of ncb_ before that member is constructed, so the base constructor
  // must not touch the block. The false leaves it to the canceller whether to wait; StopListening
  // asks for the wait.
  OpAccept_Inner(std::weak_ptr<IOperation> outer, std::shared_ptr<AcceptContext> context)
      : CNcbOperation(std::move(outer), &ncb_, false), context_(std::move(context)) {}

 protected:
  // Reads the name and adapter from the context, so DoAccept must have filled them before it
  // starts this operation.
  void Prepare(platform::Ncb& ncb) override {
    platform::ClearNcb(ncb);
    PrepareAsyncListen(ncb, context_->lana, GetEvent(), context_->name, "*");
  }

  // Looks at the operation's own error first, then at the command's code, since a command that ran
  // to its end can still have failed. The connection is stored before the outer accept completes,
  // so that whoever is told of the completion finds it in place. The completed listen has left the
  // new session's number in ncb_.lsn.
  void OnFinished() override {
    if (CNetworkErrorPtr error = GetError()) return CompleteOuter(std::move(error));
    const uint8_t code = platform::NcbCompletion(ncb_);
    if (code != platform::kNrcOk) return CompleteOuter(NET_NETBIOS_ERROR(kNetErrorGeneric, code));
    *context_->connectionOut = std::make_shared<CConnectionNetbios>(CUrl(), context_->pool, ncb_.lanaNum, ncb_.lsn);
    CompleteOuterOk();
  }

 private:
  CObjectCounter<kObj_ProtocolNetbios_OpAccept_Inner> counter_;
  const std::shared_ptr<AcceptContext> context_;
  platform::Ncb ncb_;
};

class OpAccept final : public COwnedOperationWithInner<CProtocolNetbios> {
 public:
  OpAccept(std::weak_ptr<CProtocolNetbios> protocol, std::shared_ptr<AcceptContext> context)
      : COwnedOperationWithInner(std::move(protocol)), context_(std::move(context)) {}

 protected:
  void Execute(const std::shared_ptr<CProtocolNetbios>& protocol, const std::shared_ptr<IOperation>& /*self*/) override {
    protocol->DoAccept(*this);
  }
  // The inner operation refers back weakly, which avoids an ownership cycle with the accept; what
  // both need lives in the shared context.
  std::shared_ptr<CHandleOperation> CreateInner() override {
    return std::make_shared<OpAccept_Inner>(weak_from_this(), context_);
  }

 private:
  // DoAccept writes the name and adapter straight into context_.
  friend class ::CProtocolNetbios;
  CObjectCounter<kObj_ProtocolNetbios_OpAccept> counter_;
  const std::shared_ptr<AcceptContext> context_;
};

// One prepared command of a connect; its cancellation always waits, so that
// the connect reads the command's completion code.
class OpInner final : public NetBios::CNcbOperation {
 public:
  // Has no Prepare of its own: the connect fills the block, and can do so only after constructing
  // this object, because the block needs its event.
  OpInner(std::weak_ptr<IOperation> outer, platform::Ncb* ncb) : CNcbOperation(std::move(outer), ncb, true) {}

 private:
  CObjectCounter<kObj_ProtocolNetbios_OpInner> counter_;
};

// Resets the adapter, registers the client name, then calls.
class OpConnect final : public CSequentialOperation {
 public:
  // With process id 1234567 the name begins "NBCLI1234567I", 13 bytes, so two hexadecimal digits
  // of the random value survive the cut to 15. The string is built once and used by both steps, so
  // that the call comes from the very name that was registered.
  OpConnect(std::weak_ptr<COperationPool> pool, uint32_t lana, CUrl url, std::shared_ptr<CConnection>* connectionOut)
      : localName_(StrPrintf("NBCLI%dI%X", static_cast<int>(getpid()), Random32())),
        pool_(std::move(pool)),
        lana_(lana),
        url_(std::move(url)),
        connectionOut_(connectionOut) {}

 protected:
  // Runs once at the start and again after each child: state 0 registers, 1 calls, 2 completes. A
  // child's error ends the connect with the same error. The lock covers just the read of the
  // state, as the steps take it themselves.
  void Step(const std::shared_ptr<IOperation>& child) override {
    if (child && child->HasError()) return void(CompleteLike(*child));
    uint32_t state;
    {
      TLockGuard guard(Lock());
      state = state_;
    }
    switch (state) {
      case 0: return AddNameStep();
      case 1: return CallStep();
      // Completes without error even if the call failed; OnFinishing then turns the call's code
      // into the result.
      case 2: return void(Complete(nullptr));
      default: return;
    }
  }

  // Settles the outcome from the call's completion code, which takes precedence over the error
  // given on cancellation: a cancelled connect reports the cancelled command. Without a started
  // call the earlier result stands. Reading the block here needs the command to have ended, hence
  // the waiting cancellation of OpInner.
  void OnFinishing() override {
    bool callStarted;
    {
      TLockGuard guard(Lock());
      callStarted = callStarted_;
    }
    if (!callStarted) return;
    const platform::Ncb& call = ncbs_->call;
    const uint8_t code = platform::NcbCompletion(call);
    if (code != platform::kNrcOk)
      SetError(NET_NETBIOS_ERROR(kNetErrorGeneric, code));
    else
      *connectionOut_ = std::make_shared<CConnectionNetbios>(url_, pool_, call.lanaNum, call.lsn);
  }

 private:
  void SetState(uint32_t state) {
    TLockGuard guard(Lock());
    state_ = state;
  }

  void AddNameStep() {
    // Advanced before the child starts, since the child may finish in the pool and bring on the
    // next Step before this method returns.
    SetState(1);
    platform::ClearNcb(ncbs_->addName);
    if (const uint8_t code = NcbReset(lana_)) return void(Complete(NET_NETBIOS_ERROR(kNetErrorGeneric, code)));
    auto inner = std::make_shared<OpInner>(weak_from_this(), &ncbs_->addName);
    PrepareAsyncAddName(ncbs_->addName, lana_, inner->GetEvent(), localName_);
    StartChildInPool(inner, pool_, ncbs_);
  }

  void CallStep() {
    SetState(2);
    // The child can end without an error of its own although the registration was refused, for
    // instance for a duplicate name.
    if (const uint8_t code = platform::NcbCompletion(ncbs_->addName))
      return void(Complete(NET_NETBIOS_ERROR(kNetErrorGeneric, code)));
    platform::ClearNcb(ncbs_->call);
    auto inner = std::make_shared<OpInner>(weak_from_this(), &ncbs_->call);
    PrepareAsyncCall(ncbs_->call, lana_, inner->GetEvent(), localName_, ToAnsi(url_));
    {
      TLockGuard guard(Lock());
      // Test and flag share one lock: a connect that has ended or is being cancelled issues no
      // call, and OnFinishing then does not take a code from a block that was never submitted.
      if (IsCompletedOrCancelRequested()) return;
      callStarted_ = true;
    }
    StartChildInPool(inner, pool_, ncbs_);
  }

  CObjectCounter<kObj_ProtocolNetbios_OpConnect> counter_;
  uint32_t state_ = 0;  // under Lock()
  bool callStarted_ = false;  // under Lock()
  const std::shared_ptr<NcbPair> ncbs_ = std::make_shared<NcbPair>();
  const std::string localName_;
  const std::weak_ptr<COperationPool> pool_;
  const uint32_t lana_;
  const CUrl url_;
  std::shared_ptr<CConnection>* const connectionOut_;
};

}  // namespace ProtocolNetbios

CProtocolNetbios::CProtocolNetbios(std::weak_ptr<COperationPool> pool, uint32_t lana)
    : CProtocol(std::move(pool)), lana_(lana) {}

CProtocolNetbios::~CProtocolNetbios() = default;

std::shared_ptr<CProtocolNetbios> CreateProtocolNetbios(std::weak_ptr<COperationPool> pool, uint32_t lana) {
  return std::make_shared<CProtocolNetbios>(std::move(pool), lana);
}

// The clone shares the pool and the adapter but is not given the listen address. As the adapter is
// shared, a start on the clone resets it for both.
std::shared_ptr<CProtocol> CProtocolNetbios::Clone() { return CreateProtocolNetbios(Pool(), lana_); }

std::u16string CProtocolNetbios::GetName() { return u"nbp"; }

// Length is not checked: a longer name is valid and gets cut to 15 bytes when it is put into a
// block.
bool CProtocolNetbios::IsValidUrl(const CUrl& url, bool /*forListening*/) {
  return url.GetScheme() == u"nbp" && !url.GetLocation().empty();
}

CUrl CProtocolNetbios::GetDefaultUrl() { return CUrl(u"nbp", u"QDL_" + MakeShortUniqueName()); }

// Operations hold the protocol weakly, so a pending one does not keep it alive. Needs the object
// to be owned by a shared_ptr, as CreateProtocolNetbios makes it.
std::weak_ptr<CProtocolNetbios> CProtocolNetbios::WeakSelf() {
  return std::static_pointer_cast<CProtocolNetbios>(shared_from_this());
}

// Gets no parent, unlike accepts: StopListening, which runs inside this very operation, cancels
// and waits for the members of AcceptOps.
std::shared_ptr<IOperation> CProtocolNetbios::CreateStartListening(const CUrl& url,
                                                                   std::shared_ptr<IOperationHandler> handler) {
  auto operation = std::make_shared<ProtocolNetbios::OpStartListening>(WeakSelf(), url);
  operation->SetHandler(std::move(handler));
  return operation;
}

// May be called before listening starts: name and adapter are filled in when the accept runs.
std::shared_ptr<IOperation> CProtocolNetbios::CreateAccept(std::shared_ptr<CConnection>* connectionOut,
                                                           std::shared_ptr<IOperationHandler> handler) {
  auto context = std::make_shared<ProtocolNetbios::AcceptContext>();
  context->pool = Pool();
  context->connectionOut = connectionOut;
  auto operation = std::make_shared<ProtocolNetbios::OpAccept>(WeakSelf(), std::move(context));
  operation->SetHandler(std::move(handler));
  operation->SetParent(AcceptOps());
  return operation;
}

// The connect takes the pool, adapter and address by value and does not refer to the protocol
// afterwards.
std::shared_ptr<IOperation> CProtocolNetbios::CreateConnect(const CUrl& url,
                                                            std::shared_ptr<CConnection>* connectionOut,
                                                            std::shared_ptr<IOperationHandler> handler) {
  auto operation = std::make_shared<ProtocolNetbios::OpConnect>(Pool(), lana_, url, connectionOut);
  operation->SetHandler(std::move(handler));
  operation->SetParent(ConnectOps());
  return operation;
}

void CProtocolNetbios::DoStartListening(IOperation& operation, const CUrl& url) {
  // Checked before anything is touched, so a bad address leaves the present listening as it was.
  if (!IsValidUrl(url, true)) return void(operation.Complete(NET_ERROR(kNetErrorBadUrl)));
  CNetworkErrorPtr error;
  {
    TLockGuard guard(Lock());
    // Takes the lock a second time on this thread, which relies on the lock being recursive.
    StopListening();
    // StopListening has reset the adapter already but drops the code; this second reset is the one
    // whose failure is reported.
    if (const uint8_t reset = NcbReset(lana_)) {
      error = NET_NETBIOS_ERROR(kNetErrorGeneric, reset);
    } else if (const uint8_t added = NcbAddName(lana_, ToAnsi(url))) {
      // Its own code is ignored, because the failed registration is what the caller needs to know.
      NcbReset(lana_);
      error = NET_NETBIOS_ERROR(kNetErrorGeneric, added);
    } else {
      // Set last, as a non-empty listen address is what marks the protocol as listening.
      SetListenUrl(url);
    }
  }
  // Outside the lock, so that the completion does not run with the protocol locked.
  operation.Complete(std::move(error));
}

void CProtocolNetbios::StopListening() {
  TLockGuard guard(Lock());
  // Cancels and waits before the reset below. In the other order the reset would delete the name
  // first, and pending listens would end with the code for that instead of the one for a cancelled
  // command.
  AcceptOps()->CancelAll(NET_ERROR(kNetErrorNotListening), true);
  SetListenUrl(CUrl());
  // Done without checking whether anything was listening, so stopping an idle protocol also drops
  // the process's names and sessions on the adapter.
  NcbReset(lana_);
}

std::vector<CUrl> CProtocolNetbios::GetListenUrls() {
  TLockGuard guard(Lock());
  // An empty location can stand for "not listening" because IsValidUrl refuses it as an address.
  if (ListenUrl().GetLocation().empty()) return {};
  return {ListenUrl()};
}

void CProtocolNetbios::DoAccept(ProtocolNetbios::OpAccept& operation) {
  {
    TLockGuard guard(Lock());
    if (ListenUrl().GetLocation().empty()) return void(operation.Complete(NET_ERROR(kNetErrorNotListening)));
    operation.context_->name = ToAnsi(ListenUrl());
    operation.context_->lana = lana_;
  }
  // Started after the context is complete and the lock is released; the inner operation works on
  // the copies.
  operation.StartInner(Pool());
}

std::vector<uint32_t> CProtocolNetbios::EnumerateLanas() {
  uint8_t buffer[256];
  if (NcbEnumLanas(buffer) != platform::kNrcOk) return {};
  // Byte 0 is the count: the bytes 2, 0, 3 give {0, 3}. The largest count, 255, ends exactly at
  // the end of the buffer.
  return std::vector<uint32_t>(buffer + 1, buffer + 1 + buffer[0]);
}

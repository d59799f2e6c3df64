/*
 * Implements the "mem" address rule and the operations that listen, accept and connect over
 * shared-memory channel pairs. Each operation holds the protocol weakly and, when run, calls back
 * into the matching Do method. Listening opens the protocol's connect manager; an accept run after
 * that copies the listening state into its AcceptContext under the lock, and its inner operation
 * then creates a pair, posts the pair's name with the manager and waits on the manager's event. A
 * connect opens the same manager by address, takes the name and opens the pair from the other
 * side.
 */
#include "Network/protocol_mem.h"

#include <wctype.h>

#include <algorithm>
#include <locale.h>
#include <mutex>
#include <utility>

#include "Network/connection_mem.h"
#include "Network/inner_operation.h"
#include "Network/shm_channel.h"
#include "Network/unique_names.h"
#include "base/guid_text.h"
#include "base/random.h"
#include "platform/errors.h"

namespace {

// Letters and digits beyond ASCII, as Unicode classifies them.
bool IsUnicodeLetterOrDigit(char16_t c) {
  // Created once, on first use, and kept for the life of the process, so the process's own locale
  // has no say in which names are valid. If creation fails, the test below refuses every character
  // beyond ASCII.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // Units are judged one at a time, so a letter above U+FFFF, which takes two units, cannot appear
  // in a name.
  if (c >= 0xD800 && c <= 0xDFFF) return false;  // half of a pair
  return utf8 != static_cast<locale_t>(0) && iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

using Channel = CConnectionMemory::CMemoryChannel;

// The smaller capacity fits both directions: two 65536-byte channels give a block limit of 65536.
uint32_t MaxBlockOf(const Channel& a, const Channel& b) { return std::min(a.GetCapacity(), b.GetCapacity()); }

}  // namespace

namespace ProtocolMemory {

// Shared by an accept operation and its inner operation; filled under the
// protocol's lock at each start.
struct AcceptContext {
  std::weak_ptr<COperationPool> pool;
  std::shared_ptr<ConnectManager> manager;
  std::shared_ptr<platform::NamedEvent> event;  // the manager's, held for the wait
  CUrl listenUrl;
  // The caller's slot, not owned: it must stay valid until the accept has ended. It is written on
  // success alone.
  std::shared_ptr<CConnection>* connectionOut = nullptr;
};

class OpStartListening final : public COwnedOperation<CProtocolMemory> {
 public:
  OpStartListening(std::weak_ptr<CProtocolMemory> protocol, CUrl url)
      : COwnedOperation(std::move(protocol)), url_(std::move(url)) {}

 protected:
  void Execute(const std::shared_ptr<CProtocolMemory>& protocol, const std::shared_ptr<IOperation>& self) override {
    protocol->DoStartListening(*self, url_);
  }

 private:
  CObjectCounter<kObj_ProtocolMemory_OpStartListening> counter_;
  const CUrl url_;
};

class OpConnect final : public COwnedOperation<CProtocolMemory> {
 public:
  OpConnect(std::weak_ptr<CProtocolMemory> protocol, CUrl url, std::shared_ptr<CConnection>* connectionOut)
      : COwnedOperation(std::move(protocol)), url_(std::move(url)), connectionOut_(connectionOut) {}

 protected:
  void Execute(const std::shared_ptr<CProtocolMemory>& protocol, const std::shared_ptr<IOperation>& self) override {
    protocol->DoConnect(*self, url_, connectionOut_);
  }

 private:
  CObjectCounter<kObj_ProtocolMemory_OpConnect> counter_;
  const CUrl url_;
  // Must stay valid until the operation completes; DoConnect fills it before it reports success
  // and leaves it alone on failure.
  std::shared_ptr<CConnection>* const connectionOut_;
};

// Makes a channel pair, posts its name and waits for it to be taken.
class OpAccept_Inner final : public CHandleOperation {
 public:
  OpAccept_Inner(std::weak_ptr<IOperation> outer, std::shared_ptr<AcceptContext> context)
      : CHandleOperation(outer), outer_(std::move(outer)), context_(std::move(context)) {}

  // The context is filled by DoAccept before StartInner, so the event is there by the time the
  // wait asks for it.
  platform::Handle* GetHandle() override { return context_->event.get(); }

 protected:
  // A cancel may end the run while this start is still opening its pair:
  // the run's end then waits for the start (runLock_) and the start posts
  // nothing for a run that has ended.
  void DoStart() override {
    CNetworkErrorPtr failure;
    {
      std::lock_guard guard(runLock_);
      // If run 3 ends before this start gets the lock, OnFinished has already stored 3 in
      // endedRun_, so the start returns without opening, posting or completing a second time.
      const uint32_t run = RunSequence();
      if (endedRun_ == run) return;
      sequence_ = 0;
      // An accept cancelled before this run began has ended already.
      const std::shared_ptr<IOperation> outer = outer_.lock();
      if (!outer || outer->IsCompletedOrCancelRequested()) {
        failure = NET_ERROR(kNetErrorCancelled);
      } else {
        // New channel objects for each run, because a successful run hands its own over to the
        // connection.
        toServer_ = std::make_shared<Channel>();
        toClient_ = std::make_shared<Channel>();
        channelName_ = GuidToStringW(RandomGuid());
        if (!OpenChannelPair(true, channelName_, *toServer_, *toClient_))
          failure = NET_WINAPI_ERROR(kNetErrorGeneric, platform::LastError());
        else  // into an occupied slot (an untaken name) this pair is simply not on offer
          context_->manager->Post(channelName_, &sequence_);
      }
    }
    // Completed after the lock is released: OnFinished takes runLock_ too, and one thread cannot
    // lock a std::mutex twice.
    if (failure) Complete(std::move(failure));
  }

  void DoCancel(const CNetworkErrorPtr& error, bool /*wait*/) override { CancelWait(error); }

  void OnFinished() override {
    std::unique_lock guard(runLock_);
    endedRun_ = RunSequence();
    // Moved out under the lock, so the members are empty for the next run. The locals keep the
    // pair alive until this method returns, so on an error the name is withdrawn before the pair
    // goes.
    std::shared_ptr<Channel> toServer = std::move(toServer_), toClient = std::move(toClient_);
    const uint32_t posted = std::exchange(sequence_, 0);
    guard.unlock();
    if (CNetworkErrorPtr error = GetError()) {
      // Nobody may take a name whose pair is gone.
      context_->manager->Withdraw(posted);
      return CompleteOuter(std::move(error));
    }
    const std::shared_ptr<IOperation> outer = outer_.lock();
    // The outer operation may be gone or cancelled although a client took the name. The caller's
    // slot is then left untouched and the pair is dropped with the locals.
    if (outer && !outer->IsCompletedOrCancelRequested()) {
      const CUrl url(context_->listenUrl.GetScheme(), context_->listenUrl.GetLocation() + u"/" + channelName_);
      *context_->connectionOut = std::make_shared<CConnectionMemory>(
          url, context_->pool, MaxBlockOf(*toServer, *toClient), toServer, toClient, true);
    }
    CompleteOuterOk();
  }

 private:
  CObjectCounter<kObj_ProtocolMemory_OpAccept_Inner> counter_;
  // Weak, so the inner operation does not keep the outer one alive; each use locks it and checks
  // for null.
  const std::weak_ptr<IOperation> outer_;
  const std::shared_ptr<AcceptContext> context_;
  // The run's pair and posting, until it ends.
  std::u16string channelName_;
  std::shared_ptr<Channel> toServer_;
  std::shared_ptr<Channel> toClient_;
  // The number Post fills in and Withdraw is given; it goes back to 0 at the end of a run.
  uint32_t sequence_ = 0;
  std::mutex runLock_;  // the start against the run's end
  uint32_t endedRun_ = 0;
};

class OpAccept final : public COwnedOperationWithInner<CProtocolMemory> {
 public:
  OpAccept(std::weak_ptr<CProtocolMemory> protocol, std::shared_ptr<AcceptContext> context)
      : COwnedOperationWithInner(std::move(protocol)), context_(std::move(context)) {}

 protected:
  void Execute(const std::shared_ptr<CProtocolMemory>& protocol, const std::shared_ptr<IOperation>& /*self*/) override {
    protocol->DoAccept(*this);
  }
  // Both operations share one context object, so what DoAccept writes before StartInner is what
  // the inner operation reads.
  std::shared_ptr<CHandleOperation> CreateInner() override {
    return std::make_shared<OpAccept_Inner>(weak_from_this(), context_);
  }

 private:
  friend class ::CProtocolMemory;
  CObjectCounter<kObj_ProtocolMemory_OpAccept> counter_;
  const std::shared_ptr<AcceptContext> context_;
};

}  // namespace ProtocolMemory

CProtocolMemory::CProtocolMemory(std::weak_ptr<COperationPool> pool)
    : CProtocol(std::move(pool)), manager_(std::make_shared<ProtocolMemory::ConnectManager>()) {}

CProtocolMemory::~CProtocolMemory() = default;

std::shared_ptr<CProtocolMemory> CreateProtocolMemory(std::weak_ptr<COperationPool> pool) {
  return std::make_shared<CProtocolMemory>(std::move(pool));
}

// The clone shares the pool but has a connect manager of its own, so it does not take over the
// listening address.
std::shared_ptr<CProtocol> CProtocolMemory::Clone() { return CreateProtocolMemory(Pool()); }

std::u16string CProtocolMemory::GetName() { return u"mem"; }

bool CProtocolMemory::IsChannelNameChar(char16_t c) {
  // ASCII is decided by plain ranges, which keeps out "/", "." and "-"; a character such as U+00E9
  // goes on to the Unicode test.
  if (c < 0x80)
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
  return IsUnicodeLetterOrDigit(c);
}

bool CProtocolMemory::IsValidChannelName(std::u16string_view text) {
  // The empty check is needed because all_of is true for an empty range.
  return !text.empty() && std::all_of(text.begin(), text.end(), IsChannelNameChar);
}

bool CProtocolMemory::IsValidUrl(const CUrl& url, bool /*forListening*/) {
  // The scheme is compared exactly, so "MEM" is refused. The address of an accepted connection is
  // refused as well, since it holds "/" and braces.
  return url.GetScheme() == u"mem" && IsValidChannelName(url.GetLocation());
}

CUrl CProtocolMemory::GetDefaultUrl() { return CUrl(u"mem", MakeUniqueName()); }

std::weak_ptr<CProtocolMemory> CProtocolMemory::WeakSelf() {
  // Needs the protocol to be owned by a shared_ptr already, which CreateProtocolMemory sees to; it
  // cannot be used from the constructor.
  return std::static_pointer_cast<CProtocolMemory>(shared_from_this());
}

std::shared_ptr<IOperation> CProtocolMemory::CreateStartListening(const CUrl& url,
                                                                  std::shared_ptr<IOperationHandler> handler) {
  auto operation = std::make_shared<ProtocolMemory::OpStartListening>(WeakSelf(), url);
  operation->SetHandler(std::move(handler));
  return operation;
}

std::shared_ptr<IOperation> CProtocolMemory::CreateAccept(std::shared_ptr<CConnection>* connectionOut,
                                                          std::shared_ptr<IOperationHandler> handler) {
  auto context = std::make_shared<ProtocolMemory::AcceptContext>();
  context->connectionOut = connectionOut;
  auto operation = std::make_shared<ProtocolMemory::OpAccept>(WeakSelf(), std::move(context));
  operation->SetHandler(std::move(handler));
  // Makes the accept a child of AcceptOps, the group through which StopListening cancels pending
  // accepts.
  operation->SetParent(AcceptOps());
  return operation;
}

std::shared_ptr<IOperation> CProtocolMemory::CreateConnect(const CUrl& url,
                                                           std::shared_ptr<CConnection>* connectionOut,
                                                           std::shared_ptr<IOperationHandler> handler) {
  auto operation = std::make_shared<ProtocolMemory::OpConnect>(WeakSelf(), url, connectionOut);
  operation->SetHandler(std::move(handler));
  return operation;
}

void CProtocolMemory::DoStartListening(IOperation& operation, const CUrl& url) {
  if (!IsValidUrl(url, true)) {
    operation.Complete(NET_ERROR(kNetErrorBadUrl));
    return;
  }
  CNetworkErrorPtr error;
  {
    TLockGuard guard(Lock());
    // Takes the same lock again, so that lock must allow nesting. The old address is given up
    // before the new one is tried: if opening fails, the protocol no longer listens anywhere.
    StopListening();
    if (ProtocolMemory::OpenConnectManager(url, true, *manager_))
      SetListenUrl(url);
    else if (platform::LastError() == platform::kErrorAlreadyExists)
      error = NET_ERROR(kNetErrorAlreadyListened);
    else
      error = NET_WINAPI_ERROR(kNetErrorGeneric, platform::LastError());
  }
  operation.Complete(std::move(error));
}

void CProtocolMemory::StopListening() {
  TLockGuard guard(Lock());
  AcceptOps()->CancelAll(NET_ERROR(kNetErrorNotListening), true);
  // An empty location is the mark for "not listening" that DoAccept and GetListenUrls test.
  SetListenUrl(CUrl());
  manager_->Close();
}

std::vector<CUrl> CProtocolMemory::GetListenUrls() {
  TLockGuard guard(Lock());
  if (ListenUrl().GetLocation().empty()) return {};
  return {ListenUrl()};
}

void CProtocolMemory::DoAccept(ProtocolMemory::OpAccept& operation) {
  bool listening;
  {
    // Address, manager and event are copied under one lock, so a concurrent stop or restart cannot
    // mix two listening states in one accept.
    TLockGuard guard(Lock());
    listening = !ListenUrl().GetLocation().empty();
    if (listening) {
      ProtocolMemory::AcceptContext& context = *operation.context_;
      context.pool = Pool();
      context.manager = manager_;
      context.event = manager_->GetEvent();
      context.listenUrl = ListenUrl();
    }
  }
  if (listening)
    operation.StartInner(Pool());
  else
    operation.Complete(NET_ERROR(kNetErrorNotListening));
}

void CProtocolMemory::DoConnect(IOperation& operation, const CUrl& url, std::shared_ptr<CConnection>* connectionOut) {
  if (!IsValidUrl(url, false)) {
    operation.Complete(NET_ERROR(kNetErrorBadUrl));
    return;
  }
  std::u16string name;
  {
    ProtocolMemory::ConnectManager manager;  // dropped once the name is taken
    if (!ProtocolMemory::OpenConnectManager(url, false, manager)) {
      operation.Complete(NET_WINAPI_ERROR(kNetErrorConnectionClosed, platform::LastError()));
      return;
    }
    if (!manager.Take(name)) {
      operation.Complete(NET_ERROR(kNetErrorGeneric));
      return;
    }
  }
  // The name came from another process: it must not lead out of the namespace.
  if (!ProtocolMemory::IsValidPostedName(name)) {
    operation.Complete(NET_ERROR(kNetErrorProtocol));
    return;
  }
  // Named by direction, as on the accepting side, but handed to the connection in the opposite
  // order: the server reads toServer, the client reads toClient.
  auto toServer = std::make_shared<Channel>();
  auto toClient = std::make_shared<Channel>();
  if (!OpenChannelPair(false, name, *toServer, *toClient)) {
    operation.Complete(NET_WINAPI_ERROR(kNetErrorConnectionClosed, platform::LastError()));
    return;
  }
  *connectionOut =
      std::make_shared<CConnectionMemory>(url, Pool(), MaxBlockOf(*toServer, *toClient), toClient, toServer, false);
  // The connection is stored before this call, so a handler that runs on completion finds it in
  // place.
  operation.Complete(nullptr);
}

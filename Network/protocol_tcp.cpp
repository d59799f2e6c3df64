#include "Network/protocol_tcp.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "Network/connection_tcp.h"
#include "Network/inner_operation.h"
#include "base/strprintf.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

// A letter or digit of Windows-1252, as the system classifies them.
bool IsLetterOrDigit(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  switch (c) {
    case 0x83: case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F:
    case 0xAA: case 0xB5: case 0xBA:
      return true;  // ƒ Š Œ Ž š œ ž Ÿ ª µ º
    default:
      return c >= 0xC0 && c != 0xD7 && c != 0xF7;  // À to ÿ but × and ÷
  }
}

bool IsHostCharacter(char c) {
  return IsLetterOrDigit(static_cast<unsigned char>(c)) || c == '.' ||
         std::string_view("!@#$%^&')(-_{}~").find(c) != std::string_view::npos;
}

// The port text read as the C library reads a decimal integer: leading
// blanks, a sign, then digits up to the first other character (none: 0).
// Values far out of range are held at a bound, which is out of range still.
int32_t ReadPort(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int32_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
    value = std::min(value * 10 + (text[i] - u'0'), 1'000'000);
  return negative ? -value : value;
}

// The address rule of "tcp" addresses. `address`, when given, receives the
// socket address of a valid one.
bool ParseTcpUrl(const CUrl& url, bool forListening, platform::SocketAddress* address) {
  if (url.GetScheme() != u"tcp") return false;
  const std::u16string location = url.GetLocation();
  if (location.empty()) return false;
  const std::size_t colon = location.find(u':');
  if (colon != std::u16string::npos && location.find(u':', colon + 1) != std::u16string::npos)
    return false;  // three parts or more (IPv6 text among them)
  const std::string host = platform::Utf16ToW1252(std::u16string_view(location).substr(0, colon));
  if (host.size() > 255) return false;
  const int32_t port =
      colon == std::u16string::npos ? 0 : ReadPort(std::u16string_view(location).substr(colon + 1));
  if (port < 0 || port > 65535) return false;
  if (!forListening && port == 0) return false;  // a connection needs a port
  const bool anyAddress = forListening && host == "*";
  if (!anyAddress && (host.empty() || !std::all_of(host.begin(), host.end(), IsHostCharacter)))
    return false;
  if (address) {
    address->address = anyAddress ? platform::kAnyAddress : platform::ParseIPv4(host.c_str());
    address->port = static_cast<uint16_t>(port);
  }
  return true;
}

}  // namespace

namespace ProtocolTcp {

// Shared by an accept operation and its inner operation.
struct AcceptContext {
  std::shared_ptr<Sockets::CSocketHandle> listenSocket;  // copied from the protocol at each start
  std::weak_ptr<COperationPool> pool;                    // for the new connection
  std::shared_ptr<CConnection>* connectionOut = nullptr;
};

// Shared by a connect operation and its inner operation.
struct ConnectContext {
  std::weak_ptr<COperationPool> pool;
  CUrl url;
  platform::SocketAddress address;  // from url, once it is checked
  std::shared_ptr<CConnection>* connectionOut = nullptr;
};

class OpStartListening final : public COwnedOperation<CProtocolTcp> {
 public:
  OpStartListening(std::weak_ptr<CProtocolTcp> protocol, CUrl url)
      : COwnedOperation(std::move(protocol)), url_(std::move(url)) {}

 protected:
  void Execute(const std::shared_ptr<CProtocolTcp>& protocol,
               const std::shared_ptr<IOperation>& self) override {
    protocol->DoStartListening(*self, url_);
  }

 private:
  CObjectCounter<kObj_ProtocolTcp_OpStartListening> counter_;
  const CUrl url_;
};

// Waits for a connection on the listening socket and takes it there.
class OpAccept_Inner final : public Sockets::OpOverlapped {
 public:
  OpAccept_Inner(std::weak_ptr<IOperation> outer, std::shared_ptr<AcceptContext> context)
      : OpOverlapped(std::move(outer)), context_(std::move(context)) {}

 protected:
  void DoStart() override {
    uint32_t error = 0;
    {
      TLockGuard start(StartLock());
      if (IsDone()) return;  // a cancellation has ended the run already
      failure_ = 0;
      if (OuterEnded()) {
        error = platform::kErrorOperationAborted;
      } else {
        Sockets::CSocketLock lock(context_->listenSocket);  // set by Begin
        const platform::Socket* listening = lock.Get();
        if (!listening)
          error = platform::kWsaEnotsock;  // closed by an earlier cancelled accept
        else if (!WaitOn(*listening, POLLIN))
          error = platform::LastError();
      }
    }
    if (error) Complete(NET_WINAPI_ERROR(kNetErrorGeneric, error));
  }

  void DoCancel(const CNetworkErrorPtr& error, bool /*wait*/) override { CancelWait(error); }

  bool OnReady() override {
    Sockets::CSocketLock lock(context_->listenSocket);
    platform::Socket* listening = lock.Get();
    if (!listening || OuterEnded()) {
      failure_ = platform::kErrorOperationAborted;
      return true;
    }
    std::unique_ptr<platform::Socket> accepted = listening->Accept();
    if (!accepted) {
      // Another accept took the connection, or it was reset meanwhile.
      if (platform::LastError() == platform::kWsaEwouldblock) return false;
      failure_ = platform::LastError();
      return true;
    }
    platform::SocketAddress local;
    CUrl address;
    if (accepted->LocalAddress(local)) address = MakeTcpUrl(local.address, local.port);
    ReleaseLater(std::exchange(*context_->connectionOut,
                               std::make_shared<CConnectionTcp>(std::move(address), context_->pool,
                                                                Sockets::CSocketHandle::Create(std::move(accepted)))));
    return true;
  }

  CNetworkErrorPtr EndRun() override {
    if (HasError()) {
      // Cancelled while it waited: the listening ends with it.
      if (IsCancelRequested() && context_->listenSocket) context_->listenSocket->Close();
      return GetError();
    }
    if (failure_ != 0) return NET_WINAPI_ERROR(kNetErrorGeneric, failure_);
    context_->listenSocket.reset();
    return nullptr;
  }

 private:
  CObjectCounter<kObj_ProtocolTcp_OpAccept_Inner> counter_;
  const std::shared_ptr<AcceptContext> context_;
  uint32_t failure_ = 0;  // the system's error of the run; 0 when none
};

// Connects a socket of its own and waits for the attempt to end.
class OpConnect_Inner final : public Sockets::OpOverlapped {
 public:
  OpConnect_Inner(std::weak_ptr<IOperation> outer, std::shared_ptr<ConnectContext> context)
      : OpOverlapped(std::move(outer)), context_(std::move(context)) {}

 protected:
  void DoStart() override {
    uint32_t error = 0;
    {
      TLockGuard start(StartLock());
      if (IsDone()) return;  // a cancellation has ended the run already
      failure_ = 0;
      const bool ended = OuterEnded();
      std::unique_ptr<platform::Socket> created =
          ended ? nullptr : platform::Socket::Create(platform::Socket::Kind::kStream);
      if (!created) {
        error = ended ? platform::kErrorOperationAborted : platform::LastError();
      } else {
        socket_ = Sockets::CSocketHandle::Create(std::move(created));
        Sockets::CSocketLock lock(socket_);
        platform::Socket* connecting = lock.Get();
        // Connected at once or not, the socket is writable once the attempt
        // has ended: the wait thread takes it from there.
        if (!connecting->Connect(context_->address) && platform::LastError() != platform::kWsaEwouldblock)
          error = platform::LastError();
        else if (!WaitOn(*connecting, POLLOUT))
          error = platform::LastError();
      }
    }
    if (error) Complete(NET_WINAPI_ERROR(kNetErrorGeneric, error));  // EndRun closes the socket
  }

  void DoCancel(const CNetworkErrorPtr& error, bool /*wait*/) override { CancelWait(error); }

  bool OnReady() override {
    uint32_t error;
    {
      Sockets::CSocketLock lock(socket_);
      platform::Socket* connecting = lock.Get();
      error = !connecting || OuterEnded() ? platform::kErrorOperationAborted : connecting->PendingError();
    }
    if (error != 0) {
      failure_ = error;
    } else {
      ReleaseLater(std::exchange(*context_->connectionOut,
                                 std::make_shared<CConnectionTcp>(context_->url, context_->pool, socket_)));
      socket_.reset();
    }
    return true;
  }

  CNetworkErrorPtr EndRun() override {
    CNetworkErrorPtr error = GetError();
    if (!error && failure_ != 0) error = NET_WINAPI_ERROR(kNetErrorGeneric, failure_);  // refused: 10061
    // A failed attempt leaves no socket open.
    if (error && socket_) socket_->Close();
    socket_.reset();
    return error;
  }

 private:
  CObjectCounter<kObj_ProtocolTcp_OpConnect_Inner> counter_;
  const std::shared_ptr<ConnectContext> context_;
  std::shared_ptr<Sockets::CSocketHandle> socket_;  // until it becomes the connection's
  uint32_t failure_ = 0;
};

// An accept or a connect: the protocol's step at its start, then the inner
// operation that waits for the socket.
template <class Context, class InnerOperation, ObjectCounterSlot Slot>
class OpSocketStep final : public COwnedOperationWithInner<CProtocolTcp> {
 public:
  OpSocketStep(std::weak_ptr<CProtocolTcp> protocol, std::shared_ptr<Context> context)
      : COwnedOperationWithInner(std::move(protocol)), context_(std::move(context)) {}

 protected:
  void Execute(const std::shared_ptr<CProtocolTcp>& protocol,
               const std::shared_ptr<IOperation>& /*self*/) override {
    protocol->Begin(*this);
  }
  std::shared_ptr<CHandleOperation> CreateInner() override {
    return std::make_shared<InnerOperation>(weak_from_this(), context_);
  }

 private:
  friend class ::CProtocolTcp;
  CObjectCounter<Slot> counter_;
  const std::shared_ptr<Context> context_;
};

}  // namespace ProtocolTcp

// CProtocolTcp -------------------------------------------------------------------

CProtocolTcp::CProtocolTcp(std::weak_ptr<COperationPool> pool) : CProtocol(std::move(pool)) {}

std::shared_ptr<CProtocolTcp> CreateProtocolTcp(std::weak_ptr<COperationPool> pool) {
  return std::make_shared<CProtocolTcp>(std::move(pool));
}

std::shared_ptr<CProtocol> CProtocolTcp::Clone() { return CreateProtocolTcp(Pool()); }

std::u16string CProtocolTcp::GetName() { return u"tcp"; }

bool CProtocolTcp::IsValidUrl(const CUrl& url, bool forListening) {
  return ParseTcpUrl(url, forListening, nullptr);
}

CUrl CProtocolTcp::GetDefaultUrl() { return CUrl(u"tcp", u"*"); }

std::weak_ptr<CProtocolTcp> CProtocolTcp::WeakSelf() {
  return std::static_pointer_cast<CProtocolTcp>(shared_from_this());
}

std::shared_ptr<IOperation> CProtocolTcp::CreateStartListening(
    const CUrl& url, std::shared_ptr<IOperationHandler> handler) {
  auto operation = std::make_shared<ProtocolTcp::OpStartListening>(WeakSelf(), url);
  operation->SetHandler(std::move(handler));
  return operation;
}

std::shared_ptr<IOperation> CProtocolTcp::CreateAccept(std::shared_ptr<CConnection>* connectionOut,
                                                       std::shared_ptr<IOperationHandler> handler) {
  auto context = std::make_shared<ProtocolTcp::AcceptContext>();
  context->pool = Pool();
  context->connectionOut = connectionOut;
  auto operation = std::make_shared<ProtocolTcp::OpAccept>(WeakSelf(), std::move(context));
  operation->SetHandler(std::move(handler));
  operation->SetParent(AcceptOps());
  return operation;
}

std::shared_ptr<IOperation> CProtocolTcp::CreateConnect(const CUrl& url,
                                                        std::shared_ptr<CConnection>* connectionOut,
                                                        std::shared_ptr<IOperationHandler> handler) {
  auto context = std::make_shared<ProtocolTcp::ConnectContext>();
  context->pool = Pool();
  context->url = url;
  context->connectionOut = connectionOut;
  auto operation = std::make_shared<ProtocolTcp::OpConnect>(WeakSelf(), std::move(context));
  operation->SetHandler(std::move(handler));
  operation->SetParent(ConnectOps());
  return operation;
}

void CProtocolTcp::DoStartListening(IOperation& operation, const CUrl& url) {
  platform::SocketAddress local;
  if (!ParseTcpUrl(url, true, &local)) {
    operation.Complete(NET_ERROR(kNetErrorBadUrl));
    return;
  }
  CNetworkErrorPtr error;
  {
    TLockGuard guard(Lock());
    StopListening();
    error = Listen(local);
    if (!error) SetListenUrl(url);
  }
  operation.Complete(std::move(error));
}

CNetworkErrorPtr CProtocolTcp::Listen(const platform::SocketAddress& local) {
  std::unique_ptr<platform::Socket> created = platform::Socket::Create(platform::Socket::Kind::kStream);
  if (!created) return NET_WINAPI_ERROR(kNetErrorGeneric, platform::LastError());
  auto socket = Sockets::CSocketHandle::Create(std::move(created));
  {
    // A failure releases the new socket, and with it the descriptor.
    Sockets::CSocketLock lock(socket);
    platform::Socket* listening = lock.Get();
    if (!listening->SetReuseAddress()) return NET_WINAPI_ERROR(kNetErrorGeneric, platform::LastError());
    if (!listening->Bind(local)) {
      if (platform::LastError() == platform::kWsaEaddrinuse) return NET_ERROR(kNetErrorAlreadyListened);
      return NET_WINAPI_ERROR(kNetErrorGeneric, platform::LastError());
    }
    if (!listening->Listen()) return NET_WINAPI_ERROR(kNetErrorGeneric, platform::LastError());
  }
  listenSocket_ = std::move(socket);
  return nullptr;
}

void CProtocolTcp::StopListening() {
  TLockGuard guard(Lock());
  AcceptOps()->CancelAll(NET_ERROR(kNetErrorNotListening), true);
  SetListenUrl(CUrl());
  if (listenSocket_) listenSocket_->Close();
  listenSocket_.reset();
}

std::vector<CUrl> CProtocolTcp::GetListenUrls() {
  TLockGuard guard(Lock());
  if (ListenUrl().GetLocation().empty() || !listenSocket_) return {};
  platform::SocketAddress local;
  {
    Sockets::CSocketLock lock(listenSocket_);
    platform::Socket* listening = lock.Get();
    if (!listening || !listening->LocalAddress(local)) return {};
  }
  if (local.address != platform::kAnyAddress) return {MakeTcpUrl(local.address, local.port)};
  std::vector<uint32_t> addresses;
  if (!GetLocalIPv4Addresses(addresses, false)) return {};
  std::vector<CUrl> urls;
  for (uint32_t address : addresses) urls.push_back(MakeTcpUrl(address, local.port));
  return urls;
}

void CProtocolTcp::Begin(ProtocolTcp::OpAccept& operation) {
  bool listening;
  {
    TLockGuard guard(Lock());
    listening = !ListenUrl().GetLocation().empty() && listenSocket_;
    if (listening) operation.context_->listenSocket = listenSocket_;
  }
  if (listening)
    operation.StartInner(Pool());
  else
    operation.Complete(NET_ERROR(kNetErrorNotListening));
}

void CProtocolTcp::Begin(ProtocolTcp::OpConnect& operation) {
  if (ParseTcpUrl(operation.context_->url, false, &operation.context_->address))
    operation.StartInner(Pool());
  else
    operation.Complete(NET_ERROR(kNetErrorBadUrl));
}

// Addresses ----------------------------------------------------------------------

bool GetLocalIPv4Addresses(std::vector<uint32_t>& addresses, bool dropLoopback) {
  if (!platform::LocalIPv4Addresses(addresses)) return false;
  if (dropLoopback) std::erase(addresses, platform::kLoopbackAddress);
  return true;
}

CUrl MakeTcpUrl(uint32_t address, uint16_t port) {
  unsigned char bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);  // network order: the first byte comes first
  return CUrl(u"tcp", platform::W1252ToUtf16(StrPrintf("%u.%u.%u.%u:%u", bytes[0], bytes[1],
                                                       bytes[2], bytes[3], port)));
}

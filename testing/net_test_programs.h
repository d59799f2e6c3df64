#pragma once
// The two ends of the echo exchange that the test-peer programs, the
// end-to-end tests and the round-trip benchmark share, over TCP, "mem" or "nbp".
//
// EchoServer answers every request on a CServer with a final answer holding
// the request's own bytes; a request whose payload begins with 'I' first gets
// one intermediate answer holding "i", and one that begins with 'R' makes the
// server ask the client the same bytes first, in a request of its own.
// Release it before its pool stops. EchoClient is a CClient with one session
// made by address, which answers the server's own requests with their bytes;
// EchoExchange is one request of a fixed buffer through it, run again for
// every round trip (the caller may rewrite the buffer's bytes between runs),
// whose answers Check compares with the buffer. Failures come as UTF-8 texts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Network/client.h"
#include "Network/message_buffer.h"
#include "Network/operation_pool.h"
#include "Network/operation_waiter.h"
#include "Network/protocol_mem.h"
#include "Network/protocol_netbios.h"
#include "Network/protocol_tcp.h"
#include "Network/request_manager.h"
#include "Network/server.h"
#include "Network/server_local_peer_info.h"
#include "Network/url.h"
#include "base/strprintf.h"
#include "platform/text.h"

namespace testing_support {

inline constexpr uint32_t kEchoListenTimeoutMs = 10'000;

// An address as the console shows it.
inline std::string ToUtf8(const CUrl& url) { return platform::Utf16ToUtf8(url.ToString()); }

// Waits for the requests that reach one end (a CServer or a CClient), one
// wait at a time, and hands each to OnRequest on the thread that completed
// the wait; the next wait starts when OnRequest returns.
class RequestLoop : public std::enable_shared_from_this<RequestLoop> {
 public:
  virtual ~RequestLoop() = default;

  struct Incoming {
    std::shared_ptr<CRemotePeer> peer;
    CMessageBuffer message;
    uint32_t number = 0;
  };

  void WaitNext() {
    auto incoming = std::make_shared<Incoming>();
    auto target = std::make_shared<CRequestManager::RequestTarget>();
    target->peer = &incoming->peer;
    target->message = &incoming->message;
    target->number = &incoming->number;
    // The handler keeps `incoming` alive until the wait has filled it.
    Wait(target, std::make_shared<Arrived>(weak_from_this(), incoming))->Run();
  }

 protected:
  virtual std::shared_ptr<IOperation> Wait(std::shared_ptr<CRequestManager::RequestTarget> target,
                                           std::shared_ptr<IOperationHandler> handler) = 0;
  virtual std::shared_ptr<IOperation> SendAnswer(std::shared_ptr<CRequestManager::Answer> answer) = 0;
  virtual void OnRequest(const Incoming& incoming) = 0;

  // Sends an answer to `incoming` (`more`: an intermediate one).
  void Answer(const Incoming& incoming, CMessageBuffer message, uint8_t more) {
    auto answer = std::make_shared<CRequestManager::Answer>();
    answer->peer = incoming.peer;
    answer->number = incoming.number;
    answer->message = std::move(message);
    answer->more = more;
    SendAnswer(answer)->Run();
  }

  static uint8_t FirstByte(const CMessageBuffer& message) {
    uint8_t first = 0;
    if (message.GetLength() > 0) message.CopyOut(&first, 0, 1);
    return first;
  }

 private:
  class Arrived final : public IOperationHandler {
   public:
    Arrived(std::weak_ptr<RequestLoop> loop, std::shared_ptr<Incoming> incoming)
        : loop_(std::move(loop)), incoming_(std::move(incoming)) {}
    void Invoke(const std::shared_ptr<IOperation>& operation) override {
      auto loop = loop_.lock();
      if (!loop || operation->HasError()) return;
      loop->OnRequest(*incoming_);
      loop->WaitNext();
    }

   private:
    const std::weak_ptr<RequestLoop> loop_;
    const std::shared_ptr<Incoming> incoming_;
  };
};

// The echo server's answers. A request whose payload begins with 'R' makes
// the server first send the same bytes to the client as a request of its
// own; the client's answer to it becomes the final answer ("!" when that
// request failed).
class EchoServer final : public RequestLoop {
 public:
  // Listens on `url` (port 0: any) and starts answering, keeping clients
  // without connection as `limits` say; the address it listens on, port
  // included, or an empty address when it could not listen within
  // kEchoListenTimeoutMs.
  CUrl Start(const std::shared_ptr<COperationPool>& pool, const CUrl& url,
             const ServerPeerLimits& limits = {}) {
    auto info = std::make_shared<CServerLocalPeerInfo>(GUID{});
    info->SetName(u"net_echo_server");
    server_ = std::make_shared<CServer>(info, pool);
    info->SetServer(server_);
    server_->SetPeerLimits(limits);
    if (url.GetScheme() == u"mem")
      server_->Listen(CreateProtocolMemory(pool), url);
    else if (url.GetScheme() == u"nbp")
      server_->Listen(CreateProtocolNetbios(pool), url);
    else
      server_->Listen(CreateProtocolTcp(pool), url);
    for (uint32_t waited = 0; waited < kEchoListenTimeoutMs; waited += 10) {
      const std::vector<CUrl> urls = server_->GetListenUrls();
      if (!urls.empty()) {
        WaitNext();
        return urls.front();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  // Requests whose final answer has been sent (or is being sent).
  uint64_t Served() const { return served_.load(); }

 protected:
  std::shared_ptr<IOperation> Wait(std::shared_ptr<CRequestManager::RequestTarget> target,
                                   std::shared_ptr<IOperationHandler> handler) override {
    return server_->WaitRequest(std::move(target), std::move(handler));
  }
  std::shared_ptr<IOperation> SendAnswer(std::shared_ptr<CRequestManager::Answer> answer) override {
    return server_->SendAnswer(std::move(answer), nullptr);
  }

  void OnRequest(const Incoming& incoming) override {
    const uint8_t first = FirstByte(incoming.message);
    if (first == 'R') return Ask(incoming);
    if (first == 'I') {
      CMessageBuffer intermediate;
      intermediate.Append("i", 1);
      Answer(incoming, std::move(intermediate), 1);
    }
    served_.fetch_add(1);  // before the client can have the answer
    Answer(incoming, incoming.message, 0);  // the received bytes, not copied
  }

 private:
  // The server's own request to the client, and the request it serves.
  struct Question {
    Incoming original;
    CMessageBuffer reply;
  };

  class Answered final : public IOperationHandler {
   public:
    Answered(std::weak_ptr<EchoServer> server, std::shared_ptr<Question> question)
        : server_(std::move(server)), question_(std::move(question)) {}
    void Invoke(const std::shared_ptr<IOperation>& operation) override {
      auto server = server_.lock();
      if (!server) return;
      CMessageBuffer final;
      if (operation->HasError())
        final.Append("!", 1);
      else
        final = question_->reply;
      server->served_.fetch_add(1);
      server->Answer(question_->original, std::move(final), 0);
    }

   private:
    const std::weak_ptr<EchoServer> server_;
    const std::shared_ptr<Question> question_;  // holds the reply buffer for the request
  };

  void Ask(const Incoming& incoming) {
    auto question = std::make_shared<Question>();
    question->original = incoming;
    auto request = std::make_shared<CRequestManager::Request>();
    request->peer = incoming.peer;
    request->message = incoming.message;
    request->reply = &question->reply;
    auto self = std::static_pointer_cast<EchoServer>(shared_from_this());
    server_->SendRequest(request, std::make_shared<Answered>(self, question))->Run();
  }

  std::shared_ptr<CServer> server_;  // set before the first wait, then read only
  std::atomic<uint64_t> served_{0};
};

// The client's side of the server's own requests: each is answered with its
// own bytes.
class ClientEcho final : public RequestLoop {
 public:
  explicit ClientEcho(std::shared_ptr<CClient> client) : client_(std::move(client)) {}

  uint64_t Answered() const { return answered_.load(); }

 protected:
  std::shared_ptr<IOperation> Wait(std::shared_ptr<CRequestManager::RequestTarget> target,
                                   std::shared_ptr<IOperationHandler> handler) override {
    return client_->WaitRequest(std::move(target), std::move(handler));
  }
  std::shared_ptr<IOperation> SendAnswer(std::shared_ptr<CRequestManager::Answer> answer) override {
    return client_->SendAnswer(std::move(answer), nullptr);
  }
  void OnRequest(const Incoming& incoming) override {
    answered_.fetch_add(1);  // before the server can end the request it serves
    Answer(incoming, incoming.message, 0);
  }

 private:
  const std::shared_ptr<CClient> client_;
  std::atomic<uint64_t> answered_{0};
};

// Counts the client's connections, so that a test can wait for a
// reconnection.
class ConnectionCounter final : public IClientHandler {
 public:
  void OnReconnected(uint32_t /*sessionId*/) override {
    {
      std::lock_guard guard(mutex_);
      ++connections_;
    }
    changed_.notify_all();
  }
  void OnReconnectFailed(const CNetworkErrorPtr& /*error*/) override {}
  void OnConnectionClosed(uint32_t /*sessionId*/) override {}

  // Every connection of the session, the first one included.
  uint32_t Connections() {
    std::lock_guard guard(mutex_);
    return connections_;
  }
  // Whether more than `count` connections were made within `timeoutMs`.
  bool WaitConnectionsAbove(uint32_t count, uint32_t timeoutMs) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return connections_ > count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t connections_ = 0;
};

class EchoClient {
 public:
  explicit EchoClient(const std::shared_ptr<COperationPool>& pool)
      // No locator: sessions are made by address only.
      : client_(std::make_shared<CClient>(pool, nullptr, std::make_shared<CClientLocalPeerInfo>(GUID{}))) {
    client_->AddProtocol(CreateProtocolTcp(pool));
    client_->AddProtocol(CreateProtocolMemory(pool));
    client_->AddProtocol(CreateProtocolNetbios(pool));
    client_->SetHandler(connections_);
    echo_->WaitNext();
  }
  ~EchoClient() {
    if (sessionId_ != 0) RunOperationAndWait(kEchoListenTimeoutMs, client_->Disconnect(sessionId_, nullptr));
  }
  EchoClient(const EchoClient&) = delete;
  EchoClient& operator=(const EchoClient&) = delete;

  // Opens the session; an empty text on success.
  std::string Connect(const CUrl& url, uint32_t timeoutMs) {
    auto connect = client_->ConnectToUrls({url}, &sessionId_, nullptr);
    if (!RunOperationAndWait(timeoutMs, connect)) return "connecting timed out";
    return connect->HasError() ? "connecting: " + platform::W1252ToUtf8(connect->GetError()->Describe())
                               : std::string();
  }

  CClient& Client() { return *client_; }
  uint32_t SessionId() const { return sessionId_; }
  // Every connection of the session, the first one included, and a wait
  // for the next one.
  uint32_t Connections() { return connections_->Connections(); }
  bool WaitConnectionsAbove(uint32_t count, uint32_t timeoutMs) {
    return connections_->WaitConnectionsAbove(count, timeoutMs);
  }
  // The server's own requests answered.
  uint64_t ServerRequestsAnswered() const { return echo_->Answered(); }

 private:
  const std::shared_ptr<CClient> client_;
  const std::shared_ptr<ConnectionCounter> connections_ = std::make_shared<ConnectionCounter>();
  const std::shared_ptr<ClientEcho> echo_ = std::make_shared<ClientEcho>(client_);
  uint32_t sessionId_ = 0;
};

// One request of the `size` bytes at `data` through `client`'s session, run
// again for every round trip. Not thread-safe: one round trip at a time.
class EchoExchange {
 public:
  EchoExchange(EchoClient& client, const uint8_t* data, uint32_t size)
      : data_(data), size_(size), request_(std::make_shared<CRequestManager::Request>()) {
    request_->message.AddSegment(data, size);
    request_->reply = &reply_;
    request_->handler = intermediates_;
    waiter_ = std::make_shared<COperationWaiter>(
        client.Client().SendRequest(client.SessionId(), request_, nullptr));
  }
  // A run still in flight must not answer into this object once it is gone.
  ~EchoExchange() {
    if (waiter_->IsStarted()) waiter_->Cancel(NET_ERROR(kNetErrorCancelled), true);
  }
  EchoExchange(const EchoExchange&) = delete;
  EchoExchange& operator=(const EchoExchange&) = delete;

  // Sends the request and waits up to `timeoutMs` for its final answer: an
  // empty text on success; `code` receives the error's code (-1 for none,
  // 1 when the wait ran out).
  std::string Run(uint32_t timeoutMs, int32_t* code = nullptr) {
    Start();
    return Finish(timeoutMs, code);
  }
  // Run in two halves.
  void Start() {
    intermediates_->Reset();
    reply_ = CMessageBuffer();
    waiter_->Run();
  }
  std::string Finish(uint32_t timeoutMs, int32_t* code = nullptr) {
    if (code) *code = -1;
    if (!waiter_->Wait(timeoutMs)) {
      if (code) *code = kNetErrorCancelled;
      return "no answer in time";
    }
    if (const CNetworkErrorPtr error = waiter_->GetWatched()->GetError()) {
      if (code) *code = error->GetCode();
      return platform::W1252ToUtf8(error->Describe());
    }
    return {};
  }

  // Whether the last run's answers were the expected ones: the buffer's
  // bytes, after one "i" when they begin with 'I' (none otherwise). An
  // empty text when they were.
  std::string Check() const {
    const uint32_t expected = size_ > 0 && data_[0] == 'I' ? 1 : 0;
    if (intermediates_->Count() != expected)
      return StrPrintf("%u intermediate answers instead of %u", intermediates_->Count(), expected);
    if (!intermediates_->AllWereI()) return "an intermediate answer other than \"i\"";
    if (reply_.GetLength() != size_) return StrPrintf("an answer of %u bytes instead of %u", reply_.GetLength(), size_);
    std::vector<uint8_t> bytes(size_);
    if (size_ > 0) reply_.CopyOut(bytes.data(), 0, size_);
    return size_ == 0 || std::memcmp(bytes.data(), data_, size_) == 0 ? std::string() : "the answer differs";
  }

 private:
  class Intermediates final : public IMessageHandler {
   public:
    void Invoke(const CMessageBuffer& message) override {
      uint8_t byte = 0;
      if (message.GetLength() == 1) message.CopyOut(&byte, 0, 1);
      if (byte != 'i') others_.store(true);
      count_.fetch_add(1);
    }
    void Reset() {
      count_.store(0);
      others_.store(false);
    }
    uint32_t Count() const { return count_.load(); }
    bool AllWereI() const { return !others_.load(); }

   private:
    std::atomic<uint32_t> count_{0};
    std::atomic<bool> others_{false};
  };

  const uint8_t* const data_;
  const uint32_t size_;
  CMessageBuffer reply_;
  const std::shared_ptr<Intermediates> intermediates_ = std::make_shared<Intermediates>();
  const std::shared_ptr<CRequestManager::Request> request_;
  std::shared_ptr<COperationWaiter> waiter_;
};

}  // namespace testing_support

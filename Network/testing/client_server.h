#pragma once
// Test doubles for the client's far end.
//
// EchoService answers every request that reaches a request manager (a
// CServer's as well) with the request's own bytes, after one intermediate
// answer holding "i" when the request begins with 'I'. While it holds, it
// keeps the requests it receives and answers them at ReleaseAnswers.
//
// MiniServer is the server side of client connections in one process: it
// runs the server's handshake on each connection it is given (with its own
// record: a new instance id per object, as a restarted server has) and
// attaches the connection to its request manager.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Network/connection.h"
#include "Network/handshake.h"
#include "Network/message_buffer.h"
#include "Network/operation.h"
#include "Network/peer_info.h"
#include "Network/request_manager.h"
#include "Network/testing/channel.h"

namespace nettest {

inline CMessageBuffer BufferOf(const std::vector<uint8_t>& bytes) {
  CMessageBuffer message;
  message.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return message;
}

class EchoService : public std::enable_shared_from_this<EchoService> {
 public:
  explicit EchoService(std::weak_ptr<CRequestManager> manager) : manager_(std::move(manager)) {}

  void Start() { WaitNext(); }
  // Requests from now on wait for ReleaseAnswers.
  void Hold() {
    std::lock_guard guard(mutex_);
    holding_ = true;
  }
  void ReleaseAnswers() {
    std::vector<std::shared_ptr<Incoming>> held;
    {
      std::lock_guard guard(mutex_);
      holding_ = false;
      held.swap(held_);
    }
    for (const auto& incoming : held) Echo(*incoming);
  }
  int Received() const { return received_.load(); }
  // The sender of the last request, empty before.
  std::shared_ptr<CRemotePeer> LastFrom() {
    std::lock_guard guard(mutex_);
    return lastFrom_;
  }

 private:
  // One incoming request and where its wait puts it.
  struct Incoming {
    std::shared_ptr<CRemotePeer> peer;
    CMessageBuffer message;
    uint32_t number = 0;
    CRequestManager::RequestTarget target{&peer, &message, &number};
  };

  class Arrived final : public IOperationHandler {
   public:
    Arrived(std::weak_ptr<EchoService> service, std::shared_ptr<Incoming> incoming)
        : service_(std::move(service)), incoming_(std::move(incoming)) {}
    void Invoke(const std::shared_ptr<IOperation>& operation) override {
      auto service = service_.lock();
      if (service && !operation->HasError()) service->OnArrived(incoming_);
    }

   private:
    const std::weak_ptr<EchoService> service_;
    const std::shared_ptr<Incoming> incoming_;  // kept until the wait has filled it
  };

  void WaitNext() {
    auto manager = manager_.lock();
    if (!manager) return;
    auto incoming = std::make_shared<Incoming>();
    auto target = std::shared_ptr<CRequestManager::RequestTarget>(incoming, &incoming->target);
    manager->WaitRequest(target, std::make_shared<Arrived>(weak_from_this(), incoming))->Run();
  }

  void OnArrived(const std::shared_ptr<Incoming>& incoming) {
    bool hold;
    {
      std::lock_guard guard(mutex_);
      lastFrom_ = incoming->peer;
      hold = holding_;
      if (hold) held_.push_back(incoming);
    }
    received_.fetch_add(1);
    if (!hold) Echo(*incoming);
    WaitNext();
  }

  void Echo(const Incoming& incoming) {
    const std::vector<uint8_t> bytes = BytesOf(incoming.message);
    if (!bytes.empty() && bytes.front() == 'I') Answer(incoming, {'i'}, 1);
    Answer(incoming, bytes, 0);
  }

  void Answer(const Incoming& incoming, const std::vector<uint8_t>& bytes, uint8_t more) {
    auto manager = manager_.lock();
    if (!manager) return;
    auto answer = std::make_shared<CRequestManager::Answer>();
    answer->peer = incoming.peer;
    answer->number = incoming.number;
    answer->message = BufferOf(bytes);
    answer->more = more;
    manager->SendAnswer(answer, nullptr)->Run();
  }

  const std::weak_ptr<CRequestManager> manager_;
  std::mutex mutex_;
  bool holding_ = false;
  std::vector<std::shared_ptr<Incoming>> held_;
  std::shared_ptr<CRemotePeer> lastFrom_;
  std::atomic<int> received_{0};
};

class MiniServer : public std::enable_shared_from_this<MiniServer> {
 public:
  MiniServer() { record_.name = u"mini"; }

  const PeerInfo& Record() const { return record_; }
  const std::shared_ptr<CRequestManager>& Manager() const { return manager_; }
  EchoService& Echo() { return *echo_; }
  // The peer of the last client attached, empty before.
  std::shared_ptr<CRemotePeer> LastPeer() {
    std::lock_guard guard(mutex_);
    return lastPeer_;
  }
  int Attached() const { return attached_.load(); }
  int Refused() const { return refused_.load(); }

  // Runs the handshake on `connection`, then attaches it.
  void Serve(const std::shared_ptr<CConnection>& connection) {
    auto session = std::make_shared<Session>();
    session->connection = connection;
    HandshakeSettings settings;
    settings.role = true;
    settings.ownRecord = record_;
    settings.positionSource = manager_->CreateResumeHandler();
    settings.connection = connection;
    settings.peerRecord = &session->peerRecord;
    settings.peerPosition = &session->peerPosition;
    session->handshake = Handshake::Create(settings, std::make_shared<Handshaken>(weak_from_this(), session));
    {
      std::lock_guard guard(mutex_);
      sessions_.push_back(session);
    }
    session->handshake->Run();
  }

 private:
  struct Session {
    std::shared_ptr<CConnection> connection;
    PeerInfo peerRecord{PeerInfo::Blank{}};
    uint64_t peerPosition = 0;
    std::shared_ptr<IOperation> handshake;
  };

  class Handshaken final : public IOperationHandler {
   public:
    Handshaken(std::weak_ptr<MiniServer> server, std::weak_ptr<Session> session)
        : server_(std::move(server)), session_(std::move(session)) {}
    void Invoke(const std::shared_ptr<IOperation>& operation) override {
      auto server = server_.lock();
      auto session = session_.lock();
      if (server && session) server->OnHandshaken(*operation, *session);
    }

   private:
    const std::weak_ptr<MiniServer> server_;
    const std::weak_ptr<Session> session_;  // the server holds it, and it the handshake
  };

  void OnHandshaken(const IOperation& handshake, const Session& session) {
    auto peer = std::make_shared<CRemotePeer>(session.peerRecord);
    if (handshake.HasError() || !manager_->AttachPeer(session.connection, peer, session.peerPosition)) {
      refused_.fetch_add(1);
      session.connection->Close();
      return;
    }
    {
      std::lock_guard guard(mutex_);
      lastPeer_ = peer;
    }
    attached_.fetch_add(1);
  }

  PeerInfo record_;
  const std::shared_ptr<CRequestManager> manager_ = std::make_shared<CRequestManager>();
  const std::shared_ptr<EchoService> echo_ = std::make_shared<EchoService>(manager_);
  std::mutex mutex_;
  std::vector<std::shared_ptr<Session>> sessions_;
  std::shared_ptr<CRemotePeer> lastPeer_;
  std::atomic<int> attached_{0};
  std::atomic<int> refused_{0};
};

}  // namespace nettest

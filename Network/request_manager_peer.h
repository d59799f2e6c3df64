#pragma once
// Inside the request manager (Network/request_manager.h): the record of one
// peer, the requests and answers bound to it, and the handlers through which
// its channel reports back. Included by the manager's sources only.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Network/inner_operation.h"
#include "Network/message_sender.h"
#include "Network/request_manager.h"
#include "Network/spin_lock.h"

// One peer: its channel, the operations waiting on it and the one receive
// that feeds the manager, a message at a time.
class CRequestManager::Client final : public std::enable_shared_from_this<Client> {
 public:
  enum class AttachResult { kAttached, kBusy, kRefused };

  // A record over a new channel on `connection`, its handlers made and the
  // channel started; it receives once Receive is called.
  static std::shared_ptr<Client> Create(std::shared_ptr<CConnection> connection,
                                        std::shared_ptr<CRemotePeer> peer,
                                        std::weak_ptr<CRequestManager> owner);
  Client(std::shared_ptr<CMessageSender> sender, std::shared_ptr<CRemotePeer> peer,
         std::weak_ptr<CRequestManager> owner);

  const std::shared_ptr<CRemotePeer>& Peer() const { return peer_; }
  const std::shared_ptr<COperationContainer>& Pending() const { return pending_; }
  std::shared_ptr<CConnection> GetConnection() { return sender_->GetConnection(); }
  bool GetReceivedPos(uint64_t& position) { return sender_->GetReceivedPos(position); }
  uint64_t LastActivity() const { return lastActivity_.load(std::memory_order_acquire); }

  // Tests and attaches under the record's lock: kBusy while a connection is
  // attached (or after a refusal or Retire), kRefused when the channel cannot
  // resume from `peerPosition` (the record then refuses every later attach).
  AttachResult Attach(std::shared_ptr<CConnection> connection, uint64_t peerPosition);
  // Under the record's lock: true when no connection is attached, and from
  // then on every attach is refused (the record is being forgotten).
  bool Retire();
  // Cancels every pending operation with `error`, waiting.
  void EndPending(const CNetworkErrorPtr& error);
  // A send of `message` on the channel, reporting to the record.
  std::shared_ptr<CMessageSender::OpSend> CreateSend(CMessageBuffer message);
  // Runs the receive (made the first time).
  void Receive();

  // The handlers' calls.
  void OnSendDone(const std::shared_ptr<IOperation>& send);
  void OnReceived(const std::shared_ptr<IOperation>& receive);
  void OnConnectionLost();

 private:
  // One whole message off the channel, trailer included.
  void Dispatch(CMessageBuffer message);
  void Drop(uint32_t length, const char* reason);

  CObjectCounter<kObj_CRequestManager_Client> counter_;
  TCritSection lock_;  // guards the attach and the making of the receive
  const std::shared_ptr<CMessageSender> sender_;
  const std::shared_ptr<CRemotePeer> peer_;
  const std::weak_ptr<CRequestManager> owner_;
  std::atomic<uint64_t> lastActivity_;
  bool refused_ = false;  // or retired
  // Made by Create before the record is shared, then only read.
  std::shared_ptr<CSendHandler> sendHandler_;
  std::shared_ptr<CRecvHandler> recvHandler_;
  const std::shared_ptr<CMessageBuffer> received_;
  std::shared_ptr<IOperation> receive_;
  // Declared last, so destroyed first, while the channel still exists: what
  // is still in it ends with code 10.
  const std::shared_ptr<COperationContainer> pending_;
};

// A request or an answer on its way to one peer, bound weakly to the peer's
// record and in its pending operations while it runs.
class CRequestManager::OpSend final : public COwnedOperation<Client> {
 public:
  // Exactly one of `request` and `answer` is set.
  OpSend(std::weak_ptr<Client> client, std::shared_ptr<Request> request,
         std::shared_ptr<Answer> answer);
  // Cancels a channel send still under way with code 10, waiting.
  ~OpSend() override;

  // The number taken at the last start; 0 before.
  uint32_t GetNumber() const { return number_.load(std::memory_order_acquire); }
  // A request with a reply buffer, numbered `number` in this run.
  bool AwaitsAnswer(uint32_t number) const;
  bool IsSentBy(const IOperation* send);
  // The channel's send of this run is over.
  void OnSendDone(const IOperation& send);
  // An answer to this request: intermediate ones go to its handler, the
  // first final one to its reply buffer; nothing once the run has ended.
  void OnAnswer(uint32_t number, bool more, const CMessageBuffer& message);

 protected:
  // Takes the number and writes the trailer.
  void OnStarting() override;
  void Execute(const std::shared_ptr<Client>& client, const std::shared_ptr<IOperation>& self) override;
  // Cancels the channel's send, then ends the run with `error`.
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override;

 private:
  std::shared_ptr<CMessageSender::OpSend> Send();
  // One of the run's steps (sent; final answer received) is done.
  void Step();
  // Completes the run; from here on no answer is taken.
  void End(CNetworkErrorPtr error);

  CObjectCounter<kObj_CRequestManager_OpSend> counter_;
  const std::shared_ptr<Request> request_;
  const std::shared_ptr<Answer> answer_;
  const uint32_t stepsNeeded_;  // 2 for a request with a reply buffer, 1 otherwise
  std::atomic<uint32_t> number_{0};
  std::atomic<uint32_t> steps_{0};
  uint8_t trailer_[RequestTrailer::kSize] = {};  // the message's last segment
  mutable CSpinLock lock_;  // guards the fields below and the write of the reply
  std::shared_ptr<CMessageSender::OpSend> send_;  // the channel's send of the current run
  bool ended_ = false;
  bool answered_ = false;
};

// The channel's reports, passed on to the record while it exists.
class CRequestManager::CSendHandler final : public IOperationHandler {
 public:
  explicit CSendHandler(std::weak_ptr<Client> client) : client_(std::move(client)) {}
  void Invoke(const std::shared_ptr<IOperation>& operation) override {
    if (auto client = client_.lock()) client->OnSendDone(operation);
  }

 private:
  CObjectCounter<kObj_CRequestManager_CSendHandler> counter_;
  const std::weak_ptr<Client> client_;
};

class CRequestManager::CRecvHandler final : public IOperationHandler {
 public:
  explicit CRecvHandler(std::weak_ptr<Client> client) : client_(std::move(client)) {}
  void Invoke(const std::shared_ptr<IOperation>& operation) override {
    if (auto client = client_.lock()) client->OnReceived(operation);
  }

 private:
  CObjectCounter<kObj_CRequestManager_CRecvHandler> counter_;
  const std::weak_ptr<Client> client_;
};

class CRequestManager::CConnectionHandler final : public IConnectionLossHandler {
 public:
  explicit CConnectionHandler(std::weak_ptr<Client> client) : client_(std::move(client)) {}
  void Invoke(const std::shared_ptr<CConnection>& /*connection*/) override {
    if (auto client = client_.lock()) client->OnConnectionLost();
  }

 private:
  const std::weak_ptr<Client> client_;
};

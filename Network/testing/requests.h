#pragma once
// Test support for the request manager: peer records with chosen ids, text
// messages, a request and a wait that keep their own targets, a responder
// that answers every request of a manager, and a raw peer that plays the
// far end of a connection with a bare channel, messages made byte by byte.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Network/message_sender.h"
#include "Network/testing/operations.h"
#include "Network/peer_info.h"
#include "Network/request_manager.h"
#include "Network/testing/channel.h"

namespace nettest {

inline GUID TestId(uint32_t n) {
  GUID id{};
  id.Data1 = n;
  id.Data4[7] = 0x5A;
  return id;
}

// The record of a peer whose instance id is TestId(n).
inline std::shared_ptr<CRemotePeer> TestPeer(uint32_t n) {
  PeerInfo record{PeerInfo::Blank{}};
  record.version = PeerInfo::kVersion;
  record.instanceId = TestId(n);
  return std::make_shared<CRemotePeer>(record);
}

inline CMessageBuffer TextMessage(const std::string& text) {
  CMessageBuffer message;
  message.Append(text.data(), static_cast<uint32_t>(text.size()));
  return message;
}

inline std::string TextOf(const CMessageBuffer& message) {
  const std::vector<uint8_t> bytes = BytesOf(message);
  return std::string(bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> TrailerBytes(uint32_t number, uint8_t isRequest, uint8_t more) {
  RequestTrailer trailer;
  trailer.number = number;
  trailer.isRequest = isRequest;
  trailer.more = more;
  std::vector<uint8_t> bytes(RequestTrailer::kSize);
  trailer.Encode(bytes.data());
  return bytes;
}

// `text`, then the trailer.
inline std::vector<uint8_t> WireMessage(const std::string& text, uint32_t number, uint8_t isRequest,
                                        uint8_t more = 0) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  const std::vector<uint8_t> trailer = TrailerBytes(number, isRequest, more);
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  return bytes;
}

// Collects the intermediate answers of a request.
class Parts final : public IMessageHandler {
 public:
  void Invoke(const CMessageBuffer& message) override {
    std::lock_guard guard(mutex_);
    texts_.push_back(TextOf(message));
  }
  std::vector<std::string> Texts() {
    std::lock_guard guard(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// One request and where its results go. Its destruction cancels it, so that
// nothing is written into it afterwards.
struct Call {
  Call(CRequestManager& manager, std::shared_ptr<CRemotePeer> to, const std::string& text,
       bool withReply = true, std::shared_ptr<IMessageHandler> parts = nullptr)
      : request(std::make_shared<CRequestManager::Request>()) {
    request->peer = std::move(to);
    request->message = TextMessage(text);
    request->reply = withReply ? &reply : nullptr;
    request->numberOut = &number;
    request->handler = std::move(parts);
    op = manager.SendRequest(request, done);
  }
  ~Call() { op->Cancel(NET_ERROR(kNetErrorCancelled), true); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  CMessageBuffer reply;
  uint32_t number = 0;
  std::shared_ptr<optest::Recorder> done = std::make_shared<optest::Recorder>();
  std::shared_ptr<CRequestManager::Request> request;
  std::shared_ptr<IOperation> op;
};

// One wait for a request and its target; cancelled by its destruction.
struct Wait {
  explicit Wait(CRequestManager& manager)
      : op(manager.WaitRequest(std::make_shared<CRequestManager::RequestTarget>(
                                   CRequestManager::RequestTarget{&peer, &message, &number}),
                               done)) {}
  ~Wait() { op->Cancel(NET_ERROR(kNetErrorCancelled), true); }
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

  std::shared_ptr<CRemotePeer> peer;
  CMessageBuffer message;
  uint32_t number = 0;
  std::shared_ptr<optest::Recorder> done = std::make_shared<optest::Recorder>();
  std::shared_ptr<IOperation> op;
};

// Sends answers one after the other, each once the previous one is handed
// to the channel, so that they travel in this order.
class AnswerChain final : public IOperationHandler, public std::enable_shared_from_this<AnswerChain> {
 public:
  AnswerChain(std::weak_ptr<CRequestManager> manager,
              std::vector<std::shared_ptr<CRequestManager::Answer>> answers)
      : manager_(std::move(manager)), answers_(std::move(answers)) {}
  void Invoke(const std::shared_ptr<IOperation>& /*answer*/) override { Next(); }
  void Next() {
    auto manager = manager_.lock();
    if (!manager || next_ == answers_.size()) return;
    manager->SendAnswer(answers_[next_++], shared_from_this())->Start(false);
  }

 private:
  const std::weak_ptr<CRequestManager> manager_;
  const std::vector<std::shared_ptr<CRequestManager::Answer>> answers_;
  size_t next_ = 0;
};

inline std::shared_ptr<CRequestManager::Answer> MakeAnswer(std::shared_ptr<CRemotePeer> to,
                                                           uint32_t number, CMessageBuffer message,
                                                           uint8_t more) {
  auto answer = std::make_shared<CRequestManager::Answer>();
  answer->peer = std::move(to);
  answer->number = number;
  answer->message = std::move(message);
  answer->more = more;
  return answer;
}

// Answers every request that reaches its manager: `parts` intermediate
// answers ("part 1", "part 2" ...), then a final one that repeats the
// request's payload.
class Responder final : public IOperationHandler {
 public:
  static std::shared_ptr<Responder> Start(const std::shared_ptr<CRequestManager>& manager,
                                          uint32_t parts = 0) {
    auto responder = std::make_shared<Responder>(manager, parts);
    auto target = std::make_shared<CRequestManager::RequestTarget>(CRequestManager::RequestTarget{
        &responder->peer_, &responder->message_, &responder->number_});
    manager->WaitRequest(std::move(target), responder)->Start(false);
    return responder;
  }
  Responder(std::weak_ptr<CRequestManager> manager, uint32_t parts)
      : manager_(std::move(manager)), parts_(parts) {}

  void Invoke(const std::shared_ptr<IOperation>& wait) override {
    if (wait->HasError()) return;
    std::vector<std::shared_ptr<CRequestManager::Answer>> answers;
    for (uint32_t k = 1; k <= parts_; ++k)
      answers.push_back(MakeAnswer(peer_, number_, TextMessage("part " + std::to_string(k)), 1));
    answers.push_back(MakeAnswer(peer_, number_, message_, 0));
    {
      std::lock_guard guard(mutex_);
      lastPeer_ = peer_;
      lastNumber_ = number_;
    }
    std::make_shared<AnswerChain>(manager_, std::move(answers))->Next();
    requests.fetch_add(1);
    wait->Run();
  }

  std::shared_ptr<CRemotePeer> LastPeer() {
    std::lock_guard guard(mutex_);
    return lastPeer_;
  }
  uint32_t LastNumber() {
    std::lock_guard guard(mutex_);
    return lastNumber_;
  }

  std::atomic<int> requests{0};

 private:
  const std::weak_ptr<CRequestManager> manager_;
  const uint32_t parts_;
  // The wait's target: written by each delivery, read by the handler.
  std::shared_ptr<CRemotePeer> peer_;
  CMessageBuffer message_;
  uint32_t number_ = 0;
  std::mutex mutex_;
  std::shared_ptr<CRemotePeer> lastPeer_;
  uint32_t lastNumber_ = 0;
};

// The far end of a connection, played with a bare channel: it sends messages
// made byte by byte and keeps every message it receives.
class RawPeer {
 public:
  explicit RawPeer(const std::shared_ptr<CConnection>& connection)
      : inbox_(std::make_shared<Inbox>()),
        channel_(StartChannel(connection, std::make_shared<LossRecorder>())) {
    auto buffer = std::make_shared<CMessageBuffer>();
    channel_->Receive(buffer, std::make_shared<Keeper>(inbox_, buffer))->Start(false);
  }

  // Starts sending `bytes` as one message.
  std::shared_ptr<optest::Recorder> StartSend(const std::vector<uint8_t>& bytes) {
    auto done = std::make_shared<optest::Recorder>();
    CMessageBuffer message;
    if (!bytes.empty()) message.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    channel_->Send(std::move(message), done)->Start(false);
    return done;
  }
  // Sends and waits until the message is handed to the connection.
  bool Send(const std::vector<uint8_t>& bytes) {
    auto done = StartSend(bytes);
    return optest::Eventually([&] { return done->calls == 1; }) && done->LastCode() == -1;
  }
  // The next message received; none within 30 s: empty.
  std::optional<std::vector<uint8_t>> Next() {
    std::optional<std::vector<uint8_t>> next;
    optest::Eventually([&] {
      std::lock_guard guard(inbox_->mutex);
      if (inbox_->messages.empty()) return false;
      next = std::move(inbox_->messages.front());
      inbox_->messages.pop_front();
      return true;
    });
    return next;
  }

 private:
  struct Inbox {
    std::mutex mutex;
    std::deque<std::vector<uint8_t>> messages;
  };
  class Keeper final : public IOperationHandler {
   public:
    Keeper(std::shared_ptr<Inbox> inbox, std::shared_ptr<CMessageBuffer> buffer)
        : inbox_(std::move(inbox)), buffer_(std::move(buffer)) {}
    void Invoke(const std::shared_ptr<IOperation>& receive) override {
      if (receive->HasError()) return;
      {
        std::lock_guard guard(inbox_->mutex);
        inbox_->messages.push_back(BytesOf(*buffer_));
      }
      receive->Run();
    }

   private:
    const std::shared_ptr<Inbox> inbox_;
    const std::shared_ptr<CMessageBuffer> buffer_;
  };

  const std::shared_ptr<Inbox> inbox_;
  const std::shared_ptr<CMessageSender> channel_;
};

}  // namespace nettest

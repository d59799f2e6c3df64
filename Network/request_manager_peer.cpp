// A peer's record in the request manager, and the requests and answers sent
// to that peer.
#include "Network/request_manager_peer.h"

#include <mutex>
#include <utility>
#include <vector>

#include "base/assertion.h"
#include "base/guid_text.h"
#include "base/strprintf.h"
#include "base/tick.h"
#include "platform/debugger.h"

namespace {

// The process-wide numbers of requests and answers: 1, 2, 3 ... (0, which
// stands for "never started", is skipped when the counter wraps).
std::atomic<uint32_t> g_lastNumber{0};

uint32_t NextNumber() {
  for (;;) {
    const uint32_t number = g_lastNumber.fetch_add(1, std::memory_order_relaxed) + 1;
    if (number != 0) return number;
  }
}

}  // namespace

// Client ---------------------------------------------------------------------

std::shared_ptr<CRequestManager::Client> CRequestManager::Client::Create(
    std::shared_ptr<CConnection> connection, std::shared_ptr<CRemotePeer> peer,
    std::weak_ptr<CRequestManager> owner) {
  auto sender = std::make_shared<CMessageSender>(std::move(connection));
  auto client = std::make_shared<Client>(sender, std::move(peer), std::move(owner));
  client->sendHandler_ = std::make_shared<CSendHandler>(client);
  client->recvHandler_ = std::make_shared<CRecvHandler>(client);
  // Before the start, so that no loss goes unreported.
  sender->SetHandler(std::make_shared<CConnectionHandler>(client));
  sender->Start();
  return client;
}

CRequestManager::Client::Client(std::shared_ptr<CMessageSender> sender,
                                std::shared_ptr<CRemotePeer> peer,
                                std::weak_ptr<CRequestManager> owner)
    : sender_(std::move(sender)),
      peer_(std::move(peer)),
      owner_(std::move(owner)),
      lastActivity_(GetTickCount64Safe()),
      received_(std::make_shared<CMessageBuffer>()),
      pending_(std::make_shared<COperationContainer>()) {}

CRequestManager::Client::AttachResult CRequestManager::Client::Attach(
    std::shared_ptr<CConnection> connection, uint64_t peerPosition) {
  TLockGuard guard(&lock_);
  if (refused_ || sender_->GetConnection()) return AttachResult::kBusy;
  if (sender_->Attach(std::move(connection), peerPosition)) return AttachResult::kAttached;
  refused_ = true;
  return AttachResult::kRefused;
}

bool CRequestManager::Client::Retire() {
  TLockGuard guard(&lock_);
  if (sender_->GetConnection()) return false;
  refused_ = true;
  return true;
}

void CRequestManager::Client::EndPending(const CNetworkErrorPtr& error) {
  pending_->ForEach([&error](const std::shared_ptr<IOperation>& operation) {
    operation->Cancel(error, true);
  });
}

std::shared_ptr<CMessageSender::OpSend> CRequestManager::Client::CreateSend(CMessageBuffer message) {
  return sender_->Send(std::move(message), sendHandler_);
}

void CRequestManager::Client::Receive() {
  std::shared_ptr<IOperation> receive;
  {
    TLockGuard guard(&lock_);
    if (!receive_) receive_ = sender_->Receive(received_, recvHandler_);
    receive = receive_;
  }
  receive->Run();
}

void CRequestManager::Client::OnSendDone(const std::shared_ptr<IOperation>& send) {
  // None: the run it served has ended already.
  auto operation = pending_->FindIf([&send](const std::shared_ptr<IOperation>& candidate) {
    return static_cast<OpSend&>(*candidate).IsSentBy(send.get());
  });
  if (operation) static_cast<OpSend&>(*operation).OnSendDone(*send);
}

void CRequestManager::Client::OnReceived(const std::shared_ptr<IOperation>& receive) {
  // The channel broke on a protocol error or is gone: no more receives.
  if (receive->HasError()) return;
  CMessageBuffer message = *received_;
  *received_ = CMessageBuffer();  // the storage goes on with the message alone
  Dispatch(std::move(message));
  Receive();
}

void CRequestManager::Client::OnConnectionLost() {
  lastActivity_.store(GetTickCount64Safe(), std::memory_order_release);
  if (auto owner = owner_.lock()) owner->OnPeerDisconnected(peer_);
}

void CRequestManager::Client::Dispatch(CMessageBuffer message) {
  const uint32_t length = message.GetLength();
  if (length < RequestTrailer::kSize) return Drop(length, "shorter than a trailer");
  // The channel delivers a message as one storage vector, without segments.
  std::vector<uint8_t>& storage = *message.GetStorage();
  const RequestTrailer trailer = RequestTrailer::Decode(storage.data() + length - RequestTrailer::kSize);
  if (trailer.magic != RequestTrailer::kMagic) return Drop(length, "no trailer magic");
  storage.resize(length - RequestTrailer::kSize);

  if (trailer.isRequest) {
    if (auto owner = owner_.lock()) owner->OnIncomingRequest(trailer.number, std::move(message), peer_);
    return;
  }
  // Only our requests with a reply buffer take answers: not our answers, nor
  // one-way requests, nor runs that have ended.
  auto request = pending_->FindIf([&trailer](const std::shared_ptr<IOperation>& candidate) {
    return static_cast<const OpSend&>(*candidate).AwaitsAnswer(trailer.number);
  });
  if (request) static_cast<OpSend&>(*request).OnAnswer(trailer.number, trailer.more != 0, message);
}

void CRequestManager::Client::Drop(uint32_t length, const char* reason) {
  platform::DebugOutput(StrPrintf("CRequestManager: message of %u bytes from peer %s dropped (%s)\n",
                                  length, GuidToStringA(peer_->GetId()).c_str(), reason));
}

// OpSend ---------------------------------------------------------------------

CRequestManager::OpSend::OpSend(std::weak_ptr<Client> client, std::shared_ptr<Request> request,
                                std::shared_ptr<Answer> answer)
    : COwnedOperation<Client>(std::move(client)),
      request_(std::move(request)),
      answer_(std::move(answer)),
      stepsNeeded_(request_ && request_->reply ? 2 : 1) {
  TRM_ASSERT((request_ != nullptr) != (answer_ != nullptr));
}

CRequestManager::OpSend::~OpSend() {
  CancelOperation(NET_ERROR(kNetErrorComponentStopped), true, send_);
}

bool CRequestManager::OpSend::AwaitsAnswer(uint32_t number) const {
  return request_ && request_->reply && GetNumber() == number;
}

bool CRequestManager::OpSend::IsSentBy(const IOperation* send) {
  std::lock_guard guard(lock_);
  return send_.get() == send;
}

void CRequestManager::OpSend::OnStarting() {
  // Not yet among the record's pending operations: no answer can reach this
  // run before its number is stored.
  const uint32_t number = NextNumber();
  RequestTrailer trailer;
  if (request_) {
    trailer.number = number;
    trailer.isRequest = 1;
    if (request_->numberOut) *request_->numberOut = number;
  } else {
    trailer.number = answer_->number;
    trailer.more = answer_->more;
  }
  trailer.Encode(trailer_);
  steps_.store(0, std::memory_order_relaxed);
  {
    std::lock_guard guard(lock_);
    ended_ = false;
    answered_ = false;
  }
  number_.store(number, std::memory_order_release);
}

void CRequestManager::OpSend::Execute(const std::shared_ptr<Client>& client,
                                      const std::shared_ptr<IOperation>& /*self*/) {
  // The channel keeps the message it is given, and the trailer segment points
  // into this operation: each run hands it the caller's message as it is now,
  // ending with this run's trailer.
  CMessageBuffer message = request_ ? request_->message : answer_->message;
  message.AddSegment(trailer_, RequestTrailer::kSize);
  std::shared_ptr<CMessageSender::OpSend> send = client->CreateSend(std::move(message));
  std::shared_ptr<CMessageSender::OpSend> previous;  // the last run's, over; released unlocked
  {
    std::lock_guard guard(lock_);
    previous = std::exchange(send_, send);
    if (ended_) return;  // cancelled while starting
  }
  send->Run();
}

void CRequestManager::OpSend::DoCancel(const CNetworkErrorPtr& error, bool /*wait*/) {
  CancelOperation(error, true, Send());
  End(error);
}

std::shared_ptr<CMessageSender::OpSend> CRequestManager::OpSend::Send() {
  std::lock_guard guard(lock_);
  return send_;
}

void CRequestManager::OpSend::OnSendDone(const IOperation& send) {
  if (auto error = send.GetError())
    End(std::move(error));
  else
    Step();
}

void CRequestManager::OpSend::OnAnswer(uint32_t number, bool more, const CMessageBuffer& message) {
  if (more) {
    {
      std::lock_guard guard(lock_);
      if (ended_ || answered_ || GetNumber() != number) return;
    }
    if (request_->handler) request_->handler->Invoke(message);
    return;
  }
  CMessageBuffer previous;  // released outside the lock
  {
    std::lock_guard guard(lock_);
    if (ended_ || answered_ || GetNumber() != number) return;
    answered_ = true;
    previous = std::exchange(*request_->reply, message);
  }
  Step();
}

void CRequestManager::OpSend::Step() {
  if (steps_.fetch_add(1, std::memory_order_acq_rel) + 1 == stepsNeeded_) End(nullptr);
}

void CRequestManager::OpSend::End(CNetworkErrorPtr error) {
  {
    std::lock_guard guard(lock_);
    ended_ = true;
  }
  Complete(std::move(error));
}

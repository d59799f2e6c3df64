// Requests from the server and intermediate answers.
#include "client/server_requests.h"

#include "base/strprintf.h"
#include "client/db_log.h"
#include "client/net_work_client.h"
#include "client/netcall_common.h"
#include "platform/message_queue.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

std::atomic<uint32_t> liveRequests{0};
std::atomic<platform::WindowHandle> asyncWindow{0};
std::atomic<uint32_t> asyncWindowId{0};

}  // namespace

NetCallRequest::NetCallRequest(const CMessageBuffer& message, std::shared_ptr<CRemotePeer> peer,
                               uint32_t number)
    : message(message), peer(std::move(peer)), number(number) {
  ++liveRequests;
}

NetCallRequest::~NetCallRequest() { --liveRequests; }

uint32_t NetCallRequest::LiveCount() { return liveRequests; }

void NetCall_FreeRequest(NetCallRequest* request) { delete request; }

void SetAsyncWindow(uint32_t id, platform::WindowHandle window) {
  asyncWindow = window;
  asyncWindowId = id;
}

platform::WindowHandle AsyncWindow() { return asyncWindow; }

uint32_t AsyncWindowId() { return asyncWindowId; }

void PostServerRequest(NetCallRequest* request) {
  // Read once, so that the handle tried and the one logged are the same even if SetAsyncWindow
  // runs meanwhile.
  const platform::WindowHandle window = asyncWindow;
  // After a successful post the window may already have freed the request, so it is not touched
  // again. With no window, or when the post fails, it still belongs to this function and is freed
  // below.
  if (window != 0 &&
      platform::PostMessage(window, kWmServerRequest, 0, reinterpret_cast<intptr_t>(request)))
    return;
  NetCall_FreeRequest(request);
  WriteClientLine(StrPrintf("No AsyncWindow = %lX", static_cast<unsigned long>(window)).c_str(),
                  nullptr, true);
}

void ServerRequestHandler::Invoke(const std::shared_ptr<IOperation>& operation) {
  // The locked pointer keeps the client alive until the call returns.
  if (auto owner = owner_.lock()) owner->OnServerRequest(slot_, operation->HasError());
}

void IntermediateAnswerHandler::Invoke(const CMessageBuffer& message) {
  if (auto owner = owner_.lock()) owner->OnIntermediateAnswer(message);
}

// Points the target into the slot, creates the wait operation if there is none yet and otherwise
// runs the existing one again.
void NetWorkClient::StartWaitServerRequest() {
  serverRequestTarget_->peer = &serverRequestSlot_->peer;
  serverRequestTarget_->message = &serverRequestSlot_->message;
  serverRequestTarget_->number = &serverRequestSlot_->number;
  std::shared_ptr<IOperation> wait;
  {
    std::lock_guard guard(serverRequestLock_);
    if (!serverRequestWait_) {
      serverRequestWait_ = GetClient()->WaitRequest(serverRequestTarget_, serverRequestHandler_);
      serverRequestWait_->SetContext(serverRequestSlot_);
    }
    wait = serverRequestWait_;
  }
  // Run comes after the lock is released, so that a request handled during it can come back here
  // through OnServerRequest without blocking on serverRequestLock_.
  wait->Run();
}

// Tells only that the wait operation was created: OnServerRequest leaves it in place after an
// error, when no wait is running any more.
bool NetWorkClient::WaitsForServerRequests() {
  std::lock_guard guard(serverRequestLock_);
  return serverRequestWait_ != nullptr;
}

void NetWorkClient::OnServerRequest(const std::shared_ptr<ServerRequestSlot>& slot, bool failed) {
  if (failed) {
    // Only a request manager that is gone ends the wait so; running it again
    // would fail the same way.
    Log(__FILE__, __LINE__, "%s", "Attente des requêtes du serveur terminée par une erreur"_w1252);
    return;
  }
  statistics_.m_ServerRequest.Increment();
  statistics_.m_RecvBytes.Add(static_cast<int32_t>(slot->message.GetLength()));
  if (logLevel_ & kLogData)
    Log(__FILE__, __LINE__, "%s : MsgID=%d, Msg=%s", "Requête du serveur"_w1252,
        static_cast<int>(slot->number), DumpMessage(slot->message).c_str());
  // A message too short to hold a trailer is logged and dropped, but the wait goes on.
  if (slot->message.GetLength() < NetCallTrailer::kSize) {
    Log(__FILE__, __LINE__, "%s : MsgID=%d, %u octets", "Requête du serveur sans en-queue"_w1252,
        static_cast<int>(slot->number), slot->message.GetLength());
  } else {
    PostServerRequest(new NetCallRequest(slot->message, slot->peer, slot->number));
  }
  // Comes last because the next wait writes into the same slot: its fields have to be logged and
  // copied into the NetCallRequest before that.
  StartWaitServerRequest();
}

void NetWorkClient::OnIntermediateAnswer(const CMessageBuffer& message) {
  statistics_.m_OobMessage.Increment();
  if (logLevel_ & kLogData)
    Log(__FILE__, __LINE__, "%s : Msg=%s", "Réponse non définitive"_w1252, DumpMessage(message).c_str());
  bool dropped = false;
  {
    TLockGuard guard(&lock_);
    // Making room before the push keeps the queue at its bound: five answers beyond it cost the
    // five oldest.
    if (intermediateAnswers_.size() >= kMaxIntermediateAnswers) {
      intermediateAnswers_.pop_front();
      dropped = true;
    }
    intermediateAnswers_.push_back(message);
    // Set while the lock is held, so the signal is out before a taker can remove the answer.
    answerEvent_->Set();
  }
  // Logged after the lock is released, so that takers do not wait for the log.
  if (dropped)
    Log(__FILE__, __LINE__, "%s", "Trop de réponses non définitives : la plus ancienne est perdue"_w1252);
}

size_t NetWorkClient::PendingIntermediateAnswers() {
  TLockGuard guard(&lock_);
  return intermediateAnswers_.size();
}

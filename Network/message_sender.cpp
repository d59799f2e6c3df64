#include "Network/message_sender.h"

#include <utility>

#include "Network/recv_worker.h"
#include "Network/send_worker.h"
#include "base/assertion.h"

// The handler both workers report a lost connection to.
class CMessageSender::CLossHandler final : public IConnectionLossHandler {
 public:
  explicit CLossHandler(std::weak_ptr<CMessageSender> channel) : channel_(std::move(channel)) {}
  void Invoke(const std::shared_ptr<CConnection>& connection) override {
    if (auto channel = channel_.lock()) channel->OnConnectionLost(connection);
  }

 private:
  const std::weak_ptr<CMessageSender> channel_;
};

CMessageSender::CMessageSender(std::shared_ptr<CConnection> connection,
                               const ChannelSettings& settings)
    : connection_(connection),
      sendWorker_(std::make_shared<CSendWorker>(connection)),
      recvWorker_(std::make_shared<CRecvWorker>(connection, sendWorker_, settings)) {
  TRM_ASSERT(connection != nullptr);
}

CMessageSender::~CMessageSender() {
  // A completion running on another thread may hold a worker beyond this:
  // it must find the worker idle.
  recvWorker_->Stop();
  sendWorker_->Stop();
}

void CMessageSender::Start() {
  sendWorker_->CreateHandler();
  recvWorker_->CreateHandlers();
  recvWorker_->StartTimer();
  auto lossHandler = std::make_shared<CLossHandler>(weak_from_this());
  sendWorker_->SetLossHandler(lossHandler);
  recvWorker_->SetLossHandler(lossHandler);
}

void CMessageSender::SetHandler(std::shared_ptr<IConnectionLossHandler> handler) {
  TLockGuard guard(&lock_);
  handler_.swap(handler);
}

bool CMessageSender::Attach(std::shared_ptr<CConnection> connection, uint64_t peerReceived) {
  TRM_ASSERT(connection != nullptr);
  TRM_ASSERT(GetConnection() == nullptr);
  // A broken stream cannot go on over any connection: the owner starts anew.
  if (recvWorker_->GetProtocolError()) return false;
  if (!sendWorker_->Attach(connection, peerReceived)) return false;
  recvWorker_->Attach(connection);
  {
    TLockGuard guard(&lock_);
    connection_ = connection;
  }
  // A worker that lost the connection before it was stored here had its
  // report ignored: report it now.
  if (!sendWorker_->HasConnection(connection) || !recvWorker_->HasConnection(connection))
    OnConnectionLost(connection);
  return true;
}

std::shared_ptr<CConnection> CMessageSender::GetConnection() {
  TLockGuard guard(&lock_);
  return connection_;
}

bool CMessageSender::GetReceivedPos(uint64_t& position) {
  std::shared_ptr<CConnection> lost;
  {
    TLockGuard guard(&lock_);
    if (connection_) return false;
    lost = lost_.lock();
  }
  // The loss may be reported while the receive side still reads the lost
  // connection: a byte counted after the peer was told the count would come
  // twice.
  if (lost) recvWorker_->Detach(lost);
  position = recvWorker_->GetReceivedBytes();
  return true;
}

std::shared_ptr<CMessageSender::OpSend> CMessageSender::Send(
    CMessageBuffer message, std::shared_ptr<IOperationHandler> handler) {
  return sendWorker_->CreateSend(SendItem::kMessage, std::move(message), std::move(handler));
}

std::shared_ptr<CMessageSender::OpRecv> CMessageSender::Receive(
    std::shared_ptr<CMessageBuffer> destination, std::shared_ptr<IOperationHandler> handler) {
  auto operation = std::make_shared<OpRecv>(recvWorker_, std::move(destination));
  operation->SetHandler(std::move(handler));
  operation->SetParent(recvWorker_->Receives());
  return operation;
}

void CMessageSender::OnConnectionLost(const std::shared_ptr<CConnection>& connection) {
  std::shared_ptr<CConnection> lost;
  std::shared_ptr<IConnectionLossHandler> handler;
  {
    TLockGuard guard(&lock_);
    if (!connection_ || connection_ != connection) return;
    lost = std::move(connection_);
    lost_ = lost;
    handler = handler_;
  }
  sendWorker_->Detach(lost);
  recvWorker_->Detach(lost);
  if (handler) handler->Invoke(lost);
}

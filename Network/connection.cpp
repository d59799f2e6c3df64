/*
 * Holds what all transports share: a derived connection checks its block, then passes each new
 * operation through Adopt, which ties it to the one container that CancelOperations cancels when
 * the transport closes.
 */
#include "Network/connection.h"

#include <utility>

#include "base/assertion.h"

// CConnection ------------------------------------------------------------------

CConnection::CConnection(CUrl address, std::weak_ptr<COperationPool> pool, uint32_t maxBlock)
    : maxBlock_(maxBlock),
      pool_(std::move(pool)),
      address_(std::move(address)),
      operations_(std::make_shared<COperationContainer>()) {}

void CConnection::CheckBlock(const std::shared_ptr<IoBlock>& block) const {
  TRM_ASSERT(block != nullptr);
  // The null test is repeated so that this condition cannot itself dereference a null block. A
  // length equal to maxBlock_ passes, and so does 0.
  TRM_ASSERT(!block || block->length <= maxBlock_);
}

std::shared_ptr<IOperation> CConnection::Adopt(std::shared_ptr<IOperation> operation,
                                               std::shared_ptr<IOperationHandler> handler) const {
  operation->SetHandler(std::move(handler));
  operation->SetParent(operations_);
  operation->SetWaitPool(pool_);
  return operation;
}

void CConnection::CancelOperations() {
  operations_->CancelAll(NET_ERROR(kNetErrorConnectionClosed), true);
}

// CProtocol --------------------------------------------------------------------

CProtocol::CProtocol(std::weak_ptr<COperationPool> pool)
    : pool_(std::move(pool)),
      connects_(std::make_shared<COperationContainer>()),
      accepts_(std::make_shared<COperationContainer>()) {}

// The lock is re-entrant, so a subclass may call this while holding it.
bool CProtocol::IsListening() {
  TLockGuard guard(&lock_);
  return !listenUrl_.GetLocation().empty();
}

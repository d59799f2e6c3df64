/*
 * Carries reads and writes over a shared TCP socket. Both directions go through Transfer, which
 * packs the block, pool and socket into a request and has the base class adopt the operation, so
 * that Close can cancel it.
 */
#include "Network/connection_tcp.h"

#include <utility>

CConnectionTcp::CConnectionTcp(CUrl address, std::weak_ptr<COperationPool> pool,
                               std::shared_ptr<Sockets::CSocketHandle> socket)
    : CConnection(std::move(address), std::move(pool), kMaxBlock), socket_(std::move(socket)) {
  Sockets::CSocketLock lock(socket_);
  platform::Socket* held = lock.Get();
  if (!held) return;
  // Without these the connection still works: only slower for small writes,
  // and able to hold more unreceived bytes than a channel can resend.
  held->SetNoDelay();
  held->LimitBufferSizes(kSocketBufferBytes);
}

CConnectionTcp::~CConnectionTcp() { Close(); }

std::shared_ptr<IOperation> CConnectionTcp::Read(std::shared_ptr<IoBlock> block,
                                                 std::shared_ptr<IOperationHandler> handler) {
  return Transfer(true, std::move(block), std::move(handler));
}

std::shared_ptr<IOperation> CConnectionTcp::Write(std::shared_ptr<IoBlock> block,
                                                  std::shared_ptr<IOperationHandler> handler) {
  return Transfer(false, std::move(block), std::move(handler));
}

void CConnectionTcp::Close() {
  // The socket is closed before the cancel so that a transfer starting in between finds it closed;
  // in the other order it could miss the cancel.
  socket_->Close();
  CancelOperations();
}

std::shared_ptr<IOperation> CConnectionTcp::Transfer(bool read, std::shared_ptr<IoBlock> block,
                                                     std::shared_ptr<IOperationHandler> handler) {
  // Comes before the block is moved away. A null block or one over kMaxBlock, say 65537 bytes, is
  // fatal here.
  CheckBlock(block);
  auto request = std::make_shared<Sockets::Request>();
  request->pool = GetPool();
  request->socket = socket_;
  request->isRead = read ? 1 : 0;
  request->block = std::move(block);
  return Adopt(std::make_shared<Sockets::OpReadWrite>(std::move(request)), std::move(handler));
}

#pragma once
// A connection over a connected or accepted TCP socket: blocks of at most
// 64 KiB, small writes sent at once (no Nagle delay), bounded socket buffers. Closing shuts the
// socket down, then cancels the running transfers: a transfer that had
// reached the socket ends with the abort's system error (995, code 0), one
// that had not with code 5, all before Close returns.
#include <cstdint>
#include <memory>

#include "Network/connection.h"
#include "Network/object_counters.h"
#include "Network/sockets.h"
#include "base/export.h"
#include "base/winsock_init.h"

class TRM_EXPORT CConnectionTcp : public CConnection {
 public:
  static constexpr uint32_t kMaxBlock = 65536;
  // Each socket buffer, as the system counts it (Linux is asked for half).
  // What the send buffer of one end and the receive buffer of the other hold
  // when a connection drops is lost and must be resent by the message
  // channel, whose memory of sent bytes is 1 MiB: the two buffers take at
  // most half of that, the rest covering a block not yet written and what
  // the system lets in beyond a full buffer. The system's self-tuned
  // buffers would exceed it.
  static constexpr int kSocketBufferBytes = 256 * 1024;

  // Create as a shared object.
  CConnectionTcp(CUrl address, std::weak_ptr<COperationPool> pool,
                 std::shared_ptr<Sockets::CSocketHandle> socket);
  ~CConnectionTcp() override;

  std::shared_ptr<IOperation> Read(std::shared_ptr<IoBlock> block,
                                   std::shared_ptr<IOperationHandler> handler) override;
  std::shared_ptr<IOperation> Write(std::shared_ptr<IoBlock> block,
                                    std::shared_ptr<IOperationHandler> handler) override;
  void Close() override;

 private:
  std::shared_ptr<IOperation> Transfer(bool read, std::shared_ptr<IoBlock> block,
                                       std::shared_ptr<IOperationHandler> handler);

  const TWinsockInit winsock_{2, 2};
  CObjectCounter<kObj_CConnectionTcp_CConnectionTcp> counter_;
  const std::shared_ptr<Sockets::CSocketHandle> socket_;
};

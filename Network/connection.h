#pragma once
// Connections and the base of the transport protocols.
//
// A CConnection is one established two-way byte channel to a peer, whatever
// carries it. Its users ask it for read and write operations of one block at
// a time (at most GetMaxBlock bytes), start them, and close the connection.
// A completed read has received between 1 byte and the block's length; a
// completed write has handed over at most the block's length: short
// transfers are reported as they are (the count written through the block)
// and the caller goes on with the rest. A block of length 0 completes at once
// with 0 bytes. Reads and writes of one connection may run at the same time,
// and Close may come from any thread while they run.
//
// A CProtocol is the transport of one address scheme: it listens, accepts and
// connects, and makes the connections. Both are created as shared objects.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Network/operation.h"
#include "Network/operation_pool.h"
#include "Network/url.h"
#include "base/critsect.h"
#include "base/export.h"

// One transfer, shared by its caller and the operation that runs it.
struct IoBlock {
  void* data = nullptr;             // the caller's bytes, not owned
  uint32_t length = 0;              // bytes to move, at most the connection's maximum block
  uint32_t* transferred = nullptr;  // receives the count moved, on success (may be null)
  // Optionally, a second place that the transfer goes on with once `data` is
  // done, in the same call, when the connection can (TCP does, both ways;
  // others leave it alone, as a short transfer). The count then covers both:
  // it passes `length` only when `data` was done. Not bound by the maximum
  // block.
  void* data2 = nullptr;
  uint32_t length2 = 0;
};

class TRM_EXPORT CConnection : public std::enable_shared_from_this<CConnection> {
 public:
  virtual ~CConnection() = default;
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  // New operations, not started, with `handler` and the connection's
  // operations as their container; their waits go to the connection's pool.
  // A block longer than GetMaxBlock is a programming error (fatal assertion).
  // On a closed connection they fail at their start with code 5.
  virtual std::shared_ptr<IOperation> Read(std::shared_ptr<IoBlock> block,
                                           std::shared_ptr<IOperationHandler> handler) = 0;
  virtual std::shared_ptr<IOperation> Write(std::shared_ptr<IoBlock> block,
                                            std::shared_ptr<IOperationHandler> handler) = 0;
  // Closes the transport, then cancels every running operation with code 5,
  // waiting; what reaches each handler depends on how far its operation had
  // got (the transport says). Closing again does nothing more. The transports'
  // destructors close.
  virtual void Close() = 0;

  uint32_t GetMaxBlock() const { return maxBlock_; }
  // The pool of the connection's operations, on which users post their timers.
  const std::weak_ptr<COperationPool>& GetPool() const { return pool_; }
  // The address as the protocol gave it.
  CUrl GetUrl() const { return address_; }

 protected:
  CConnection(CUrl address, std::weak_ptr<COperationPool> pool, uint32_t maxBlock);

  // Checks the block (see Read) before a transfer operation is made for it.
  void CheckBlock(const std::shared_ptr<IoBlock>& block) const;
  // Gives a new transfer operation its handler and the connection's container.
  std::shared_ptr<IOperation> Adopt(std::shared_ptr<IOperation> operation,
                                    std::shared_ptr<IOperationHandler> handler) const;
  // The second step of Close: cancels what is registered with code 5, waiting.
  void CancelOperations();

 private:
  const uint32_t maxBlock_;
  const std::weak_ptr<COperationPool> pool_;
  const CUrl address_;
  const std::shared_ptr<COperationContainer> operations_;
};

class TRM_EXPORT CProtocol : public std::enable_shared_from_this<CProtocol> {
 public:
  // The containers cancel what they still hold with code 10.
  virtual ~CProtocol() = default;
  CProtocol(const CProtocol&) = delete;
  CProtocol& operator=(const CProtocol&) = delete;

  // A new protocol of the same kind on the same pool.
  virtual std::shared_ptr<CProtocol> Clone() = 0;
  // The scheme of its addresses ("tcp", "mem", "nbp").
  virtual std::u16string GetName() = 0;
  // Whether `url` can be used to listen (forListening) or to connect.
  virtual bool IsValidUrl(const CUrl& url, bool forListening) = 0;
  // The address to listen on when none is given.
  virtual CUrl GetDefaultUrl() = 0;
  // An unstarted operation that starts listening on `url` (after ending the
  // listening there was).
  virtual std::shared_ptr<IOperation> CreateStartListening(
      const CUrl& url, std::shared_ptr<IOperationHandler> handler) = 0;
  // Stops listening; the pending accepts end with code 7.
  virtual void StopListening() = 0;
  // Under the lock: whether a listen address is stored.
  virtual bool IsListening();
  // The addresses at which peers reach the listener (none when not listening).
  virtual std::vector<CUrl> GetListenUrls() = 0;
  // Unstarted operations that store the new connection through
  // `connectionOut` (which must outlive them) before they complete: the next
  // incoming connection, or one to the listener at `url`.
  virtual std::shared_ptr<IOperation> CreateAccept(std::shared_ptr<CConnection>* connectionOut,
                                                   std::shared_ptr<IOperationHandler> handler) = 0;
  virtual std::shared_ptr<IOperation> CreateConnect(const CUrl& url,
                                                    std::shared_ptr<CConnection>* connectionOut,
                                                    std::shared_ptr<IOperationHandler> handler) = 0;

 protected:
  explicit CProtocol(std::weak_ptr<COperationPool> pool);

  const std::weak_ptr<COperationPool>& Pool() const { return pool_; }
  // Guards the listen address (re-entrant); subclasses guard their listening
  // state with it too.
  TCritSection* Lock() { return &lock_; }
  // With the lock held: the listen address, whose location is empty while
  // not listening.
  const CUrl& ListenUrl() const { return listenUrl_; }
  void SetListenUrl(CUrl url) { listenUrl_ = std::move(url); }
  // The running accept and connect operations.
  const std::shared_ptr<COperationContainer>& AcceptOps() const { return accepts_; }
  const std::shared_ptr<COperationContainer>& ConnectOps() const { return connects_; }

 private:
  const std::weak_ptr<COperationPool> pool_;
  TCritSection lock_;
  CUrl listenUrl_;
  const std::shared_ptr<COperationContainer> connects_;
  const std::shared_ptr<COperationContainer> accepts_;
};

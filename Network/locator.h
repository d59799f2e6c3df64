#pragma once
// Server locators: how a client finds the servers of a name, and how a
// server answers for the records it serves. The datagram locators are built
// on this interface; the client end and the server end only call it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Network/operation.h"
#include "Network/operation_pool.h"
#include "Network/peer_info.h"
#include "base/export.h"

// Supplies the records a locator answers a discovery with.
class TRM_EXPORT IPeerRecordSource {
 public:
  virtual ~IPeerRecordSource() = default;
  // Appends the records that answer a discovery of `namePattern` (none when
  // nothing served matches).
  virtual void GetRecords(const std::u16string& namePattern, std::vector<PeerInfo>& records) = 0;
};

class TRM_EXPORT ILocator : public std::enable_shared_from_this<ILocator> {
 public:
  virtual ~ILocator() = default;
  ILocator(const ILocator&) = delete;
  ILocator& operator=(const ILocator&) = delete;

  // Set while the locator is built, before Advertise; read afterwards only.
  virtual void SetRecordSource(std::shared_ptr<IPeerRecordSource> source) { recordSource_ = std::move(source); }
  // Starts answering discoveries with the record source's records (only
  // those sent from this machine with `localOnly`); once in the locator's life.
  virtual void Advertise(bool localOnly) = 0;
  // An unstarted operation, its handler set, that looks for the servers of
  // `name` for `timeoutMs` and merges each into `results` (kept alive by the
  // caller until the handler ran). It succeeds when the time is over,
  // whatever was found.
  virtual std::shared_ptr<IOperation> Discover(uint32_t timeoutMs, const std::u16string& name,
                                               CServerList* results,
                                               std::shared_ptr<IOperationHandler> handler) = 0;

  // Appends the record source's records for `name` to `reply` (nothing
  // without a source).
  void CollectRecords(const std::u16string& name, std::vector<PeerInfo>& reply) {
    if (recordSource_) recordSource_->GetRecords(name, reply);
  }

 protected:
  explicit ILocator(std::weak_ptr<COperationPool> pool) : pool_(std::move(pool)) {}
  const std::weak_ptr<COperationPool>& Pool() const { return pool_; }
  const std::shared_ptr<IPeerRecordSource>& RecordSource() const { return recordSource_; }
  // The parent of every operation the locator hands out or starts. Ended
  // with code 10, waiting, when the locator goes (a subclass that must stop
  // them before its own members go calls CancelOperations first).
  const std::shared_ptr<COperationContainer>& Operations() const { return operations_; }
  void CancelOperations() { operations_->CancelAll(NET_ERROR(kNetErrorComponentStopped), true); }

 private:
  std::shared_ptr<IPeerRecordSource> recordSource_;
  const std::weak_ptr<COperationPool> pool_;
  const std::shared_ptr<COperationContainer> operations_ = std::make_shared<COperationContainer>();
};

#pragma once
// Several locators acting as one. The record source and Advertise go to
// every member (a member added later gets the array's source at once); a
// discovery runs on every member at the same time, each into a list of its
// own, and merges what each successful member found into the caller's list
// (one entry per instance id) as that member ends. It succeeds once every
// member has ended, whatever they found; a failed member only adds nothing.
// With no member a discovery succeeds as soon as it starts; with exactly one
// it is that member's own operation.
//
// Members are added while the array is being built, before it is used.
// Create the array with std::make_shared.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Network/locator.h"
#include "Network/object_counters.h"
#include "Network/operation.h"
#include "Network/operation_pool.h"
#include "Network/peer_info.h"
#include "base/critsect.h"
#include "base/export.h"

class TRM_EXPORT CLocatorArray : public ILocator {
 public:
  class OpDiscover;

  explicit CLocatorArray(std::weak_ptr<COperationPool> pool) : ILocator(std::move(pool)) {}

  void Add(std::shared_ptr<ILocator> locator);
  // A copy of the members, in the order they were added.
  std::vector<std::shared_ptr<ILocator>> GetMembers();

  void SetRecordSource(std::shared_ptr<IPeerRecordSource> source) override;
  void Advertise(bool localOnly) override;
  std::shared_ptr<IOperation> Discover(uint32_t timeoutMs, const std::u16string& name,
                                       CServerList* results,
                                       std::shared_ptr<IOperationHandler> handler) override;

 private:
  CObjectCounter<kObj_CLocatorArray_CLocatorArray> counter_;
  TCritSection lock_;  // guards members_ and passing the source and Advertise on
  std::vector<std::shared_ptr<ILocator>> members_;
};

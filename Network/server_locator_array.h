#pragma once
// The discovery side of a server program: a locator array whose record
// source answers for the descriptions added to it (see CServerRecordSource:
// names matched as patterns, only live descriptions with an address). Add
// the member locators and the descriptions, then Advertise.
#include <memory>

#include "Network/locator_array.h"
#include "Network/peer_info.h"
#include "Network/server_local_peer_info.h"
#include "base/export.h"

class TRM_EXPORT CServerLocatorArray final : public CLocatorArray {
 public:
  explicit CServerLocatorArray(std::weak_ptr<COperationPool> pool);

  // Kept weakly: a description that is gone is no longer answered for.
  void AddLocalPeer(std::weak_ptr<CLocalPeerInfo> localInfo) { records_->AddLocalPeer(std::move(localInfo)); }

 private:
  const std::shared_ptr<CServerRecordSource> records_ = std::make_shared<CServerRecordSource>();
};

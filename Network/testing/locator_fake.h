#pragma once
// Test double: a locator whose discoveries find the records the test set,
// at once, and that remembers what it was asked.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Network/locator.h"
#include "Network/operation.h"
#include "Network/peer_info.h"

namespace nettest {

class FakeLocator final : public ILocator {
 public:
  explicit FakeLocator(std::weak_ptr<COperationPool> pool = {}) : ILocator(std::move(pool)) {}

  // What every later discovery finds.
  void SetServers(std::vector<PeerInfo> servers) {
    std::lock_guard guard(mutex_);
    servers_ = std::move(servers);
  }
  uint32_t LastTimeout() {
    std::lock_guard guard(mutex_);
    return lastTimeout_;
  }
  std::u16string LastName() {
    std::lock_guard guard(mutex_);
    return lastName_;
  }

  void Advertise(bool /*localOnly*/) override {}
  std::shared_ptr<IOperation> Discover(uint32_t timeoutMs, const std::u16string& name,
                                       CServerList* results,
                                       std::shared_ptr<IOperationHandler> handler) override {
    std::vector<PeerInfo> servers;
    {
      std::lock_guard guard(mutex_);
      lastTimeout_ = timeoutMs;
      lastName_ = name;
      servers = servers_;
    }
    auto operation = std::make_shared<OpFind>(std::move(servers), results);
    operation->SetHandler(std::move(handler));
    return operation;
  }

 private:
  // Merges its records into the list and succeeds, as soon as it starts.
  class OpFind final : public IOperation {
   public:
    OpFind(std::vector<PeerInfo> servers, CServerList* results)
        : servers_(std::move(servers)), results_(results) {}

   protected:
    void DoStart() override {
      for (const PeerInfo& server : servers_) results_->Merge(server);
      Complete(nullptr);
    }
    void DoCancel(const CNetworkErrorPtr& error, bool /*wait*/) override { Complete(error); }

   private:
    const std::vector<PeerInfo> servers_;
    CServerList* const results_;
  };

  std::mutex mutex_;
  std::vector<PeerInfo> servers_;
  uint32_t lastTimeout_ = 0;
  std::u16string lastName_;
};

}  // namespace nettest

#include "Network/locator_array.h"

#include <atomic>
#include <utility>

#include "Network/composite_operation.h"

namespace {

// What one member's discovery found, before it is merged.
struct CDiscoverResults {
  CServerList servers;
};

}  // namespace

// Launches one discovery per member, then merges each successful one as it
// ends. The merges take only the operation's own merge lock, never a lock a
// cancellation may hold while it waits for a member to end.
class CLocatorArray::OpDiscover final : public CParallelOperation {
 public:
  OpDiscover(std::vector<std::shared_ptr<ILocator>> members, uint32_t timeoutMs, std::u16string name,
             CServerList* results)
      : members_(std::move(members)), timeoutMs_(timeoutMs), name_(std::move(name)), results_(results) {}

 protected:
  // Marks the run over for the merges first: the results are the caller's
  // again as soon as the run completes.
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override {
    {
      TLockGuard guard(&mergeLock_);
      ended_ = true;
    }
    CParallelOperation::DoCancel(error, wait);
  }
  void OnFinishing() override {}
  void Step(const std::shared_ptr<IOperation>& child) override {
    if (!child) return Launch();
    if (!child->HasError()) Merge(*child);
    if (CountFinishedChild() != members_.size()) return;
    {
      TLockGuard guard(&mergeLock_);
      ended_ = true;
    }
    CompleteOk();
  }

 private:
  void Launch() {
    {
      TLockGuard guard(&mergeLock_);
      ended_ = false;
    }
    if (members_.empty()) {
      CompleteOk();
      return;
    }
    for (const auto& member : members_) {
      auto found = std::make_shared<CDiscoverResults>();
      AddChild(member->Discover(timeoutMs_, name_, &found->servers, nullptr), found);
    }
    StartChildren();
  }
  void Merge(const IOperation& child) {
    const auto found = std::static_pointer_cast<CDiscoverResults>(child.GetContext());
    TLockGuard guard(&mergeLock_);
    if (ended_ || !found) return;
    for (const PeerInfo& server : found->servers.GetServers()) results_->Merge(server);
  }

  CObjectCounter<kObj_CLocatorArray_OpDiscover> counter_;
  const std::vector<std::shared_ptr<ILocator>> members_;
  const uint32_t timeoutMs_;
  const std::u16string name_;
  CServerList* const results_;
  TCritSection mergeLock_;  // makes the merges one at a time; guards ended_
  bool ended_ = false;      // no more merges into results_ in this run
};

void CLocatorArray::Add(std::shared_ptr<ILocator> locator) {
  TLockGuard guard(&lock_);
  locator->SetRecordSource(RecordSource());
  members_.push_back(std::move(locator));
}

std::vector<std::shared_ptr<ILocator>> CLocatorArray::GetMembers() {
  TLockGuard guard(&lock_);
  return members_;
}

void CLocatorArray::SetRecordSource(std::shared_ptr<IPeerRecordSource> source) {
  TLockGuard guard(&lock_);
  for (const auto& member : members_) member->SetRecordSource(source);
  ILocator::SetRecordSource(std::move(source));
}

void CLocatorArray::Advertise(bool localOnly) {
  TLockGuard guard(&lock_);
  for (const auto& member : members_) member->Advertise(localOnly);
}

std::shared_ptr<IOperation> CLocatorArray::Discover(uint32_t timeoutMs, const std::u16string& name,
                                                    CServerList* results,
                                                    std::shared_ptr<IOperationHandler> handler) {
  // Members are not added once discoveries run: read without the lock.
  if (members_.size() == 1) return members_.front()->Discover(timeoutMs, name, results, std::move(handler));
  auto operation = std::make_shared<OpDiscover>(members_, timeoutMs, name, results);
  operation->SetHandler(std::move(handler));
  operation->SetParent(Operations());
  return operation;
}

#pragma once
// Test double: a transport of any scheme whose connects the test scripts,
// address by address. A connect that succeeds makes an in-memory connection
// pair (Network/testing/connection_pair.h): the client gets one end, the
// test's `onConnected` callback the other. Each end reports the address
// that was connected to as its own. A connect may also fail with a code, or
// be held until the test releases it. The pairs live until ClosePairs: call
// it from the test's thread once nothing that uses them is left (a pair's
// thread must not be finishing a transfer whose handler still has work).
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Network/connection.h"
#include "Network/net_error.h"
#include "Network/operation.h"
#include "Network/operation_waiter.h"
#include "Network/testing/connection_pair.h"

namespace nettest {

// One end of a pair under another address.
class AddressedConnection final : public CConnection {
 public:
  AddressedConnection(CUrl url, std::shared_ptr<CConnection> inner)
      : CConnection(std::move(url), inner->GetPool(), inner->GetMaxBlock()), inner_(std::move(inner)) {}

  std::shared_ptr<IOperation> Read(std::shared_ptr<IoBlock> block,
                                   std::shared_ptr<IOperationHandler> handler) override {
    return inner_->Read(std::move(block), std::move(handler));
  }
  std::shared_ptr<IOperation> Write(std::shared_ptr<IoBlock> block,
                                    std::shared_ptr<IOperationHandler> handler) override {
    return inner_->Write(std::move(block), std::move(handler));
  }
  void Close() override { inner_->Close(); }

 private:
  const std::shared_ptr<CConnection> inner_;
};

class ScriptedProtocol final : public CProtocol {
 public:
  enum class Outcome { kConnect, kFail, kHold };
  struct Script {
    Outcome outcome = Outcome::kConnect;
    int32_t code = kNetErrorConnectionRefused;  // for kFail
  };
  // The far end of every connection made, with the address connected to.
  using ConnectedCallback = std::function<void(const std::shared_ptr<CConnection>&)>;

  ScriptedProtocol(std::weak_ptr<COperationPool> pool, std::u16string name)
      : CProtocol(pool), pool_(std::move(pool)), name_(std::move(name)) {}

  void SetOnConnected(ConnectedCallback callback) {
    std::lock_guard guard(mutex_);
    onConnected_ = std::move(callback);
  }
  // The outcome of later connects to `location` (connecting by default).
  void SetScript(const std::u16string& location, Script script) {
    std::lock_guard guard(mutex_);
    scripts_[location] = script;
  }
  // Ends the held connects to `location` as `script` says; their count.
  int Release(const std::u16string& location, Script script) {
    std::vector<std::shared_ptr<OpAttempt>> released;
    {
      std::lock_guard guard(mutex_);
      auto keep = std::partition(held_.begin(), held_.end(),
                                 [&](const auto& op) { return op->url.GetLocation() != location; });
      released.assign(keep, held_.end());
      held_.erase(keep, held_.end());
    }
    for (const auto& op : released) Finish(*op, script);
    return static_cast<int>(released.size());
  }
  int HeldCount() {
    std::lock_guard guard(mutex_);
    return static_cast<int>(held_.size());
  }
  // Connects started so far, and held connects that were cancelled.
  int Attempts() {
    std::lock_guard guard(mutex_);
    return attempts_;
  }
  int Cancelled() {
    std::lock_guard guard(mutex_);
    return cancelled_;
  }
  // Breaks every connection made; the pairs stay until ClosePairs.
  void BreakPairs() {
    std::lock_guard guard(mutex_);
    for (const auto& pair : pairs_) pair->Break();
  }
  void ClosePairs() {
    std::vector<std::unique_ptr<CConnectionPair>> pairs;
    {
      std::lock_guard guard(mutex_);
      pairs.swap(pairs_);
    }
    pairs.clear();
  }

  std::shared_ptr<CProtocol> Clone() override { return std::make_shared<ScriptedProtocol>(pool_, name_); }
  std::u16string GetName() override { return name_; }
  bool IsValidUrl(const CUrl& url, bool /*forListening*/) override { return url.GetScheme() == name_; }
  CUrl GetDefaultUrl() override { return CUrl(name_, u"default"); }
  // The double does not listen.
  std::shared_ptr<IOperation> CreateStartListening(const CUrl& /*url*/,
                                                   std::shared_ptr<IOperationHandler> handler) override {
    return Refused(std::move(handler));
  }
  void StopListening() override {}
  std::vector<CUrl> GetListenUrls() override { return {}; }
  std::shared_ptr<IOperation> CreateAccept(std::shared_ptr<CConnection>* /*connectionOut*/,
                                           std::shared_ptr<IOperationHandler> handler) override {
    return Refused(std::move(handler));
  }
  std::shared_ptr<IOperation> CreateConnect(const CUrl& url, std::shared_ptr<CConnection>* connectionOut,
                                            std::shared_ptr<IOperationHandler> handler) override {
    auto op = std::make_shared<OpAttempt>(std::static_pointer_cast<ScriptedProtocol>(shared_from_this()),
                                          url, connectionOut);
    op->SetHandler(std::move(handler));
    return op;
  }

 private:
  class OpAttempt final : public IOperation {
   public:
    OpAttempt(std::weak_ptr<ScriptedProtocol> protocol, CUrl url, std::shared_ptr<CConnection>* out)
        : url(std::move(url)), out(out), protocol_(std::move(protocol)) {}

    const CUrl url;
    std::shared_ptr<CConnection>* const out;

   protected:
    void DoStart() override {
      if (auto protocol = protocol_.lock())
        protocol->Begin(std::static_pointer_cast<OpAttempt>(shared_from_this()));
      else
        Complete(NET_ERROR(kNetErrorComponentStopped));
    }
    void DoCancel(const CNetworkErrorPtr& error, bool /*wait*/) override {
      auto protocol = protocol_.lock();
      if (!protocol || protocol->Unhold(*this)) Complete(error);
    }

   private:
    const std::weak_ptr<ScriptedProtocol> protocol_;
  };

  static std::shared_ptr<IOperation> Refused(std::shared_ptr<IOperationHandler> handler) {
    auto op = std::make_shared<CImmediateOperation>(NET_ERROR(kNetErrorNotListening));
    op->SetHandler(std::move(handler));
    return op;
  }

  void Begin(const std::shared_ptr<OpAttempt>& op) {
    Script script;
    {
      std::lock_guard guard(mutex_);
      ++attempts_;
      auto found = scripts_.find(op->url.GetLocation());
      if (found != scripts_.end()) script = found->second;
      if (script.outcome == Outcome::kHold) {
        held_.push_back(op);
        return;
      }
    }
    Finish(*op, script);
  }
  // True when `op` was held (and is no longer).
  bool Unhold(OpAttempt& op) {
    std::lock_guard guard(mutex_);
    auto found =
        std::find_if(held_.begin(), held_.end(), [&](const auto& held) { return held.get() == &op; });
    if (found == held_.end()) return false;
    held_.erase(found);
    ++cancelled_;
    return true;
  }
  void Finish(OpAttempt& op, const Script& script) {
    if (script.outcome == Outcome::kFail) {
      op.Complete(NET_ERROR(script.code));
      return;
    }
    auto pair = std::make_unique<CConnectionPair>(pool_);
    auto client = std::make_shared<AddressedConnection>(op.url, (*pair)[0]);
    auto server = std::make_shared<AddressedConnection>(op.url, (*pair)[1]);
    ConnectedCallback callback;
    {
      std::lock_guard guard(mutex_);
      pairs_.push_back(std::move(pair));
      callback = onConnected_;
    }
    *op.out = client;
    if (callback) callback(server);
    op.Complete(nullptr);
  }

  const std::weak_ptr<COperationPool> pool_;
  const std::u16string name_;
  std::mutex mutex_;
  ConnectedCallback onConnected_;
  std::map<std::u16string, Script> scripts_;
  std::vector<std::shared_ptr<OpAttempt>> held_;
  std::vector<std::unique_ptr<CConnectionPair>> pairs_;
  int attempts_ = 0;
  int cancelled_ = 0;
};

}  // namespace nettest

#pragma once
// Operations completed through one inner handle operation that a pool waits
// for, and operations that act for an owner object held weakly.
//
// COperationWithInner creates its inner operation once (CreateInner), runs it
// again for every step (StartInner) and is completed by it (the inner's
// finish step calls CompleteOuter or CompleteOuterOk).
//
// COwnedOperation and COwnedOperationWithInner call Execute with the owner at
// their start, and complete with code 10 without calling it when the owner is
// gone.
#include <memory>

#include "Network/net_error.h"
#include "Network/operation.h"
#include "Network/operation_pool.h"
#include "Network/spin_lock.h"
#include "base/export.h"

class TRM_EXPORT COperationWithInner : public IOperation {
 public:
  // Cancels the inner operation with code 10, waiting.
  ~COperationWithInner() override;

 protected:
  COperationWithInner() = default;

  // Creates the inner operation the first time, runs it and, unless that
  // run has already finished, posts it to `pool`.
  void StartInner(const std::weak_ptr<COperationPool>& pool);
  // Starts the inner operation (no restart); it must exist.
  void DoStart() override;
  // Cancels an inner run under way, whose completion then completes this
  // one (with its own result when it had just ended); otherwise (none made
  // yet, not started, between two steps) completes this run with `error` at
  // once, and an inner run that starts after that must find this one
  // completed and end without doing its work.
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override;
  // A new inner operation, whose outer reference leads back to this one.
  virtual std::shared_ptr<CHandleOperation> CreateInner() = 0;

  std::shared_ptr<CHandleOperation> Inner() const;

 private:
  mutable CSpinLock innerLock_;
  std::shared_ptr<CHandleOperation> inner_;
};

// The start rule shared by the owned operations, over their base `Base`.
template <class Owner, class Base>
class COwnedOperationBase : public Base {
 protected:
  explicit COwnedOperationBase(std::weak_ptr<Owner> owner) : owner_(std::move(owner)) {}

  // The work of the run, with the owner and the operation itself held.
  virtual void Execute(const std::shared_ptr<Owner>& owner,
                       const std::shared_ptr<IOperation>& self) = 0;

  void DoStart() override {
    if (auto owner = owner_.lock())
      Execute(owner, this->shared_from_this());
    else
      this->Complete(NET_ERROR(kNetErrorComponentStopped));
  }

  const std::weak_ptr<Owner>& GetOwner() const { return owner_; }

 private:
  const std::weak_ptr<Owner> owner_;
};

template <class Owner>
class COwnedOperation : public COwnedOperationBase<Owner, IOperation> {
 protected:
  using COwnedOperationBase<Owner, IOperation>::COwnedOperationBase;
  // Nothing: the operation ends only through its own work.
  void DoCancel(const CNetworkErrorPtr& /*error*/, bool /*wait*/) override {}
};

template <class Owner>
class COwnedOperationWithInner : public COwnedOperationBase<Owner, COperationWithInner> {
 protected:
  using COwnedOperationBase<Owner, COperationWithInner>::COwnedOperationBase;
};

#pragma once
// Test support: checked traffic in both directions between two channels.
// Each direction sends a planned list of messages (random sizes from 0 bytes
// to a few MiB, their bytes partly copied into storage and partly referenced
// as segments), one send after the other; the receiving side checks that
// message k arrives k-th and byte-identical, so that a loss, a duplicate or
// a reordering is caught at once. Receives are restarted for ever, so that
// each channel always has a read running and sees a broken connection,
// unless the test stops one side's reading for a while.
// The handlers share the traffic's state: it may go before the channels.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Network/message_buffer.h"
#include "Network/message_sender.h"
#include "Network/operation.h"

namespace nettest {

class Traffic {
 public:
  struct Plan {
    uint32_t count = 1000;        // messages each way
    uint32_t maxSize = 4u << 20;  // the largest message
    bool paced = false;           // a message is sent once the previous one arrived
  };

  Traffic(const std::shared_ptr<CMessageSender>& a, const std::shared_ptr<CMessageSender>& b,
          const Plan& plan, uint32_t seed)
      : shared_(std::make_shared<Shared>()),
        flows_{std::make_shared<Flow>(shared_, a, b, plan, seed),
               std::make_shared<Flow>(shared_, b, a, plan, seed + 1)} {}
  // What the channels report afterwards is ignored.
  ~Traffic() {
    shared_->stopping = true;
    for (const auto& flow : flows_) flow->ForgetHeldReceive();  // it holds its flow
  }
  Traffic(const Traffic&) = delete;
  Traffic& operator=(const Traffic&) = delete;

  void Start() {
    for (const auto& flow : flows_) flow->Start();
  }
  bool Done() const { return flows_[0]->Done() && flows_[1]->Done(); }
  // A message has arrived each way. Until then a peer may honestly report
  // having received nothing, and 0 is the position of a peer without a
  // channel: an attach refuses it once something was sent.
  bool Flowing() const { return flows_[0]->Delivered() > 0 && flows_[1]->Delivered() > 0; }
  bool Failed() { return !Failure().empty(); }
  std::string Failure() {
    std::lock_guard guard(shared_->mutex);
    return shared_->failure;
  }
  // Message bytes delivered both ways so far.
  uint64_t DeliveredBytes() const { return flows_[0]->DeliveredBytes() + flows_[1]->DeliveredBytes(); }
  // Flow 0 goes from a to b, flow 1 from b to a.
  uint32_t Sent(int flow) const { return flows_[flow]->Sent(); }
  // While stopped, the receiving side of `flow` starts no receive after the
  // one that ends: its channel then reads nothing more of the connection.
  void StopReading(int flow) { flows_[flow]->HoldReceives(true); }
  void ResumeReading(int flow) { flows_[flow]->HoldReceives(false); }

 private:
  struct Shared {
    void Fail(const std::string& text) {
      if (stopping) return;
      std::lock_guard guard(mutex);
      if (failure.empty()) failure = text;
    }
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::string failure;
  };

  static const std::vector<uint8_t>& Pattern() {
    static const std::vector<uint8_t> pattern = [] {
      std::vector<uint8_t> bytes(8u << 20);
      std::mt19937 random(77);
      for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
      return bytes;
    }();
    return pattern;
  }

  struct Slice {
    uint32_t offset, size;
  };

  // One direction.
  class Flow : public std::enable_shared_from_this<Flow> {
   public:
    Flow(std::shared_ptr<Shared> shared, const std::shared_ptr<CMessageSender>& from,
         const std::shared_ptr<CMessageSender>& to, const Plan& plan, uint32_t seed)
        : shared_(std::move(shared)), from_(from), to_(to), paced_(plan.paced) {
      std::mt19937 random(seed);
      const auto patternSize = static_cast<uint32_t>(Pattern().size());
      for (uint32_t i = 0; i < plan.count; ++i) {
        // Mostly small, some medium, a few large.
        const uint32_t kind = random() % 100;
        const uint32_t limit = kind == 0   ? plan.maxSize
                               : kind < 10 ? std::min(plan.maxSize, 512u << 10)
                               : kind < 40 ? std::min(plan.maxSize, 64u << 10)
                                           : std::min(plan.maxSize, 1000u);
        const auto size = static_cast<uint32_t>(random() % (uint64_t{limit} + 1));
        slices_.push_back({static_cast<uint32_t>(random() % (patternSize - size + 1)), size});
      }
    }

    void Start() {
      if (auto to = to_.lock()) {
        auto buffer = std::make_shared<CMessageBuffer>();
        auto handler = std::make_shared<ReceiveDone>(shared_from_this(), buffer);
        to->Receive(std::move(buffer), std::move(handler))->Start(false);
      }
      TryStartNext();
    }
    bool Done() const { return delivered_.load() >= slices_.size(); }
    uint32_t Delivered() const { return delivered_.load(); }
    uint64_t DeliveredBytes() const { return deliveredBytes_.load(); }
    uint32_t Sent() const { return sent_.load(); }
    void HoldReceives(bool hold) {
      std::shared_ptr<IOperation> held;
      {
        std::lock_guard guard(holdMutex_);
        holding_ = hold;
        if (!hold) held = std::move(heldReceive_);
      }
      if (held) held->Run();
    }
    void ForgetHeldReceive() {
      std::shared_ptr<IOperation> held;  // released outside the lock
      std::lock_guard guard(holdMutex_);
      held = std::move(heldReceive_);
    }

   private:
    class SendDone : public IOperationHandler {
     public:
      explicit SendDone(std::shared_ptr<Flow> flow) : flow_(std::move(flow)) {}
      void Invoke(const std::shared_ptr<IOperation>& operation) override {
        if (operation->HasError())
          return flow_->shared_->Fail("a send failed: " + operation->GetError()->Describe());
        flow_->sent_.fetch_add(1);
        flow_->TryStartNext();
      }

     private:
      const std::shared_ptr<Flow> flow_;
    };
    class ReceiveDone : public IOperationHandler {
     public:
      ReceiveDone(std::shared_ptr<Flow> flow, std::shared_ptr<CMessageBuffer> buffer)
          : flow_(std::move(flow)), buffer_(std::move(buffer)) {}
      void Invoke(const std::shared_ptr<IOperation>& operation) override {
        if (operation->HasError())
          return flow_->shared_->Fail("a receive failed: " + operation->GetError()->Describe());
        flow_->Check(*buffer_);
        flow_->NextReceive(operation);
        flow_->TryStartNext();
      }

     private:
      const std::shared_ptr<Flow> flow_;
      const std::shared_ptr<CMessageBuffer> buffer_;
    };

    void Check(const CMessageBuffer& message) {
      const uint32_t k = delivered_.load();
      if (k >= slices_.size()) return shared_->Fail("a message past the last one");
      const Slice& slice = slices_[k];
      const std::vector<uint8_t>* storage = message.GetStorage();
      const bool same =
          message.GetLength() == slice.size &&
          (slice.size == 0 ||
           (storage && std::memcmp(storage->data(), Pattern().data() + slice.offset, slice.size) == 0));
      if (!same) return shared_->Fail("message " + std::to_string(k) + " differs");
      deliveredBytes_.fetch_add(slice.size);
      delivered_.store(k + 1);
    }

    void NextReceive(const std::shared_ptr<IOperation>& receive) {
      {
        std::lock_guard guard(holdMutex_);
        if (holding_) {
          heldReceive_ = receive;
          return;
        }
      }
      receive->Run();
    }

    // Starts the next send once the previous one is packed (and, paced, has
    // arrived); any thread may call it, each send starts once.
    void TryStartNext() {
      for (;;) {
        uint32_t k = next_.load();
        if (k >= slices_.size() || sent_.load() < k || (paced_ && delivered_.load() < k)) return;
        if (!next_.compare_exchange_strong(k, k + 1)) continue;
        auto from = from_.lock();
        if (!from) return;
        from->Send(Message(slices_[k]), std::make_shared<SendDone>(shared_from_this()))->Start(false);
      }
    }

    // The slice's first bytes copied into storage, the rest in up to two
    // segments of the pattern.
    static CMessageBuffer Message(const Slice& slice) {
      const uint8_t* bytes = Pattern().data() + slice.offset;
      CMessageBuffer message;
      const uint32_t copied = slice.size / 3, second = (slice.size - copied) / 2;
      if (copied > 0) message.Append(bytes, copied);
      if (second > 0) message.AddSegment(bytes + copied, second);
      if (slice.size > copied + second)
        message.AddSegment(bytes + copied + second, slice.size - copied - second);
      return message;
    }

    const std::shared_ptr<Shared> shared_;
    const std::weak_ptr<CMessageSender> from_, to_;
    const bool paced_;
    std::vector<Slice> slices_;
    std::atomic<uint32_t> next_{0}, sent_{0}, delivered_{0};
    std::atomic<uint64_t> deliveredBytes_{0};
    std::mutex holdMutex_;  // guards the two below
    bool holding_ = false;
    std::shared_ptr<IOperation> heldReceive_;
  };

  const std::shared_ptr<Shared> shared_;
  const std::shared_ptr<Flow> flows_[2];
};

}  // namespace nettest

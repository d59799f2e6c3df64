#pragma once
// Test double: two connections joined in memory, end 0 and end 1. What one
// end writes the other reads, through a pipe of bounded capacity per
// direction (a write takes what fits: short writes happen; both ways a
// transfer goes on into a block's second place, as TCP does). A transfer that
// can be made at once completes on the thread that starts it; one that must
// wait is completed later by the pair's own thread, one at a time.
//
// The test can break the pair at once or at an exact byte of what one end
// has read (inside a frame or a header as well), cut reads into random
// fragments, hold one end's writes back, slow cancellations down (a hook
// called as one begins, which may block), and act as a raw peer: put bytes
// before an end (Feed) and take what an end wrote (Drain). Once broken,
// every pending and later transfer fails with code 5 and the bytes in the
// pipes are lost, as in a dropped connection. Reconnecting means a new pair.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Network/connection.h"
#include "Network/net_error.h"
#include "Network/operation.h"
#include "base/assertion.h"

namespace nettest {

struct PairOptions {
  uint32_t maxBlock[2] = {65536, 65536};  // of end 0 and end 1
  uint32_t capacity = 256 * 1024;         // bytes each pipe holds
  uint32_t maxFragment = 0;               // above 0: reads return 1 to this many bytes
  uint32_t seed = 1;                      // of the fragment sizes
  // Called on the cancelling thread, outside the pair's lock, before a
  // transfer in flight is cancelled.
  std::function<void(bool isRead)> onCancel = nullptr;
};

class CConnectionPair {
 public:
  using Options = PairOptions;

  explicit CConnectionPair(std::weak_ptr<COperationPool> pool, const Options& options = {})
      : state_(std::make_shared<PairState>(options)) {
    for (int end = 0; end < 2; ++end)
      ends_[end] = std::make_shared<End>(state_, end, pool, options.maxBlock[end]);
    thread_ = std::thread([state = state_] { state->Serve(); });
  }
  // Breaks the pair and fails what still waits.
  ~CConnectionPair() {
    std::vector<std::shared_ptr<Op>> pending;
    {
      std::lock_guard guard(state_->mutex);
      state_->BreakLocked();
      state_->stopping = true;
      pending.swap(state_->pending);
      state_->changed.notify_all();
    }
    thread_.join();
    for (const auto& op : pending) op->Complete(NET_ERROR(kNetErrorConnectionClosed));
  }
  CConnectionPair(const CConnectionPair&) = delete;
  CConnectionPair& operator=(const CConnectionPair&) = delete;

  const std::shared_ptr<CConnection>& operator[](int end) const { return ends_[end]; }

  void Break() {
    std::lock_guard guard(state_->mutex);
    state_->BreakLocked();
  }
  // Breaks the pair once `end` has read `count` bytes over it in all.
  void BreakAfterRead(int end, uint64_t count) {
    std::lock_guard guard(state_->mutex);
    Pipe& pipe = state_->pipes[end];
    pipe.breakAt = count;
    if (pipe.read >= count) state_->BreakLocked();
  }
  bool IsBroken() {
    std::lock_guard guard(state_->mutex);
    return state_->broken;
  }
  // While held, writes of `end` wait.
  void HoldWrites(int end, bool hold) {
    std::lock_guard guard(state_->mutex);
    state_->pipes[1 - end].held = hold;
    state_->ChangedLocked();
  }
  // Bytes for `end` to read, as if the other end had written them.
  void Feed(int end, const std::vector<uint8_t>& bytes) {
    std::lock_guard guard(state_->mutex);
    state_->pipes[end].Append(bytes.data(), bytes.size());
    state_->ChangedLocked();
  }
  // Takes what `end` wrote and the other end has not read.
  std::vector<uint8_t> Drain(int end) {
    std::lock_guard guard(state_->mutex);
    Pipe& pipe = state_->pipes[1 - end];
    std::vector<uint8_t> bytes(pipe.bytes.begin() + pipe.head, pipe.bytes.end());
    pipe.bytes.clear();
    pipe.head = 0;
    state_->ChangedLocked();
    return bytes;
  }
  // The count of each write of `end` so far.
  std::vector<uint32_t> WriteSizes(int end) {
    std::lock_guard guard(state_->mutex);
    return state_->pipes[1 - end].writeSizes;
  }
  // Bytes `end` has read.
  uint64_t BytesRead(int end) {
    std::lock_guard guard(state_->mutex);
    return state_->pipes[end].read;
  }
  // The reads of `end` that took bytes.
  uint64_t ReadCount(int end) {
    std::lock_guard guard(state_->mutex);
    return state_->pipes[end].reads;
  }

 private:
  class Op;

  // The bytes on their way to one end.
  struct Pipe {
    std::vector<uint8_t> bytes;
    size_t head = 0;  // the first byte not yet read
    bool held = false;
    std::vector<uint32_t> writeSizes;
    uint64_t read = 0;
    uint64_t reads = 0;
    uint64_t breakAt = std::numeric_limits<uint64_t>::max();

    size_t Size() const { return bytes.size() - head; }
    void Append(const void* data, size_t count) {
      if (head > 0 && head >= bytes.size() / 2) {
        bytes.erase(bytes.begin(), bytes.begin() + head);
        head = 0;
      }
      const auto* in = static_cast<const uint8_t*>(data);
      bytes.insert(bytes.end(), in, in + count);
    }
  };

  struct PairState {
    explicit PairState(const Options& options)
        : capacity(options.capacity), maxFragment(options.maxFragment), onCancel(options.onCancel),
          random(options.seed) {}

    void ChangedLocked() {
      ++version;
      changed.notify_all();
    }
    void BreakLocked() {
      broken = true;
      for (Pipe& pipe : pipes) {
        pipe.bytes.clear();
        pipe.head = 0;
      }
      ChangedLocked();
    }
    // Makes the transfer of `op` when it can be made now: true when the
    // operation is over (transferred, or failed: `*failed` set).
    bool TryLocked(Op& op, bool* failed) {
      *failed = broken;
      if (broken) return true;
      IoBlock& block = *op.block;
      uint32_t count;
      if (op.isRead) {
        Pipe& pipe = pipes[op.end];
        if (pipe.Size() == 0) return false;
        // Reads gather, as over TCP: past the first place into the second.
        const uint64_t offered = uint64_t{block.length} + (block.data2 ? block.length2 : 0);
        count = static_cast<uint32_t>(std::min<uint64_t>(offered, pipe.Size()));
        if (maxFragment > 0) count = std::min(count, 1 + static_cast<uint32_t>(random() % maxFragment));
        count = static_cast<uint32_t>(std::min<uint64_t>(count, pipe.breakAt - pipe.read));
        const uint32_t first = std::min(count, block.length);
        std::memcpy(block.data, pipe.bytes.data() + pipe.head, first);
        if (count > first) std::memcpy(block.data2, pipe.bytes.data() + pipe.head + first, count - first);
        pipe.head += count;
        pipe.read += count;
        ++pipe.reads;
        if (pipe.read == pipe.breakAt) BreakLocked();
      } else {
        Pipe& pipe = pipes[1 - op.end];
        if (pipe.held || pipe.Size() >= capacity) return false;
        // Writes gather too: the second place goes on in the same call.
        const uint64_t offered = uint64_t{block.length} + (block.data2 ? block.length2 : 0);
        count = static_cast<uint32_t>(std::min<uint64_t>(offered, capacity - pipe.Size()));
        const uint32_t first = std::min(count, block.length);
        pipe.Append(block.data, first);
        if (count > first) pipe.Append(block.data2, count - first);
        pipe.writeSizes.push_back(count);
      }
      if (block.transferred) *block.transferred = count;
      ChangedLocked();
      return true;
    }
    // The pair's thread: completes waiting transfers one at a time.
    void Serve() {
      std::unique_lock lock(mutex);
      uint64_t seen = 0;
      while (!stopping) {
        if (seen == version) {
          changed.wait(lock, [&] { return stopping || seen != version; });
          continue;
        }
        seen = version;
        for (size_t i = 0; i < pending.size(); ++i) {
          bool failed;
          if (!TryLocked(*pending[i], &failed)) continue;
          std::shared_ptr<Op> op = std::move(pending[i]);
          pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
          seen = 0;  // look again after this completion
          lock.unlock();
          op->Finish(failed);
          lock.lock();
          break;
        }
      }
    }

    std::mutex mutex;
    std::condition_variable changed;
    uint64_t version = 1;
    bool broken = false;
    bool stopping = false;
    Pipe pipes[2];  // [i]: the bytes on their way to end i
    std::vector<std::shared_ptr<Op>> pending;
    const uint32_t capacity;
    const uint32_t maxFragment;
    const std::function<void(bool isRead)> onCancel;
    std::mt19937 random;
  };

  class Op final : public IOperation {
   public:
    Op(std::shared_ptr<PairState> state, int end, bool isRead, std::shared_ptr<IoBlock> block,
       uint32_t maxBlock)
        : end(end), isRead(isRead), block(std::move(block)), state_(std::move(state)),
          maxBlock_(maxBlock) {}

    // Completes the transfer.
    void Finish(bool failed) { CompleteHere(failed ? NET_ERROR(kNetErrorConnectionClosed) : nullptr); }

    const int end;
    const bool isRead;
    const std::shared_ptr<IoBlock> block;

   protected:
    void DoStart() override {
      TRM_ASSERT(block->length <= maxBlock_);
      if (block->length == 0) {
        if (block->transferred) *block->transferred = 0;
        Finish(false);
        return;
      }
      bool failed;
      {
        std::lock_guard guard(state_->mutex);
        // A cancel that came between the run's start and here did not find
        // it waiting: it ends here, not in a wait that nobody would serve.
        if (IsCancelRequested()) {
          failed = true;
        } else if (!state_->TryLocked(*this, &failed)) {
          state_->pending.push_back(std::static_pointer_cast<Op>(shared_from_this()));
          return;
        }
      }
      Finish(failed);
    }
    void DoCancel(const CNetworkErrorPtr& error, bool wait) override {
      if (state_->onCancel) state_->onCancel(isRead);
      bool waiting, ownCompletion;
      {
        std::lock_guard guard(state_->mutex);
        auto found = std::find_if(state_->pending.begin(), state_->pending.end(),
                                  [this](const auto& op) { return op.get() == this; });
        waiting = found != state_->pending.end();
        if (waiting) state_->pending.erase(found);
      }
      // A handler cancelling the transfer its own thread is completing: the
      // run ends when the handlers return.
      const std::vector<const Op*>& completing = Completing();
      ownCompletion = std::find(completing.begin(), completing.end(), this) != completing.end();
      if (waiting)
        CompleteHere(error);
      else if (wait && !ownCompletion)
        WaitRunFinished(RunSequence());  // another thread is completing it
    }

   private:
    // Completes the run with `error` (none: success); while its handlers run
    // on this thread, a cancel of it from them does not wait for the run to
    // end.
    void CompleteHere(CNetworkErrorPtr error) {
      Completing().push_back(this);
      Complete(std::move(error));
      Completing().pop_back();
    }
    // The transfers this thread is completing, innermost last.
    static std::vector<const Op*>& Completing() {
      thread_local std::vector<const Op*> ops;
      return ops;
    }

    const std::shared_ptr<PairState> state_;
    const uint32_t maxBlock_;
  };

  class End final : public CConnection {
   public:
    End(std::shared_ptr<PairState> state, int end, std::weak_ptr<COperationPool> pool, uint32_t maxBlock)
        : CConnection(CUrl(u"mem", end == 0 ? u"pair-0" : u"pair-1"), std::move(pool), maxBlock),
          state_(std::move(state)), end_(end) {}
    ~End() override { End::Close(); }

    std::shared_ptr<IOperation> Read(std::shared_ptr<IoBlock> block,
                                     std::shared_ptr<IOperationHandler> handler) override {
      return Make(true, std::move(block), std::move(handler));
    }
    std::shared_ptr<IOperation> Write(std::shared_ptr<IoBlock> block,
                                      std::shared_ptr<IOperationHandler> handler) override {
      return Make(false, std::move(block), std::move(handler));
    }
    // Breaks the whole pair, as closing a socket ends both directions.
    void Close() override {
      {
        std::lock_guard guard(state_->mutex);
        state_->BreakLocked();
      }
      CancelOperations();
    }

   private:
    std::shared_ptr<IOperation> Make(bool isRead, std::shared_ptr<IoBlock> block,
                                     std::shared_ptr<IOperationHandler> handler) {
      CheckBlock(block);
      return Adopt(std::make_shared<Op>(state_, end_, isRead, std::move(block), GetMaxBlock()),
                   std::move(handler));
    }

    const std::shared_ptr<PairState> state_;
    const int end_;
  };

  const std::shared_ptr<PairState> state_;
  std::shared_ptr<CConnection> ends_[2];
  std::thread thread_;
};

}  // namespace nettest

#pragma once
// An in-process stand-in for the server behind the data model's request slot
// (SetDbNetCall), for tests and benchmarks: it records every request (code,
// input bytes, output size) and answers the scripted (result, reply) pairs in
// order, delivering the reply by the output-size rules of the request call.
// A request beyond the script is answered -4 (connection lost) and counted.
// Installed for its lifetime; the previous call is put back afterwards.
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/collect.h"
#include "base/long_collect.h"
#include "datamodel/db_request.h"

namespace testing_support {

class FakeNetCall {
 public:
  struct Call {
    uint32_t code;
    std::vector<unsigned char> input;
    uint32_t outputSize;
  };

  FakeNetCall() {
    previous_ = SetDbNetCall([this](uint32_t code, const void* input, uint32_t inputSize,
                                    void* output, uint32_t outputSize) {
      return Answer(code, input, inputSize, output, outputSize);
    });
  }
  ~FakeNetCall() { SetDbNetCall(std::move(previous_)); }
  FakeNetCall(const FakeNetCall&) = delete;
  FakeNetCall& operator=(const FakeNetCall&) = delete;

  // The next request gets `result` and, when it is 0 or more, `reply`.
  void Script(int32_t result, std::vector<unsigned char> reply = {}) {
    std::lock_guard lock(mutex_);
    script_.push_back({result, std::move(reply)});
  }
  void Script(int32_t result, const void* reply, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(reply);
    Script(result, std::vector<unsigned char>(bytes, bytes + size));
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Requests that found no scripted answer.
  int Unscripted() const {
    std::lock_guard lock(mutex_);
    return unscripted_;
  }
  // Scripted answers not asked for yet.
  size_t Pending() const {
    std::lock_guard lock(mutex_);
    return script_.size();
  }

  // Hands a reply over by the request call's output-size rules.
  static void Deliver(const std::vector<unsigned char>& reply, void* output, uint32_t outputSize) {
    const auto size = static_cast<uint32_t>(reply.size());
    if (outputSize == 0 || size == 0) return;
    if (outputSize == netcall::kOutputAllocated) {
      char* block = new char[size + 1];
      std::memcpy(block, reply.data(), size);
      block[size] = 0;
      *static_cast<char**>(output) = block;
    } else if (outputSize >= netcall::kOutputCollect) {
      auto* collection = static_cast<TLCollect*>(output);
      const int record = static_cast<int>(outputSize - netcall::kOutputCollect);
      if (collection->maxChunks == 1)
        static_cast<TCollect*>(collection)->SetBytes(reply.data(), size, 0, record);
      else
        collection->SetBytes(reply.data(), size, 0, record);
    } else {
      std::memcpy(output, reply.data(), size < outputSize ? size : outputSize);
    }
  }

 private:
  struct Scripted {
    int32_t result;
    std::vector<unsigned char> reply;
  };
  static constexpr int32_t kLost = -4;

  int32_t Answer(uint32_t code, const void* input, uint32_t inputSize, void* output,
                 uint32_t outputSize) {
    Scripted answer{kLost, {}};
    {
      std::lock_guard lock(mutex_);
      const auto* bytes = static_cast<const unsigned char*>(input);
      calls_.push_back({code, {bytes, bytes + (input ? inputSize : 0)}, outputSize});
      if (script_.empty()) {
        ++unscripted_;
        return kLost;
      }
      answer = std::move(script_.front());
      script_.pop_front();
    }
    if (answer.result >= 0) Deliver(answer.reply, output, outputSize);
    return answer.result;
  }



  mutable std::mutex mutex_;
  std::deque<Scripted> script_;
  std::vector<Call> calls_;
  int unscripted_ = 0;
  NetCallFunction previous_;
};

}  // namespace testing_support

#pragma once
// The disk writing of a file written from its start to its end, begun while
// the file is still being written: each whole MiB written is handed to a
// thread of the object's own, which starts its write-back without waiting
// for it (sync_file_range), so that the fsync ending the file has only the
// last part left to wait for. The thread is started when the first MiB is
// handed over and joined by the destructor: the descriptor must stay open
// until then. Tests may replace the start of a write-back.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "base/export.h"

namespace platform TRM_EXPORT {

class WriteBehind {
 public:
  static constexpr uint64_t kStep = 1 << 20;
  // Starts the write-back of `size` bytes from `offset` of `fd`.
  using StartWriteBack = std::function<void(int fd, uint64_t offset, uint64_t size)>;

  explicit WriteBehind(int fd, StartWriteBack start = nullptr);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The file now holds its first `size` bytes.
  void Wrote(uint64_t size);

 private:
  void Run();

  const int fd_;
  const StartWriteBack start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t handed_ = 0;   // bytes handed to the thread (whole steps)
  uint64_t started_ = 0;  // bytes whose write-back was started
  bool stop_ = false;
  bool noThread_ = false;  // the system refused one: the fsync does it all
  std::thread thread_;
};

}  // namespace platform

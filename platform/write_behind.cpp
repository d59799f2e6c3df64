#include "platform/write_behind.h"

#include <fcntl.h>

#include <system_error>

namespace platform {

WriteBehind::WriteBehind(int fd, StartWriteBack start)
    : fd_(fd), start_(start ? std::move(start) : [](int file, uint64_t offset, uint64_t size) {
        ::sync_file_range(file, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
      }) {}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void WriteBehind::Wrote(uint64_t size) {
  const uint64_t whole = size - size % kStep;
  {
    std::lock_guard lock(mutex_);
    if (whole <= handed_ || noThread_) return;
    handed_ = whole;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread(&WriteBehind::Run, this);
      } catch (const std::system_error&) {
        noThread_ = true;
        return;
      }
    }
  }
  wake_.notify_one();
}

void WriteBehind::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || handed_ > started_; });
    if (stop_) return;  // what is left goes with the fsync
    const uint64_t offset = started_, size = handed_ - started_;
    started_ = handed_;
    lock.unlock();
    start_(fd_, offset, size);
    lock.lock();
  }
}

}  // namespace platform

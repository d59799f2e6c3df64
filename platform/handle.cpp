#include "platform/handle.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/clock.h"
#include "platform/errors.h"

namespace platform {
namespace {

// Adds `value` to an eventfd counter.
bool AddToCounter(int fd, uint64_t value) {
  for (;;) {
    if (write(fd, &value, sizeof value) == sizeof value) return true;
    if (errno == EINTR) continue;
    SetLastErrorFromErrno(errno);
    return false;
  }
}

enum class Take { kTaken, kEmpty, kFailed };

// Reads an eventfd counter without blocking (kFailed sets the last error).
Take TakeFromCounter(int fd) {
  uint64_t value;
  for (;;) {
    if (read(fd, &value, sizeof value) == sizeof value) return Take::kTaken;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return Take::kEmpty;
    SetLastErrorFromErrno(errno);
    return Take::kFailed;
  }
}

// A new non-blocking eventfd, or -1 with the last error set.
int NewEventFd(unsigned int initial, int flags) {
  int fd = eventfd(initial, flags | EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) SetLastErrorFromErrno(errno);
  return fd;
}

}  // namespace

Handle::Handle(int fd, short events) : fd_(fd), events_(events) {}

Handle::~Handle() { close(fd_); }

bool Handle::TakeSignal() { return true; }

// Event ----------------------------------------------------------------------

Event::Event(int fd, bool manualReset) : Handle(fd, POLLIN), manualReset_(manualReset) {}

std::unique_ptr<Event> Event::Create(bool manualReset, bool initiallySet) {
  int fd = NewEventFd(initiallySet ? 1 : 0, 0);
  if (fd < 0) return nullptr;
  return std::unique_ptr<Event>(new Event(fd, manualReset));
}

bool Event::Set() { return AddToCounter(Fd(), 1); }

bool Event::Reset() {
  // Reading empties the counter; an event already reset has nothing to read.
  return TakeFromCounter(Fd()) != Take::kFailed;
}

bool Event::TakeSignal() {
  // One read empties the counter however many Sets came before it: one waiter.
  return manualReset_ || TakeFromCounter(Fd()) == Take::kTaken;
}

// Semaphore ------------------------------------------------------------------

Semaphore::Semaphore(int fd, int32_t initial, int32_t maximum)
    : Handle(fd, POLLIN), count_(initial), maximum_(maximum) {}

std::unique_ptr<Semaphore> Semaphore::Create(int32_t initial, int32_t maximum) {
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  int fd = NewEventFd(static_cast<unsigned int>(initial), EFD_SEMAPHORE);
  if (fd < 0) return nullptr;
  return std::unique_ptr<Semaphore>(new Semaphore(fd, initial, maximum));
}

bool Semaphore::Release(int32_t count, int32_t* previous) {
  if (count <= 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  std::lock_guard lock(mutex_);
  if (count > maximum_ - count_) {
    SetLastError(kErrorTooManyPosts);
    return false;
  }
  if (!AddToCounter(Fd(), static_cast<uint64_t>(count))) return false;
  if (previous) *previous = count_;
  count_ += count;
  return true;
}

bool Semaphore::TakeSignal() {
  // In semaphore mode a read takes exactly one from the counter.
  std::lock_guard lock(mutex_);
  if (TakeFromCounter(Fd()) != Take::kTaken) return false;
  --count_;
  return true;
}

// WaitableTimer --------------------------------------------------------------

std::unique_ptr<WaitableTimer> WaitableTimer::Create() {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  return std::unique_ptr<WaitableTimer>(new WaitableTimer(fd));
}

WaitableTimer::WaitableTimer(int fd) : Handle(fd, POLLIN) {}

bool WaitableTimer::SetRelative(uint64_t delay) {
  // A zero time disarms a timerfd, so "at once" is one nanosecond from now.
  delay = Clock().TimerDelay(delay);
  uint64_t ns = delay > UINT64_MAX / 100 ? UINT64_MAX : delay * 100;
  if (ns == 0) ns = 1;
  itimerspec due{};
  due.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  due.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // Setting the time also drops an expiry not yet read: the signal clears.
  if (timerfd_settime(Fd(), 0, &due, nullptr) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool WaitableTimer::Cancel() {
  // Disarming would also clear a signal that is already there, so a timer
  // that has fired is left as it is (one-shot: there is nothing to stop).
  pollfd fired{Fd(), POLLIN, 0};
  if (poll(&fired, 1, 0) == 1) return true;
  itimerspec off{};
  if (timerfd_settime(Fd(), 0, &off, nullptr) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

// Waits ----------------------------------------------------------------------

uint32_t WaitForAny(std::span<Handle* const> handles, uint32_t timeoutMs) {
  if (handles.empty() || handles.size() > kMaximumWaitObjects) {
    SetLastError(kErrorInvalidParameter);
    return kWaitFailed;
  }
  std::array<pollfd, kMaximumWaitObjects> fds;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (!handles[i]) {
      SetLastError(kErrorInvalidHandle);
      return kWaitFailed;
    }
    fds[i] = pollfd{handles[i]->Fd(), handles[i]->Events(), 0};
  }

  using std::chrono::steady_clock;
  const bool infinite = timeoutMs == kInfinite;
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (!infinite) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
      wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
    }
    int ready = poll(fds.data(), handles.size(), wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return kWaitFailed;
    }
    if (ready == 0) {
      if (!infinite && steady_clock::now() >= deadline) return kWaitTimeout;
      continue;  // a time-out longer than poll takes at once
    }
    for (std::size_t i = 0; i < handles.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].revents & POLLNVAL) {
        SetLastError(kErrorInvalidHandle);
        return kWaitFailed;
      }
      if (handles[i]->TakeSignal()) return kWaitObject0 + static_cast<uint32_t>(i);
    }
    // Every ready object was taken by another waiter meanwhile: wait on.
  }
}

uint32_t WaitForOne(Handle& handle, uint32_t timeoutMs) {
  Handle* one = &handle;
  return WaitForAny(std::span<Handle* const>(&one, 1), timeoutMs);
}

}  // namespace platform

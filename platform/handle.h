#pragma once
// Waitable objects. A Handle owns a file descriptor that is readable while the
// object is signalled; the waits poll those descriptors and then let the chosen
// object take its signal, so that auto-reset events and semaphores release
// exactly one waiter per signal, as Windows' waits do. Failures set the last
// error (platform/errors.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "base/export.h"

namespace platform TRM_EXPORT {

class Handle {
 public:
  virtual ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  int Fd() const { return fd_; }
  // The poll events that mean "signalled" (POLLIN for the objects here).
  short Events() const { return events_; }

  // Called by a wait after poll reported the descriptor ready: takes the
  // object's signal. False when another waiter took it first, so the wait
  // goes on. Objects that stay signalled (manual reset) take nothing: the
  // base returns true.
  virtual bool TakeSignal();
  // Whether the object tells, after each TakeSignal that returned true,
  // whether it is known to be unsignalled now (Spent): a set may then wait
  // for it edge-triggered, its next wait needing no new look at it. Such an
  // object keeps its descriptor's file for its life.
  virtual bool TellsSpent() const { return false; }
  virtual bool Spent() const { return false; }

 protected:
  // Takes ownership of `fd`.
  Handle(int fd, short events);

 private:
  const int fd_;
  const short events_;
};

// An eventfd event. A manual-reset event stays signalled until Reset; an
// auto-reset event releases one waiter per Set and is then unsignalled again.
class Event final : public Handle {
 public:
  // Null on failure.
  static std::unique_ptr<Event> Create(bool manualReset, bool initiallySet);

  bool Set();
  bool Reset();
  bool TakeSignal() override;

 private:
  Event(int fd, bool manualReset);
  const bool manualReset_;
};

// A counting semaphore: signalled while its count is above zero; each wait
// that returns it takes one from the count.
class Semaphore final : public Handle {
 public:
  // Null with error 87 unless 0 <= initial <= maximum and maximum > 0.
  static std::unique_ptr<Semaphore> Create(int32_t initial, int32_t maximum);

  // Adds `count` (> 0, else error 87); fails with error 298 and changes nothing
  // when the count would pass the maximum. `previous` (optional) receives the
  // count before the release.
  bool Release(int32_t count, int32_t* previous = nullptr);
  bool TakeSignal() override;

 private:
  Semaphore(int fd, int32_t initial, int32_t maximum);
  std::mutex mutex_;  // keeps count_ equal to the descriptor's count
  int32_t count_;
  const int32_t maximum_;
};

// A manual-reset one-shot timer on the monotonic clock: signalled from its due
// time until it is armed again.
class WaitableTimer final : public Handle {
 public:
  // Unarmed and unsignalled; null on failure.
  static std::unique_ptr<WaitableTimer> Create();

  // Arms the timer to become signalled `delay` from now, counted in units of
  // 100 ns (0: at once), in the time of the clock provider (platform/clock.h).
  // Arming clears the signalled state.
  bool SetRelative(uint64_t delay);
  // Stops a timer that has not fired yet; a timer that has fired stays signalled.
  bool Cancel();

 private:
  explicit WaitableTimer(int fd);
};

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
inline constexpr std::size_t kMaximumWaitObjects = 64;

// Waits until one of `handles` is signalled, for at most `timeoutMs`
// milliseconds (kInfinite: no limit). Returns kWaitObject0 + the lowest index
// among those signalled, after taking that object's signal only; kWaitTimeout
// when time ran out; kWaitFailed with the last error set otherwise (error 87
// for no handle or more than kMaximumWaitObjects, 6 for a null or closed one).
uint32_t WaitForAny(std::span<Handle* const> handles, uint32_t timeoutMs);
uint32_t WaitForOne(Handle& handle, uint32_t timeoutMs);

}  // namespace platform

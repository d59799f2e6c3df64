/*
 * Reports system clock changes to a window from a thread of its own. Start opens a timer and a
 * stop event and hands both to the object, whose thread sleeps in poll until one is ready. A
 * cancelled timer turns into a posted message; the stop event, written by the destructor, ends the
 * loop.
 */
#include "platform/time_change_watch.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/message_queue.h"

namespace platform {
namespace {

// Armed far ahead on the real-time clock: it never expires, it is cancelled.
bool Arm(int timer) {
  itimerspec far{};
  far.it_value.tv_sec = INT32_MAX;
  return timerfd_settime(timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) == 0;
}

}  // namespace

std::unique_ptr<TimeChangeWatch> TimeChangeWatch::Start(WindowHandle window) {
  const int timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timer < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  const int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0 || !Arm(timer)) {
    // The error is saved before close, which may overwrite errno.
    SetLastErrorFromErrno(errno);
    close(timer);
    if (stop >= 0) close(stop);
    return nullptr;
  }
  return std::unique_ptr<TimeChangeWatch>(new TimeChangeWatch(window, timer, stop));
}

// thread_ is declared last, so the descriptors are set before Watch reads them.
TimeChangeWatch::TimeChangeWatch(WindowHandle window, int timer, int stop)
    : window_(window), timer_(timer), stop_(stop), thread_([this] { Watch(); }) {}

TimeChangeWatch::~TimeChangeWatch() {
  const uint64_t one = 1;
  // poll has no timeout: without this write, join would wait forever.
  while (write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  close(timer_);
  close(stop_);
}

void TimeChangeWatch::Watch() {
  for (;;) {
    pollfd fds[2] = {{timer_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is tested first, so nothing is posted once both are ready.
    if (fds[1].revents != 0) return;
    uint64_t expirations = 0;
    if (read(timer_, &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
      PostMessage(window_, kWmTimeChangeMessage, 0, 0);
      if (!Arm(timer_)) return;
    }
  }
}

}  // namespace platform

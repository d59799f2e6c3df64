#pragma once
// Posts the time-change message (0x001E, Windows' WM_TIMECHANGE) to a window
// whenever the system clock is set, for as long as the object lives: a
// thread waits on a timerfd armed on the real-time clock with
// TFD_TIMER_CANCEL_ON_SET, which the kernel cancels at every clock change.
#include <cstdint>
#include <memory>
#include <thread>

#include "base/export.h"
#include "platform/window.h"

namespace platform TRM_EXPORT {

inline constexpr uint32_t kWmTimeChangeMessage = 0x001E;

class TimeChangeWatch {
 public:
  // Null with the last error set when the system refuses the descriptors.
  static std::unique_ptr<TimeChangeWatch> Start(WindowHandle window);
  // Stops the thread and waits for it.
  ~TimeChangeWatch();
  TimeChangeWatch(const TimeChangeWatch&) = delete;
  TimeChangeWatch& operator=(const TimeChangeWatch&) = delete;

 private:
  TimeChangeWatch(WindowHandle window, int timer, int stop);
  void Watch();
  const WindowHandle window_;
  const int timer_;
  const int stop_;
  std::thread thread_;
};

}  // namespace platform

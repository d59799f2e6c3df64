#pragma once
// Windows that another process of the same user finds by class name and
// sends a message to (what FindWindowA and SendMessage do between programs
// on the original system). A process publishes a class on the abstract
// UNIX socket "trm-window-<uid>-<class>"; a message is the 12-byte
// ProcessWindowMessage and its answer an i32. Each end checks that the
// peer runs as the same user (SO_PEERCRED); a sender waits a bounded time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/export.h"

namespace platform TRM_EXPORT {

struct ProcessWindowMessage {
  uint32_t message;
  uint32_t wParam;
  int32_t lParam;
};
static_assert(sizeof(ProcessWindowMessage) == 12);

// The socket name of a class for this user (without the leading NUL).
std::string ProcessWindowName(std::string_view className);

// Publishes a class while it lives; `handler` answers each message on the
// object's own thread, one at a time. Listening() is false when the class
// is already published (by this user) or the socket could not be made.
class PublishedWindow {
 public:
  using Handler = std::function<int32_t(const ProcessWindowMessage& message)>;
  PublishedWindow(std::string_view className, Handler handler);
  ~PublishedWindow();
  PublishedWindow(const PublishedWindow&) = delete;
  PublishedWindow& operator=(const PublishedWindow&) = delete;
  bool Listening() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Whether a window of that class is published by a process of this user.
bool FindProcessWindow(std::string_view className);
// The answer of the class's window, or nullopt when none answers within
// `timeoutMs` (or the peer is another user).
std::optional<int32_t> SendProcessMessage(std::string_view className, const ProcessWindowMessage& message,
                                          uint32_t timeoutMs);

}  // namespace platform

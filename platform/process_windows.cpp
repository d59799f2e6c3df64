/*
 * Carries small fixed-size messages between processes of one user over an abstract UNIX socket,
 * one connection per message. PublishedWindow binds the name of its class and runs State::Serve on
 * a thread, which accepts a peer, reads the message, calls the handler and writes the answer back.
 * The sending side goes through Connect, and both sides share AddressOf for the name, SameUser for
 * the check of the peer and Transfer for I/O with a deadline. The message travels as its raw
 * bytes, so both programs must agree on its layout.
 */
#include "platform/process_windows.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace platform {
namespace {

constexpr uint32_t kPeerReadMs = 2000;  // a connected peer gets this long to send its message

// The address of a class: the abstract name after a NUL byte.
socklen_t AddressOf(std::string_view className, sockaddr_un& address) {
  const std::string name = ProcessWindowName(className);
  // The zeroed first byte of sun_path is what makes the name abstract: it has no file, and it is
  // free again once the socket is closed. A name too long for the rest of sun_path is cut.
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  // The length counts only the bytes in use, because every byte within it belongs to an abstract
  // name, trailing zeros included.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool SameUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

// Reads or writes exactly `size` bytes before `deadline`.
bool Transfer(int fd, void* data, size_t size, bool reading, std::chrono::steady_clock::time_point deadline) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    // Worked out anew in each round, so that neither signals nor partial transfers extend the
    // total time.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // MSG_NOSIGNAL turns a peer that has gone into a failed send; without it SIGPIPE could end the
    // process. A recv of 0 means that the peer closed before sending everything.
    const ssize_t done = reading ? ::recv(fd, bytes, size, 0) : ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (done < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

int Connect(std::string_view className) {
  sockaddr_un address;
  const socklen_t length = AddressOf(className, address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The owner of the listening socket is checked before anything is sent. On success the caller
  // owns the descriptor.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || !SameUser(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string ProcessWindowName(std::string_view className) {
  return "trm-window-" + std::to_string(::getuid()) + "-" + std::string(className);
}

struct PublishedWindow::State {
  int listener = -1;
  int wake[2] = {-1, -1};
  Handler handler;
  std::thread thread;

  void Serve() {
    for (;;) {
      pollfd entries[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the listener, so that a stop wins over connections still waiting.
      if (entries[1].revents) return;
      const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      ProcessWindowMessage message{};
      // One deadline for reading, handler and answer together: a handler that uses up the time
      // leaves none to send its answer.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerReadMs);
      // A probe by FindProcessWindow connects and closes without sending; the transfer then fails
      // and the handler is not called.
      if (SameUser(peer) && Transfer(peer, &message, sizeof message, true, deadline)) {
        int32_t answer = handler ? handler(message) : 0;
        Transfer(peer, &answer, sizeof answer, false, deadline);
      }
      ::close(peer);
    }
  }
};

PublishedWindow::PublishedWindow(std::string_view className, Handler handler) : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  sockaddr_un address;
  const socklen_t length = AddressOf(className, address);
  state_->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state_->listener < 0) return;
  if (::bind(state_->listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(state_->listener, 8) != 0 || ::pipe2(state_->wake, O_CLOEXEC) != 0) {
    ::close(state_->listener);
    // Marks the object as not listening and keeps the destructor from closing the descriptor a
    // second time.
    state_->listener = -1;
    return;
  }
  // Started last, when the sockets, the pipe and the handler are all in place, as Serve reads them
  // without a lock.
  state_->thread = std::thread([state = state_] { state->Serve(); });
}

PublishedWindow::~PublishedWindow() {
  if (state_->thread.joinable()) {
    // The byte wakes the poll in Serve, which has no time limit. The join waits for a running
    // handler and must come before the closes, since the thread still uses the descriptors. The
    // object must not be destroyed from its own handler: a thread cannot join itself.
    const char byte = 0;
    (void)!::write(state_->wake[1], &byte, 1);
    state_->thread.join();
  }
  for (const int fd : {state_->listener, state_->wake[0], state_->wake[1]})
    if (fd >= 0) ::close(fd);
}

bool PublishedWindow::Listening() const { return state_->listener >= 0; }

bool FindProcessWindow(std::string_view className) {
  // The connection succeeds as soon as it is queued, so a window busy in its handler is found too.
  const int fd = Connect(className);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<int32_t> SendProcessMessage(std::string_view className, const ProcessWindowMessage& message,
                                          uint32_t timeoutMs) {
  const int fd = Connect(className);
  if (fd < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int32_t answer = 0;
  ProcessWindowMessage copy = message;
  const bool answered = Transfer(fd, &copy, sizeof copy, false, deadline) &&
                        Transfer(fd, &answer, sizeof answer, true, deadline);
  ::close(fd);
  if (!answered) return std::nullopt;
  return answer;
}

}  // namespace platform

/*
 * Wraps non-blocking IPv4 socket calls and turns their failures into Winsock numbers in the last
 * error. The calls follow one pattern: try the system call, repeat transfers and accepts that a
 * signal interrupted, and hand other failures to Failed. Since nothing blocks, callers wait
 * through a SocketHandle, which polls a duplicate of the descriptor, and then call again.
 * Addresses stay in network order throughout; ports are converted at the border by ToNative and
 * FromNative.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/errors.h"

namespace platform {
namespace {

// Sets the last error from errno; returns false for the callers' convenience.
bool Failed() {
  // Reads errno, so it has to run right after the failing call, before another call can change it.
  SetLastError(SocketErrorFromErrno(errno));
  return false;
}

sockaddr_in ToNative(const SocketAddress& address) {
  sockaddr_in native{};
  native.sin_family = AF_INET;
  native.sin_addr.s_addr = address.address;
  // Only the port is swapped; the address is already in network order.
  native.sin_port = htons(address.port);
  return native;
}

SocketAddress FromNative(const sockaddr_in& native) {
  return SocketAddress{native.sin_addr.s_addr, ntohs(native.sin_port)};
}

// The last error is touched only on failure, as || skips Failed after a success.
bool SetIntOption(int fd, int level, int option, int value) {
  return setsockopt(fd, level, option, &value, sizeof value) == 0 || Failed();
}

bool GetIntOption(int fd, int level, int option, int& value) {
  socklen_t length = sizeof value;
  return getsockopt(fd, level, option, &value, &length) == 0 || Failed();
}

}  // namespace

uint32_t ParseIPv4(const char* text) { return inet_addr(text); }

bool LocalIPv4Addresses(std::vector<uint32_t>& addresses) {
  addresses.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return Failed();
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family is
    // read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP)) continue;
    addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  return true;
}

// Socket ---------------------------------------------------------------------

std::unique_ptr<Socket> Socket::Create(Kind kind) {
  const int type = kind == Kind::kStream ? SOCK_STREAM : SOCK_DGRAM;
  // Setting both flags in the creating call leaves no moment at which another thread's fork and
  // exec could inherit the descriptor.
  const int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Failed();
    return nullptr;
  }
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<Socket>(new Socket(fd));
}

Socket::~Socket() { close(fd_); }

bool Socket::SetReuseAddress() { return SetIntOption(fd_, SOL_SOCKET, SO_REUSEADDR, 1); }

bool Socket::SetNoDelay() { return SetIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1); }

bool Socket::SetBroadcast() { return SetIntOption(fd_, SOL_SOCKET, SO_BROADCAST, 1); }

// Example with bytes = 65536: the first request is counted as 131072, so the next asks 65536 *
// 65536 / 131072 = 32768, which is counted as 65536 and accepted.
bool Socket::LimitBufferSizes(int bytes) {
  int asked = bytes;
  // The second request, scaled by what the first one gave, is exact on Linux.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int send = 0, receive = 0;
    if (!SetIntOption(fd_, SOL_SOCKET, SO_SNDBUF, asked) ||
        !SetIntOption(fd_, SOL_SOCKET, SO_RCVBUF, asked) ||
        !GetIntOption(fd_, SOL_SOCKET, SO_SNDBUF, send) ||
        !GetIntOption(fd_, SOL_SOCKET, SO_RCVBUF, receive))
      return false;
    // One request size serves both buffers, so the larger count decides.
    const int counted = std::max(send, receive);
    if (counted <= bytes) return true;
    // The product is formed in 64 bits: 65536 * 65536 already exceeds an int.
    asked = static_cast<int>(int64_t{asked} * bytes / counted);
  }
  SetLastError(kWsaEinval);
  return false;
}

bool Socket::Bind(const SocketAddress& local) {
  const sockaddr_in native = ToNative(local);
  return bind(fd_, reinterpret_cast<const sockaddr*>(&native), sizeof native) == 0 || Failed();
}

bool Socket::Listen() { return listen(fd_, SOMAXCONN) == 0 || Failed(); }

bool Socket::Connect(const SocketAddress& peer) {
  const sockaddr_in native = ToNative(peer);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&native), sizeof native) == 0) return true;
  // A non-blocking connect goes on in the background, as "would block" says.
  if (errno == EINPROGRESS || errno == EINTR) {
    // An interrupted connect is not repeated, unlike the other calls: the attempt is still
    // running, and a second call would only report that.
    SetLastError(kWsaEwouldblock);
    return false;
  }
  return Failed();
}

uint32_t Socket::PendingError() {
  int error = 0;
  socklen_t length = sizeof error;
  // When the query itself fails, its errno stands in for the socket's error.
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  return error == 0 ? 0 : SocketErrorFromErrno(error);
}

std::unique_ptr<Socket> Socket::Accept() {
  for (;;) {
    // Linux does not pass the listener's non-blocking flag on to accepted sockets, so both flags
    // are asked for again.
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return std::unique_ptr<Socket>(new Socket(fd));
    if (errno == EINTR) continue;
    // A connection reset while it waited is gone: as if none had come.
    if (errno == ECONNABORTED || errno == EPROTO) errno = EWOULDBLOCK;
    Failed();
    return nullptr;
  }
}

// After a bind to port 0 this is how the port the system chose becomes known.
bool Socket::LocalAddress(SocketAddress& local) {
  sockaddr_in native{};
  socklen_t length = sizeof native;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&native), &length) != 0) return Failed();
  local = FromNative(native);
  return true;
}

int64_t Socket::Receive(void* data, std::size_t length, SocketAddress* from) {
  sockaddr_in native{};
  socklen_t nativeLength = sizeof native;
  for (;;) {
    const ssize_t count = from ? recvfrom(fd_, data, length, 0, reinterpret_cast<sockaddr*>(&native),
                                          &nativeLength)
                               : recv(fd_, data, length, 0);
    if (count >= 0) {
      // Written only after a successful receive; on failure the caller's address is left as it
      // was.
      if (from) *from = FromNative(native);
      return count;
    }
    if (errno != EINTR) break;
  }
  Failed();
  return -1;
}

int64_t Socket::ReceiveGathered(void* data, std::size_t length, void* more, std::size_t moreLength) {
  // The system fills the pieces in order, which is what puts data in `more` only once `data` is
  // full.
  iovec pieces[2] = {{data, length}, {more, moreLength}};
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = 2;
  for (;;) {
    const ssize_t count = recvmsg(fd_, &message, 0);
    if (count >= 0) return count;
    if (errno != EINTR) break;
  }
  Failed();
  return -1;
}

int64_t Socket::SendGathered(const void* data, std::size_t length, const void* more, std::size_t moreLength) {
  // iovec has no const form; sendmsg only reads from the pieces, so the casts change nothing.
  iovec pieces[2] = {{const_cast<void*>(data), length}, {const_cast<void*>(more), moreLength}};
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = 2;
  for (;;) {
    // Without this flag, sending on a connection that is closed for sending would raise SIGPIPE,
    // which ends the process by default.
    const ssize_t count = sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (count >= 0) return count;
    if (errno != EINTR) break;
  }
  Failed();
  return -1;
}

int64_t Socket::Send(const void* data, std::size_t length, const SocketAddress* to) {
  sockaddr_in native{};
  if (to) native = ToNative(*to);
  for (;;) {
    const ssize_t count = to ? sendto(fd_, data, length, MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&native), sizeof native)
                             : send(fd_, data, length, MSG_NOSIGNAL);
    if (count >= 0) return count;
    if (errno != EINTR) break;
  }
  Failed();
  return -1;
}

// Acts on the socket, not on this one descriptor, so it also wakes waits polling a SocketHandle's
// duplicate.
void Socket::Shutdown() { shutdown(fd_, SHUT_RDWR); }

// SocketHandle -----------------------------------------------------------------

namespace {

// Returns -1 on failure with the last error set. That value goes on into the handle, where IsValid
// finds it.
int DuplicateForWait(const Socket& socket) {
  const int fd = fcntl(socket.Fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) Failed();
  return fd;
}

}  // namespace

SocketHandle::SocketHandle(const Socket& socket, short events)
    : Handle(DuplicateForWait(socket), events) {}

}  // namespace platform

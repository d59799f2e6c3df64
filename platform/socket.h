#pragma once
// IPv4 sockets, non-blocking from their creation, with the few calls the
// network library makes. Failures set the last error (platform/errors.h) to
// the Winsock number of the system's error: 10035 "would block", 10061
// refused, 10048 address in use, 10054 reset...
//
// A socket is waited for through a SocketHandle: a Handle on a duplicate
// descriptor of the socket, owned by the handle, so that a wait thread never
// polls a descriptor number that closing the socket has freed for reuse.
// Shutdown ends every wait on the socket at once; the socket itself is
// closed when its object and every handle on it are gone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/export.h"
#include "platform/handle.h"

namespace platform TRM_EXPORT {

// An IPv4 address in network byte order (as it travels) and a port in host
// order.
struct SocketAddress {
  uint32_t address = 0;
  uint16_t port = 0;
};

inline constexpr uint32_t kAnyAddress = 0;            // 0.0.0.0: every local address
inline constexpr uint32_t kNoAddress = 0xFFFFFFFF;    // 255.255.255.255
inline constexpr uint32_t kLoopbackAddress = 0x0100007F;  // 127.0.0.1, network order

// The address that dotted text names, in the forms the classic conversion
// accepts ("a.b.c.d", also "a.b.c", "a.b" and "a", decimal, octal or hex
// parts); kNoAddress when the text is no such address.
uint32_t ParseIPv4(const char* text);

// The IPv4 addresses of the network interfaces that are up, loopback
// included, in the order the system lists them. False, with the last error
// set and the list empty, when the system does not give the list.
bool LocalIPv4Addresses(std::vector<uint32_t>& addresses);

class Socket {
 public:
  enum class Kind { kStream, kDatagram };  // TCP, UDP

  // A new socket; null with the last error set.
  static std::unique_ptr<Socket> Create(Kind kind);
  // Closes the descriptor (a handle on the socket keeps it open for itself).
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int Fd() const { return fd_; }

  // Lets a listener bind its port again while connections of an earlier one
  // linger; a second live listener on the port is still refused.
  bool SetReuseAddress();
  // Sends small writes at once (no Nagle delay).
  bool SetNoDelay();
  // Lets a datagram socket send to broadcast addresses, which it is refused
  // otherwise (10013).
  bool SetBroadcast();
  // Sets the send and receive buffers so that the system counts each as at
  // most `bytes` (as read back: Linux counts twice what it is asked for, its
  // bookkeeping included); false when it refuses, or counts more anyway.
  bool LimitBufferSizes(int bytes);
  bool Bind(const SocketAddress& local);
  // Listens with the system's largest backlog.
  bool Listen();
  // Starts connecting: true when connected at once; false with 10035 while
  // the attempt goes on (the socket becomes writable when it has ended and
  // PendingError tells how), or with the error of an attempt that failed.
  bool Connect(const SocketAddress& peer);
  // The socket's pending error, which it then forgets: 0 once a connection
  // attempt has succeeded. The error of the call itself when that fails.
  uint32_t PendingError();
  // Takes one connection waiting to be accepted; null with 10035 when there
  // is none (also when it was reset before it could be taken).
  std::unique_ptr<Socket> Accept();
  bool LocalAddress(SocketAddress& local);

  // One receive of at most `length` bytes: the count (0 on a stream: the peer
  // has ended it), or -1 with the last error set (10035: nothing has come).
  // `from`, when given, receives the sender's address.
  int64_t Receive(void* data, std::size_t length, SocketAddress* from);
  // One receive on a stream into `data`, then into `more` once `data` is
  // full: as Receive, with the count covering both.
  int64_t ReceiveGathered(void* data, std::size_t length, void* more, std::size_t moreLength);
  // One send of at most `length` bytes: the count taken, which may be less
  // than asked, or -1 with the last error set (10035: no room now). `to`, when
  // given, is the destination of a datagram. Never raises a signal.
  int64_t Send(const void* data, std::size_t length, const SocketAddress* to);
  // One send on a stream of `data`, then `more`: as Send, with the count
  // covering both.
  int64_t SendGathered(const void* data, std::size_t length, const void* more, std::size_t moreLength);

  // Shuts both directions down: waits on the socket end, the peer sees the
  // end of the stream. The descriptor stays open until the object is gone.
  void Shutdown();

 private:
  explicit Socket(int fd) : fd_(fd) {}
  const int fd_;
};

// A wait for a socket to be ready for `events` (POLLIN: data, or a connection
// to accept; POLLOUT: room to send, or a connection attempt has ended). An
// error or a shutdown of the socket also ends it. Subclasses may do the work
// the readiness allows in TakeSignal and return false when there was nothing
// to do after all, so that the wait goes on.
class SocketHandle : public Handle {
 public:
  // Check IsValid: the system may refuse the duplicate descriptor (last
  // error set).
  SocketHandle(const Socket& socket, short events);
  bool IsValid() const { return Fd() >= 0; }
};

}  // namespace platform

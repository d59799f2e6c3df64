#pragma once
// Plain blocking loopback sockets: the yardstick the network benchmarks
// print beside the library's figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plain {

// No Nagle delay, and sends and receives that give up after `timeoutMs`
// (0: never).
inline void SetOptions(int fd, uint32_t timeoutMs = 0) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (timeoutMs == 0) return;
  const timeval limit{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>(timeoutMs % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

inline sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A socket listening on 127.0.0.1 at a port of the system's choice, stored
// in `port`; -1 on failure.
inline int Listen(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  port = ntohs(address.sin_port);
  return fd;
}

// A socket connected to 127.0.0.1:`port`, its options set; -1 on failure.
inline int Connect(uint16_t port, uint32_t timeoutMs = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Loopback(port);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
  SetOptions(fd, timeoutMs);
  return fd;
}

// Moves all `length` bytes; false when the connection ends or fails first.
inline bool SendAll(int fd, const uint8_t* data, std::size_t length) {
  for (std::size_t done = 0; done < length;) {
    const ssize_t n = send(fd, data + done, length - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

inline bool ReceiveAll(int fd, uint8_t* data, std::size_t length) {
  for (std::size_t done = 0; done < length;) {
    const ssize_t n = recv(fd, data + done, length - done, 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Sends back every byte that arrives until the connection ends; false when
// a send fails first.
inline bool Echo(int fd, std::size_t bufferBytes) {
  std::vector<uint8_t> buffer(bufferBytes);
  for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
    if (!SendAll(fd, buffer.data(), static_cast<std::size_t>(n))) return false;
  return true;
}

}  // namespace plain

#pragma once
// Test support for datagram tests: a plain UDP socket of the test's own,
// with blocking waits, and a port that was free a moment ago.
#include <poll.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/socket.h"

namespace nettest {

class RawUdp {
 public:
  // Bound to `local` (port 0: any); with `reuse`, others may bind the port
  // too (those that ask for it as well).
  explicit RawUdp(platform::SocketAddress local = {platform::kLoopbackAddress, 0}, bool reuse = true)
      : socket_(platform::Socket::Create(platform::Socket::Kind::kDatagram)) {
    if (socket_ && (reuse && !socket_->SetReuseAddress())) socket_.reset();
    if (socket_ && (!socket_->Bind(local) || !socket_->LocalAddress(bound_))) socket_.reset();
  }
  bool IsValid() const { return socket_ != nullptr; }
  const platform::SocketAddress& Address() const { return bound_; }

  bool Send(const std::vector<uint8_t>& bytes, const platform::SocketAddress& to) {
    return socket_->Send(bytes.data(), bytes.size(), &to) == static_cast<int64_t>(bytes.size());
  }
  // The next datagram within `timeoutMs`, and its sender; nothing when none
  // came.
  std::optional<std::vector<uint8_t>> Receive(uint32_t timeoutMs, platform::SocketAddress* from = nullptr) {
    pollfd ready{socket_->Fd(), POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeoutMs)) != 1) return std::nullopt;
    std::vector<uint8_t> bytes(65536);
    platform::SocketAddress sender;
    const int64_t count = socket_->Receive(bytes.data(), bytes.size(), &sender);
    if (count < 0) return std::nullopt;
    bytes.resize(static_cast<size_t>(count));
    if (from) *from = sender;
    return bytes;
  }

 private:
  std::unique_ptr<platform::Socket> socket_;
  platform::SocketAddress bound_;
};

// A UDP port nobody had bound on any address when this returned.
inline uint16_t FreeUdpPort() { return RawUdp({platform::kAnyAddress, 0}, false).Address().port; }

}  // namespace nettest

/*
 * Binds a datagram socket to a loopback port and answers from a background thread that the
 * constructor starts and the destructor stops and joins. The shape is const, so the thread reads
 * it without a lock, while the stop flag and the request count are atomics shared with the test's
 * thread. A test takes the port once construction is done and points its SNTP client there.
 */
#pragma once
// A loopback SNTP server for tests: answers each request with a reply of the
// chosen shape, its clock `aheadSeconds` ahead of the clock provider's.
#include <atomic>
#include <cstring>
#include <poll.h>
#include <thread>

#include "client/sntp_query.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace testing_support {

struct SntpReplyShape {
  double aheadSeconds = 0;
  uint8_t leapVersionMode = 0x24;  // leap 0, version 4, server
  uint8_t stratum = 2;
  size_t length = sizeof(NtpPacket);
  bool zeroTransmit = false;
  bool wrongEcho = false;
  bool silent = false;
};

class SntpResponder {
 public:
  explicit SntpResponder(SntpReplyShape shape) : shape_(shape) {
    socket_ = platform::Socket::Create(platform::Socket::Kind::kDatagram);
    // Port 0 lets the system pick a free port; on failure no thread starts and Port() stays 0.
    if (!socket_ || !socket_->Bind({platform::kLoopbackAddress, 0})) return;
    platform::SocketAddress local;
    if (!socket_->LocalAddress(local)) return;
    port_ = local.port;
    thread_ = std::thread([this] { Serve(); });
  }
  ~SntpResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint16_t Port() const { return port_; }
  int Requests() const { return requests_.load(); }

 private:
  void Serve() {
    platform::SocketHandle readable(*socket_, POLLIN);
    while (!stop_) {
      // The 20 ms limit makes the loop look at stop_ again, so the destructor's join is short.
      if (platform::WaitForOne(readable, 20) != platform::kWaitObject0) continue;
      NtpPacket request{};
      platform::SocketAddress from;
      if (socket_->Receive(&request, sizeof request, &from) != sizeof request) continue;
      ++requests_;
      if (shape_.silent) continue;
      // NowUtc counts 100 ns units from 1601: 1e7 turns them into seconds, and 11644473600 moves
      // the origin to 1970.
      const double now = static_cast<double>(platform::Clock().NowUtc()) / 1e7 - 11644473600.0 +
                         kNtpToUnixSeconds + shape_.aheadSeconds;
      NtpPacket reply{};
      reply.leapVersionMode = shape_.leapVersionMode;
      reply.stratum = shape_.stratum;
      std::memcpy(reply.originateTime, request.transmitTime, 8);
      // One flipped bit is enough to break the match with the request's transmit time.
      if (shape_.wrongEcho) reply.originateTime[7] ^= 1;
      EncodeNtpTimestamp(now, reply.receiveTime);
      if (!shape_.zeroTransmit) EncodeNtpTimestamp(now, reply.transmitTime);
      socket_->Send(&reply, shape_.length, &from);
    }
  }

  const SntpReplyShape shape_;
  std::unique_ptr<platform::Socket> socket_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace testing_support

#pragma once
// Test support for the message channel: messages with checkable content, a
// recorder of lost connections, frames built and parsed by hand, a settable
// tick clock, and a started channel with its one receive.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Network/frame_header.h"
#include "Network/message_buffer.h"
#include "Network/message_sender.h"
#include "Network/testing/operations.h"
#include "platform/clock.h"

namespace nettest {

// A message of `size` bytes whose content follows from `seed`.
inline CMessageBuffer PatternMessage(uint32_t size, uint32_t seed) {
  CMessageBuffer message;
  message.AcquireStorage(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& byte : *message.GetStorage()) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(x >> 24);
  }
  return message;
}

inline std::vector<uint8_t> BytesOf(const CMessageBuffer& message) {
  std::vector<uint8_t> bytes(message.GetLength());
  message.CopyOut(bytes.data(), 0, static_cast<uint32_t>(bytes.size()));
  return bytes;
}

inline std::vector<uint8_t> Frame(const FrameHeader& header, const std::vector<uint8_t>& chunk = {}) {
  const size_t length = chunk.size();
  std::vector<uint8_t> bytes(FrameHeader::kSize + length);
  header.Encode(bytes.data());
  if (length > 0) std::memcpy(bytes.data() + FrameHeader::kSize, chunk.data(), length);
  return bytes;
}

inline FrameHeader Header(uint32_t id, uint32_t total, uint32_t length, uint32_t offset,
                          uint32_t flags = FrameHeader::kData) {
  FrameHeader header;
  header.messageId = id;
  header.totalSize = total;
  header.chunkLength = length;
  header.chunkOffset = offset;
  header.flags = flags;
  return header;
}

struct ParsedFrame {
  FrameHeader header;
  std::vector<uint8_t> chunk;
};

// The whole frames at the start of `stream`.
inline std::vector<ParsedFrame> ParseFrames(const std::vector<uint8_t>& stream) {
  std::vector<ParsedFrame> frames;
  size_t at = 0;
  while (stream.size() - at >= FrameHeader::kSize) {
    ParsedFrame frame{FrameHeader::Decode(stream.data() + at), {}};
    if (stream.size() - at - FrameHeader::kSize < frame.header.chunkLength) break;
    const auto* chunk = stream.data() + at + FrameHeader::kSize;
    frame.chunk.assign(chunk, chunk + frame.header.chunkLength);
    at += FrameHeader::kSize + frame.header.chunkLength;
    frames.push_back(std::move(frame));
  }
  return frames;
}

class LossRecorder : public IConnectionLossHandler {
 public:
  void Invoke(const std::shared_ptr<CConnection>& connection) override {
    {
      std::lock_guard guard(mutex_);
      last_ = connection;
    }
    calls.fetch_add(1);
    if (onLoss) onLoss(connection);
  }
  std::shared_ptr<CConnection> Last() {
    std::lock_guard guard(mutex_);
    return last_;
  }

  std::function<void(const std::shared_ptr<CConnection>&)> onLoss;  // set before use
  std::atomic<int> calls{0};

 private:
  std::mutex mutex_;
  std::shared_ptr<CConnection> last_;
};

// The 32-bit tick as the test sets it, installed for the life of the object;
// the rest of the clock (the 64-bit tick too) is the one it replaces. Counts
// the reads of the 32-bit tick.
class TickClock final : public platform::ClockSource {
 public:
  explicit TickClock(uint32_t start)
      : ticks_(start), base_(platform::Clock()), previous_(platform::SetClockSource(this)) {}
  ~TickClock() override { platform::SetClockSource(previous_); }

  void Set(uint32_t ticks) { ticks_.store(ticks); }
  void Advance(uint32_t ms) { ticks_.fetch_add(ms); }
  uint32_t Reads() const { return reads_.load(); }
  // Waits until the tick has been read `count` more times.
  bool AwaitReads(uint32_t count) {
    const uint32_t target = Reads() + count;
    return optest::Eventually([&] { return Reads() >= target; });
  }

  uint64_t NowUtc() override { return base_.NowUtc(); }
  platform::TimeZoneState ReadTimeZone(platform::TimeZone& zone) override {
    return base_.ReadTimeZone(zone);
  }
  uint32_t Tick32() override {
    reads_.fetch_add(1);
    return ticks_.load();
  }
  std::optional<uint64_t> Tick64() override { return base_.Tick64(); }

 private:
  std::atomic<uint32_t> ticks_;
  std::atomic<uint32_t> reads_{0};
  platform::ClockSource& base_;  // the clock in force before
  platform::ClockSource* const previous_;
};

// One receive into its own buffer, with a recorder as handler.
struct Receiver {
  explicit Receiver(CMessageSender& channel)
      : buffer(std::make_shared<CMessageBuffer>()),
        done(std::make_shared<optest::Recorder>()),
        op(channel.Receive(buffer, done)) {}
  std::shared_ptr<CMessageBuffer> buffer;
  std::shared_ptr<optest::Recorder> done;
  std::shared_ptr<IOperation> op;
};

// A channel on `connection`, started, reporting losses to `losses`.
inline std::shared_ptr<CMessageSender> StartChannel(const std::shared_ptr<CConnection>& connection,
                                                    const std::shared_ptr<LossRecorder>& losses,
                                                    const ChannelSettings& settings = {}) {
  auto channel = std::make_shared<CMessageSender>(connection, settings);
  channel->Start();
  channel->SetHandler(losses);
  return channel;
}

// Two started channels, `a` and `b`, whose connections are the two ends of
// one link.
struct Peers {
  Peers(const std::shared_ptr<CConnection>& toB, const std::shared_ptr<CConnection>& toA,
        const ChannelSettings& settings = {})
      : a(StartChannel(toB, lossesA, settings)), b(StartChannel(toA, lossesB, settings)) {}

  // After both have lost their link: the handshake's exchange of received
  // positions, then each attaches its end of the new link.
  bool Reconnect(const std::shared_ptr<CConnection>& toB, const std::shared_ptr<CConnection>& toA) {
    uint64_t receivedByA = 0, receivedByB = 0;
    if (!a->GetReceivedPos(receivedByA) || !b->GetReceivedPos(receivedByB)) return false;
    return a->Attach(toB, receivedByB) && b->Attach(toA, receivedByA);
  }

  std::shared_ptr<LossRecorder> lossesA = std::make_shared<LossRecorder>();
  std::shared_ptr<LossRecorder> lossesB = std::make_shared<LossRecorder>();
  std::shared_ptr<CMessageSender> a, b;
};

}  // namespace nettest

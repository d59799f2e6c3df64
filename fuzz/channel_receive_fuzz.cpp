// The message channel's receive path: the input is the byte stream a peer
// sends, read through an in-memory connection by a started channel, which
// reassembles and delivers messages until the stream breaks a rule or ends
// (the connection then breaks after its last byte). The first 24 bytes also
// decode as a frame header that encodes back to themselves. Delivered
// messages hold no more bytes than the stream; a message that is never
// completed or a stream that breaks the rules costs no more memory than the
// channel's limits; every receive completes or the connection is lost, in
// bounded time.
#include <cstring>
#include <memory>
#include <vector>

#include "Network/frame_header.h"
#include "Network/message_sender.h"
#include "Network/testing/connection_pair.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/net_support.h"

namespace {

constexpr uint32_t kMaxMessage = 64 << 10;
constexpr uint64_t kMaxReassembly = 256 << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= FrameHeader::kSize) {
    uint8_t again[FrameHeader::kSize];
    FrameHeader::Decode(data).Encode(again);
    FUZZ_CHECK(std::memcmp(again, data, FrameHeader::kSize) == 0);
  }
  if (size == 0) return 0;

  fuzz::PeakScope memory;
  {
    ChannelSettings settings;
    settings.reassembly.maxMessageBytes = kMaxMessage;
    settings.reassembly.maxReassemblyBytes = kMaxReassembly;
    nettest::CConnectionPair pair(fuzz::Pool());
    pair.Feed(0, std::vector<uint8_t>(data, data + size));
    pair.BreakAfterRead(0, size);
    auto signal = std::make_shared<fuzz::Signal>();
    auto channel = std::make_shared<CMessageSender>(pair[0], settings);
    channel->SetHandler(signal);
    channel->Start();

    uint64_t delivered = 0;
    for (int count = 1;; ++count) {
      auto buffer = std::make_shared<CMessageBuffer>();
      auto receive = channel->Receive(buffer, signal);
      receive->Start(false);
      FUZZ_CHECK(signal->Await(count));
      // The connection is lost first: the receive waits on for a new one,
      // until the channel is gone.
      if (signal->Completions() < count) break;
      if (signal->LastError()) break;  // a protocol error
      delivered += buffer->GetLength();
      FUZZ_CHECK(delivered <= size);
      FUZZ_CHECK(static_cast<size_t>(count) <= size / FrameHeader::kSize);
    }
  }
  // Reassembly storage within its limit, what was read, and the channel's
  // own blocks and objects.
  FUZZ_CHECK(memory.Growth() <= static_cast<int64_t>(kMaxReassembly) + 4 * static_cast<int64_t>(size) +
                                    (2 << 20));
  return 0;
}

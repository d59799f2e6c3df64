// The request manager's incoming messages: the input is a list of messages
// (a length byte, then that many bytes), sent by a peer as whole frames and
// followed by a marker request. Trailer numbers below 4 in answers stand for
// the number of the one request the manager has pending, so that answers can
// reach it. Exactly the messages with a trailer that says "request" come out
// of the waits, in order, without their trailer; the answers to the pending
// request go to its handler (intermediate) and reply (the first final one);
// everything else is dropped and receiving goes on.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Network/request_manager.h"
#include "Network/testing/channel.h"
#include "Network/testing/connection_pair.h"
#include "Network/testing/requests.h"
#include "base/little_endian.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/net_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMarkerNumber = 0x7E57;
const std::string kMarker = "marker";

struct Expected {
  std::vector<std::pair<uint32_t, Bytes>> requests;
  std::vector<std::string> parts;
  bool answered = false;
  Bytes reply;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nettest::CConnectionPair pair(fuzz::Pool());
  auto manager = std::make_shared<CRequestManager>();
  const auto peer = nettest::TestPeer(3);
  FUZZ_CHECK(manager->AttachPeer(pair[0], peer, 0));
  auto parts = std::make_shared<nettest::Parts>();
  nettest::Call pending(*manager, peer, "question", true, parts);
  pending.op->Start(false);
  FUZZ_CHECK(pending.number != 0);

  // The messages, as the peer sends them, and what must come of them.
  fuzz::Input input(data, size);
  Bytes stream;
  Expected expected;
  for (uint32_t id = 1; !input.Empty(); ++id) {
    Bytes message = input.Bytes(input.Byte());
    const uint32_t length = static_cast<uint32_t>(message.size());
    if (length >= RequestTrailer::kSize) {
      uint8_t* at = message.data() + length - RequestTrailer::kSize;
      RequestTrailer trailer = RequestTrailer::Decode(at);
      if (!trailer.isRequest && trailer.number < 4) {
        trailer.number = pending.number;
        trailer.Encode(at);
      }
      const Bytes payload(message.begin(), message.end() - RequestTrailer::kSize);
      if (trailer.magic == RequestTrailer::kMagic) {
        if (trailer.isRequest) {
          expected.requests.emplace_back(trailer.number, payload);
        } else if (trailer.number == pending.number && !expected.answered) {
          if (trailer.more) {
            expected.parts.emplace_back(payload.begin(), payload.end());
          } else {
            expected.answered = true;
            expected.reply = payload;
          }
        }
      }
    }
    const Bytes frame = nettest::Frame(nettest::Header(id, length, length, 0), message);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  const Bytes marker = nettest::WireMessage(kMarker, kMarkerNumber, 1);
  const uint32_t markerLength = static_cast<uint32_t>(marker.size());
  const Bytes frame = nettest::Frame(nettest::Header(0xFFFFFFF0, markerLength, markerLength, 0), marker);
  stream.insert(stream.end(), frame.begin(), frame.end());
  pair.Feed(0, stream);

  // The requests, then the marker.
  auto signal = std::make_shared<fuzz::Signal>();
  for (size_t i = 0;; ++i) {
    std::shared_ptr<CRemotePeer> from;
    CMessageBuffer message;
    uint32_t number = 0;
    auto target = std::make_shared<CRequestManager::RequestTarget>(
        CRequestManager::RequestTarget{&from, &message, &number});
    auto wait = manager->WaitRequest(target, signal);
    wait->Start(false);
    FUZZ_CHECK(signal->Await(static_cast<int>(i + 1)));
    FUZZ_CHECK(!signal->LastError());
    FUZZ_CHECK(from == peer);
    const Bytes bytes = nettest::BytesOf(message);
    if (i == expected.requests.size()) {
      FUZZ_CHECK(number == kMarkerNumber);
      FUZZ_CHECK(bytes == Bytes(kMarker.begin(), kMarker.end()));
      break;
    }
    FUZZ_CHECK(number == expected.requests[i].first);
    FUZZ_CHECK(bytes == expected.requests[i].second);
  }

  // The answers were dispatched before the marker.
  FUZZ_CHECK(parts->Texts() == expected.parts);
  if (expected.answered) {
    const auto deadline = std::chrono::steady_clock::now() + fuzz::kHangLimit;
    while (pending.done->calls == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    FUZZ_CHECK(pending.done->calls == 1);
    FUZZ_CHECK(!pending.done->LastError());
    FUZZ_CHECK(nettest::BytesOf(pending.reply) == expected.reply);
  } else {
    FUZZ_CHECK(pending.done->calls == 0);
  }
  return 0;
}

// The byte stream of an emulated NetBIOS session, as the peer may have
// written it, taken apart by the session reader with receive buffers and
// arrival pieces of sizes chosen by the first two bytes. Every receive stays
// inside its buffer, a full buffer is reported "incomplete" inside a message,
// the pieces of one message never pass the bound, and the reader reads no
// byte the stream does not have.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/netbios_session.h"

using platform::SessionMessageReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t bufferSize = 1 + data[0];
  const size_t maxPiece = 1 + data[1];
  data += 2;
  size -= 2;
  size_t position = 0;
  bool pause = false;  // every other call has nothing for now
  const auto source = [&](uint8_t* destination, uint32_t count) -> ssize_t {
    FUZZ_CHECK(count > 0);
    pause = !pause;
    if (pause) return -1;
    if (position == size) return 0;
    const size_t take = std::min<size_t>({count, maxPiece, size - position});
    std::memcpy(destination, data + position, take);
    position += take;
    return static_cast<ssize_t>(take);
  };
  SessionMessageReader reader;
  std::vector<uint8_t> buffer(bufferSize);
  uint64_t messageBytes = 0;  // of the message being delivered
  for (;;) {
    uint32_t received = 0;
    SessionMessageReader::Result result;
    do {
      result = reader.Receive(source, buffer.data(), bufferSize, received);
      FUZZ_CHECK(received <= bufferSize);
    } while (result == SessionMessageReader::Result::kWaiting);
    FUZZ_CHECK(position <= size);
    if (result == SessionMessageReader::Result::kClosed || result == SessionMessageReader::Result::kBroken) break;
    messageBytes += received;
    FUZZ_CHECK(messageBytes <= platform::kNetbiosMaxMessage);
    if (result == SessionMessageReader::Result::kIncomplete) {
      FUZZ_CHECK(received == bufferSize);
      FUZZ_CHECK(reader.InMessage());
    } else {
      messageBytes = 0;
    }
  }
  return 0;
}

// A hostile peer of the "mem" tests: it takes channel pairs from a listener
// by hand and writes random values into the header of the channel it writes,
// signalling the reader after each, to show that the listener's reads end
// with a protocol error and never with a crash:
//
//   mem_peer <url> <rounds> <seed>
//
// Each round takes one pair (retrying while none is on offer) and scribbles
// until the listener has closed the channel, at most 1000 times. Exit code 0
// once every round is done; 1 with the reason on stderr.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "Network/shm_channel.h"
#include "platform/text.h"

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "mem_peer: %s\n", why.c_str());
  return 1;
}

// Values around the edges of what a header may hold, and any value at all.
uint32_t HeaderWord(std::mt19937& random, uint32_t capacity) {
  switch (random() % 6) {
    case 0: return 0;
    case 1: return capacity;
    case 2: return capacity + 1;
    case 3: return random() % 16;
    case 4: return 0xFFFFFFFF - random() % 4;
    default: return static_cast<uint32_t>(random());
  }
}

bool TakePair(const CUrl& url, CConnectionMemory::CMemoryChannel& toServer,
              CConnectionMemory::CMemoryChannel& toClient) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    ProtocolMemory::ConnectManager manager;
    std::u16string name;
    if (ProtocolMemory::OpenConnectManager(url, false, manager) && manager.Take(name))
      return OpenChannelPair(false, name, toServer, toClient);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: mem_peer <url> <rounds> <seed>");
  const CUrl url(platform::Utf8ToUtf16(argv[1]));
  const long rounds = std::strtol(argv[2], nullptr, 10);
  std::mt19937 random(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  for (long round = 0; round < rounds; ++round) {
    CConnectionMemory::CMemoryChannel toServer, toClient;
    if (!TakePair(url, toServer, toClient)) return Fail("no pair taken in round " + std::to_string(round));
    ChannelHeader& header = *toServer.GetHeader();
    for (int i = 0; i < 1000 && !toServer.IsClosed(); ++i) {
      header.length = HeaderWord(random, toServer.GetCapacity());
      header.offset = random() % 2 ? static_cast<uint32_t>(random() % (uint64_t{header.length} + 1))
                                   : HeaderWord(random, toServer.GetCapacity());
      toServer.SignalPeer();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return 0;
}

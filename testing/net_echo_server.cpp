// The echo server of the network tests, for tests and for anyone checking the
// wire from outside:
//
//   net_echo_server [--idle-ms MS] [--max-disconnected N] URL
//
// Listens on URL (for example tcp://127.0.0.1:5555; port 0 lets the system
// choose), prints "listening URL" with the address it listens on once ready,
// and answers every request with a final answer holding the request's own
// bytes; a request whose payload begins with the byte 'I' first gets one
// intermediate answer holding "i", and one that begins with 'R' makes the
// server first send the same bytes to the client in a request of its own,
// whose answer becomes the final answer. It serves until its standard input
// ends, then prints "served N", the number of requests it answered, and
// "peers N", the clients it still knew, and exits 0.
//
// A client without connection is forgotten after MS milliseconds (default
// 600000, ten minutes), and of those without connection at most N are kept
// (default 1000), those that left first going first.
//
// Exit code 1 with the reason on stderr when it cannot listen or does not
// take its arguments.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Network/object_counters.h"
#include "Network/operation_pool.h"
#include "Network/url.h"
#include "platform/text.h"
#include "testing/net_test_programs.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: net_echo_server [--idle-ms MS] [--max-disconnected N] URL\n"
               "  --idle-ms MS           forget a client after MS ms without connection (600000)\n"
               "  --max-disconnected N   keep at most N clients without connection (1000)\n");
  return 1;
}

// A whole decimal number up to `limit`.
bool ReadNumber(const char* text, uint64_t limit, uint64_t& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long read = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || read > limit) return false;
  value = read;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ServerPeerLimits limits;
  const char* url = nullptr;
  for (int i = 1; i < argc; ++i) {
    uint64_t value = 0;
    if (std::strcmp(argv[i], "--idle-ms") == 0 && ReadNumber(argv[i + 1], UINT64_MAX, value)) {
      limits.idleMs = value;
      ++i;
    } else if (std::strcmp(argv[i], "--max-disconnected") == 0 &&
               ReadNumber(argv[i + 1], UINT32_MAX, value)) {
      limits.maxDisconnected = static_cast<uint32_t>(value);
      ++i;
    } else if (url == nullptr && argv[i][0] != '-') {
      url = argv[i];
    } else {
      return Usage();
    }
  }
  if (url == nullptr) return Usage();

  auto pool = std::make_shared<COperationPool>();
  auto server = std::make_shared<testing_support::EchoServer>();
  const CUrl listening = server->Start(pool, CUrl(platform::Utf8ToUtf16(url)), limits);
  if (listening.GetLocation().empty()) {
    std::fprintf(stderr, "net_echo_server: cannot listen on %s\n", url);
    pool->Stop();
    return 1;
  }
  std::printf("listening %s\n", testing_support::ToUtf8(listening).c_str());
  std::fflush(stdout);

  char discard[256];
  while (read(STDIN_FILENO, discard, sizeof discard) > 0) {
  }
  const uint64_t served = server->Served();
  const uint32_t peers = LiveObjectCount(kObj_CRequestManager_Client);  // the server's only manager
  server.reset();  // before the pool stops: its accept operation would retry in a stopping pool
  pool->Stop();
  std::printf("served %llu\npeers %u\n", static_cast<unsigned long long>(served), peers);
  std::fflush(stdout);
  return 0;
}

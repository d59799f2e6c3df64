// The echo server of the network tests, for tests and for anyone checking the
// wire from outside:
//
//   net_echo_server URL
//
// Listens on URL (for example tcp://127.0.0.1:5555; port 0 lets the system
// choose), prints "listening URL" with the address it listens on once ready,
// and answers every request with a final answer holding the request's own
// bytes; a request whose payload begins with the byte 'I' first gets one
// intermediate answer holding "i", and one that begins with 'R' makes the
// server first send the same bytes to the client in a request of its own,
// whose answer becomes the final answer. It serves until its standard input ends,
// then prints "served N", the number of requests it answered, and exits 0.
// Exit code 1 with the reason on stderr when it cannot listen.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "Network/operation_pool.h"
#include "Network/url.h"
#include "platform/text.h"
#include "testing/net_test_programs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: net_echo_server URL\n");
    return 1;
  }
  auto pool = std::make_shared<COperationPool>();
  auto server = std::make_shared<testing_support::EchoServer>();
  const CUrl listening = server->Start(pool, CUrl(platform::Utf8ToUtf16(argv[1])));
  if (listening.GetLocation().empty()) {
    std::fprintf(stderr, "net_echo_server: cannot listen on %s\n", argv[1]);
    pool->Stop();
    return 1;
  }
  std::printf("listening %s\n", testing_support::ToUtf8(listening).c_str());
  std::fflush(stdout);

  char discard[256];
  while (read(STDIN_FILENO, discard, sizeof discard) > 0) {
  }
  const uint64_t served = server->Served();
  server.reset();  // before the pool stops: its accept operation would retry in a stopping pool
  pool->Stop();
  std::printf("served %llu\n", static_cast<unsigned long long>(served));
  std::fflush(stdout);
  return 0;
}

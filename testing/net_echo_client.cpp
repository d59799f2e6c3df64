// The echo client of the network tests, for tests and for anyone checking the
// wire from outside:
//
//   net_echo_client URL COUNT SIZE
//
// Connects by address to an echo server (testing/net_echo_server.cpp) at URL,
// sends COUNT requests of SIZE random bytes one after another and checks
// every answer: the request's bytes, after one intermediate answer "i" when
// they begin with 'I'. The first byte of every fourth request is 'I', and of
// every fourth from the third on 'R', so that intermediate answers and the
// server's own requests (answered with their bytes, once for each request
// that begins with 'R') are exercised. Prints "ok COUNT" and exits 0 when
// all were right; exits 1 with the reason on stderr otherwise.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Network/operation_pool.h"
#include "Network/url.h"
#include "platform/text.h"
#include "testing/net_test_programs.h"

namespace {

constexpr uint32_t kTimeoutMs = 30'000;
constexpr unsigned long kMaxSize = 16ul << 20;

int Fail(const std::string& why) {
  std::fprintf(stderr, "net_echo_client: %s\n", why.c_str());
  return 1;
}

// Every request, one after another: an empty text when all were answered
// right.
std::string Exchange(testing_support::EchoClient& client, unsigned long count, uint32_t size) {
  std::vector<uint8_t> payload(size);
  testing_support::EchoExchange exchange(client, payload.data(), size);
  std::mt19937 random(std::random_device{}());
  uint64_t asking = 0;  // requests that make the server ask the client
  for (unsigned long i = 0; i < count; ++i) {
    for (uint8_t& byte : payload) byte = static_cast<uint8_t>(random());
    if (size > 0 && i % 4 == 0) payload[0] = 'I';
    if (size > 0 && i % 4 == 2) payload[0] = 'R';
    if (size > 0 && payload[0] == 'R') ++asking;
    std::string failure = exchange.Run(kTimeoutMs);
    if (failure.empty()) failure = exchange.Check();
    if (!failure.empty()) return "request " + std::to_string(i + 1) + ": " + failure;
  }
  if (client.ServerRequestsAnswered() != asking)
    return "the server asked " + std::to_string(client.ServerRequestsAnswered()) + " times for " +
           std::to_string(asking) + " requests beginning with 'R'";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: net_echo_client URL COUNT SIZE");
  char* end = nullptr;
  const unsigned long count = std::strtoul(argv[2], &end, 10);
  if (*end != '\0' || argv[2][0] == '\0') return Fail(std::string("not a count: ") + argv[2]);
  const unsigned long size = std::strtoul(argv[3], &end, 10);
  if (*end != '\0' || argv[3][0] == '\0' || size > kMaxSize)
    return Fail(std::string("not a size up to 16 MiB: ") + argv[3]);

  auto pool = std::make_shared<COperationPool>();
  std::string failure;
  {
    testing_support::EchoClient client(pool);
    failure = client.Connect(CUrl(platform::Utf8ToUtf16(argv[1])), kTimeoutMs);
    if (failure.empty()) failure = Exchange(client, count, static_cast<uint32_t>(size));
  }
  pool->Stop();
  if (!failure.empty()) return Fail(failure);
  std::printf("ok %lu\n", count);
  return 0;
}

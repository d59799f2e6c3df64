#pragma once
// What the end-to-end tests over every scheme share: the echo server program
// started and stopped, the echo client program run against it, one checked
// round trip, and a fixture with a client in this process whose clock runs ten
// times faster, so that liveness probes and the reconnection back-off are
// short. The including test compiles in TRM_NET_ECHO_SERVER_PATH and
// TRM_NET_ECHO_CLIENT_PATH, the paths of the two programs.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Network/operation_pool.h"
#include "Network/url.h"
#include "platform/text.h"
#include "testing/child_program.h"
#include "testing/fast_clock.h"
#include "testing/net_test_programs.h"

namespace testing_support {

inline constexpr uint32_t kEndToEndAnswerTimeoutMs = 30'000;

// Starts the echo server program on `url`; `listening` receives the address
// it listens on (empty when it gave none).
inline std::unique_ptr<ChildProgram> StartEchoServer(const std::string& url, std::string& listening) {
  auto server = std::make_unique<ChildProgram>(TRM_NET_ECHO_SERVER_PATH, std::vector<std::string>{url});
  listening = server->ReadValue("listening");
  return server;
}

// Stops an echo server through its input: the number of requests it
// answered, or -1 when it did not end cleanly.
inline long StopEchoServer(ChildProgram& server) {
  server.CloseInput();
  const std::string served = server.ReadValue("served");
  if (server.Wait() != 0 || served.empty()) return -1;
  return std::strtol(served.c_str(), nullptr, 10);
}

// Runs the echo client program for `count` requests of `size` bytes to `url`:
// an empty text when it reported them all answered right and ended with 0.
inline std::string RunEchoClient(const std::string& url, const std::string& count, const std::string& size) {
  ChildProgram client(TRM_NET_ECHO_CLIENT_PATH, {url, count, size});
  const std::string line = client.ReadLine();
  const int code = client.Wait();
  if (line == "ok " + count && code == 0) return {};
  return "the client said \"" + line + "\" and ended with " + std::to_string(code);
}

// Starts an echo server on `address` and runs the echo client program
// against it for each count and size of `runs`: every client gets all its
// answers right, and the server served them all.
inline void ExpectEchoProgramsTalk(const std::string& address,
                                   const std::vector<std::pair<std::string, std::string>>& runs) {
  std::string url;
  auto server = StartEchoServer(address, url);
  ASSERT_NE(url, "");
  long requests = 0;
  for (const auto& [count, size] : runs) {
    EXPECT_EQ(RunEchoClient(url, count, size), "") << count << " of " << size << " bytes";
    requests += std::strtol(count.c_str(), nullptr, 10);
  }
  EXPECT_EQ(StopEchoServer(*server), requests);
}

// `size` random bytes, the first one `first`: 'I' asks the echo server for an
// intermediate answer, 'R' for a request of its own to the client; 0 keeps a
// random byte that asks for neither.
inline std::vector<uint8_t> Payload(std::mt19937& random, uint32_t size, uint8_t first) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  if (size > 0 && first != 0) bytes[0] = first;
  if (size > 0 && first == 0 && (bytes[0] == 'I' || bytes[0] == 'R')) bytes[0] = 'J';
  return bytes;
}

// One request of `payload` through `client`'s session: an empty text when
// its answers came in time and were the expected ones.
inline std::string RoundTrip(EchoClient& client, const std::vector<uint8_t>& payload) {
  EchoExchange exchange(client, payload.data(), static_cast<uint32_t>(payload.size()));
  const std::string failure = exchange.Run(kEndToEndAnswerTimeoutMs);
  return failure.empty() ? exchange.Check() : failure;
}

// A client in this process, on a clock ten times faster. Its pool threads
// reconnect while the test's thread sends.
class EchoClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    client_.reset();
    pool_->Stop();
  }

  // Starts an echo server on `address` into server_ (its address in url_),
  // opens the client's session to it and makes one round trip of 100 bytes.
  void ConnectToNewServer(const std::string& address) {
    server_ = StartEchoServer(address, url_);
    ASSERT_NE(url_, "");
    ASSERT_EQ(client_->Connect(CUrl(platform::Utf8ToUtf16(url_)), kEndToEndAnswerTimeoutMs), "");
    ASSERT_EQ(RoundTrip(*client_, Payload(random_, 100, 'I')), "");
  }

  // Kills server_ and starts another in its place, on the same address.
  void ReplaceServer() {
    server_->Signal(SIGKILL);
    EXPECT_EQ(server_->Wait(), -1);
    std::string again;
    server_ = StartEchoServer(url_, again);
    ASSERT_EQ(again, url_);
  }

  // `count` round trips of `size` bytes, each asking for an intermediate
  // answer, after the client's connection count rose above `connections`.
  void ExpectReconnectedAndServing(uint32_t connections, int count, uint32_t size) {
    ASSERT_TRUE(client_->WaitConnectionsAbove(connections, kEndToEndAnswerTimeoutMs));
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(RoundTrip(*client_, Payload(random_, size, 'I')), "") << "request " << i;
  }

  // The session resumes after `cut`, given the server, ends its connection
  // under it: ten round trips of 70000 bytes, and eleven requests served.
  void ExpectResumesAfter(const std::string& address, const std::function<void(ChildProgram& server)>& cut) {
    ASSERT_NO_FATAL_FAILURE(ConnectToNewServer(address));
    const uint32_t connections = client_->Connections();
    ASSERT_NO_FATAL_FAILURE(cut(*server_));
    ASSERT_NO_FATAL_FAILURE(ExpectReconnectedAndServing(connections, 10, 70000));
    EXPECT_EQ(StopEchoServer(*server_), 11);
  }

  FastClock clock_{10};
  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::unique_ptr<EchoClient> client_ = std::make_unique<EchoClient>(pool_);
  std::mt19937 random_;
  std::unique_ptr<ChildProgram> server_;
  std::string url_;
};

}  // namespace testing_support

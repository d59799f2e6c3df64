// The client end and the server end between processes over loopback TCP: the
// echo programs against each other, a client in this process through a
// relay that cuts the connection at random, and a server that is killed and
// started again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Network/net_error.h"
#include "Network/operation_pool.h"
#include "testing/child_program.h"
#include "testing/fast_clock.h"
#include "testing/net_test_programs.h"

namespace {

using testing_support::EchoClient;
using testing_support::EchoExchange;

constexpr uint32_t kLineTimeoutMs = 30'000;
constexpr uint32_t kAnswerTimeoutMs = 30'000;

using Program = testing_support::ChildProgram;

// Starts an echo server on `url` and reads the address it listens on.
std::unique_ptr<Program> StartEchoServer(const std::string& url, std::string& listening) {
  auto server = std::make_unique<Program>(TRM_NET_ECHO_SERVER_PATH, std::vector<std::string>{url});
  listening = server->ReadValue("listening");
  return server;
}

// Stops an echo server through its input: the number of requests it
// answered, or -1 when it did not end cleanly.
long StopEchoServer(Program& server) {
  server.CloseInput();
  const std::string served = server.ReadValue("served");
  if (server.Wait(kLineTimeoutMs) != 0 || served.empty()) return -1;
  return std::strtol(served.c_str(), nullptr, 10);
}

// `size` random bytes, the first one `first`: 'I' asks the echo server for an
// intermediate answer, 'R' for a request of its own to the client; 0 keeps a
// random byte that asks for neither.
std::vector<uint8_t> Payload(std::mt19937& random, uint32_t size, uint8_t first) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  if (size > 0 && first != 0) bytes[0] = first;
  if (size > 0 && first == 0 && (bytes[0] == 'I' || bytes[0] == 'R')) bytes[0] = 'J';
  return bytes;
}

// 'I', 0, 'R', 0 in turn.
uint8_t FirstByteOf(uint32_t request) {
  static constexpr uint8_t kTurns[] = {'I', 0, 'R', 0};
  return kTurns[request % 4];
}

struct EchoRun {
  const char* count;
  const char* size;
};

void PrintTo(const EchoRun& run, std::ostream* out) { *out << run.count << " of " << run.size << " bytes"; }

class NetEndToEndEchoPrograms : public ::testing::TestWithParam<EchoRun> {};

TEST_P(NetEndToEndEchoPrograms, TheClientGetsEveryAnswerRight) {
  std::string url;
  auto server = StartEchoServer("tcp://127.0.0.1:0", url);
  ASSERT_NE(url, "");
  Program client(TRM_NET_ECHO_CLIENT_PATH, {url, GetParam().count, GetParam().size});
  EXPECT_EQ(client.ReadLine(), std::string("ok ") + GetParam().count);
  EXPECT_EQ(client.Wait(kLineTimeoutMs), 0);
  EXPECT_EQ(StopEchoServer(*server), std::strtol(GetParam().count, nullptr, 10));
}

// Sizes across the transport's 64 KiB blocks and past the 1 MiB resend ring;
// every fourth request asks for an intermediate answer, and every fourth
// from the third on makes the server send the client a request of its own.
INSTANTIATE_TEST_SUITE_P(Sizes, NetEndToEndEchoPrograms,
                         ::testing::Values(EchoRun{"400", "0"}, EchoRun{"1000", "100"},
                                           EchoRun{"40", "70000"}, EchoRun{"4", "3000000"}),
                         [](const ::testing::TestParamInfo<EchoRun>& info) {
                           return std::string(info.param.count) + "_of_" + info.param.size;
                         });

TEST(NetEndToEndEchoProgramsFailure, AClientWithNobodyListeningFailsWithAReason) {
  std::string url;
  auto server = StartEchoServer("tcp://127.0.0.1:0", url);
  ASSERT_NE(url, "");
  ASSERT_EQ(StopEchoServer(*server), 0);
  Program client(TRM_NET_ECHO_CLIENT_PATH, {url, "1", "1"});
  EXPECT_EQ(client.ReadLine(), "");
  EXPECT_EQ(client.Wait(kLineTimeoutMs), 1);
}

// A client in this process, its clock ten times faster so that the
// reconnection back-off (from 100 ms, doubling to 30 s) is short. Its pool
// threads reconnect while this thread sends: the suite runs under
// ThreadSanitizer too, with the programs built the same way.
class NetEndToEndFaultRace : public ::testing::Test {
 protected:
  void TearDown() override {
    client_.reset();
    pool_->Stop();
  }

  testing_support::FastClock clock_{10};
  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::unique_ptr<EchoClient> client_ = std::make_unique<EchoClient>(pool_);
};

TEST_F(NetEndToEndFaultRace, EveryRequestGetsOneRightAnswerAcrossRandomCuts) {
  constexpr uint32_t kRequests = 10'000;
  std::string serverUrl;
  auto server = StartEchoServer("tcp://127.0.0.1:0", serverUrl);
  ASSERT_NE(serverUrl, "");
  // About 20 MB cross the relay: a cut every 200 KB on average, a hundred in all.
  Program relay(TRM_NET_RELAY_PATH, {"tcp://127.0.0.1:0", serverUrl, "20240601", "200000", "300"});
  const std::string relayUrl = relay.ReadValue("listening");
  ASSERT_NE(relayUrl, "");
  ASSERT_EQ(client_->Connect(CUrl(platform::Utf8ToUtf16(relayUrl)), kAnswerTimeoutMs), "");

  std::mt19937 random(7);
  std::string failure;
  for (uint32_t i = 0; i < kRequests && failure.empty(); ++i) {
    const std::vector<uint8_t> payload = Payload(random, 1 + random() % 2000, FirstByteOf(i));
    EchoExchange exchange(*client_, payload.data(), static_cast<uint32_t>(payload.size()));
    failure = exchange.Run(kAnswerTimeoutMs);
    if (failure.empty()) failure = exchange.Check();
    if (!failure.empty()) failure = "request " + std::to_string(i + 1) + ": " + failure;
  }
  EXPECT_EQ(failure, "");

  relay.CloseInput();
  const std::string cuts = relay.ReadValue("cuts");
  EXPECT_EQ(relay.Wait(kLineTimeoutMs), 0);
  EXPECT_GE(std::strtol(cuts.c_str(), nullptr, 10), 50) << cuts;
  EXPECT_GT(client_->Connections(), 50u);
  EXPECT_EQ(client_->ServerRequestsAnswered(), kRequests / 4);
  // Each request reached the server once: none lost, none run twice.
  EXPECT_EQ(StopEchoServer(*server), kRequests);
}

TEST_F(NetEndToEndFaultRace, AKilledServerFailsThePendingRequestAndTheClientReconnectsToTheNextOne) {
  std::string url;
  auto first = StartEchoServer("tcp://127.0.0.1:0", url);
  ASSERT_NE(url, "");
  ASSERT_EQ(client_->Connect(CUrl(platform::Utf8ToUtf16(url)), kAnswerTimeoutMs), "");
  std::mt19937 random(11);
  {
    const std::vector<uint8_t> payload = Payload(random, 100, 'I');
    EchoExchange exchange(*client_, payload.data(), 100);
    ASSERT_EQ(exchange.Run(kAnswerTimeoutMs), "");
    ASSERT_EQ(exchange.Check(), "");
  }

  // A request the stopped server never reads, pending when it is killed.
  const uint32_t connections = client_->Connections();
  const std::vector<uint8_t> lost = Payload(random, 100, 0);
  EchoExchange pending(*client_, lost.data(), 100);
  ASSERT_TRUE(first->Freeze());
  pending.Start();
  // Time for the request to reach the server's socket (unsent, it would be
  // pending all the same).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  first->Signal(SIGKILL);
  EXPECT_EQ(first->Wait(kLineTimeoutMs), -1);
  std::string again;
  auto second = StartEchoServer(url, again);
  ASSERT_EQ(again, url);

  int32_t code = -1;
  EXPECT_NE(pending.Finish(kAnswerTimeoutMs, &code), "");
  EXPECT_TRUE(code == kNetErrorTryAgain || code == kNetErrorConnectionClosed) << code;
  ASSERT_TRUE(client_->WaitConnectionsAbove(connections, kAnswerTimeoutMs));
  for (int i = 0; i < 10; ++i) {
    const std::vector<uint8_t> payload = Payload(random, 1000, FirstByteOf(i));
    EchoExchange exchange(*client_, payload.data(), 1000);
    ASSERT_EQ(exchange.Run(kAnswerTimeoutMs), "") << "request " << i;
    ASSERT_EQ(exchange.Check(), "") << "request " << i;
  }
  EXPECT_EQ(StopEchoServer(*second), 10);
}

}  // namespace

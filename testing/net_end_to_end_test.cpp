// The client end and the server end between processes over loopback TCP: the
// echo programs against each other, a client in this process through a
// relay that cuts the connection at random, and a server that is killed and
// started again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Network/net_error.h"
#include "testing/net_end_to_end_support.h"

namespace {

using testing_support::kEndToEndAnswerTimeoutMs;
using testing_support::Payload;
using testing_support::RoundTrip;
using testing_support::StartEchoServer;
using testing_support::StopEchoServer;
using Program = testing_support::ChildProgram;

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
  testing_support::ExpectEchoProgramsTalk("tcp://127.0.0.1:0", {{GetParam().count, GetParam().size}});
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
  EXPECT_EQ(client.Wait(), 1);
}

// The client in this process through a relay that cuts its connection, and
// against a server that is killed. Its clock runs ten times faster so that the
// reconnection back-off (from 100 ms, doubling to 30 s) is short; the suite
// runs under ThreadSanitizer too, with the programs built the same way.
class NetEndToEndFaultRace : public testing_support::EchoClientTest {};

TEST_F(NetEndToEndFaultRace, EveryRequestGetsOneRightAnswerAcrossRandomCuts) {
  constexpr uint32_t kRequests = 10'000;
  std::string serverUrl;
  auto server = StartEchoServer("tcp://127.0.0.1:0", serverUrl);
  ASSERT_NE(serverUrl, "");
  // About 20 MB cross the relay: a cut every 200 KB on average, a hundred in all.
  Program relay(TRM_NET_RELAY_PATH, {"tcp://127.0.0.1:0", serverUrl, "20240601", "200000", "300"});
  const std::string relayUrl = relay.ReadValue("listening");
  ASSERT_NE(relayUrl, "");
  ASSERT_EQ(client_->Connect(CUrl(platform::Utf8ToUtf16(relayUrl)), kEndToEndAnswerTimeoutMs), "");

  std::mt19937 random(7);
  std::string failure;
  for (uint32_t i = 0; i < kRequests && failure.empty(); ++i) {
    const std::vector<uint8_t> payload = Payload(random, 1 + random() % 2000, FirstByteOf(i));
    failure = RoundTrip(*client_, payload);
    if (!failure.empty()) failure = "request " + std::to_string(i + 1) + ": " + failure;
  }
  EXPECT_EQ(failure, "");

  relay.CloseInput();
  const std::string cuts = relay.ReadValue("cuts");
  EXPECT_EQ(relay.Wait(), 0);
  EXPECT_GE(std::strtol(cuts.c_str(), nullptr, 10), 50) << cuts;
  EXPECT_GT(client_->Connections(), 50u);
  EXPECT_EQ(client_->ServerRequestsAnswered(), kRequests / 4);
  // Each request reached the server once: none lost, none run twice.
  EXPECT_EQ(StopEchoServer(*server), kRequests);
}

TEST_F(NetEndToEndFaultRace, AKilledServerFailsThePendingRequestAndTheClientReconnectsToTheNextOne) {
  random_.seed(11);
  ASSERT_NO_FATAL_FAILURE(ConnectToNewServer("tcp://127.0.0.1:0"));

  // A request the stopped server never reads, pending when it is killed.
  const uint32_t connections = client_->Connections();
  const std::vector<uint8_t> lost = Payload(random_, 100, 0);
  testing_support::EchoExchange pending(*client_, lost.data(), 100);
  ASSERT_TRUE(server_->Freeze());
  pending.Start();
  // Time for the request to reach the server's socket (unsent, it would be
  // pending all the same).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NO_FATAL_FAILURE(ReplaceServer());

  int32_t code = -1;
  EXPECT_NE(pending.Finish(kEndToEndAnswerTimeoutMs, &code), "");
  EXPECT_TRUE(code == kNetErrorTryAgain || code == kNetErrorConnectionClosed) << code;
  ASSERT_TRUE(client_->WaitConnectionsAbove(connections, kEndToEndAnswerTimeoutMs));
  for (uint32_t i = 0; i < 10; ++i)
    ASSERT_EQ(RoundTrip(*client_, Payload(random_, 1000, FirstByteOf(i))), "") << "request " << i;
  EXPECT_EQ(StopEchoServer(*server_), 10);
}

}  // namespace

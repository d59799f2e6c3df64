// Messages of random sizes both ways while the link breaks again and again,
// over the in-memory pair and over loopback TCP, also after a receiver that
// stopped reading let the sender fill the connection: every message arrives
// once, in order, byte-identical.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "Network/message_sender.h"
#include "Network/operation_pool.h"
#include "Network/testing/operations.h"
#include "Network/protocol_tcp.h"
#include "Network/testing/tcp_testing.h"
#include "Network/testing/channel.h"
#include "Network/testing/connection_pair.h"
#include "Network/testing/traffic.h"

namespace {

using nettest::CConnectionPair;
using nettest::Peers;
using nettest::Traffic;
using optest::Eventually;

// Probes every few milliseconds, so that their frames and answers mix with
// the traffic (and its resends); answers are given all the time they need.
ChannelSettings ChattySettings() {
  ChannelSettings settings;
  settings.liveness = {.tickMs = 5, .idleMs = 20, .answerMs = 60'000};
  return settings;
}

// Waits until both channels have reported one loss more than `before`.
bool AwaitLosses(Peers& peers, int before) {
  return Eventually([&] {
    return peers.lossesA->calls == before + 1 && peers.lossesB->calls == before + 1;
  });
}

TEST(MessageSenderProperty, EveryMessageArrivesOnceInOrderAcrossBreaksInMemory) {
  // Each pair breaks as soon as one of its ends has read its share, drawn
  // for each end: somewhere in the next MB (of what the end has read of
  // that pair), inside a header or a chunk as often as not. A new pair gets
  // its shares before it is attached, so that no byte flows unbroken: each
  // way carries some 80 MB, so the link breaks more than 50 times whatever
  // the threads do.
  constexpr uint32_t kShare = 1'000'000;
  auto pool = std::make_shared<COperationPool>();
  std::mt19937 random(20240611);
  auto share = [&](CConnectionPair& pair) {
    for (int end = 0; end < 2; ++end) pair.BreakAfterRead(end, pair.BytesRead(end) + 1 + random() % kShare);
  };
  auto newPair = [&] {
    nettest::PairOptions options;
    options.maxFragment = random() % 2 ? 1 + static_cast<uint32_t>(random() % 70000) : 0;
    options.seed = static_cast<uint32_t>(random());
    return std::make_unique<CConnectionPair>(pool, options);
  };
  auto pair = newPair();
  auto peers = std::make_unique<Peers>((*pair)[0], (*pair)[1], ChattySettings());
  Traffic traffic(peers->a, peers->b, {.count = 1500, .maxSize = 4u << 20}, 7);
  traffic.Start();
  // The first break comes once something has arrived each way (a peer that
  // has received nothing cannot resume).
  ASSERT_TRUE(Eventually([&] { return traffic.Flowing(); }));
  share(*pair);

  int breaks = 0;
  for (int round = 0; round < 5000 && !traffic.Done() && !traffic.Failed(); ++round) {
    ASSERT_TRUE(Eventually([&] { return pair->IsBroken() || traffic.Done() || traffic.Failed(); }));
    if (!pair->IsBroken()) break;
    ASSERT_TRUE(AwaitLosses(*peers, breaks)) << "round " << round;
    auto next = newPair();
    share(*next);
    ASSERT_TRUE(peers->Reconnect((*next)[0], (*next)[1])) << "round " << round;
    pair = std::move(next);
    ++breaks;
  }
  ASSERT_TRUE(Eventually([&] { return traffic.Done() || traffic.Failed(); }));
  EXPECT_EQ(traffic.Failure(), "");
  EXPECT_GT(breaks, 50);
  EXPECT_EQ(peers->lossesA->calls, breaks);
  EXPECT_EQ(peers->lossesB->calls, breaks);
  peers.reset();
}

// A TCP transport listening on loopback, and new connected pairs to it.
struct LoopbackTcp {
  std::shared_ptr<COperationPool> pool = std::make_shared<COperationPool>();
  std::shared_ptr<CProtocol> protocol = CreateProtocolTcp(pool);
  CUrl url = tcptest::ListenOnLoopback(*protocol);

  tcptest::Pair Connect() {
    std::string failure;
    tcptest::Pair pair = tcptest::ConnectPair(*protocol, url, failure);
    EXPECT_EQ(failure, "");
    return pair;
  }
};

TEST(MessageSenderProperty, EveryMessageArrivesOnceInOrderAcrossBreaksOverLoopbackTcp) {
  LoopbackTcp tcp;
  ASSERT_FALSE(tcp.url.GetLocation().empty());
  tcptest::Pair pair = tcp.Connect();
  auto peers = std::make_unique<Peers>(pair.client, pair.server, ChattySettings());
  // The sockets may hold megabytes, and what they hold when a connection
  // drops is lost: paced messages of at most 512 KiB keep that below the
  // 1 MiB that can be resent.
  Traffic traffic(peers->a, peers->b, {.count = 1500, .maxSize = 512u << 10, .paced = true}, 11);
  traffic.Start();
  ASSERT_TRUE(Eventually([&] { return traffic.Flowing(); }));

  std::mt19937 random(31337);
  int breaks = 0;
  for (int round = 0; round < 200 && !traffic.Done() && !traffic.Failed(); ++round) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
    if (traffic.Done()) break;
    (random() % 2 ? pair.client : pair.server)->Close();
    ASSERT_TRUE(AwaitLosses(*peers, breaks)) << "round " << round;
    pair = tcp.Connect();
    ASSERT_TRUE(peers->Reconnect(pair.client, pair.server)) << "round " << round;
    ++breaks;
  }
  ASSERT_TRUE(Eventually([&] { return traffic.Done() || traffic.Failed(); }));
  EXPECT_EQ(traffic.Failure(), "");
  EXPECT_GT(breaks, 20);
  peers.reset();
  tcp.pool->Stop();
}

// A receiver that stops reading lets the sender fill the sockets of both
// ends; the connection is cut while they are full, and what they held must
// come again from the sender's memory of sent bytes.
TEST(MessageSenderProperty, EveryMessageArrivesOnceInOrderAfterAStalledReceiverIsCut) {
  LoopbackTcp tcp;
  ASSERT_FALSE(tcp.url.GetLocation().empty());
  tcptest::Pair pair = tcp.Connect();
  auto peers = std::make_unique<Peers>(pair.client, pair.server);
  Traffic traffic(peers->a, peers->b, {.count = 1500, .maxSize = 256u << 10}, 13);
  traffic.Start();
  ASSERT_TRUE(Eventually([&] { return traffic.Flowing(); }));

  // How full the sockets get varies with what b had read when it stopped.
  for (int cut = 0; cut < 24 && !traffic.Done() && !traffic.Failed(); ++cut) {
    traffic.StopReading(0);  // b, of what a sends
    // Stalled: no send of a has been packed for a while.
    bool stalled = false;
    for (int wait = 0; wait < 300 && !stalled; ++wait) {
      const uint32_t sent = traffic.Sent(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stalled = traffic.Sent(0) == sent;
    }
    ASSERT_TRUE(stalled) << "cut " << cut;
    pair.client->Close();
    pair.server->Close();
    // Reading again, b finds the connection closed.
    traffic.ResumeReading(0);
    ASSERT_TRUE(AwaitLosses(*peers, cut)) << "cut " << cut;
    pair = tcp.Connect();
    ASSERT_TRUE(peers->Reconnect(pair.client, pair.server)) << "cut " << cut;
  }
  ASSERT_TRUE(Eventually([&] { return traffic.Done() || traffic.Failed(); }));
  EXPECT_EQ(traffic.Failure(), "");
  peers.reset();
  tcp.pool->Stop();
}

}  // namespace

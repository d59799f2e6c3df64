#include "Network/locator_udp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Network/discovery_datagram.h"
#include "Network/object_counters.h"
#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"
#include "Network/protocol_tcp.h"
#include "Network/testing/discovery.h"
#include "Network/testing/udp.h"

namespace {

using nettest::RawUdp;
using platform::SocketAddress;

// Serves the records set for each name, matched exactly.
class NamedRecords final : public IPeerRecordSource {
 public:
  void Serve(const std::u16string& name, std::vector<PeerInfo> records) {
    std::lock_guard guard(mutex_);
    served_[name] = std::move(records);
  }
  void GetRecords(const std::u16string& name, std::vector<PeerInfo>& records) override {
    std::lock_guard guard(mutex_);
    const auto found = served_.find(name);
    if (found != served_.end()) records.insert(records.end(), found->second.begin(), found->second.end());
  }

 private:
  std::mutex mutex_;
  std::map<std::u16string, std::vector<PeerInfo>> served_;
};

PeerInfo Server(const char16_t* name, std::vector<CUrl> urls) {
  PeerInfo record;
  record.name = name;
  record.urls = std::move(urls);
  return record;
}

std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<uint8_t> U32(uint32_t value) {
  return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

// A wire string of ASCII text, by hand.
std::vector<uint8_t> Text(const std::string& text) {
  std::vector<uint8_t> bytes = U32(static_cast<uint32_t>(text.size()));
  for (char c : text) bytes.insert(bytes.end(), {uint8_t(c), 0});
  return bytes;
}

using nettest::RequestDatagram;

std::vector<uint8_t> ReplyDatagram(const std::u16string& name, const std::vector<PeerInfo>& records) {
  return nettest::ReplyDatagram(DiscoverReply{name, records});
}

const std::vector<uint8_t> kReplyType = {0x7C, 0x42, 0xB5, 0xCD, 0x73, 0xB2, 0xDF, 0x40,
                                         0xAC, 0x8B, 0x31, 0x99, 0xBA, 0x8E, 0xD1, 0x4D};
const std::vector<uint8_t> kRequestType = {0x10, 0xEA, 0xBF, 0xF6, 0x16, 0x58, 0xDB, 0x43,
                                           0x8F, 0x70, 0x4C, 0x64, 0x98, 0xB4, 0x51, 0xE5};

class LocatorUdpTest : public ::testing::Test {
 protected:
  // An advertising locator on the test port of every local address, serving
  // `source_`.
  std::shared_ptr<CLocatorUdp> Advertiser(bool localOnly = false) {
    auto locator = std::make_shared<CLocatorUdp>(pool_);
    locator->SetBindAddress({platform::kAnyAddress, port_});
    locator->SetRecordSource(source_);
    locator->Advertise(localOnly);
    return locator;
  }
  // A locator whose requests go to `target` (the test port of 127.0.0.1 by
  // default).
  std::shared_ptr<CLocatorUdp> Seeker(std::optional<SocketAddress> target = std::nullopt) {
    auto locator = std::make_shared<CLocatorUdp>(pool_);
    locator->SetTarget(target.value_or(SocketAddress{platform::kLoopbackAddress, port_}));
    return locator;
  }
  // A discovery of `name` run to its end: its error code (-1 for none).
  int32_t Discover(ILocator& locator, const std::u16string& name, uint32_t timeoutMs, CServerList& results) {
    auto discovery = locator.Discover(timeoutMs, name, &results, nullptr);
    if (!RunOperationAndWait(20'000, discovery)) return -2;
    return optest::CodeOf(discovery->GetError());
  }
  // The answer to a request for `name` sent from a socket of the test's own
  // to the test port of 127.0.0.1.
  std::optional<std::vector<uint8_t>> Ask(const std::vector<uint8_t>& datagram, uint32_t waitMs,
                                         SocketAddress* from = nullptr) {
    if (!asker_.Send(datagram, {platform::kLoopbackAddress, port_})) return std::nullopt;
    return asker_.Receive(waitMs, from);
  }

  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  const uint16_t port_ = nettest::FreeUdpPort();
  const std::shared_ptr<NamedRecords> source_ = std::make_shared<NamedRecords>();
  RawUdp asker_;
};

// The reply a server sends, checked against bytes laid out by hand.
TEST_F(LocatorUdpTest, AServerRepliesWithTheRecordsOfTheNameFromAPortOfItsOwn) {
  PeerInfo record(PeerInfo::Blank{});
  record.version = 2;
  record.instanceId = {0x04030201, 0x0605, 0x0807, {9, 10, 11, 12, 13, 14, 15, 16}};
  record.name = u"AB";
  record.computerName = u"PC";
  record.urls = {CUrl(u"tcp", u"1.2.3.4:5")};
  record.serviceId = {0x11121314, 0x1516, 0x1718, {0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20}};
  record.appData = {0xAA, 0xBB};
  record.extraWords = {1, 2, 3, 4, 5, 6, 7, 8};
  source_->Serve(u"AB", {record});
  auto advertiser = Advertiser();

  std::vector<uint8_t> words;
  for (uint32_t word = 1; word <= 8; ++word) words = Bytes({words, U32(word)});
  const std::vector<uint8_t> expected = Bytes({
      kReplyType, Text("AB"),  // the request's name
      U32(1),                  // one record
      U32(2),                  // version
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},  // instance id
      Text("AB"), Text("PC"), Text(""),                          // name, computer, extra text
      U32(1), Text("tcp"), Text("1.2.3.4:5"),                    // the addresses
      {0x14, 0x13, 0x12, 0x11, 0x16, 0x15, 0x18, 0x17, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20},
      U32(2), {0xAA, 0xBB},  // application block
      words, Text(""), U32(0),
  });
  const std::vector<uint8_t> request = Bytes({kRequestType, Text("AB")});
  SocketAddress from;
  const auto reply = Ask(request, 10'000, &from);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, expected);
  EXPECT_EQ(from.address, platform::kLoopbackAddress);
  EXPECT_NE(from.port, port_);  // not the advertising socket
}

// Datagrams that must get no answer at all, each followed by a request that
// must be answered.
TEST_F(LocatorUdpTest, JunkForeignAndUnservedRequestsGetNoDatagram) {
  source_->Serve(u"AB", {Server(u"AB", {CUrl(u"tcp://1.2.3.4:5")})});
  source_->Serve(u"EMPTY", {});
  auto advertiser = Advertiser();
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> unanswered = {
      {"10 junk bytes", std::vector<uint8_t>(10, 0x5A)},
      {"an empty datagram", {}},
      {"a reply", ReplyDatagram(u"AB", {Server(u"AB", {})})},
      {"a request cut short", Bytes({kRequestType, U32(2), {0x41, 0}})},
      {"a name nobody serves", RequestDatagram(u"XY")},
      {"a name served with no record", RequestDatagram(u"EMPTY")},
      {"another case", RequestDatagram(u"ab")},
  };
  for (const auto& [what, datagram] : unanswered) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(Ask(datagram, 300));
    const auto answered = Ask(RequestDatagram(u"AB"), 10'000);
    ASSERT_TRUE(answered);
    EXPECT_EQ(ReadDiscoverReply(answered->data(), answered->size()).records.size(), 1u);
  }
}

TEST_F(LocatorUdpTest, DiscoveryFindsEveryServerOfTheNameByUnicastAndByLoopbackBroadcast) {
  const PeerInfo first = Server(u"GV17", {CUrl(u"tcp://127.0.0.1:4001")});
  const PeerInfo second = Server(u"GV17", {CUrl(u"tcp://127.0.0.1:4002")});
  source_->Serve(u"GV17", {first});
  auto one = Advertiser();
  auto otherSource = std::make_shared<NamedRecords>();
  otherSource->Serve(u"GV17", {second});
  auto two = std::make_shared<CLocatorUdp>(pool_);  // the same port: broadcasts reach both
  two->SetBindAddress({platform::kAnyAddress, port_});
  two->SetRecordSource(otherSource);
  two->Advertise(false);

  CServerList broadcast;
  EXPECT_EQ(Discover(*Seeker(SocketAddress{0xFFFFFF7F, port_}), u"GV17", 500, broadcast), -1);
  const std::vector<PeerInfo> found = broadcast.GetServers();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(broadcast.Find(first.instanceId));
  EXPECT_TRUE(broadcast.Find(second.instanceId));

  CServerList unicast;  // a unicast datagram reaches one socket of the port
  EXPECT_EQ(Discover(*Seeker(), u"GV17", 300, unicast), -1);
  EXPECT_EQ(unicast.GetServers().size(), 1u);

  CServerList none;
  EXPECT_EQ(Discover(*Seeker(), u"OTHER", 200, none), -1);
  EXPECT_TRUE(none.GetServers().empty());
}

// The seeker's requests go to a socket of the test's, which answers with
// good and bad datagrams.
TEST_F(LocatorUdpTest, DiscoveryMergesWholeRepliesForItsNameAndIgnoresTheRest) {
  RawUdp server;
  ASSERT_TRUE(server.IsValid());
  auto seeker = Seeker(server.Address());
  CServerList results;
  auto discovery = seeker->Discover(1500, u"GV17", &results, nullptr);
  auto waiter = std::make_shared<COperationWaiter>(discovery);
  waiter->Run();

  SocketAddress client;
  const auto request = server.Receive(10'000, &client);
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, Bytes({kRequestType, Text("GV17")}));

  const PeerInfo a = Server(u"A", {CUrl(u"tcp://10.0.0.1:1")});
  PeerInfo aAgain = a;
  aAgain.name = u"renamed";
  aAgain.urls = {CUrl(u"tcp://10.0.0.1:1"), CUrl(u"tcp://10.0.0.2:1")};
  const PeerInfo b = Server(u"B", {CUrl(u"tcp://10.0.0.3:1")});
  std::vector<uint8_t> announcesTwo = ReplyDatagram(u"GV17", {Server(u"C", {})});
  announcesTwo[16 + 4 + 8] = 2;  // the record count after the name
  for (const std::vector<uint8_t>& datagram : {
           std::vector<uint8_t>(10, 0x33),                      // junk
           ReplyDatagram(u"gv17", {Server(u"D", {})}),          // another case
           announcesTwo,                                        // one record of two
           RequestDatagram(u"GV17"),                            // not a reply
           ReplyDatagram(u"GV17", {a}),                         // good
           ReplyDatagram(u"GV17", {aAgain, b}),                 // good: a again, and b
       })
    ASSERT_TRUE(server.Send(datagram, client));

  ASSERT_TRUE(waiter->Wait(20'000));
  EXPECT_FALSE(discovery->HasError());
  const std::vector<PeerInfo> found = results.GetServers();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].instanceId, a.instanceId);
  EXPECT_EQ(found[0].name, u"A");  // the first answer's fields
  EXPECT_EQ(found[0].urls, aAgain.urls);  // every address seen
  EXPECT_EQ(found[1], b);
}

TEST_F(LocatorUdpTest, AZeroTimeoutSucceedsAtOnce) {
  CServerList results;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Discover(*Seeker(), u"GV17", 0, results), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(LocatorUdpTest, CancellingOrDestroyingEndsARunningDiscovery) {
  CServerList results;
  auto seeker = Seeker();
  auto cancelled = seeker->Discover(60'000, u"GV17", &results, nullptr);
  cancelled->Start(false);
  cancelled->Cancel(NET_ERROR(kNetErrorCancelled), true);
  EXPECT_TRUE(cancelled->IsFinished());
  EXPECT_EQ(optest::CodeOf(cancelled->GetError()), kNetErrorCancelled);

  auto running = seeker->Discover(60'000, u"GV17", &results, nullptr);
  running->Start(false);
  seeker.reset();  // the last reference
  EXPECT_TRUE(running->IsFinished());
  EXPECT_EQ(optest::CodeOf(running->GetError()), kNetErrorComponentStopped);
}

TEST_F(LocatorUdpTest, AdvertiseStartsOneOperationForTheLocatorsLife) {
  const uint32_t before = LiveObjectCount(kObj_CLocatorUdp_OpAdvertize);
  auto advertiser = Advertiser();
  advertiser->Advertise(false);
  advertiser->Advertise(true);
  EXPECT_EQ(LiveObjectCount(kObj_CLocatorUdp_OpAdvertize), before + 1);
  advertiser.reset();
  EXPECT_TRUE(optest::Eventually([&] { return LiveObjectCount(kObj_CLocatorUdp_OpAdvertize) == before; }));
}

TEST_F(LocatorUdpTest, AdvertisingWaitsForAPortHeldExclusivelyAndThenAnswers) {
  source_->Serve(u"AB", {Server(u"AB", {CUrl(u"tcp://1.2.3.4:5")})});
  auto holder = std::make_unique<RawUdp>(SocketAddress{platform::kAnyAddress, port_}, false);
  ASSERT_TRUE(holder->IsValid());
  auto advertiser = Advertiser();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few refused binds
  holder.reset();
  std::optional<std::vector<uint8_t>> answer;
  // Retries come at most 1000 ms apart.
  for (int i = 0; i < 40 && !answer; ++i) answer = Ask(RequestDatagram(u"AB"), 250);
  EXPECT_TRUE(answer);
}

TEST_F(LocatorUdpTest, LocalOnlyAnswersThisMachine) {
  source_->Serve(u"AB", {Server(u"AB", {CUrl(u"tcp://1.2.3.4:5")})});
  auto advertiser = Advertiser(true);
  EXPECT_TRUE(Ask(RequestDatagram(u"AB"), 10'000));
}

TEST(IsLocalSender, IsTheLoopbackAddressAndThisMachinesAddressesWhateverThePort) {
  EXPECT_TRUE(IsLocalSender({platform::kLoopbackAddress, 1}));
  std::vector<uint32_t> addresses;
  ASSERT_TRUE(GetLocalIPv4Addresses(addresses, false));
  for (uint32_t address : addresses) EXPECT_TRUE(IsLocalSender({address, 39199}));
  const uint32_t documentation = 0x010200C0;  // 192.0.2.1, never given to a machine
  EXPECT_FALSE(IsLocalSender({documentation, 39199}));
}

}  // namespace

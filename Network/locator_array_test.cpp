#include "Network/locator_array.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Network/default_network.h"
#include "Network/locator_udp.h"
#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"
#include "Network/server_locator_array.h"
#include "Network/testing/locator_fake.h"

namespace {

PeerInfo Server(std::vector<CUrl> urls) {
  PeerInfo record;
  record.urls = std::move(urls);
  return record;
}

// A member that hands out one given operation, and keeps the record source
// it was given.
class FixedMember final : public ILocator {
 public:
  explicit FixedMember(std::shared_ptr<IOperation> operation) : ILocator({}), operation_(std::move(operation)) {}
  void Advertise(bool localOnly) override { advertised.push_back(localOnly); }
  std::shared_ptr<IOperation> Discover(uint32_t, const std::u16string&, CServerList*,
                                       std::shared_ptr<IOperationHandler> handler) override {
    operation_->SetHandler(std::move(handler));
    return operation_;
  }
  std::shared_ptr<IPeerRecordSource> Source() const { return RecordSource(); }
  std::vector<bool> advertised;

 private:
  const std::shared_ptr<IOperation> operation_;
};

class NoRecords final : public IPeerRecordSource {
 public:
  void GetRecords(const std::u16string&, std::vector<PeerInfo>&) override {}
};

// Fails with code 2 as soon as it starts.
class FailingFind final : public IOperation {
 protected:
  void DoStart() override { Complete(NET_ERROR(kNetErrorProtocol)); }
  void DoCancel(const CNetworkErrorPtr& error, bool) override { Complete(error); }
};

int32_t RunDiscovery(ILocator& locator, CServerList& results) {
  auto discovery = locator.Discover(100, u"GV17", &results, nullptr);
  if (!RunOperationAndWait(20'000, discovery)) return -2;
  return optest::CodeOf(discovery->GetError());
}

TEST(LocatorArray, WithoutMembersADiscoverySucceedsAtOnceWithOneItIsTheMembersOwn) {
  auto pool = std::make_shared<COperationPool>();
  CLocatorArray empty(pool);
  CServerList results;
  results.Merge(Server({}));
  auto discovery = empty.Discover(60'000, u"GV17", &results, nullptr);
  discovery->Start(false);
  EXPECT_TRUE(discovery->IsFinished());
  EXPECT_FALSE(discovery->HasError());
  EXPECT_EQ(results.GetServers().size(), 1u);

  auto own = std::make_shared<FailingFind>();
  CLocatorArray single(pool);
  single.Add(std::make_shared<FixedMember>(own));
  EXPECT_EQ(single.Discover(100, u"GV17", &results, nullptr), own);
}

TEST(LocatorArray, MergesWhatEveryMemberFoundIntoOneEntryPerServerAndAbsorbsFailures) {
  auto pool = std::make_shared<COperationPool>();
  const PeerInfo a = Server({CUrl(u"tcp://10.0.0.1:1")});
  PeerInfo aElsewhere = a;
  aElsewhere.urls = {CUrl(u"tcp://127.0.0.1:1")};
  const PeerInfo b = Server({CUrl(u"tcp://10.0.0.2:1")});
  auto first = std::make_shared<nettest::FakeLocator>(pool);
  first->SetServers({a});
  auto second = std::make_shared<nettest::FakeLocator>(pool);
  second->SetServers({aElsewhere, b});
  CLocatorArray array(pool);
  array.Add(first);
  array.Add(std::make_shared<FixedMember>(std::make_shared<FailingFind>()));
  array.Add(second);

  CServerList results;
  EXPECT_EQ(RunDiscovery(array, results), -1);
  const std::vector<PeerInfo> found = results.GetServers();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].urls, (std::vector<CUrl>{a.urls[0], aElsewhere.urls[0]}));
  EXPECT_EQ(found[1], b);
  EXPECT_EQ(first->LastName(), u"GV17");
}

TEST(LocatorArray, PassesTheRecordSourceAndAdvertiseToEveryMemberAddedBeforeOrAfter) {
  CLocatorArray array({});
  auto before = std::make_shared<FixedMember>(std::make_shared<FailingFind>());
  array.Add(before);
  auto source = std::make_shared<NoRecords>();
  array.SetRecordSource(source);
  auto after = std::make_shared<FixedMember>(std::make_shared<FailingFind>());
  array.Add(after);
  EXPECT_EQ(before->Source(), source);
  EXPECT_EQ(after->Source(), source);
  array.Advertise(true);
  EXPECT_EQ(before->advertised, std::vector<bool>{true});
  EXPECT_EQ(after->advertised, std::vector<bool>{true});
}

TEST(LocatorArray, DestroyingItEndsItsDiscoveriesWithCode10) {
  auto pool = std::make_shared<COperationPool>();
  auto array = std::make_shared<CLocatorArray>(pool);
  array->Add(std::make_shared<CLocatorUdp>(pool));
  array->Add(std::make_shared<CLocatorUdp>(pool));
  CServerList results;
  // Requests go nowhere: the loopback port 9 (discard) of this machine.
  for (const auto& member : array->GetMembers())
    std::static_pointer_cast<CLocatorUdp>(member)->SetTarget({platform::kLoopbackAddress, 9});
  auto discovery = array->Discover(60'000, u"GV17", &results, nullptr);
  discovery->Start(false);
  array.reset();
  EXPECT_TRUE(discovery->IsFinished());
  EXPECT_EQ(optest::CodeOf(discovery->GetError()), kNetErrorComponentStopped);
}

TEST(DefaultNetwork, TheDefaultLocatorAsksTheTargetAndInTheLegacyShapeTheLoopbackToo) {
  auto pool = std::make_shared<COperationPool>();
  auto modern = std::static_pointer_cast<CLocatorArray>(CreateDefaultLocator(pool));
  ASSERT_EQ(modern->GetMembers().size(), 1u);
  const auto target = std::static_pointer_cast<CLocatorUdp>(modern->GetMembers()[0])->GetTarget();
  EXPECT_EQ(target.address, 0xFFFFFFFFu);
  EXPECT_EQ(target.port, 39199);

  DiscoverySettings settings;
  settings.target = {platform::kLoopbackAddress, 4567};
  settings.legacyShape = true;
  auto legacy = std::static_pointer_cast<CLocatorArray>(CreateDefaultLocator(pool, settings));
  ASSERT_EQ(legacy->GetMembers().size(), 2u);
  const auto first = std::static_pointer_cast<CLocatorUdp>(legacy->GetMembers()[0])->GetTarget();
  const auto second = std::static_pointer_cast<CLocatorUdp>(legacy->GetMembers()[1])->GetTarget();
  EXPECT_EQ(first.address, platform::kLoopbackAddress);
  EXPECT_EQ(first.port, 4567);
  EXPECT_EQ(second.address, platform::ParseIPv4("127.255.255.255"));
  EXPECT_EQ(second.port, 4567);
}

TEST(DefaultNetwork, TheDefaultProtocolsAreMemThenTcp) {
  auto pool = std::make_shared<COperationPool>();
  const auto protocols = CreateDefaultProtocols(pool);
  ASSERT_EQ(protocols.size(), 2u);
  EXPECT_EQ(protocols[0]->GetName(), u"mem");
  EXPECT_EQ(protocols[1]->GetName(), u"tcp");
}

// Finds one server on a pool thread, `delay` ms after its start.
class LateFind final : public CTimerOperation {
 public:
  LateFind(std::weak_ptr<COperationPool> pool, uint32_t delay, CServerList* results)
      : CTimerOperation(delay), pool_(std::move(pool)), results_(results) {}

 protected:
  void DoStart() override {
    CTimerOperation::DoStart();
    PostToPool(pool_, std::static_pointer_cast<CHandleOperation>(shared_from_this()));
  }
  void OnFinished() override {
    if (!HasError()) results_->Merge(Server({CUrl(u"tcp://10.0.0.9:1")}));
    CTimerOperation::OnFinished();
  }

 private:
  const std::weak_ptr<COperationPool> pool_;
  CServerList* const results_;
};

class LateMember final : public ILocator {
 public:
  explicit LateMember(std::weak_ptr<COperationPool> pool) : ILocator(pool) {}
  void Advertise(bool) override {}
  std::shared_ptr<IOperation> Discover(uint32_t timeoutMs, const std::u16string&, CServerList* results,
                                       std::shared_ptr<IOperationHandler> handler) override {
    auto find = std::make_shared<LateFind>(Pool(), timeoutMs, results);
    find->SetHandler(std::move(handler));
    return find;
  }
};

// The caller's list, freed by the handler the moment the discovery ends: a
// member that merged after that end would write into freed memory.
class FreesResults final : public IOperationHandler {
 public:
  explicit FreesResults(std::unique_ptr<CServerList> results) : results_(std::move(results)) {}
  void Invoke(const std::shared_ptr<IOperation>&) override { results_.reset(); }

 private:
  std::unique_ptr<CServerList> results_;
};

// Members end on pool threads while the caller cancels, waiting: neither
// waits for the other, and nothing reaches the caller's list once the
// discovery has ended.
TEST(LocatorArrayRace, MembersEndingAsTheCallerCancelsNeitherDeadlockNorMergeLate) {
  auto pool = std::make_shared<COperationPool>();
  auto array = std::make_shared<CLocatorArray>(pool);
  for (int i = 0; i < 4; ++i) array->Add(std::make_shared<LateMember>(pool));
  for (int round = 0; round < 200; ++round) {
    auto results = std::make_unique<CServerList>();
    CServerList* list = results.get();
    auto discovery = array->Discover(round % 3, u"GV17", list, std::make_shared<FreesResults>(std::move(results)));
    discovery->Start(false);
    if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(round * 5));
    discovery->Cancel(NET_ERROR(kNetErrorCancelled), true);
    // A run the members completed just before may still be notifying.
    ASSERT_TRUE(optest::Eventually([&] { return discovery->IsFinished(); }));
  }
  array.reset();
  pool->Stop();
}

}  // namespace

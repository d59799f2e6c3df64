// The NetCall client against trm_devserver, another process, over "tcp" and
// "mem": calls through the client base and its slots, and the connection's
// events when the server is cut, killed and started again.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "Network/object_counters.h"
#include "Network/testing/operations.h"
#include "Network/testing/udp.h"
#include "Network/unique_names.h"
#include "client/library_state.h"
#include "client/net_work_client.h"
#include "client/testing/devserver_child.h"
#include "client/testing/free_tcp_port.h"
#include "client/testing/shifted_tick.h"
#include "platform/text.h"
#include "testing/child_program.h"
#include "testing/fast_clock.h"
#include "testing/temp_folder.h"

namespace {

constexpr uint32_t kEcho = 0x20001;
constexpr uint32_t kWaitMs = 20000;

struct Reply {
  int32_t error = -1;  // the waiter's error code, -1 for none
  int32_t result = 0;
  std::vector<uint8_t> payload;
};

// Each test gets its own server process, folders and client, and runs once per transport. The
// address is chosen once in SetUp and kept for the whole test, which is what lets a restarted
// server be found again by the client's own reconnection.
class NetClientProcessRace : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Counted before the client exists, as the baseline that TearDown waits to come back to.
    poolThreads_ = LiveObjectCount(kObj_COperationPool_Thread);
    url_ = std::string(GetParam()) == "mem"
               ? "mem://trmclient" + platform::Utf16ToUtf8(MakeUniqueName())
               : "tcp://127.0.0.1:" + std::to_string(testing_support::FreeTcpPort());
    settings_ = "DiscoveryPort=" + std::to_string(nettest::FreeUdpPort()) + "\nChannel=TEST\n";
    StartServer();
    const std::string ini = client_folder_.Windows("HOST.INI");
    // The extra byte copies the terminating zero. szINIFILE is a global that the client's
    // constructor reads, so both the path and the file must be ready before Create.
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    std::ofstream(client_folder_.Native("HOST.INI")) << "[NetCall]\r\nLogLevel=8\r\n";
    NetWorkClient::Options options;
    options.discovery.target = {platform::kLoopbackAddress, nettest::FreeUdpPort()};
    client_ = NetWorkClient::Create(options);
    client_->Init();
    uint32_t session = 0;
    // The test connects by address through the inner client, bypassing NetWorkClient::Connect and
    // therefore discovery and the ini's ConnectUrls.
    auto connect = client_->GetClient()->ConnectToUrls({CUrl(platform::Utf8ToUtf16(url_))},
                                                       &session, nullptr);
    ASSERT_TRUE(RunOperationAndWait(kWaitMs, connect));
    ASSERT_EQ(connect->GetError(), nullptr) << connect->Dump("connect ");
    // Connect is not used, so the session number is noted by hand. OnConnectionClosed compares
    // against it and would otherwise not signal ClosedEvent for this connection.
    client_->SetSessionId(session);
  }
  void TearDown() override {
    client_.reset();
    // The client's last objects may go on its pool's thread after this;
    // they read the fixture's clock, which must outlive them.
    EXPECT_TRUE(optest::Eventually([&] { return LiveObjectCount(kObj_COperationPool_Thread) <= poolThreads_; }));
    // The path is process-wide and points into a folder that goes away with the fixture, so it is
    // emptied for whatever runs next.
    szINIFILE[0] = '\0';
  }
  // Also used to restart after KillServer. The check on the address matters there: the client
  // keeps trying url_, so a server listening elsewhere would not be found.
  void StartServer() {
    testing_support::StartedDevServer started = testing_support::StartDevServer(server_folder_, url_, settings_);
    server_ = std::move(started.program);
    ASSERT_EQ(started.url, url_);
  }
  // Waiting after the signal makes sure the old process has ended before StartServer reuses its
  // address.
  void KillServer() {
    server_->Signal(SIGKILL);
    server_->Wait();
  }
  // One echo through the base, waited for.
  Reply Echo(const std::vector<uint8_t>& payload, std::shared_ptr<CallWaiter>* keep = nullptr) {
    NetCallTrailer trailer;
    // Word 0 of the trailer carries the request code on the way out and the result on the way
    // back.
    trailer.words[0] = kEcho;
    CMessageBuffer reply;
    auto waiter = client_->Send(false, trailer, payload.data(),
                                static_cast<uint32_t>(payload.size()), &reply, nullptr);
    waiter->Run();
    Reply answer;
    if (!waiter->Wait(kWaitMs)) return answer;
    if (waiter->GetError()) {
      answer.error = waiter->GetError()->GetCode();
      return answer;
    }
    const TrailerView view = ReadTrailer(reply);
    if (!view.valid) return answer;
    answer.result = static_cast<int32_t>(view.trailer.words[0]);
    answer.payload.assign(view.payload, view.payload + view.payloadLength);
    // Handing the waiter out keeps its slot in use after Echo returns. Without `keep` the last
    // outside reference goes here and the next call can take the slot again.
    if (keep != nullptr) *keep = waiter;
    return answer;
  }
  // WaitForOne gives 0 when the event was signalled. On an auto-reset event such as ClosedEvent a
  // successful wait also consumes the signal.
  bool WaitFor(platform::Event& event) { return platform::WaitForOne(event, kWaitMs) == 0; }

  // A killed "mem" server is found lost by the liveness probes: ten times
  // faster, within two seconds.
  testing_support::FastClock fast_{10};
  testing_support::ShiftedTick tick_;
  uint32_t poolThreads_ = 0;  // the pools' threads alive before the client
  testing_support::TempFolder server_folder_{"trmsrv"};
  testing_support::TempFolder client_folder_{"trmcli"};
  std::string url_;
  std::string settings_;  // the server's, after ListenUrls
  // Declared after the folders, so it is destroyed before the folder the server was started with.
  std::unique_ptr<testing_support::ChildProgram> server_;
  std::shared_ptr<NetWorkClient> client_;
};

TEST_P(NetClientProcessRace, EveryEchoIsAnswered) {
  // The sizes cover an empty payload and 65536, one more than 16 bits can hold.
  for (size_t size : {0, 1, 64, 4096, 65536}) {
    std::vector<uint8_t> payload(size);
    // 13 is odd, so the pattern repeats only every 256 bytes and a shifted or lost byte shows. For
    // example, i = 20 gives 261, stored as 5.
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 13 + 1);
    const Reply reply = Echo(payload);
    ASSERT_EQ(reply.error, -1) << size;
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(reply.payload, payload);
  }
}

TEST_P(NetClientProcessRace, CallsInSequenceShareOneSlot) {
  std::shared_ptr<CallWaiter> first, second;
  ASSERT_EQ(Echo({1, 2, 3}, &first).error, -1);
  const uint32_t firstNumber = first->requestNumber;
  const CallWaiter* firstAddress = first.get();
  const IOperation* firstSend = first->GetWatched().get();
  // Letting go of the waiter is what frees the slot; while it is held, the next call would add a
  // second one, as the nested test below shows.
  first.reset();
  ASSERT_EQ(Echo({4, 5}, &second).error, -1);
  // The waiter and its send operation are the same objects as before; only the request number
  // moves on.
  EXPECT_EQ(second.get(), firstAddress);
  EXPECT_EQ(second->GetWatched().get(), firstSend);
  EXPECT_GT(second->requestNumber, firstNumber);
  EXPECT_NE(firstNumber, 0xFFFFFFFFu);
  EXPECT_EQ(client_->CallSlotCount(), 1u);
}

TEST_P(NetClientProcessRace, NestedCallAddsASlotPurgedLater) {
  std::shared_ptr<CallWaiter> outer, inner;
  ASSERT_EQ(Echo({1}, &outer).error, -1);
  ASSERT_EQ(Echo({2}, &inner).error, -1) << "while the outer caller still holds its waiter";
  EXPECT_NE(outer, inner);
  EXPECT_EQ(client_->CallSlotCount(), 2u);
  outer.reset();
  inner.reset();
  // The shifted tick stands in for ten seconds of idling. The purge happens during the next call,
  // so the one slot left is the one that call uses.
  tick_.Advance(10001);
  ASSERT_EQ(Echo({3}).error, -1);
  EXPECT_EQ(client_->CallSlotCount(), 1u) << "both finished slots were purged";
}

TEST_P(NetClientProcessRace, DestroyingTheClientEndsAWaitWithCode10) {
  ASSERT_TRUE(server_->Write("cut 30000"));
  // The connection has to be down before the echo is sent, or the server's answer could finish the
  // wait before the client is destroyed.
  platform::WaitForOne(client_->ClosedEvent(), kWaitMs);
  NetCallTrailer trailer;
  trailer.words[0] = kEcho;
  CMessageBuffer reply;
  auto waiter = client_->Send(false, trailer, nullptr, 0, &reply, nullptr);
  waiter->Run();
  std::thread waiting([&] { waiter->Wait(kWaitMs); });
  // Gives the other thread time to enter Wait, so that the reset below ends a wait already in
  // progress. The waiter and the reply buffer belong to the test and outlive the client.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  client_.reset();
  waiting.join();
  ASSERT_TRUE(waiter->IsFinished());
  ASSERT_NE(waiter->GetError(), nullptr);
  EXPECT_EQ(waiter->GetError()->GetCode(), kNetErrorComponentStopped);
}

// Runs one client through a short cut, where the server process survives, and then through a kill
// and restart. The contrast is the point: both give a reconnection, but only the second gives a
// new server instance.
TEST_P(NetClientProcessRace, ServerCutKilledAndRestarted) {
  NetCallStatistics& statistics = client_->Statistics();
  ASSERT_EQ(Echo({1}).error, -1);
  const int32_t reconnects = statistics.m_ReconnectToServer.Get();
  // The flag starts out true, so it is cleared first to see whether OnReconnected raises it.
  client_->SetSelfUpdatePending(false);
  ASSERT_TRUE(server_->Write("cut 200"));
  ASSERT_TRUE(WaitFor(client_->ClosedEvent()));
  EXPECT_GE(statistics.m_LostServer.Get(), 1);
  // ReconnectedEvent is manual-reset: it stays set until the connection closes again, so the state
  // can be read more than once.
  ASSERT_TRUE(WaitFor(client_->ReconnectedEvent()));
  EXPECT_GT(statistics.m_ReconnectToServer.Get(), reconnects);
  EXPECT_FALSE(client_->IsSelfUpdatePending()) << "a cut keeps the server instance";
  ASSERT_EQ(Echo({2}).error, -1);

  // The refusal is remembered together with the current session object, which is why a new session
  // further down lifts it.
  client_->SetLoginRefused(true);
  EXPECT_FALSE(client_->NeedsLogin(0x10000)) << "refused on this session";
  ASSERT_EQ(client_->CallSlotCount(), 1u);
  // A failed reconnection during the cut may have closed it again.
  platform::WaitForOne(client_->ClosedEvent(), 0);
  KillServer();
  ASSERT_TRUE(WaitFor(client_->ClosedEvent()));
  // OnConnectionClosed resets this event before it sets ClosedEvent, and no server is running yet
  // that could set it again.
  EXPECT_EQ(platform::WaitForOne(client_->ReconnectedEvent(), 0), platform::kWaitTimeout)
      << "reset when the connection closed";
  StartServer();
  ASSERT_TRUE(WaitFor(client_->ReconnectedEvent()));
  EXPECT_TRUE(client_->IsSelfUpdatePending()) << "a new server instance";
  PeerInfo server{PeerInfo::Blank{}};
  ASSERT_TRUE(client_->GetServerInfo(server));
  // OnReconnected publishes the first four bytes of the server's instance id as the ServerAddress
  // statistic; the same bytes are taken here.
  uint32_t first;
  std::memcpy(&first, &server.instanceId, sizeof first);
  EXPECT_EQ(static_cast<uint32_t>(statistics.m_ServerAddress.Get()), first);
  EXPECT_TRUE(client_->NeedsLogin(0x10000)) << "a new session record";
  // The request class is bits 16 to 23: 0x20001 gives 2, a class exempt from login, while 0x10000
  // gives 1, which needs it.
  EXPECT_FALSE(client_->NeedsLogin(0x20001));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Echo({3}).error, -1) << "answered by the new instance";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "at once";
  EXPECT_EQ(client_->CallSlotCount(), 1u) << "the stale slot was dropped for a new one";
}

// A transport named in NoProtocols is not added: its address reaches nothing.
TEST_P(NetClientProcessRace, NoProtocolsLeavesATransportOut) {
  const std::string name = GetParam();
  // Blanks around names are trimmed, but the comparison respects case. " tcp ; mem " therefore
  // removes both transports, while "TCP" and "MEM" remove none.
  for (const std::string& value : std::vector<std::string>{name, " tcp ; mem ", "TCP", "MEM"}) {
    // Rewritten before each Create, since the transports are chosen once, in the constructor.
    std::ofstream(client_folder_.Native("HOST.INI")) << "[NetCall]\r\nNoProtocols=" << value << "\r\n";
    auto other = NetWorkClient::Create({});
    other->Init();
    auto connect = other->GetClient()->ConnectToUrls({CUrl(platform::Utf8ToUtf16(url_))}, nullptr, nullptr);
    ASSERT_TRUE(RunOperationAndWait(kWaitMs, connect));
    const bool excluded = value == name || value == " tcp ; mem ";
    // With its transport left out the address can only end in an error; otherwise the server from
    // SetUp accepts this second client.
    EXPECT_EQ(connect->GetError() != nullptr, excluded) << value;
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, NetClientProcessRace, ::testing::Values("tcp", "mem"));

}  // namespace

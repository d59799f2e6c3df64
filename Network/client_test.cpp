/*
 * Exercises the client end of the message layer: sessions, automatic reconnection and its
 * back-off, discovery of a server, and the choice among protocols. In the fixture, a scripted
 * in-memory transport hands each new connection to the test server routed at that address, and the
 * client's reports go into an ordered log that the tests wait on and compare. Requests are started
 * through one helper, which keeps the reply, the intermediate answers and the completion together.
 * Callbacks may arrive on other threads, so the shared logs and the routing table are locked.
 * Teardown follows a fixed order, from the connections to the client, the servers and lastly the
 * pool. One more test repeats the main paths over real loopback TCP.
 */
#include "Network/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Network/object_counters.h"
#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"
#include "Network/protocol_tcp.h"
#include "Network/server.h"
#include "Network/server_local_peer_info.h"
#include "Network/testing/channel.h"
#include "Network/testing/client_protocol.h"
#include "Network/testing/client_server.h"
#include "Network/testing/locator_fake.h"
#include "platform/random.h"
#include "platform/text_literal.h"
#include "testing/fast_clock.h"

namespace {

using nettest::BufferOf;
using nettest::BytesOf;
using nettest::EchoService;
using nettest::MiniServer;
using nettest::ScriptedProtocol;
using optest::CodeOf;
using optest::Eventually;
using optest::Recorder;
using Outcome = ScriptedProtocol::Outcome;
using namespace platform::literals;

// Limit for one wait on an operation. Running out of it shows up as a failed assertion, or as -2
// from Connect, instead of a test that hangs.
constexpr uint32_t kWaitMs = 30'000;
constexpr GUID kService = {0x5E41C3A1, 0x0B7D, 0x4C2E, {1, 2, 3, 4, 5, 6, 7, 8}};

// The client's events, in order, as "reconnected 1", "failed 5", "closed 1".
class EventLog final : public IClientHandler {
 public:
  void OnReconnected(uint32_t sessionId) override { Add("reconnected " + std::to_string(sessionId)); }
  // The error is stored before the event is added, so a test that has seen "failed N" finds that
  // error, or a later one, in LastFailure. The inner block ends the lock first because Add takes
  // the same non-recursive mutex.
  void OnReconnectFailed(const CNetworkErrorPtr& error) override {
    {
      std::lock_guard guard(mutex_);
      lastFailure_ = error;
    }
    Add("failed " + std::to_string(error->GetCode()));
  }
  void OnConnectionClosed(uint32_t sessionId) override { Add("closed " + std::to_string(sessionId)); }

  // Public so that a test can put its own marks among the client's events and check their relative
  // order.
  void Add(const std::string& event) {
    std::lock_guard guard(mutex_);
    events_.push_back(event);
  }
  // Returns a copy taken under the lock, so callers can index and iterate while the client goes on
  // reporting.
  std::vector<std::string> Events() {
    std::lock_guard guard(mutex_);
    return events_;
  }
  // Compares whole strings: "closed 1" does not count "closed 10".
  int Count(const std::string& event) {
    std::lock_guard guard(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
  }
  // `times` is the total since the log began, not since this call. A session's first connection
  // already logs one "reconnected 1", so waiting for its reconnection means asking for 2.
  bool WaitFor(const std::string& event, int times = 1) {
    return Eventually([&] { return Count(event) >= times; });
  }
  CNetworkErrorPtr LastFailure() {
    std::lock_guard guard(mutex_);
    return lastFailure_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  CNetworkErrorPtr lastFailure_;
};

// Keeps the bytes of each intermediate answer in order of arrival. The lock lets a test read them
// while further answers may still come in.
class Intermediates final : public IMessageHandler {
 public:
  void Invoke(const CMessageBuffer& message) override {
    std::lock_guard guard(mutex_);
    messages_.push_back(BytesOf(message));
  }
  std::vector<std::vector<uint8_t>> Messages() {
    std::lock_guard guard(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> messages_;
};

// A request that has been started, with its reply and its completion.
struct Pending {
  std::shared_ptr<CRequestManager::Request> request = std::make_shared<CRequestManager::Request>();
  // The request writes here through a raw pointer, so a Pending must neither move nor be destroyed
  // while its request can still complete. That is why StartRequest returns it on the heap.
  CMessageBuffer reply;
  std::shared_ptr<Intermediates> intermediates = std::make_shared<Intermediates>();
  std::shared_ptr<Recorder> done = std::make_shared<Recorder>();
  std::shared_ptr<IOperation> operation;

  // Waits for exactly one completion. If a second call has been counted by the time the condition
  // is looked at, it stays false and the wait fails, so this also guards against double
  // completion.
  bool Finished() { return Eventually([&] { return done->calls.load() == 1; }); }
};

// Sends `bytes` through the session and keeps the reply and the intermediate answers.
std::unique_ptr<Pending> StartRequest(CClient& client, uint32_t id, const std::vector<uint8_t>& bytes) {
  auto pending = std::make_unique<Pending>();
  pending->request->message = BufferOf(bytes);
  pending->request->reply = &pending->reply;
  pending->request->handler = pending->intermediates;
  pending->operation = client.SendRequest(id, pending->request, pending->done);
  // SendRequest has only prepared the operation; it starts here, once the message, the reply
  // pointer and the handler are all in place.
  pending->operation->Run();
  return pending;
}

// A client with a scripted "mem" transport whose connections reach the
// test's servers, chosen by the address connected to.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_->SetOnConnected([this](const std::shared_ptr<CConnection>& connection) {
      // An address without a route still connects, but nobody serves the far end.
      if (auto server = ServerAt(connection->GetUrl().GetLocation())) server->Serve(connection);
    });
    client_->AddProtocol(mem_);
    client_->SetHandler(events_);
  }
  void TearDown() override {
    // The callback uses this fixture's servers, so it goes first: no connection made during
    // teardown can reach a server that is about to be released. Breaking the pairs then ends the
    // existing connections before the client is dropped.
    mem_->SetOnConnected(nullptr);
    mem_->BreakPairs();
    client_.reset();
    {
      std::lock_guard guard(mutex_);
      servers_.clear();
    }
    // The channels end on the pairs' threads; the pairs go once they have.
    Eventually([] { return LiveObjectCount(kObj_CMessageSender_CMessageSender) == 0; });
    pool_->Stop();
    mem_->ClosePairs();
  }

  // Time runs `factor` times faster until every activity of the test has ended.
  void Speed(uint32_t factor) { clock_.emplace(factor); }
  // Replacing a route affects later connections to the address. Tests use this to play a server
  // restart: route a new server, then lose the connection.
  void Route(const std::u16string& location, std::shared_ptr<MiniServer> server) {
    std::lock_guard guard(mutex_);
    servers_[location] = std::move(server);
  }
  // The returned pointer shares ownership, so the server stays alive while the caller uses it
  // without the lock, even if its route is replaced meanwhile.
  std::shared_ptr<MiniServer> ServerAt(const std::u16string& location) {
    std::lock_guard guard(mutex_);
    auto found = servers_.find(location);
    return found != servers_.end() ? found->second : nullptr;
  }

  // Runs a connect procedure to `urls`: its error code (-1 for none), the id in `id`.
  int Connect(std::vector<CUrl> urls, uint32_t& id) {
    // The operation gets the address of the caller's `id`, so that variable must outlive it.
    auto operation = client_->ConnectToUrls(std::move(urls), &id, nullptr);
    // -2 marks an operation that did not end in time, distinct from -1 for success and from the
    // error codes.
    if (!RunOperationAndWait(kWaitMs, operation)) return -2;
    return CodeOf(operation->GetError());
  }
  // A session with a new echo server at mem://`location`.
  uint32_t Connected(const std::u16string& location, std::shared_ptr<MiniServer>* serverOut = nullptr) {
    auto server = std::make_shared<MiniServer>();
    // The echo is started before the address is routed, so it is ready when the client's first
    // request arrives.
    server->Echo().Start();
    Route(location, server);
    uint32_t id = 0;
    // An ASSERT cannot be used in a function that returns a value, so after a failed connect the
    // test goes on, with whatever `id` then holds.
    EXPECT_EQ(Connect({CUrl(u"mem", location)}, id), -1);
    if (serverOut) *serverOut = server;
    return id;
  }
  std::unique_ptr<Pending> Send(uint32_t id, const std::vector<uint8_t>& bytes) {
    return StartRequest(*client_, id, bytes);
  }
  // Closes the session's connection and waits for the loss to be reported.
  void Lose(uint32_t id) {
    const std::string closed = "closed " + std::to_string(id);
    // Counted before the close, so a loss reported at once is not missed. With one "closed 1"
    // already logged, the wait is for the second.
    const int before = events_->Count(closed);
    auto connection = client_->GetConnection(id);
    // A failed ASSERT in a helper leaves the helper only; the calling test goes on.
    ASSERT_NE(connection, nullptr);
    connection->Close();
    ASSERT_TRUE(events_->WaitFor(closed, before + 1));
  }

  // Members are destroyed in reverse order of declaration, so being first keeps the faster time in
  // force until the others are gone. It stays empty, and time normal, unless a test calls Speed.
  std::optional<testing_support::FastClock> clock_;  // the last to go
  // The locator, the client and the transport below are built from this pool, and the client also
  // from the locator, so the order of these declarations matters.
  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::shared_ptr<nettest::FakeLocator> locator_ = std::make_shared<nettest::FakeLocator>(pool_);
  std::shared_ptr<CClient> client_ =
      std::make_shared<CClient>(pool_, locator_, std::make_shared<CClientLocalPeerInfo>(kService));
  std::shared_ptr<ScriptedProtocol> mem_ = std::make_shared<ScriptedProtocol>(pool_, u"mem");
  std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
  // Guards servers_, which the test changes while the transport's callback looks servers up.
  std::mutex mutex_;
  std::map<std::u16string, std::shared_ptr<MiniServer>> servers_;
};

// Sessions ------------------------------------------------------------------

TEST_F(ClientTest, SessionIdsStartAtOneAndAReconnectionKeepsTheIdAndTheDestination) {
  // At 20 times the speed, the first back-off wait of 100 to 199 ms takes about 5 to 10 ms.
  Speed(20);
  uint32_t first = 0;
  // No echo is started: the handshake alone is enough to make a session.
  auto server = std::make_shared<MiniServer>();
  Route(u"a", server);
  ASSERT_EQ(Connect({CUrl(u"mem", u"a")}, first), -1);
  const uint32_t second = Connected(u"b");
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  auto before = client_->GetSession(first);
  ASSERT_NE(before, nullptr);

  first = 77;  // an automatic reconnection must not write it
  Lose(1);
  // The first "reconnected 1" came from the original connect, so the second one is the automatic
  // reconnection.
  ASSERT_TRUE(events_->WaitFor("reconnected 1", 2));
  EXPECT_EQ(first, 77u);
  auto after = client_->GetSession(1);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);  // a new record, same id and server
  EXPECT_EQ(after->GetSessionId(), 1u);
  EXPECT_TRUE(after->GetId() == before->GetId());
  EXPECT_EQ(client_->GetSession(2)->GetSessionId(), 2u);
  // (A try that meets the server before it has seen the loss fails and is retried.)
  const std::vector<std::string> events = events_->Events();
  // The first three events and the last one are fixed. Failed tries may add events between them,
  // so the length has only a lower bound and the middle is not compared.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
            (std::vector<std::string>{"reconnected 1", "reconnected 2", "closed 1"}));
  EXPECT_EQ(events.back(), "reconnected 1");
}

TEST_F(ClientTest, GetServerInfoGivesTheServersRecordAndGetServerUrlTheAddress) {
  std::shared_ptr<MiniServer> server;
  const uint32_t id = Connected(u"a", &server);
  PeerInfo record;
  ASSERT_TRUE(client_->GetServerInfo(id, record));
  EXPECT_TRUE(record.instanceId == server->Record().instanceId);
  EXPECT_TRUE(record.instanceId == client_->GetSession(id)->GetId());
  EXPECT_EQ(record.name, u"mini");
  EXPECT_EQ(client_->GetServerUrl(id), CUrl(u"mem", u"a"));

  // Holds a recognisable name, to show that a failed lookup leaves the caller's record as it was.
  PeerInfo untouched{PeerInfo::Blank{}};
  untouched.name = u"as it was";
  EXPECT_FALSE(client_->GetServerInfo(99, untouched));
  EXPECT_EQ(untouched.name, u"as it was");
  EXPECT_EQ(client_->GetSession(99), nullptr);
  EXPECT_EQ(client_->GetConnection(99), nullptr);
  EXPECT_EQ(client_->GetServerUrl(99), CUrl());
}

TEST_F(ClientTest, ASecondSessionToAConnectedServerFailsInTheHandshakeWithCode0) {
  const uint32_t id = Connected(u"a");
  uint32_t second = 0;
  EXPECT_EQ(Connect({CUrl(u"mem", u"a")}, second), kNetErrorGeneric);
  // A failed connect leaves the caller's id at its initial 0.
  EXPECT_EQ(second, 0u);
  // The handler hears of the failed procedure too, although the caller started it and also gets
  // the error from the operation.
  EXPECT_EQ(events_->Events(), (std::vector<std::string>{"reconnected 1", "failed 0"}));
  EXPECT_NE(client_->GetConnection(id), nullptr);  // the first session is untouched
  EXPECT_EQ(client_->GetSession(2), nullptr);
}

TEST_F(ClientTest, SendRequestToAnUnknownSessionFailsWithCode5WhenRun) {
  auto done = std::make_shared<Recorder>();
  auto request = std::make_shared<CRequestManager::Request>();
  auto operation = client_->SendRequest(7, request, done);
  EXPECT_FALSE(operation->IsStarted());
  // The completion is checked straight after Run, without waiting: with no session to send on, the
  // operation ends inside Run and calls back once.
  operation->Run();
  EXPECT_EQ(done->calls, 1);
  EXPECT_EQ(done->LastCode(), kNetErrorConnectionClosed);
}

TEST(ClientWithoutProtocol, AnswersAndWaitsFailWithCode5) {
  auto pool = std::make_shared<COperationPool>();
  auto client = std::make_shared<CClient>(pool, std::make_shared<nettest::FakeLocator>(pool),
                                          std::make_shared<CClientLocalPeerInfo>(kService));
  // No completion callbacks are given, so each error is read from the operation itself. As nothing
  // waits after Run, the three must have ended by the time it returns.
  const std::shared_ptr<IOperation> operations[] = {
      client->SendAnswer(std::make_shared<CRequestManager::Answer>(), nullptr),
      client->WaitRequest(std::make_shared<CRequestManager::RequestTarget>(), nullptr),
      client->SendRequest(1, std::make_shared<CRequestManager::Request>(), nullptr)};
  for (const auto& operation : operations) {
    EXPECT_FALSE(operation->IsStarted());
    operation->Run();
    EXPECT_EQ(CodeOf(operation->GetError()), kNetErrorConnectionClosed);
  }
}

TEST(ClientWithoutLocator, ConnectingByNameFindsNoServer) {
  auto pool = std::make_shared<COperationPool>();
  // With a null locator, connecting by name ends with the same code as a discovery that finds
  // nothing, so callers need handle only one case.
  auto client = std::make_shared<CClient>(pool, nullptr, std::make_shared<CClientLocalPeerInfo>(kService));
  client->AddProtocol(std::make_shared<ScriptedProtocol>(pool, u"mem"));
  auto connect = client->Connect(u"PHARMA", nullptr, nullptr);
  ASSERT_TRUE(RunOperationAndWait(kWaitMs, connect));
  EXPECT_EQ(CodeOf(connect->GetError()), kNetErrorConnectionClosed);
}

TEST_F(ClientTest, DisconnectRemovesTheSessionFirstAndEndsItsRequestsWithCode5) {
  Speed(20);
  auto silent = std::make_shared<MiniServer>();  // receives, never answers
  Route(u"a", silent);
  uint32_t id = 0;
  ASSERT_EQ(Connect({CUrl(u"mem", u"a")}, id), -1);
  auto pending = Send(id, {'q'});
  // The server must have taken the connection before Disconnect runs; otherwise the test could
  // pass without a live channel to end.
  ASSERT_TRUE(Eventually([&] { return silent->Attached() == 1; }));

  // Disconnecting an unknown id succeeds and does nothing, so a repeated Disconnect needs no check
  // by the caller.
  auto unknown = client_->Disconnect(99, nullptr);
  ASSERT_TRUE(RunOperationAndWait(kWaitMs, unknown));
  EXPECT_FALSE(unknown->HasError());

  // Starts as the live session, so a null afterwards proves both that the completion ran and that
  // the session was already gone when it did.
  std::shared_ptr<CClient::ClientInfo> seenAtEnd = client_->GetSession(id);
  auto done = std::make_shared<Recorder>();
  done->onInvoke = [&](const std::shared_ptr<IOperation>&) { seenAtEnd = client_->GetSession(id); };
  auto disconnect = client_->Disconnect(id, done);
  EXPECT_FALSE(disconnect->IsStarted());
  disconnect->Run();
  ASSERT_TRUE(Eventually([&] { return done->calls.load() == 1; }));
  EXPECT_EQ(done->LastCode(), -1);
  EXPECT_EQ(seenAtEnd, nullptr);
  ASSERT_TRUE(pending->Finished());
  EXPECT_EQ(pending->done->LastCode(), kNetErrorConnectionClosed);
  // Its lost connection (reported or not) does not bring it back: longer
  // than the first back-off wait, no attempt.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The one attempt is the original connect; a reconnection would have made it 2.
  EXPECT_EQ(mem_->Attempts(), 1);
  EXPECT_EQ(client_->GetSession(id), nullptr);
  EXPECT_EQ(events_->Count("reconnected 1"), 1);
}

TEST_F(ClientTest, CloseSessionKeepsTheSessionWithoutConnection) {
  auto silent = std::make_shared<MiniServer>();
  Route(u"a", silent);
  uint32_t id = 0;
  ASSERT_EQ(Connect({CUrl(u"mem", u"a")}, id), -1);
  auto pending = Send(id, {'q'});
  // The error passed in is the one the session's waiting requests end with. Unlike Disconnect,
  // this leaves the session record in place, with automatic reconnection still on, and takes away
  // just its connection.
  client_->CloseSession(id, NET_ERROR(kNetErrorCancelled));
  ASSERT_TRUE(pending->Finished());
  EXPECT_EQ(pending->done->LastCode(), kNetErrorCancelled);
  ASSERT_NE(client_->GetSession(id), nullptr);
  EXPECT_TRUE(client_->GetSession(id)->GetAutoReconnect());
  EXPECT_EQ(client_->GetConnection(id), nullptr);
  EXPECT_EQ(client_->GetServerUrl(id), CUrl());
  client_->CloseSession(99, NET_ERROR(kNetErrorCancelled));  // unknown: nothing
}

TEST_F(ClientTest, OperationsOfAClientThatIsGoneEndWithCode0) {
  auto server = std::make_shared<MiniServer>();
  Route(u"a", server);
  uint32_t id = 0;
  auto connect = client_->ConnectToUrls({CUrl(u"mem", u"a")}, &id, nullptr);
  auto disconnect = client_->Disconnect(1, nullptr);
  // Both operations were created but not run. They do not keep the client alive, so when run they
  // must notice that it is gone and end with an error, writing no id and reporting no event.
  // TearDown's own reset of the pointer then has nothing to do.
  client_.reset();
  for (const auto& operation : {connect, disconnect}) {
    ASSERT_TRUE(RunOperationAndWait(kWaitMs, operation));
    EXPECT_EQ(CodeOf(operation->GetError()), kNetErrorGeneric);
  }
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(events_->Events(), std::vector<std::string>{});
}

// Reconnection --------------------------------------------------------------

TEST_F(ClientTest, AutoReconnectOffGivesOnlyOnConnectionClosed) {
  Speed(20);
  const uint32_t id = Connected(u"a");
  const int attempts = mem_->Attempts();
  // Must be switched off before the loss, since the report of the loss is what leads to a
  // reconnection.
  client_->SetAutoReconnect(id, false);
  client_->SetAutoReconnect(99, false);  // unknown: nothing
  EXPECT_FALSE(client_->GetSession(id)->GetAutoReconnect());
  Lose(id);
  // Longer than the first back-off wait (under 200 ms, 20 times faster here).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(mem_->Attempts(), attempts);
  EXPECT_EQ(events_->Events(), (std::vector<std::string>{"reconnected 1", "closed 1"}));
  // The session outlives its connection even when nothing will bring it back; Disconnect is what
  // removes it.
  EXPECT_NE(client_->GetSession(id), nullptr);
}

TEST_F(ClientTest, APendingRequestCompletesAfterTheServerClosedTheConnection) {
  Speed(20);
  auto server = std::make_shared<MiniServer>();
  // Held before the echo starts, so that even the first request cannot be answered before the
  // connection is cut.
  server->Echo().Hold();  // answers once released
  server->Echo().Start();
  Route(u"a", server);
  uint32_t id = 0;
  ASSERT_EQ(Connect({CUrl(u"mem", u"a")}, id), -1);
  auto pending = Send(id, {'I', 'z'});
  // The cut must come after the server has received the request; otherwise the test would show a
  // late first delivery, not a request that survives a reconnection.
  ASSERT_TRUE(Eventually([&] { return server->Echo().Received() == 1; }));
  auto serverSide = server->Manager()->GetPeerConnection(server->LastPeer());
  ASSERT_NE(serverSide, nullptr);
  serverSide->Close();
  ASSERT_TRUE(events_->WaitFor("reconnected 1", 2));
  // The new connection alone does not complete the request; it still waits for the held answer.
  EXPECT_FALSE(pending->done->calls.load() == 1);
  server->Echo().ReleaseAnswers();
  ASSERT_TRUE(pending->Finished());
  EXPECT_EQ(pending->done->LastCode(), -1);
  EXPECT_EQ(BytesOf(pending->reply), (std::vector<uint8_t>{'I', 'z'}));
  // The echo sends one intermediate answer, 'i', for this request that starts with 'I'. Exactly
  // one is expected, so the reconnection must not deliver it twice.
  EXPECT_EQ(pending->intermediates->Messages(), (std::vector<std::vector<uint8_t>>{{'i'}}));
  // Two attachments but one received request: the second connection carries on the same channel,
  // and the request is not handed to the service again.
  EXPECT_EQ(server->Attached(), 2);
  EXPECT_EQ(server->Echo().Received(), 1);
}

TEST_F(ClientTest, ARestartedServerEndsPendingRequestsWithCode8BeforeOnReconnected) {
  Speed(20);
  Route(u"a", std::make_shared<MiniServer>());  // never answers
  uint32_t id = 0;
  ASSERT_EQ(Connect({CUrl(u"mem", u"a")}, id), -1);
  auto pending = Send(id, {'q'});
  // Can be set after the request has started because this server never answers, so nothing
  // completes it before the connection is lost. The mark goes into the same log as the client's
  // events, which makes their order comparable.
  pending->done->onInvoke = [&](const std::shared_ptr<IOperation>& operation) {
    events_->Add("request " + std::to_string(CodeOf(operation->GetError())));
  };
  auto restarted = std::make_shared<MiniServer>();  // a new instance id
  restarted->Echo().Start();
  // Routed before the loss, so that the reconnection meets the new instance and not the one that
  // knows the channel.
  Route(u"a", restarted);
  Lose(id);
  ASSERT_TRUE(events_->WaitFor("reconnected 1", 2));
  // The order is the point: a handler told of the reconnection can rely on the old requests having
  // ended already. The full list is compared, so no failed try is expected here either.
  EXPECT_EQ(events_->Events(),
            (std::vector<std::string>{"reconnected 1", "closed 1", "request 8", "reconnected 1"}));
  EXPECT_TRUE(client_->GetSession(id)->GetId() == restarted->Record().instanceId);
  // The session id is still good for new requests, although the server behind it has changed.
  auto again = Send(id, {'r'});
  ASSERT_TRUE(again->Finished());
  EXPECT_EQ(BytesOf(again->reply), std::vector<uint8_t>{'r'});
}

TEST_F(ClientTest, AFailedReconnectionIsReportedAndRetriedUntilOneSucceeds) {
  Speed(20);
  const uint32_t id = Connected(u"a");
  mem_->SetScript(u"a", {Outcome::kFail, kNetErrorConnectionRefused});
  Lose(id);
  // Three failures show that the retries go on by themselves, each new loss report leading to
  // another try.
  ASSERT_TRUE(events_->WaitFor("failed 5", 3));
  mem_->SetScript(u"a", {Outcome::kConnect});
  ASSERT_TRUE(events_->WaitFor("reconnected 1", 2));
  // Each failure is followed by the loss report that leads to the next try.
  const std::vector<std::string> events = events_->Events();
  ASSERT_GE(events.size(), 8u);
  // How many tries fail before the script changes depends on timing, so only the first six events
  // and the last two are compared.
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 6),
            (std::vector<std::string>{"reconnected 1", "closed 1", "failed 5", "closed 1", "failed 5",
                                      "closed 1"}));
  EXPECT_EQ(events.back(), "reconnected 1");
  EXPECT_EQ(events[events.size() - 2], "closed 1");
  // The connection reset the back-off.
  const uint32_t delay = client_->NextReconnectDelay();
  EXPECT_GE(delay, 100u);
  EXPECT_LE(delay, 199u);
}

TEST_F(ClientTest, AReconnectionThatFailsWithCode11IsNotRetried) {
  const uint32_t id = Connected(u"a");
  // Stopped after the connect, which needs the pool, and before the loss. TearDown stops it a
  // second time.
  pool_->Stop();  // the reconnection's delay cannot be waited for
  Lose(id);
  ASSERT_TRUE(events_->WaitFor("failed 11"));
  // Leaves time for an unwanted further report. The comparison of the full log below would show
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(events_->Events(), (std::vector<std::string>{"reconnected 1", "closed 1", "failed 11"}));
}

TEST_F(ClientTest, ALateConnectDoesNotReviveADisconnectedSession) {
  Speed(20);
  const uint32_t id = Connected(u"a");
  // The reconnection's attempt stays open until Release, which lets the test disconnect while it
  // is under way.
  mem_->SetScript(u"a", {Outcome::kHold});
  Lose(id);
  ASSERT_TRUE(Eventually([&] { return mem_->HeldCount() == 1; }));
  // Removes the session while its reconnection is still connecting; the procedure finds this out
  // only once its handshake is over.
  ASSERT_TRUE(RunOperationAndWait(kWaitMs, client_->Disconnect(id, nullptr)));
  auto server = std::make_shared<MiniServer>();
  Route(u"a", server);
  EXPECT_EQ(mem_->Release(u"a", {Outcome::kConnect}), 1);
  // The procedure's handshake succeeds; then the client drops the connection.
  ASSERT_TRUE(Eventually([&] { return server->Attached() + server->Refused() == 1; }));
  ASSERT_TRUE(Eventually([&] { return !server->Manager()->IsPeerConnected(server->LastPeer()); }));
  EXPECT_EQ(client_->GetSession(id), nullptr);
  // The one event is from the original connect; the late success is not reported as a
  // reconnection.
  EXPECT_EQ(events_->Count("reconnected 1"), 1);
}

TEST(ClientBackoff, DelaysFollowTheDoublingRangesAndResetAfterAConnection) {
  // The waits at the two ends of each range: with a random value of 0 and of 127.
  struct Range {
    uint32_t low, high;
  };
  // The low ends double from 100 to 12800 and then stay at 15000. Each high end is the low end
  // plus 127/128 of it, rounded down: 100 + 99 = 199, 12800 + 12700 = 25500, 15000 + 14882 =
  // 29882. The last rows repeat to show that the delay stops growing.
  const Range kRanges[] = {{100, 199},     {200, 398},     {400, 796},     {800, 1593},
                           {1600, 3187},   {3200, 6375},   {6400, 12750},  {12800, 25500},
                           {15000, 29882}, {15000, 29882}, {15000, 29882}};
  auto pool = std::make_shared<COperationPool>();
  auto client = std::make_shared<CClient>(pool, std::make_shared<nettest::FakeLocator>(pool),
                                          std::make_shared<CClientLocalPeerInfo>(kService));
  // A failing random source gives 0: the low end exactly.
  platform::SetRandomFailureForTesting(true);
  std::vector<uint32_t> lows;
  // Each call moves the back-off on by one step, so call i must fall in range i. The values are
  // stored first and compared after the random source is back to normal.
  for (size_t i = 0; i < std::size(kRanges); ++i) lows.push_back(client->NextReconnectDelay());
  platform::SetRandomFailureForTesting(false);
  for (size_t i = 0; i < std::size(kRanges); ++i) EXPECT_EQ(lows[i], kRanges[i].low) << "call " << i;

  bool varied = false;
  for (int round = 0; round < 50; ++round) {
    // Needed in the first round too, since the eleven calls above have left the back-off at its
    // upper limit.
    client->ResetReconnectDelay();
    for (size_t i = 0; i < std::size(kRanges); ++i) {
      const uint32_t delay = client->NextReconnectDelay();
      EXPECT_GE(delay, kRanges[i].low) << "call " << i;
      EXPECT_LE(delay, kRanges[i].high) << "call " << i;
      varied = varied || delay != kRanges[i].low;
    }
  }
  // One delay in 550 that is off its low end is enough to show that the random part is used; the
  // range checks alone would also pass for a constant.
  EXPECT_TRUE(varied);
}

// Finding the server and connecting -----------------------------------------

TEST_F(ClientTest, ConnectByNameUsesTheOneServerDiscoveryFinds) {
  std::shared_ptr<MiniServer> server = std::make_shared<MiniServer>();
  Route(u"a", server);
  PeerInfo found;
  // The discovered record carries just an address, so the identity checked below can only come
  // from the handshake.
  found.urls = {CUrl(u"mem", u"a")};
  locator_->SetServers({found});
  client_->SetDiscoverTimeout(1234);
  uint32_t id = 0;
  auto connect = client_->Connect(u"PHARMA", &id, nullptr);
  ASSERT_TRUE(RunOperationAndWait(kWaitMs, connect));
  EXPECT_FALSE(connect->HasError());
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(locator_->LastTimeout(), 1234u);
  EXPECT_EQ(locator_->LastName(), u"PHARMA");
  // The session holds the record the server gave in the handshake.
  EXPECT_TRUE(client_->GetSession(id)->GetId() == server->Record().instanceId);
  // The session keeps the name that was asked for, not the "mini" in the server's own record.
  EXPECT_EQ(client_->GetSession(id)->GetServerName(), u"PHARMA");
}

TEST_F(ClientTest, DiscoveryOfNoServerGivesCode5AndOfTwoCode9WithBoth) {
  uint32_t id = 0;
  auto none = client_->Connect(u"PHARMA", &id, nullptr);
  ASSERT_TRUE(RunOperationAndWait(kWaitMs, none));
  EXPECT_EQ(CodeOf(none->GetError()), kNetErrorConnectionClosed);

  PeerInfo first, second;
  first.urls = {CUrl(u"mem", u"a")};
  second.urls = {CUrl(u"mem", u"b")};
  locator_->SetServers({first, second});
  auto two = client_->Connect(u"PHARMA", &id, nullptr);
  ASSERT_TRUE(RunOperationAndWait(kWaitMs, two));
  // The cast gives access to the servers found, so that a caller can offer a choice between them.
  auto several = std::dynamic_pointer_cast<const CSeveralServersError>(two->GetError());
  ASSERT_NE(several, nullptr);
  EXPECT_EQ(several->GetCode(), kNetErrorSeveralServers);
  EXPECT_EQ(several->GetServers(), (std::vector<PeerInfo>{first, second}));
  // Compares pointers: the handler gets the very error object that the operation holds.
  EXPECT_EQ(events_->LastFailure(), two->GetError());
  EXPECT_EQ(events_->Events(), (std::vector<std::string>{"failed 5", "failed 9"}));
  EXPECT_EQ(id, 0u);
  // With two candidates the client picks neither and opens no connection.
  EXPECT_EQ(mem_->Attempts(), 0);
}

TEST_F(ClientTest, AddressesWithoutAMatchingProtocolGetNoAttemptAndCode5) {
  auto tcp = std::make_shared<ScriptedProtocol>(pool_, u"tcp");
  client_->AddProtocol(tcp);
  // The empty list; a scheme that differs from its protocol in case, which does not match; and two
  // addresses of which one has the wrong case and the other names a protocol that was not added.
  const std::vector<CUrl> cases[] = {{}, {CUrl(u"TCP", u"a")}, {CUrl(u"Mem", u"a"), CUrl(u"nbp", u"a")}};
  for (const auto& urls : cases) {
    uint32_t id = 0;
    EXPECT_EQ(Connect(urls, id), kNetErrorConnectionClosed);
  }
  EXPECT_EQ(tcp->Attempts() + mem_->Attempts(), 0);
  EXPECT_EQ(client_->GetSession(1), nullptr);
}

TEST_F(ClientTest, RefusedAndBadTcpAddressesEndTheProcedureWithCode5CausedByTheAttempt) {
  auto tcp = CreateProtocolTcp(pool_);
  client_->AddProtocol(tcp);
  // A loopback port nobody listens on any more.
  ASSERT_TRUE(RunOperationAndWait(kWaitMs, tcp->CreateStartListening(CUrl(u"tcp", u"127.0.0.1:0"), nullptr)));
  // Listening on port 0 lets the system choose a free port. Its number is read before listening
  // stops, and then serves as an address that refuses connections.
  const std::vector<CUrl> listening = tcp->GetListenUrls();
  ASSERT_EQ(listening.size(), 1u);
  tcp->StopListening();
  const CUrl closedPort = listening.front();

  // What the single attempt gives, which the procedure keeps as its cause,
  // so that its description tells why.
  struct Case {
    CUrl url;
    int32_t attemptCode;
    uint32_t winCode;  // 0: not a system error
    std::string told;
  };
  // The first address is well formed and fails in the system call, so it carries a Windows code.
  // The other two, one without a port and one with a port above 65535, are rejected as addresses
  // and have none.
  const Case cases[] = {
      {closedPort, kNetErrorGeneric, 10061u, "refusée"_w1252},
      {CUrl(u"tcp", u"127.0.0.1"), kNetErrorBadUrl, 0, "Url est incorrect"},
      {CUrl(u"tcp", u"127.0.0.1:99999"), kNetErrorBadUrl, 0, "Url est incorrect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    uint32_t id = 0;
    EXPECT_EQ(Connect({c.url}, id), kNetErrorConnectionClosed);
    // The procedure's own code is the same in the three cases, so just its cause tells them apart.
    const CNetworkErrorPtr failure = events_->LastFailure();
    ASSERT_EQ(CodeOf(failure), kNetErrorConnectionClosed);
    // A reference into `failure`, which is kept in a local variable so that the cause stays alive.
    const CNetworkErrorPtr& cause = failure->GetCause();
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->GetCode(), c.attemptCode);
    // Null for an error that is not a system error, which the next line turns into the 0 of the
    // table.
    auto system = std::dynamic_pointer_cast<const CNetworkWinApiError>(cause);
    EXPECT_EQ(system ? system->GetWinCode() : 0u, c.winCode);
    EXPECT_NE(failure->Describe().find(c.told), std::string::npos) << failure->Describe();
  }
}

// The preference among protocols: [tcp, mem], every attempt held until the
// test ends it, one after the other.
class ClientPreferenceTest : public ClientTest {
 protected:
  void SetUp() override {
    // The base gives its client "mem" alone. Preference follows the order in which protocols are
    // added, so a new client is built below with tcp ahead of mem.
    ClientTest::SetUp();
    tcp_->SetOnConnected([this](const std::shared_ptr<CConnection>& connection) {
      if (auto server = ServerAt(connection->GetUrl().GetLocation())) server->Serve(connection);
    });
    auto client =
        std::make_shared<CClient>(pool_, locator_, std::make_shared<CClientLocalPeerInfo>(kService));
    client->AddProtocol(tcp_);
    client->AddProtocol(mem_);
    // The event log is not attached to this client; these tests judge by the operation, the chosen
    // address and the counts of attempts.
    client_ = client;
    for (const auto* location : {u"a", u"b", u"c"}) {
      tcp_->SetScript(location, {Outcome::kHold});
      mem_->SetScript(location, {Outcome::kHold});
    }
  }
  void TearDown() override {
    // The tcp transport gets the same treatment as mem in the base: its callback goes and its
    // pairs break before the base waits for the channels to end, and its pairs are closed after
    // that.
    tcp_->SetOnConnected(nullptr);
    tcp_->BreakPairs();
    ClientTest::TearDown();
    tcp_->ClosePairs();
  }

  // A new server at every address (a server keeps its record of the client).
  void NewServer() {
    auto server = std::make_shared<MiniServer>();
    for (const auto* location : {u"a", u"b", u"c"}) Route(location, server);
  }

  // Base members are initialised first, so the pool already exists here.
  std::shared_ptr<ScriptedProtocol> tcp_ = std::make_shared<ScriptedProtocol>(pool_, u"tcp");
};

TEST_F(ClientPreferenceTest, TheFirstProtocolWinsAtOnceAndALaterOneWaits) {
  struct Release {
    ScriptedProtocol* protocol;
    const char16_t* location;
    Outcome outcome;
  };
  struct Case {
    const char* name;
    std::vector<Release> releases;  // the last one decides
    CUrl winner;
    int cancelled;  // attempts still held at the end, cancelled
  };
  ScriptedProtocol* tcp = tcp_.get();
  ScriptedProtocol* mem = mem_.get();
  // In the first case three attempts are open and one wins, so the other two are cancelled. In the
  // second, b's success is kept while tcp could still win, and is used when tcp fails. In the
  // third, tcp's success replaces b's, and the attempt to c, still open, is the one cancelled. In
  // the last, c connected before b, so c is used although b comes first in the list.
  const Case cases[] = {
      {"a first-protocol success ends the wait", {{tcp, u"a", Outcome::kConnect}}, CUrl(u"tcp", u"a"), 2},
      {"a later success waits for the first protocol to fail",
       {{mem, u"b", Outcome::kConnect}, {mem, u"c", Outcome::kFail}, {tcp, u"a", Outcome::kFail}},
       CUrl(u"mem", u"b"),
       0},
      {"the first protocol wins over an earlier success",
       {{mem, u"b", Outcome::kConnect}, {tcp, u"a", Outcome::kConnect}},
       CUrl(u"tcp", u"a"),
       1},
      {"among one protocol's addresses the first success wins",
       {{tcp, u"a", Outcome::kFail}, {mem, u"c", Outcome::kConnect}, {mem, u"b", Outcome::kConnect}},
       CUrl(u"mem", u"c"),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewServer();
    // The counters run on through the cases, so each case compares the difference.
    const int cancelledBefore = tcp_->Cancelled() + mem_->Cancelled();
    uint32_t id = 0;
    // A mem address is listed first on purpose: the preference comes from the order of the
    // protocols, not from that of the addresses.
    auto connect = client_->ConnectToUrls({CUrl(u"mem", u"b"), CUrl(u"tcp", u"a"), CUrl(u"mem", u"c")}, &id,
                                          nullptr);
    auto waiter = std::make_shared<COperationWaiter>(connect);
    waiter->Run();
    // Starting the procedure has opened the three attempts together. It does not try one address
    // after another.
    ASSERT_EQ(tcp_->HeldCount() + mem_->HeldCount(), 3);
    for (size_t i = 0; i < c.releases.size(); ++i) {
      // Checked before each release, so an earlier one that decides too soon is caught; the last
      // release alone may end the procedure.
      EXPECT_FALSE(connect->IsFinished()) << "before release " << i;
      const Release& release = c.releases[i];
      const ScriptedProtocol::Script script{release.outcome, kNetErrorConnectionRefused};
      EXPECT_EQ(release.protocol->Release(release.location, script), 1);
    }
    ASSERT_TRUE(waiter->Wait(kWaitMs));
    EXPECT_FALSE(connect->HasError());
    EXPECT_EQ(client_->GetServerUrl(id), c.winner);
    EXPECT_EQ(tcp_->Cancelled() + mem_->Cancelled() - cancelledBefore, c.cancelled);
    EXPECT_EQ(tcp_->HeldCount() + mem_->HeldCount(), 0);
    // Ends this session before the next case connects the same client again.
    ASSERT_TRUE(RunOperationAndWait(kWaitMs, client_->Disconnect(id, nullptr)));
  }
}

TEST_F(ClientPreferenceTest, ALaterSuccessIsUsedWhenTheTimeLimitPasses) {
  Speed(100);  // the 10 s limit in 100 ms
  NewServer();
  uint32_t id = 0;
  auto connect = client_->ConnectToUrls({CUrl(u"tcp", u"a"), CUrl(u"mem", u"b")}, &id, nullptr);
  auto waiter = std::make_shared<COperationWaiter>(connect);
  waiter->Run();
  // The tcp attempt is never released, so this success can be used only when the limit runs out.
  EXPECT_EQ(mem_->Release(u"b", {Outcome::kConnect}), 1);
  ASSERT_TRUE(waiter->Wait(kWaitMs));
  EXPECT_FALSE(connect->HasError());
  EXPECT_EQ(client_->GetServerUrl(id), CUrl(u"mem", u"b"));
  // When the limit passes, the preferred attempt that is still open is given up and cancelled.
  EXPECT_EQ(tcp_->Cancelled(), 1);
}

// Many requests from several threads while the connection breaks again and
// again: each gets its own answer, once.
class ClientRace : public ClientTest {};

TEST_F(ClientRace, RequestsCarryOnAcrossRepeatedReconnections) {
  Speed(10);
  const uint32_t id = Connected(u"a");
  auto first = Send(id, {0});
  ASSERT_TRUE(first->Finished());  // the server has bytes of this channel: resumes never start at 0
  constexpr int kThreads = 4, kRequests = 40, kCuts = 10;
  std::atomic<int> wrong{0}, answered{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int r = 0; r < kRequests; ++r) {
        // Thread and request numbers make each message unique, so an answer that went to the wrong
        // request would be noticed. Both fit in a byte, being below 4 and 40.
        const std::vector<uint8_t> bytes{'I', static_cast<uint8_t>(t), static_cast<uint8_t>(r)};
        auto pending = Send(id, bytes);
        // The tests run left to right, so the reply and the code are read only once the request
        // has finished.
        if (!pending->Finished() || pending->done->LastCode() != -1 || BytesOf(pending->reply) != bytes ||
            pending->intermediates->Messages().size() != 1)
          wrong.fetch_add(1);
        // Counts right and wrong answers alike, so the total of 4 * 40 = 160 shows that no sender
        // stopped early.
        answered.fetch_add(1);
      }
    });
  for (int cut = 0; cut < kCuts; ++cut) {
    // The first pass is met by the original connection, and the tenth needs nine reconnections, so
    // each cut waits until the client has come back from the cuts before it.
    ASSERT_TRUE(events_->WaitFor("reconnected 1", cut + 1));
    // There may be no connection at this moment if it has just been lost; such a pass cuts
    // nothing.
    if (auto connection = client_->GetConnection(id)) connection->Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Joined before the counters are read, and before the locals that the threads refer to go away.
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(answered.load(), kThreads * kRequests);
  EXPECT_EQ(wrong.load(), 0);
}

// Against the server end over loopback TCP.
TEST(ClientOverTcp, RequestsGoBothWaysAndAPendingOneCompletesAfterAReconnection) {
  // Declared first so that it is destroyed last, after the pool and both ends.
  testing_support::FastClock clock(20);
  auto pool = std::make_shared<COperationPool>();
  auto info = std::make_shared<CServerLocalPeerInfo>(kService);
  auto server = std::make_shared<CServer>(info, pool);
  // The server is built from the record, and the record needs the server in turn, so this link can
  // be made only once both exist.
  info->SetServer(server);
  server->Listen(CreateProtocolTcp(pool), CUrl(u"tcp", u"127.0.0.1:0"));
  // The address appears after listening has begun, and with port 0 the real port is known only
  // then.
  ASSERT_TRUE(Eventually([&] { return !server->GetListenUrls().empty(); }));
  const CUrl url = server->GetListenUrls().front();
  auto echo = std::make_shared<EchoService>(server);
  echo->Start();

  auto events = std::make_shared<EventLog>();
  auto client = std::make_shared<CClient>(pool, nullptr, std::make_shared<CClientLocalPeerInfo>(kService));
  client->AddProtocol(CreateProtocolTcp(pool));
  client->SetHandler(events);
  uint32_t id = 0;
  auto connect = client->ConnectToUrls({url}, &id, nullptr);
  ASSERT_TRUE(RunOperationAndWait(kWaitMs, connect));
  ASSERT_FALSE(connect->HasError()) << connect->GetError()->Describe();
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(client->GetServerUrl(id), url);
  PeerInfo record;
  ASSERT_TRUE(client->GetServerInfo(id, record));
  EXPECT_TRUE(record.instanceId == info->GetInstanceId());

  // A request with an intermediate answer.
  auto echoed = StartRequest(*client, id, {'I', 'a'});
  ASSERT_TRUE(echoed->Finished());
  EXPECT_EQ(echoed->done->LastCode(), -1);
  EXPECT_EQ(BytesOf(echoed->reply), (std::vector<uint8_t>{'I', 'a'}));
  EXPECT_EQ(echoed->intermediates->Messages(), (std::vector<std::vector<uint8_t>>{{'i'}}));

  // A request from the server, answered by the client.
  std::shared_ptr<CRemotePeer> from;
  CMessageBuffer message;
  uint32_t number = 0;
  // Takes the addresses of the three locals above, which the operation fills in, so they must stay
  // alive until the wait has ended.
  auto target = std::make_shared<CRequestManager::RequestTarget>();
  *target = {&from, &message, &number};
  auto wait = client->WaitRequest(target, nullptr);
  auto waitDone = std::make_shared<COperationWaiter>(wait);
  waitDone->Run();
  CMessageBuffer serverReply;
  auto toClient = std::make_shared<CRequestManager::Request>();
  // The server learns which peer to ask from the request echoed above, so that exchange has to
  // come first.
  toClient->peer = echo->LastFrom();
  toClient->message = BufferOf({'s'});
  toClient->reply = &serverReply;
  auto serverRequest = std::make_shared<COperationWaiter>(server->SendRequest(toClient, nullptr));
  serverRequest->Run();
  ASSERT_TRUE(waitDone->Wait(kWaitMs));
  ASSERT_FALSE(wait->HasError());
  EXPECT_EQ(BytesOf(message), std::vector<uint8_t>{'s'});
  ASSERT_NE(from, nullptr);
  EXPECT_TRUE(from->GetId() == info->GetInstanceId());
  auto answer = std::make_shared<CRequestManager::Answer>();
  answer->peer = from;
  // The number received with the request ties the answer to it, so it must be passed back
  // unchanged.
  answer->number = number;
  answer->message = BufferOf({'S', '!'});
  ASSERT_TRUE(RunOperationAndWait(kWaitMs, client->SendAnswer(answer, nullptr)));
  ASSERT_TRUE(serverRequest->Wait(kWaitMs));
  EXPECT_FALSE(serverRequest->GetWatched()->HasError());
  EXPECT_EQ(BytesOf(serverReply), (std::vector<uint8_t>{'S', '!'}));

  // The server closes the connection while a request waits for its answer.
  echo->Hold();
  auto pending = StartRequest(*client, id, {'p'});
  // The echoed request was the first and this one is the second; the request sent by the server
  // itself does not count here.
  ASSERT_TRUE(Eventually([&] { return echo->Received() == 2; }));
  auto serverSide = server->GetPeerConnection(echo->LastFrom());
  ASSERT_NE(serverSide, nullptr);
  serverSide->Close();
  ASSERT_TRUE(events->WaitFor("reconnected 1", 2));
  EXPECT_EQ(events->Events()[1], "closed 1");
  // The reconnection has been reported, yet the request is still open, since its answer is held
  // until the next line.
  EXPECT_FALSE(pending->done->calls.load() == 1);
  echo->ReleaseAnswers();
  ASSERT_TRUE(pending->Finished());
  EXPECT_EQ(pending->done->LastCode(), -1);
  EXPECT_EQ(BytesOf(pending->reply), std::vector<uint8_t>{'p'});
  // The automatic reconnection went to the same address as the first connect.
  EXPECT_EQ(client->GetServerUrl(id), url);

  ASSERT_TRUE(RunOperationAndWait(kWaitMs, client->Disconnect(id, nullptr)));
  client.reset();
  server.reset();  // before the pool stops, or its accept operation keeps retrying
  pool->Stop();
}

}  // namespace

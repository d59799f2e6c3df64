/*
 * Exercises the server over real TCP connections on loopback addresses, against client ends built
 * by hand from a transport, the client side of the handshake and a request manager. Accepting and
 * attaching go on in the background, so the tests wait for an outcome with Eventually or a timed
 * wait. A request goes from PendingRequest to NextRequest at the other end, and its answer back
 * from Answer to Reply. The fixture shares one pool, description and server; the tests about
 * forgotten clients also move the idle clock by hand. The last tests check the record source,
 * mostly with descriptions whose address is fixed.
 */
#include "Network/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Network/handshake.h"
#include "Network/object_counters.h"
#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"
#include "Network/protocol_tcp.h"
#include "Network/request_manager.h"
#include "Network/server_local_peer_info.h"
#include "Network/testing/idle_clock.h"
#include "testing/fast_clock.h"

namespace {

using optest::CodeOf;
using optest::Eventually;

// A limit, not a delay: a wait ends with its operation, so the whole time is spent only when
// something fails.
constexpr uint32_t kWaitMs = 30'000;
constexpr GUID kServiceId = {0x1234ABCD, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// Only the characters go in, without a terminating zero, so that Text gives back the same string.
CMessageBuffer Message(const std::string& text) {
  CMessageBuffer message;
  message.Append(text.data(), static_cast<uint32_t>(text.size()));
  return message;
}

std::string Text(const CMessageBuffer& message) {
  // Sized before the copy, since CopyOut writes into bytes that must already exist.
  std::string text(message.GetLength(), '\0');
  message.CopyOut(text.data(), 0, message.GetLength());
  return text;
}

// Runs `operation` and waits for it: its error, or code -2 when it did not
// end in time.
CNetworkErrorPtr RunForError(const std::shared_ptr<IOperation>& operation) {
  if (!RunOperationAndWait(kWaitMs, operation))
    return std::make_shared<const CNetworkError>(-2, CSourceLocation(__FILE__, __LINE__));
  // Null after a success, so callers can test the result directly: true means failed.
  return operation->GetError();
}

// A TCP transport that tells how often the server started listening on it
// and keeps the accept operations the server made of it.
class RecordingProtocol final : public CProtocol {
 public:
  explicit RecordingProtocol(const std::shared_ptr<COperationPool>& pool)
      : CProtocol(pool), tcp_(CreateProtocolTcp(pool)) {}

  // The copy is a plain TCP transport; what is started on it is neither counted nor kept here.
  std::shared_ptr<CProtocol> Clone() override { return tcp_->Clone(); }
  std::u16string GetName() override { return tcp_->GetName(); }
  bool IsValidUrl(const CUrl& url, bool forListening) override {
    return tcp_->IsValidUrl(url, forListening);
  }
  CUrl GetDefaultUrl() override { return tcp_->GetDefaultUrl(); }
  std::shared_ptr<IOperation> CreateStartListening(const CUrl& url,
                                                   std::shared_ptr<IOperationHandler> handler) override {
    // Counted when the operation is created, so attempts that fail later count as well.
    listenings.fetch_add(1);
    return tcp_->CreateStartListening(url, std::move(handler));
  }
  void StopListening() override { tcp_->StopListening(); }
  bool IsListening() override { return tcp_->IsListening(); }
  std::vector<CUrl> GetListenUrls() override { return tcp_->GetListenUrls(); }
  std::shared_ptr<IOperation> CreateAccept(std::shared_ptr<CConnection>* connectionOut,
                                           std::shared_ptr<IOperationHandler> handler) override {
    auto accept = tcp_->CreateAccept(connectionOut, std::move(handler));
    // The lock covers only the list, which the test reads from its own thread while the server
    // adds to it.
    std::lock_guard guard(mutex_);
    // Sharing the operation lets a test read its error even after the server is gone.
    accepts_.push_back(accept);
    return accept;
  }
  std::shared_ptr<IOperation> CreateConnect(const CUrl& url, std::shared_ptr<CConnection>* connectionOut,
                                            std::shared_ptr<IOperationHandler> handler) override {
    return tcp_->CreateConnect(url, connectionOut, std::move(handler));
  }

  std::vector<std::shared_ptr<IOperation>> Accepts() {
    std::lock_guard guard(mutex_);
    return accepts_;
  }

  std::atomic<int> listenings{0};

 private:
  const std::shared_ptr<CProtocolTcp> tcp_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<IOperation>> accepts_;
};

// The server program's say, switchable by the test; counts its calls.
class SwitchableCheck final : public IPeerAccessCheck {
 public:
  bool AcceptConnection(const std::shared_ptr<CConnection>& /*connection*/) override {
    // Counted before the answer is given, so refusals count too.
    connectionCalls.fetch_add(1);
    return acceptConnections.load();
  }
  bool AcceptPeer(const PeerInfo& /*record*/) override {
    peerCalls.fetch_add(1);
    return acceptPeers.load();
  }

  // Atomic, because the test switches and reads these while an accept operation may be asking.
  std::atomic<bool> acceptConnections{true};
  std::atomic<bool> acceptPeers{true};
  std::atomic<int> connectionCalls{0};
  std::atomic<int> peerCalls{0};
};

// A request started at once, its final answer waited for by Reply.
class PendingRequest {
 public:
  PendingRequest(CRequestManager& manager, std::shared_ptr<CRemotePeer> peer, const std::string& text) {
    auto request = std::make_shared<CRequestManager::Request>();
    request->peer = std::move(peer);
    request->message = Message(text);
    // The answer is written through this bare pointer, so the object has to stay in place while
    // the request runs.
    request->reply = &reply_;
    waiter_ = std::make_shared<COperationWaiter>(manager.SendRequest(request, nullptr));
    waiter_->Start(false);
  }
  // The destructor body runs before the members go, so the request is cancelled while reply_ still
  // exists.
  ~PendingRequest() { waiter_->Cancel(NET_ERROR(kNetErrorCancelled), true); }

  // The answer's bytes, or why there is none.
  std::string Reply() {
    // Failures come back as text, so that a comparison with the expected answer fails and shows
    // the cause.
    if (!waiter_->Wait(kWaitMs)) return "<no answer in time>";
    const CNetworkErrorPtr error = waiter_->GetWatched()->GetError();
    return error ? "<failed: " + error->Describe() + ">" : Text(reply_);
  }

 private:
  CMessageBuffer reply_;
  std::shared_ptr<COperationWaiter> waiter_;
};

struct Incoming {
  std::shared_ptr<CRemotePeer> peer;
  CMessageBuffer message;
  // Goes back unchanged in the answer, together with the peer, to tie it to this request.
  uint32_t number = 0;
};

// The next request that reaches `manager`; no peer when none came in time.
Incoming NextRequest(CRequestManager& manager) {
  Incoming incoming;
  auto target = std::make_shared<CRequestManager::RequestTarget>();
  target->peer = &incoming.peer;
  target->message = &incoming.message;
  target->number = &incoming.number;
  // After an error or a time-out the peer is cleared whatever else was filled in, so callers need
  // to test only the peer.
  if (RunForError(manager.WaitRequest(target, nullptr))) incoming.peer.reset();
  return incoming;
}

// An answer on its way, to be waited for.
std::shared_ptr<COperationWaiter> StartAnswer(CRequestManager& manager, const Incoming& request,
                                              const std::string& text) {
  auto answer = std::make_shared<CRequestManager::Answer>();
  answer->peer = request.peer;
  answer->number = request.number;
  answer->message = Message(text);
  auto waiter = std::make_shared<COperationWaiter>(manager.SendAnswer(answer, nullptr));
  // Returns without waiting, which lets a test answer a client that is away and reconnect it
  // afterwards.
  waiter->Start(false);
  return waiter;
}

// True once the answer is handed to the peer's channel.
bool Handed(const std::shared_ptr<COperationWaiter>& answer) {
  // A wait that runs out counts as not handed over; the error is looked at only once the operation
  // has ended. True does not yet mean that the peer has read the answer, which only Reply at the
  // other end shows.
  return answer->Wait(kWaitMs) && !answer->GetWatched()->HasError();
}

// Suits a connected peer only: with the peer away it would block until the time limit, where
// StartAnswer returns.
bool Answer(CRequestManager& manager, const Incoming& request, const std::string& text) {
  return Handed(StartAnswer(manager, request, text));
}

// A client end built by hand: a TCP connection, the client side of the
// handshake and a request manager of its own.
class TestClient {
 public:
  explicit TestClient(const std::shared_ptr<COperationPool>& pool) : protocol_(CreateProtocolTcp(pool)) {
    record.name = u"Poste 1";
  }
  ~TestClient() {
    // Empty before the first Connect, hence the test.
    if (connection) connection->Close();
  }

  // A new connection to `url`.
  CNetworkErrorPtr Connect(const CUrl& url) {
    // Letting go of the previous connection first means that a failed attempt cannot leave it
    // looking like the new one.
    connection.reset();
    return RunForError(protocol_->CreateConnect(url, &connection, nullptr));
  }
  // The client side of the handshake on the connection.
  CNetworkErrorPtr Handshake() {
    HandshakeSettings settings;
    // False selects the client side.
    settings.role = false;
    settings.ownRecord = record;
    // The manager outlives each connection, so at a reconnect the handshake takes the position to
    // resume from out of what this client has already received.
    settings.positionSource = manager->CreateResumeHandler();
    settings.connection = connection;
    // This and the position below are results, written by the handshake and then used by Join to
    // attach the connection.
    settings.peerRecord = &serverRecord;
    settings.peerPosition = &serverPosition;
    return RunForError(Handshake::Create(settings, nullptr));
  }
  // Connect, handshake and attach the connection to the server's channel.
  bool Join(const CUrl& url) {
    // The order matters: the handshake runs on the connection that Connect has just made, and is
    // skipped when there is none.
    if (Connect(url) || Handshake()) return false;
    // Made at the first join and kept, so that a reconnect attaches to the same peer object to
    // which the earlier requests were sent.
    if (!server) server = std::make_shared<CRemotePeer>(serverRecord);
    return manager->AttachPeer(connection, server, serverPosition);
  }

  // One read on the bare connection: its error (none when bytes came).
  CNetworkErrorPtr ReadSome() {
    // One byte is enough to tell data from the end of the stream: the read succeeds with data and
    // gives kNetErrorConnectionClosed at the end.
    uint8_t byte = 0;
    auto block = std::make_shared<IoBlock>(IoBlock{&byte, 1, nullptr});
    return RunForError(connection->Read(block, nullptr));
  }
  // Taken by value, because the block points into the vector and the bytes must stay in place
  // during the write.
  CNetworkErrorPtr Write(std::vector<uint8_t> bytes) {
    const auto length = static_cast<uint32_t>(bytes.size());
    auto block = std::make_shared<IoBlock>(IoBlock{bytes.data(), length, nullptr});
    return RunForError(connection->Write(block, nullptr));
  }

  PeerInfo record;  // fresh, with its own instance id
  std::shared_ptr<CRequestManager> manager = std::make_shared<CRequestManager>();
  std::shared_ptr<CConnection> connection;
  PeerInfo serverRecord{PeerInfo::Blank{}};
  // Starts at the highest value, so that the 0 expected for a new client can only come from the
  // handshake.
  uint64_t serverPosition = ~uint64_t{0};
  std::shared_ptr<CRemotePeer> server;  // once joined

 private:
  const std::shared_ptr<CProtocolTcp> protocol_;
};

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() {
    info_->SetName(u"Officine");
    // The link back to the server is set here because the server itself is built with the
    // description.
    info_->SetServer(server_);
  }
  void TearDown() override {
    // The server goes first, so that its accept operations are ended while the pool still runs.
    server_.reset();
    pool_->Stop();
  }

  // Serves `location` through a new transport.
  std::shared_ptr<RecordingProtocol> Listen(const char16_t* location) {
    auto protocol = std::make_shared<RecordingProtocol>(pool_);
    server_->Listen(protocol, CUrl(u"tcp", location));
    return protocol;
  }
  // Serves a port of 127.0.0.1 chosen by the system; its address once it
  // listens (empty when it does not).
  CUrl ListenOnLoopback(std::shared_ptr<RecordingProtocol>* protocolOut = nullptr) {
    // Port 0 asks the system for a free port, which keeps tests from competing for a fixed one.
    auto protocol = Listen(u"127.0.0.1:0");
    if (protocolOut) *protocolOut = protocol;
    // Listen gives no result; an address showing up on the transport is the sign that listening
    // has begun.
    if (!Eventually([&] { return !protocol->GetListenUrls().empty(); })) return CUrl();
    return protocol->GetListenUrls().front();
  }
  bool ServerKnows(const TestClient& client) {
    // A new peer object made from the record will do, as the server finds the client by its id.
    // False for a client that is known but has no connection at the moment.
    return server_->IsPeerConnected(std::make_shared<CRemotePeer>(client.record));
  }

  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::shared_ptr<CServerLocalPeerInfo> info_ = std::make_shared<CServerLocalPeerInfo>(kServiceId);
  // Declared after the pool and the description, since it is built from both.
  std::shared_ptr<CServer> server_ = std::make_shared<CServer>(info_, pool_);
};

TEST_F(ServerTest, ExchangesRequestsAndAnswersBothWaysWithAClient) {
  const CUrl url = ListenOnLoopback();
  ASSERT_FALSE(url.GetLocation().empty());
  TestClient client(pool_);
  ASSERT_TRUE(client.Join(url));

  // The handshake carried the server's description, addresses included.
  EXPECT_EQ(client.serverRecord.instanceId, info_->GetInstanceId());
  EXPECT_EQ(client.serverRecord.name, u"Officine");
  EXPECT_EQ(client.serverRecord.serviceId, kServiceId);
  EXPECT_EQ(client.serverRecord.urls, std::vector<CUrl>{url});
  EXPECT_EQ(client.serverPosition, 0u);  // a new client

  // Sent before anyone waits for it at the server; NextRequest then picks it up.
  PendingRequest fromClient(*client.manager, client.server, "ping");
  const Incoming atServer = NextRequest(*server_);
  ASSERT_TRUE(atServer.peer);
  EXPECT_EQ(Text(atServer.message), "ping");
  const PeerInfo clientInfo = CServer::GetClientInfo(atServer.peer);
  EXPECT_EQ(clientInfo.instanceId, client.record.instanceId);
  EXPECT_EQ(clientInfo.name, u"Poste 1");
  // Has to come before Reply, which would otherwise block this thread until its time limit.
  ASSERT_TRUE(Answer(*server_, atServer, "pong"));
  EXPECT_EQ(fromClient.Reply(), "pong");

  // The server asks back through the peer it got with the request, over the connection the client
  // opened.
  PendingRequest fromServer(*server_, atServer.peer, "status?");
  const Incoming atClient = NextRequest(*client.manager);
  ASSERT_TRUE(atClient.peer);
  EXPECT_EQ(atClient.peer->GetId(), info_->GetInstanceId());
  EXPECT_EQ(Text(atClient.message), "status?");
  ASSERT_TRUE(Answer(*client.manager, atClient, "ok"));
  EXPECT_EQ(fromServer.Reply(), "ok");
}

TEST_F(ServerTest, ServesSeveralClientsOneAfterTheOther) {
  const CUrl url = ListenOnLoopback();
  TestClient first(pool_), second(pool_);
  ASSERT_TRUE(first.Join(url));
  // The first client stays connected meanwhile: once a client is attached, the accept operation is
  // free for the next one.
  ASSERT_TRUE(second.Join(url));

  PendingRequest one(*first.manager, first.server, "1");
  PendingRequest two(*second.manager, second.server, "2");
  // Both requests are under way, so either may arrive first. The answer repeats the text of its
  // request, "1" giving "re 1", which shows below that each one reached its own asker.
  for (int i = 0; i < 2; ++i) {
    const Incoming request = NextRequest(*server_);
    ASSERT_TRUE(request.peer);
    ASSERT_TRUE(Answer(*server_, request, "re " + Text(request.message)));
  }
  EXPECT_EQ(one.Reply(), "re 1");
  EXPECT_EQ(two.Reply(), "re 2");
}

TEST_F(ServerTest, AClientThatReconnectsGetsWhatItMissed) {
  const CUrl url = ListenOnLoopback();
  TestClient client(pool_);
  ASSERT_TRUE(client.Join(url));
  {
    // A whole exchange before the drop puts both channels past their start, so that the reconnect
    // has to resume rather than begin at 0.
    PendingRequest first(*client.manager, client.server, "first");
    const Incoming request = NextRequest(*server_);
    ASSERT_TRUE(request.peer);
    ASSERT_TRUE(Answer(*server_, request, "at once"));
    ASSERT_EQ(first.Reply(), "at once");
  }
  PendingRequest pending(*client.manager, client.server, "slow");
  const Incoming request = NextRequest(*server_);
  ASSERT_TRUE(request.peer);

  // The connection drops; the server answers into the channel meanwhile
  // (the answer leaves once a connection is attached again).
  client.connection->Close();
  // Both ends must have noticed the loss before the client joins again; otherwise one of them
  // could still take the old connection for the current one.
  ASSERT_TRUE(Eventually([&] {
    return !ServerKnows(client) && !client.manager->IsPeerConnected(client.server);
  }));
  // Answer would block here, waiting for a connection that is made only further down.
  const auto answer = StartAnswer(*server_, request, "late");

  // Same record again: the channels resume where each side stopped.
  ASSERT_TRUE(client.Join(url));
  EXPECT_GT(client.serverPosition, 0u);  // the server had received the request
  EXPECT_TRUE(Handed(answer));
  // The request object from before the drop gets the answer; the test does not send the request a
  // second time.
  EXPECT_EQ(pending.Reply(), "late");
}

// Clients without connection the server keeps -------------------------------------

class ServerPeersTest : public ServerTest {
 protected:
  enum State { kConnected, kKept, kForgotten };
  // As the server sees the client (which has sent it something).
  State StateOf(const TestClient& client) {
    uint64_t position = 0;
    // The call fails while the client is connected. Otherwise it gives how much the server has
    // received from it: more than 0 for a client that is kept, 0 for one it no longer knows, just
    // as for a new one. A client that never sent anything would therefore look forgotten.
    if (!server_->GetResumePosition(client.record.instanceId, position)) return kConnected;
    return position > 0 ? kKept : kForgotten;
  }
  // Joins, asks once and leaves; true once the server has seen it go.
  bool Visit(TestClient& client, const CUrl& url) {
    if (!client.Join(url)) return false;
    // This exchange is what moves the server's position above 0, without which StateOf could not
    // tell kept from forgotten.
    PendingRequest request(*client.manager, client.server, "hello");
    const Incoming atServer = NextRequest(*server_);
    if (!atServer.peer || !Answer(*server_, atServer, "bye") || request.Reply() != "bye") return false;
    client.connection->Close();
    // The server notices the close a little later. Waiting for it makes sure that the client has
    // left at the present clock value before the test moves the clock.
    return Eventually([&] { return StateOf(client) == kKept; });
  }

  // Time without connection is measured on this clock, which moves only when a test sets it; the
  // pauses between checks still take real time.
  nettest::IdleClock clock_{1'000'000};
};

TEST_F(ServerPeersTest, AClientWithoutConnectionIsForgottenAfterTheIdleTime) {
  server_->SetPeerLimits({50, 1000});  // checked every 50 ms
  const CUrl url = ListenOnLoopback();
  TestClient client(pool_);
  ASSERT_TRUE(Visit(client, url));
  auto peer = std::make_shared<CRemotePeer>(client.record);
  // Sent while the client is away, so it stays pending until the client is forgotten.
  PendingRequest toClient(*server_, peer, "are you there?");

  // Several checks go by while the clock says 49 ms.
  clock_.Set(1'000'049);
  // Real time for about five checks, 250 / 50. Each finds 1'000'049 - 1'000'000 = 49 ms, one short
  // of the limit, and must keep the client.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(StateOf(client), kKept);
  // Now exactly 50 ms have passed: reaching the limit is enough.
  clock_.Set(1'000'050);
  EXPECT_TRUE(Eventually([&] { return StateOf(client) == kForgotten; }));
  // Searching backwards from position 0 can match only at the start, so the code is compared and
  // the rest of the description is left open.
  EXPECT_EQ(toClient.Reply().rfind("<failed: Error='5'", 0), 0u);
}

TEST_F(ServerPeersTest, BeyondTheLimitTheClientsThatLeftFirstAreForgottenAtTheNextAttach) {
  // The idle time stays at ten minutes while the clock moves by 4 s in all, so only the limit of 2
  // can make the server forget a client here.
  server_->SetPeerLimits({ServerPeerLimits{}.idleMs, 2});
  const CUrl url = ListenOnLoopback();
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    clients.push_back(std::make_unique<TestClient>(pool_));
    // One second more for each client gives each a leaving time of its own, and with it a definite
    // order.
    clock_.Set(1'000'000 + 1000 * k);
    // With k = 3, clients 0, 1 and 2 are without connection when client 3 is attached, one more
    // than the limit, so client 0 is forgotten. Client 3 then leaves too, which makes three kept
    // clients until the next attach.
    ASSERT_TRUE(Visit(*clients.back(), url));
    // Each attach left at most two of those who had left before; the new
    // one has left since.
    for (int j = 0; j <= k; ++j) EXPECT_EQ(StateOf(*clients[j]), j < k - 2 ? kForgotten : kKept) << j;
  }
}

TEST_F(ServerTest, DescriptionListsTheFirstListenAddressesThenTheSecond) {
  EXPECT_TRUE(server_->GetListenUrls().empty());
  EXPECT_TRUE(info_->GetPeerInfo().urls.empty());

  // Two different loopback addresses, so that an entry shows which transport it came from.
  const auto first = Listen(u"127.0.0.1:0");
  const auto second = Listen(u"127.0.0.2:0");
  ASSERT_TRUE(Eventually([&] { return server_->GetListenUrls().size() == 2; }));

  const std::vector<CUrl> urls = server_->GetListenUrls();
  // The order is that of the Listen calls, whichever transport began to listen first.
  EXPECT_EQ(urls[0], first->GetListenUrls().front());
  EXPECT_EQ(urls[1], second->GetListenUrls().front());
  EXPECT_EQ(urls[1].GetLocation().rfind(u"127.0.0.2:", 0), 0u);
  // The description follows the server by itself; nothing here passes the new addresses on to it.
  EXPECT_EQ(info_->GetPeerInfo().urls, urls);
}

TEST_F(ServerTest, RefusedConnectionIsDroppedBeforeAnyHandshakeByte) {
  auto check = std::make_shared<SwitchableCheck>();
  check->acceptConnections = false;
  // Must come before Listen, since the accept operation takes the check that is set when it
  // starts.
  server_->SetAccessCheck(check);
  const CUrl url = ListenOnLoopback();

  TestClient refused(pool_);
  // Connecting succeeds even so, because the server can refuse a connection only after accepting
  // it.
  ASSERT_FALSE(refused.Connect(url));
  // Nothing came before the end of the stream.
  EXPECT_EQ(CodeOf(refused.ReadSome()), kNetErrorConnectionClosed);
  EXPECT_EQ(check->connectionCalls, 1);
  EXPECT_EQ(check->peerCalls, 0);

  // The same object is switched, as a new check would not reach the accept operation already
  // running.
  check->acceptConnections = true;
  TestClient admitted(pool_);
  EXPECT_TRUE(admitted.Join(url));
  EXPECT_EQ(check->connectionCalls, 2);
  EXPECT_EQ(check->peerCalls, 1);
  // Join returns when the client's side is done; the server may attach its own end a moment later.
  EXPECT_TRUE(Eventually([&] { return ServerKnows(admitted); }));
}

TEST_F(ServerTest, AccessCheckIsTheOneSetWhenListenWasCalled) {
  auto before = std::make_shared<SwitchableCheck>();
  server_->SetAccessCheck(before);
  const CUrl url = ListenOnLoopback();
  auto later = std::make_shared<SwitchableCheck>();
  server_->SetAccessCheck(later);

  TestClient client(pool_);
  ASSERT_TRUE(client.Join(url));
  // The earlier check is asked, although the later one was already set when the client connected.
  EXPECT_EQ(before->connectionCalls, 1);
  EXPECT_EQ(before->peerCalls, 1);
  EXPECT_EQ(later->connectionCalls, 0);
}

TEST_F(ServerTest, RefusedClientRecordEndsItsHandshakeAndTheNextClientIsServed) {
  auto check = std::make_shared<SwitchableCheck>();
  check->acceptPeers = false;
  server_->SetAccessCheck(check);
  const CUrl url = ListenOnLoopback();

  TestClient refused(pool_);
  ASSERT_FALSE(refused.Connect(url));
  // The server refuses the record after sending its own (code 12 on its
  // side); the client only sees its connection end.
  EXPECT_TRUE(refused.Handshake());
  EXPECT_EQ(refused.serverRecord.instanceId, info_->GetInstanceId());
  EXPECT_EQ(check->peerCalls, 1);
  // A handshake that ended with a refusal must not leave the client attached.
  EXPECT_FALSE(ServerKnows(refused));

  check->acceptPeers = true;
  TestClient admitted(pool_);
  EXPECT_TRUE(admitted.Join(url));
  EXPECT_TRUE(Eventually([&] { return ServerKnows(admitted); }));
}

TEST_F(ServerTest, FailedHandshakeLeadsStraightToTheNextAccept) {
  std::shared_ptr<RecordingProtocol> protocol;
  const CUrl url = ListenOnLoopback(&protocol);
  ASSERT_FALSE(url.GetLocation().empty());

  // A header that breaks the rules.
  {
    TestClient garbage(pool_);
    ASSERT_FALSE(garbage.Connect(url));
    // A whole header's worth of bytes, so the server can reject it for its content instead of
    // waiting for the rest until the time-out.
    ASSERT_FALSE(garbage.Write(std::vector<uint8_t>(FrameHeader::kSize, 0xEE)));
    EXPECT_EQ(CodeOf(garbage.ReadSome()), kNetErrorConnectionClosed);
  }
  // A client that says nothing until the handshake's time-out.
  {
    // In effect for this block only, so that the good client below joins under the normal clock.
    testing_support::FastClock fast(1000);
    TestClient silent(pool_);
    ASSERT_FALSE(silent.Connect(url));
    // The client sends nothing and just reads, so the read ends when the server gives up and
    // closes.
    EXPECT_EQ(CodeOf(silent.ReadSome()), kNetErrorConnectionClosed);
  }
  TestClient good(pool_);
  EXPECT_TRUE(good.Join(url));
  EXPECT_TRUE(Eventually([&] { return ServerKnows(good); }));
  // One accept per client and the one waiting now; never a new listening.
  EXPECT_TRUE(Eventually([&] { return protocol->Accepts().size() == 4; }));
  EXPECT_EQ(protocol->listenings, 1);
}

TEST_F(ServerTest, PortInUseIsRetriedUntilItIsFree) {
  // A transport outside the server takes the port first, which makes the server's attempts to
  // listen on it fail.
  auto holder = CreateProtocolTcp(pool_);
  ASSERT_FALSE(RunForError(holder->CreateStartListening(CUrl(u"tcp", u"127.0.0.1:0"), nullptr)));
  const CUrl taken = holder->GetListenUrls().front();

  const auto protocol = Listen(taken.GetLocation().c_str());
  // A third attempt means that two have failed, with pauses of 1 and 2 ms after them.
  EXPECT_TRUE(Eventually([&] { return protocol->listenings >= 3; }));
  EXPECT_TRUE(server_->GetListenUrls().empty());

  holder->StopListening();
  // The server comes back without another call to Listen: its next attempt follows at most 1000 ms
  // after the previous failure.
  ASSERT_TRUE(Eventually([&] { return server_->GetListenUrls() == std::vector<CUrl>{taken}; }));
  TestClient client(pool_);
  EXPECT_TRUE(client.Join(taken));
}

TEST_F(ServerTest, DestroyingTheServerEndsItsPendingAcceptsWithCode10) {
  std::shared_ptr<RecordingProtocol> protocol;
  ASSERT_FALSE(ListenOnLoopback(&protocol).GetLocation().empty());
  // An address shows only that listening has begun; the accept is created after that and has to be
  // waited for separately.
  ASSERT_TRUE(Eventually([&] { return !protocol->Accepts().empty(); }));
  const std::shared_ptr<IOperation> accept = protocol->Accepts().back();
  // Taken before the server goes, so that the check below looks for one operation fewer, not for a
  // fixed number.
  const uint32_t acceptOps = LiveObjectCount(kObj_CServer_OpAcceptClient);

  // The description refers to the server only weakly, so giving up the fixture's reference
  // destroys it.
  server_.reset();
  ASSERT_TRUE(Eventually([&] { return accept->IsFinished(); }));
  EXPECT_EQ(CodeOf(accept->GetError()), kNetErrorComponentStopped);
  // The server's operation object may outlive the end of its inner accept for a moment, hence the
  // wait.
  EXPECT_TRUE(Eventually(
      [&] { return LiveObjectCount(kObj_CServer_OpAcceptClient) == acceptOps - 1; }));
  // The description outlives its server, with no address left.
  EXPECT_TRUE(info_->GetPeerInfo().urls.empty());
}

// Clients that connect and ask at the same time, from threads of their own,
// while the server answers from another: every request gets its own answer.
class ServerRace : public ServerTest {};

TEST_F(ServerRace, ClientsJoiningAndAskingAtOnceAreAllAnswered) {
  constexpr int kClients = 6;
  constexpr int kRequests = 20;
  const CUrl url = ListenOnLoopback();
  ASSERT_FALSE(url.GetLocation().empty());

  // A single thread answers all the clients, 6 * 20 = 120 requests in whatever order they arrive.
  std::thread answering([&] {
    for (int i = 0; i < kClients * kRequests; ++i) {
      const Incoming request = NextRequest(*server_);
      // Stops at the first failure without an assertion; clients left unanswered then give up, and
      // the final count shows it.
      if (!request.peer || !Answer(*server_, request, "re " + Text(request.message))) return;
    }
  });
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // The number is copied, because the loop changes it while the threads run. What is taken by
    // reference outlives them, since they are joined before the test ends.
    clients.emplace_back([&, c] {
      TestClient client(pool_);
      if (!client.Join(url)) return;
      for (int i = 0; i < kRequests; ++i) {
        // A text such as "3/17" occurs once in the whole test, so an answer that went to the wrong
        // request is noticed.
        const std::string text = std::to_string(c) + "/" + std::to_string(i);
        PendingRequest request(*client.manager, client.server, text);
        // The next request is sent only after this answer, so each client has at most one under
        // way.
        if (request.Reply() != "re " + text) return;
        answered.fetch_add(1);
      }
    });
  }
  // The clients end by themselves, on their last answer or on a failure; the answering thread ends
  // after request 120 or when its wait runs out.
  for (auto& client : clients) client.join();
  answering.join();
  EXPECT_EQ(answered, kClients * kRequests);
}

// Record source ------------------------------------------------------------------

// A description with a fixed address and nothing to refresh.
class FixedInfo final : public CLocalPeerInfo {
 public:
  explicit FixedInfo(const std::u16string& name) : CLocalPeerInfo(kServiceId) {
    SetName(name);
    // Nothing needs to listen there, but without an address the record source would leave the
    // description out.
    SetUrls({CUrl(u"tcp", u"127.0.0.1:4000")});
  }

 protected:
  // Doing nothing leaves the address set by the constructor in place.
  void Refresh() override {}
};

std::vector<std::u16string> NamesFound(CServerRecordSource& source, const std::u16string& pattern) {
  std::vector<PeerInfo> records;
  source.GetRecords(pattern, records);
  std::vector<std::u16string> names;
  // Keeps the order of the records, which one of the tests below compares.
  for (const auto& record : records) names.push_back(record.name);
  return names;
}

TEST(ServerRecordSourceTest, MatchesTheNameAgainstThePatternIgnoringCase) {
  // The "?" cases show that it stands for exactly one character: "abcx" fits "abc?", while "abc"
  // is one too short and "abcde" one too long. An empty pattern fits only the empty name, whereas
  // "*" also accepts an empty run.
  struct Case {
    const char16_t* name;
    const char16_t* pattern;
    bool found;
  } cases[] = {
      {u"Officine", u"*", true},
      {u"", u"*", true},
      {u"ABCD", u"abc?", true},
      {u"abcx", u"abc?", true},
      {u"abc", u"abc?", false},
      {u"abcde", u"abc?", false},
      {u"Pharmacie Générale", u"PHARMACIE GÉNÉRALE", true},
      {u"a*", u"abc", false},  // the name is the text, the request the pattern
      {u"", u"", true},
      {u"abc", u"", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    const Case& c = cases[i];
    // Held for the whole search, since the source keeps it only weakly.
    auto info = std::make_shared<FixedInfo>(c.name);
    // A new source for each case, so the result can only be one record or none.
    CServerRecordSource source;
    source.AddLocalPeer(info);
    EXPECT_EQ(NamesFound(source, c.pattern).size(), c.found ? 1u : 0u);
  }
}

TEST(ServerRecordSourceTest, ReportsLiveDescriptionsInOrder) {
  CServerRecordSource source;
  auto alpha = std::make_shared<FixedInfo>(u"alpha");
  auto gone = std::make_shared<FixedInfo>(u"gone");
  auto beta = std::make_shared<FixedInfo>(u"beta");
  source.AddLocalPeer(alpha);
  source.AddLocalPeer(gone);
  source.AddLocalPeer(beta);
  // It leaves from the middle, so the check also shows that the other two keep their order.
  gone.reset();
  EXPECT_EQ(NamesFound(source, u"*"), (std::vector<std::u16string>{u"alpha", u"beta"}));

  std::vector<PeerInfo> records{PeerInfo(PeerInfo::Blank{})};  // appended to, not replaced
  source.GetRecords(u"be*", records);
  // The blank record already there plus beta make two; "alpha" does not fit "be*".
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], beta->GetPeerInfo());
}

TEST_F(ServerTest, RecordSourceReportsTheServerOnlyWhileItListens) {
  CServerRecordSource source;
  source.AddLocalPeer(info_);
  EXPECT_TRUE(NamesFound(source, u"*").empty());  // no Listen, no address

  const CUrl url = ListenOnLoopback();
  std::vector<PeerInfo> records;
  // Written in lower case on purpose of the match, which has to find "Officine" all the same.
  source.GetRecords(u"offic*", records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].instanceId, info_->GetInstanceId());
  EXPECT_EQ(records[0].urls, std::vector<CUrl>{url});

  server_.reset();
  // The description itself still lives and stays registered; it is left out because it has no
  // address any more.
  EXPECT_TRUE(NamesFound(source, u"*").empty());
}

}  // namespace

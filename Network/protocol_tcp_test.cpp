/*
 * Runs the "tcp" transport on real sockets, most of them on the loopback addresses, and checks how
 * its operations end. A typical test listens on a port the system picks, takes the resulting URL
 * and uses it to connect, accept or listen again. Operations are run to their end by helpers that
 * hand back the error, which is then compared by network code or by the Winsock number it carries.
 * Handlers, waiters and polling cover operations that end while the test goes on. Counts of live
 * objects, taken before and after, show whether connections and inner operations were released.
 */
#include "Network/protocol_tcp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Network/object_counters.h"
#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"
#include "Network/testing/tcp_testing.h"
#include "platform/errors.h"
#include "platform/socket.h"
#include "platform/text.h"

namespace {

using optest::CodeOf;
using optest::Eventually;

// Gives 0 both for a null error (success) and for an error of another class, since the cast yields
// null in both cases. A non-zero result therefore means that a system failure was reported.
uint32_t WinCodeOf(const CNetworkErrorPtr& error) {
  auto winApi = std::dynamic_pointer_cast<const CNetworkWinApiError>(error);
  return winApi ? winApi->GetWinCode() : 0;
}

CUrl Tcp(const char16_t* location) { return CUrl(u"tcp", location); }

// The port of a "tcp" address's location.
std::u16string PortOf(const CUrl& url) {
  const std::u16string location = url.GetLocation();
  return location.substr(location.find(u':') + 1);
}

// The error of `operation` once run and waited for (unexpected time-outs
// give code -2).
CNetworkErrorPtr RunForError(const std::shared_ptr<IOperation>& operation) {
  // The made-up code keeps a time-out apart from a null result, which means success, and from the
  // codes the tests expect.
  if (!RunOperationAndWait(tcptest::kTransferTimeoutMs, operation))
    return std::make_shared<const CNetworkError>(-2, CSourceLocation(__FILE__, __LINE__));
  return operation->GetError();
}

// googletest builds a new fixture for each test, so listening state does not pass from one test to
// the next.
class ProtocolTcpTest : public ::testing::Test {
 protected:
  // Runs while the fixture's members still exist, so the pool is stopped before the protocol and
  // the pool are destroyed.
  void TearDown() override { pool_->Stop(); }

  // The protocol is given a weak_ptr, so this member is what keeps the pool alive. It must stay
  // declared above protocol_, whose initializer uses it.
  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::shared_ptr<CProtocolTcp> protocol_ = CreateProtocolTcp(pool_);
};

// The port rows pin down a lenient number reader: leading blanks and a plus sign are accepted,
// reading stops at the first character that is no digit, and a value outside 0 to 65535 refuses
// the address. Thus " +8" is 8, "80x" is 80, and "x" is 0, which suits listening but not
// connecting.
TEST_F(ProtocolTcpTest, AppliesTheAddressRule) {
  struct Case {
    const char16_t* scheme;
    const char16_t* location;
    // The expected answers of IsValidUrl with forListening true and false, in that order.
    bool listen, connect;
  } cases[] = {
      {u"tcp", u"*", true, false},
      {u"tcp", u"*:0", true, false},
      {u"tcp", u"*:4000", true, false},
      {u"tcp", u"10.0.0.5", true, false},
      {u"tcp", u"10.0.0.5:", true, false},
      {u"tcp", u"10.0.0.5:40001", true, true},
      {u"tcp", u"127.0.0.1:65535", true, true},
      {u"tcp", u"127.0.0.1:65536", false, false},
      {u"tcp", u"127.0.0.1:-1", false, false},
      {u"tcp", u"127.0.0.1:80x", true, true},  // read as 80
      {u"tcp", u"127.0.0.1:x", true, false},   // read as 0
      {u"tcp", u"127.0.0.1: +8", true, true},
      {u"tcp", u"127.0.0.1:99999999999", false, false},
      {u"tcp", u"a:b:c", false, false},
      {u"tcp", u"::1", false, false},
      {u"TCP", u"127.0.0.1:80", false, false},
      {u"mem", u"127.0.0.1:80", false, false},
      {u"tcp", u"", false, false},
      {u"tcp", u":80", false, false},
      {u"tcp", u"my host:80", false, false},
      {u"tcp", u"host/x:80", false, false},
      {u"tcp", u"*x:80", false, false},
      {u"tcp", u"COMPUTER-1:80", true, true},  // passes the rule, though never resolved
      {u"tcp", u"!@#$%^&')(-_{}~:80", true, true},
      {u"tcp", u"hôte:80", true, true},   // a letter of the code page
      {u"tcp", u"h一:80", false, false},   // none of the code page
  };
  for (const Case& c : cases) {
    const CUrl url(c.scheme, c.location);
    EXPECT_EQ(protocol_->IsValidUrl(url, true), c.listen) << platform::Utf16ToUtf8(url.ToString());
    EXPECT_EQ(protocol_->IsValidUrl(url, false), c.connect) << platform::Utf16ToUtf8(url.ToString());
  }
  // A host of more than 255 bytes.
  std::u16string longHost(256, u'a');
  EXPECT_FALSE(protocol_->IsValidUrl(Tcp((longHost + u":80").c_str()), false));
  // Now 255 one-byte letters, the longest host that passes, so the two checks enclose the limit.
  longHost.pop_back();
  EXPECT_TRUE(protocol_->IsValidUrl(Tcp((longHost + u":80").c_str()), false));
}

// Creating an operation with a bad address still gives an operation; the error appears once it has
// run.
TEST_F(ProtocolTcpTest, BadAddressesEndOperationsWithCode4) {
  // Refused for listening and connecting alike: too many colons, a scheme in the wrong case, an
  // empty host, and a blank within the host.
  const CUrl bad[] = {Tcp(u"a:b:c"), CUrl(u"TCP", u"*"), Tcp(u""), Tcp(u"x y")};
  for (const CUrl& url : bad) {
    EXPECT_EQ(CodeOf(RunForError(protocol_->CreateStartListening(url, nullptr))), kNetErrorBadUrl);
    std::shared_ptr<CConnection> connection;
    EXPECT_EQ(CodeOf(RunForError(protocol_->CreateConnect(url, &connection, nullptr))), kNetErrorBadUrl);
    EXPECT_EQ(connection, nullptr);
  }
  // "*" is for listening only; a connection needs a port.
  std::shared_ptr<CConnection> connection;
  EXPECT_EQ(CodeOf(RunForError(protocol_->CreateConnect(Tcp(u"*:80"), &connection, nullptr))),
            kNetErrorBadUrl);
  EXPECT_EQ(CodeOf(RunForError(protocol_->CreateConnect(Tcp(u"127.0.0.1"), &connection, nullptr))),
            kNetErrorBadUrl);
  // The failed starts in the loop must not leave a listen address behind.
  EXPECT_FALSE(protocol_->IsListening());
}

TEST_F(ProtocolTcpTest, NamesItsSchemeAndClones) {
  EXPECT_EQ(protocol_->GetName(), u"tcp");
  EXPECT_EQ(protocol_->GetDefaultUrl(), Tcp(u"*"));
  // The original has to be listening here, or the clone's IsListening check below would prove
  // nothing.
  ASSERT_FALSE(tcptest::ListenOnLoopback(*protocol_).GetLocation().empty());
  std::shared_ptr<CProtocol> clone = protocol_->Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone.get(), protocol_.get());
  EXPECT_EQ(clone->GetName(), u"tcp");
  EXPECT_FALSE(clone->IsListening());  // a new protocol, not a copy of the state
}

TEST_F(ProtocolTcpTest, ListensOnAPortTheSystemChooses) {
  EXPECT_FALSE(protocol_->IsListening());
  EXPECT_TRUE(protocol_->GetListenUrls().empty());
  const CUrl url = tcptest::ListenOnLoopback(*protocol_);
  ASSERT_FALSE(url.GetLocation().empty());
  EXPECT_TRUE(protocol_->IsListening());
  // rfind with position 0 can match at the very start only, which makes this a prefix test.
  EXPECT_EQ(url.GetLocation().rfind(u"127.0.0.1:", 0), 0u) << platform::Utf16ToUtf8(url.ToString());
  EXPECT_NE(PortOf(url), u"0");

  std::string failure;
  tcptest::Pair pair = tcptest::ConnectPair(*protocol_, url, failure);
  ASSERT_EQ(failure, "");
  EXPECT_EQ(pair.client->GetUrl(), url);
  EXPECT_EQ(pair.server->GetUrl(), url);  // its own local address

  protocol_->StopListening();
  EXPECT_FALSE(protocol_->IsListening());
  EXPECT_TRUE(protocol_->GetListenUrls().empty());
  // Connections outlive the listening, and the protocol.
  protocol_.reset();
  // The bytes travel after both StopListening and the protocol's release, so the two connections
  // must not depend on either.
  ASSERT_EQ(tcptest::SendPattern(*pair.client, 9, 100), "");
  EXPECT_EQ(tcptest::ReceivePattern(*pair.server, 9, 100), "");
}

TEST_F(ProtocolTcpTest, ListensOnEveryLocalAddress) {
  ASSERT_EQ(tcptest::Run(protocol_->CreateStartListening(protocol_->GetDefaultUrl(), nullptr)), "");
  const std::vector<CUrl> urls = protocol_->GetListenUrls();
  std::vector<uint32_t> addresses;
  ASSERT_TRUE(GetLocalIPv4Addresses(addresses, false));
  ASSERT_EQ(urls.size(), addresses.size());
  const std::u16string port = PortOf(urls.front());
  // The port is taken from the first URL and expected in all the others, because one socket serves
  // all the local addresses.
  const auto number = static_cast<uint16_t>(std::stoi(platform::Utf16ToW1252(port)));
  EXPECT_NE(number, 0);
  // Compares position by position, so the URLs must also keep the order in which
  // GetLocalIPv4Addresses lists the addresses. The size check above keeps the index within both
  // lists.
  for (std::size_t i = 0; i < urls.size(); ++i) EXPECT_EQ(urls[i], MakeTcpUrl(addresses[i], number));
  const CUrl loopback = Tcp((u"127.0.0.1:" + port).c_str());
  EXPECT_NE(std::find(urls.begin(), urls.end(), loopback), urls.end());
  std::string failure;
  // The returned pair is dropped at once; the failure text is all that counts here.
  tcptest::ConnectPair(*protocol_, loopback, failure);
  EXPECT_EQ(failure, "");
}

TEST(ProtocolTcpAddresses, ListsThisComputersAddresses) {
  // The stray 7 shows that the call replaces what the list held: were it merely appended to, the
  // final comparison would fail.
  std::vector<uint32_t> all, withoutLoopback{7};
  ASSERT_TRUE(GetLocalIPv4Addresses(all, false));
  ASSERT_TRUE(GetLocalIPv4Addresses(withoutLoopback, true));
  EXPECT_NE(std::find(all.begin(), all.end(), platform::kLoopbackAddress), all.end());
  // std::erase keeps the order of the rest, so the comparison also requires both calls to list the
  // addresses in the same order.
  std::erase(all, platform::kLoopbackAddress);
  EXPECT_EQ(withoutLoopback, all);
}

TEST(ProtocolTcpAddresses, MakesAddressesFromIPv4AndPort) {
  const uint8_t bytes[] = {192, 168, 1, 20};
  uint32_t address;
  // Copying the bytes as they lie in memory gives network byte order on any machine. The port, in
  // contrast, is passed as an ordinary number.
  std::memcpy(&address, bytes, sizeof address);
  EXPECT_EQ(MakeTcpUrl(address, 40001).ToString(), u"tcp://192.168.1.20:40001");
  EXPECT_EQ(MakeTcpUrl(platform::kAnyAddress, 0).ToString(), u"tcp://0.0.0.0:0");
}

TEST_F(ProtocolTcpTest, AnAddressInUseGivesCode6) {
  const CUrl url = tcptest::ListenOnLoopback(*protocol_);
  ASSERT_FALSE(url.GetLocation().empty());
  {
    // A connection that has come and gone leaves the port lingering.
    std::string failure;
    tcptest::ConnectPair(*protocol_, url, failure);
    ASSERT_EQ(failure, "");
  }
  // A second protocol is needed, because the first would end its own listening before starting
  // again and so meet no conflict.
  auto second = CreateProtocolTcp(pool_);
  EXPECT_EQ(CodeOf(RunForError(second->CreateStartListening(url, nullptr))), kNetErrorAlreadyListened);
  EXPECT_FALSE(second->IsListening());
  // The refused attempt must leave the first listener untouched.
  EXPECT_TRUE(protocol_->IsListening());

  // Once the first stops, the port is free at once.
  protocol_->StopListening();
  EXPECT_EQ(tcptest::Run(second->CreateStartListening(url, nullptr)), "");
  EXPECT_EQ(second->GetListenUrls(), std::vector<CUrl>{url});
}

TEST_F(ProtocolTcpTest, AcceptsEndWithCode7WhenNotListening) {
  std::shared_ptr<CConnection> connection;
  // First case: nothing has ever listened, so the accept fails when it is run.
  EXPECT_EQ(CodeOf(RunForError(protocol_->CreateAccept(&connection, nullptr))), kNetErrorNotListening);

  ASSERT_FALSE(tcptest::ListenOnLoopback(*protocol_).GetLocation().empty());
  auto recorder = std::make_shared<optest::Recorder>();
  auto accept = protocol_->CreateAccept(&connection, recorder);
  accept->Start(false);
  // Start(false) has returned with the accept still waiting, so the end seen below comes from
  // StopListening.
  EXPECT_FALSE(accept->IsFinished());
  protocol_->StopListening();
  // Checked without waiting: the accept has to be finished by the time StopListening returns.
  EXPECT_TRUE(accept->IsFinished());
  EXPECT_EQ(recorder->LastCode(), kNetErrorNotListening);
  EXPECT_EQ(connection, nullptr);
}

TEST_F(ProtocolTcpTest, ListeningAgainEndsTheListeningThereWas) {
  const CUrl first = tcptest::ListenOnLoopback(*protocol_);
  ASSERT_FALSE(first.GetLocation().empty());
  std::shared_ptr<CConnection> connection;
  // The waiter lets the accept stay pending while the test starts the second listening, and its
  // result be collected afterwards.
  auto waiter = std::make_shared<COperationWaiter>(protocol_->CreateAccept(&connection, nullptr));
  waiter->Run();
  // Another loopback address makes the two listenings distinguishable by host, whatever port the
  // system picks.
  ASSERT_EQ(tcptest::Run(protocol_->CreateStartListening(Tcp(u"127.0.0.2:0"), nullptr)), "");
  const std::vector<CUrl> urls = protocol_->GetListenUrls();
  ASSERT_EQ(urls.size(), 1u);
  const CUrl second = urls.front();
  EXPECT_EQ(second.GetLocation().rfind(u"127.0.0.2:", 0), 0u);
  ASSERT_TRUE(waiter->Wait(tcptest::kTransferTimeoutMs));
  EXPECT_EQ(CodeOf(waiter->GetWatched()->GetError()), kNetErrorNotListening);
  // Nobody listens at the first address any more.
  EXPECT_EQ(WinCodeOf(RunForError(protocol_->CreateConnect(first, &connection, nullptr))),
            platform::kWsaEconnrefused);
  std::string failure;
  tcptest::ConnectPair(*protocol_, second, failure);
  EXPECT_EQ(failure, "");
}

// Code 12 is the handshake's refusal by the peer check; a refused TCP
// connection is a system error, whose number (10061) callers compare.
TEST_F(ProtocolTcpTest, ARefusedConnectionEndsWithCode0Carrying10061) {
  // Listening and then stopping yields a well-formed address with a port where nobody should be
  // listening.
  const CUrl url = tcptest::ListenOnLoopback(*protocol_);
  ASSERT_FALSE(url.GetLocation().empty());
  protocol_->StopListening();
  const uint32_t socketsBefore = LiveObjectCount(kObj_CConnectionTcp_CConnectionTcp);
  std::shared_ptr<CConnection> connection;
  const CNetworkErrorPtr error = RunForError(protocol_->CreateConnect(url, &connection, nullptr));
  EXPECT_EQ(CodeOf(error), kNetErrorGeneric);
  EXPECT_EQ(WinCodeOf(error), platform::kWsaEconnrefused);
  EXPECT_EQ(connection, nullptr);
  // A failed connect must also release the connection object it may have made on the way.
  EXPECT_EQ(LiveObjectCount(kObj_CConnectionTcp_CConnectionTcp), socketsBefore);
}

// Both addresses pass the address rule, so the failures have to come from the system and not as
// code 4.
TEST_F(ProtocolTcpTest, AddressesThatNameNoHostFailWithASystemError) {
  std::shared_ptr<CConnection> connection;
  const CNetworkErrorPtr error =
      RunForError(protocol_->CreateConnect(Tcp(u"COMPUTER-1:80"), &connection, nullptr));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetCode(), kNetErrorGeneric);
  EXPECT_NE(WinCodeOf(error), 0u);
  // Listening on an address that is not this computer's.
  const CNetworkErrorPtr bind = RunForError(protocol_->CreateStartListening(Tcp(u"192.0.2.200"), nullptr));
  EXPECT_EQ(WinCodeOf(bind), platform::kWsaEaddrnotavail);
  EXPECT_FALSE(protocol_->IsListening());
}

TEST_F(ProtocolTcpTest, OperationsOfAGoneProtocolEndWithCode10) {
  ASSERT_FALSE(tcptest::ListenOnLoopback(*protocol_).GetLocation().empty());
  std::shared_ptr<CConnection> connection;
  auto recorder = std::make_shared<optest::Recorder>();
  // Three operations cover both situations: this one is already waiting when the protocol goes,
  // while the other two are created before and run after.
  auto pending = protocol_->CreateAccept(&connection, recorder);
  pending->Start(false);
  auto later = protocol_->CreateConnect(Tcp(u"127.0.0.1:1"), &connection, nullptr);
  auto listen = protocol_->CreateStartListening(Tcp(u"127.0.0.1:0"), nullptr);
  protocol_.reset();
  // Finished as soon as the reset returns, which also shows that a pending accept does not keep
  // the protocol alive.
  EXPECT_TRUE(pending->IsFinished());
  EXPECT_EQ(recorder->LastCode(), kNetErrorComponentStopped);
  EXPECT_EQ(CodeOf(RunForError(later)), kNetErrorComponentStopped);
  EXPECT_EQ(CodeOf(RunForError(listen)), kNetErrorComponentStopped);
}

TEST_F(ProtocolTcpTest, CancellingAWaitingAcceptEndsTheListeningSocket) {
  const CUrl url = tcptest::ListenOnLoopback(*protocol_);
  ASSERT_FALSE(url.GetLocation().empty());
  std::shared_ptr<CConnection> connection;
  auto accept = protocol_->CreateAccept(&connection, nullptr);
  // Nobody connects, so the 50 ms run out and the helper returns false.
  EXPECT_FALSE(RunOperationAndWait(50, accept));  // cancelled with code 1 at its time-out
  EXPECT_EQ(CodeOf(accept->GetError()), kNetErrorCancelled);
  // The address stays until listening stops or starts again; the socket is gone.
  EXPECT_TRUE(protocol_->IsListening());
  // Listening is judged by the remembered address, but the URLs are read from the socket, so the
  // two answers differ in this state.
  EXPECT_TRUE(protocol_->GetListenUrls().empty());
  EXPECT_EQ(WinCodeOf(RunForError(protocol_->CreateAccept(&connection, nullptr))),
            platform::kWsaEnotsock);
  EXPECT_EQ(WinCodeOf(RunForError(protocol_->CreateConnect(url, &connection, nullptr))),
            platform::kWsaEconnrefused);
}

// The counts are compared with their starting values, not with 0, so objects left by other tests
// do not disturb the result.
TEST_F(ProtocolTcpTest, LeavesNoOperationBehind) {
  const uint32_t accepts = LiveObjectCount(kObj_ProtocolTcp_OpAccept_Inner);
  const uint32_t connects = LiveObjectCount(kObj_ProtocolTcp_OpConnect_Inner);
  const uint32_t connections = LiveObjectCount(kObj_CConnectionTcp_CConnectionTcp);
  {
    const CUrl url = tcptest::ListenOnLoopback(*protocol_);
    std::string failure;
    tcptest::Pair pair = tcptest::ConnectPair(*protocol_, url, failure);
    ASSERT_EQ(failure, "");
    // One connection object for the client's end and one for the server's.
    EXPECT_EQ(LiveObjectCount(kObj_CConnectionTcp_CConnectionTcp), connections + 2);
  }
  // Polled, because an operation's last reference may be let go on a pool thread shortly after its
  // result has arrived.
  EXPECT_TRUE(Eventually([&] {
    return LiveObjectCount(kObj_ProtocolTcp_OpAccept_Inner) == accepts &&
           LiveObjectCount(kObj_ProtocolTcp_OpConnect_Inner) == connects &&
           LiveObjectCount(kObj_CConnectionTcp_CConnectionTcp) == connections;
  }));
}

// Accepts and connects cancelled by another thread while they start: each
// ends once, with its connection or an error, and leaves nothing behind.
TEST(ProtocolTcpRace, CancellationsMeetStartsOfAcceptsAndConnects) {
  // Built by hand, without the fixture, since the final count needs the protocol and pool ended
  // inside the test.
  auto pool = std::make_shared<COperationPool>();
  auto protocol = CreateProtocolTcp(pool);
  const uint32_t connectionsBefore = LiveObjectCount(kObj_CConnectionTcp_CConnectionTcp);
  for (int round = 0; round < 100; ++round) {
    // A cancelled accept may have ended the listening socket: listen anew.
    const CUrl url = tcptest::ListenOnLoopback(*protocol);
    ASSERT_FALSE(url.GetLocation().empty());
    std::shared_ptr<CConnection> accepted, connected;
    auto accept = protocol->CreateAccept(&accepted, nullptr);
    auto connect = protocol->CreateConnect(url, &connected, nullptr);
    // The two threads are not synchronised, so a cancellation may come before, during or after the
    // matching start.
    std::thread starter([&] {
      accept->Start(false);
      connect->Start(false);
    });
    std::thread canceller([&] {
      // Odd rounds give up the processor first, which varies how the two threads interleave.
      if (round % 2) std::this_thread::yield();
      // Cancels in the reverse order of the starts, so the connect is often hit close to its
      // start.
      connect->Cancel(NET_ERROR(kNetErrorCancelled), true);
      accept->Cancel(NET_ERROR(kNetErrorCancelled), true);
    });
    // Both threads use this round's locals by reference and must be joined before any assertion
    // can leave the scope.
    starter.join();
    canceller.join();
    // The joins end just the calls; the operations themselves may still finish on pool threads.
    ASSERT_TRUE(Eventually([&] { return accept->IsFinished() && connect->IsFinished(); })) << round;
    // A success has its connection (a cancellation that meets one being
    // made may end with its error all the same).
    EXPECT_TRUE(accept->HasError() || accepted != nullptr) << round;
    EXPECT_TRUE(connect->HasError() || connected != nullptr) << round;
  }
  protocol.reset();
  pool->Stop();
  // Needs no polling: each round's connection pointers went with their scope, and the protocol and
  // pool have been ended above.
  EXPECT_EQ(LiveObjectCount(kObj_CConnectionTcp_CConnectionTcp), connectionsBefore);
}

}  // namespace

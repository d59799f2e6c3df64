/*
 * Exercises the socket wrapper over real loopback connections, without any outside network.
 * Listener and Connected build the usual starting point, a connected client and server, and
 * WaitReady stands between an action on one end and the check on the other, since the sockets
 * never block. Tests then check byte counts, contents and the Winsock numbers left in the last
 * error. Descriptors close with their objects, so a reset() in a test is a deliberate close.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"

namespace platform {
namespace {

// A listener on 127.0.0.1 with a port the system chose.
std::unique_ptr<Socket> Listener(SocketAddress& bound) {
  // Binding to port 0 lets the system pick a free port, so tests running side by side do not
  // collide; LocalAddress then stores it in `bound`. Any failing step gives null.
  auto listener = Socket::Create(Socket::Kind::kStream);
  if (!listener || !listener->SetReuseAddress() || !listener->Bind({kLoopbackAddress, 0}) ||
      !listener->Listen() || !listener->LocalAddress(bound))
    return nullptr;
  return listener;
}

// Waits up to 10 s for `socket` to be ready for `events`.
bool WaitReady(const Socket& socket, short events) {
  // Polls a duplicate descriptor that is closed again when this function returns. An error or a
  // hang-up also counts as ready, so callers still check the outcome.
  SocketHandle wait(socket, events);
  return wait.IsValid() && WaitForOne(wait, 10'000) == kWaitObject0;
}

struct Pair {
  std::unique_ptr<Socket> client, server;
};

// Builds a connection in the order the non-blocking calls need. On failure the result holds null
// pointers, which the tests assert against. The listener is closed on return; the accepted
// connection does not depend on it.
Pair Connected() {
  SocketAddress bound;
  auto listener = Listener(bound);
  Pair pair{Socket::Create(Socket::Kind::kStream), nullptr};
  if (!listener || !pair.client) return {};
  // False with "would block" is the usual outcome of a non-blocking connect and not a failure.
  if (!pair.client->Connect(bound) && LastError() != kWsaEwouldblock) return {};
  // Writable only means that the attempt has ended; PendingError tells whether it succeeded.
  if (!WaitReady(*pair.client, POLLOUT) || pair.client->PendingError() != 0) return {};
  if (!WaitReady(*listener, POLLIN)) return {};
  pair.server = listener->Accept();
  return pair;
}

TEST(Socket, ConnectsAcceptsAndTransfersOverLoopback) {
  SocketAddress bound;
  auto listener = Listener(bound);
  ASSERT_TRUE(listener);
  EXPECT_EQ(bound.address, kLoopbackAddress);
  EXPECT_NE(bound.port, 0);

  // Nothing is waiting yet: accepting would block.
  EXPECT_EQ(listener->Accept(), nullptr);
  EXPECT_EQ(LastError(), kWsaEwouldblock);

  // Uses a listener of its own, so the one above still has nothing to accept.
  Pair pair = Connected();
  ASSERT_TRUE(pair.client && pair.server);
  SocketAddress local;
  ASSERT_TRUE(pair.server->LocalAddress(local));
  EXPECT_EQ(local.address, kLoopbackAddress);

  char buffer[16];
  // Nothing has been sent yet: a blocking socket would hang here.
  EXPECT_EQ(pair.server->Receive(buffer, sizeof buffer, nullptr), -1);
  EXPECT_EQ(LastError(), kWsaEwouldblock);
  EXPECT_EQ(pair.client->Send("hello", 5, nullptr), 5);
  ASSERT_TRUE(WaitReady(*pair.server, POLLIN));
  EXPECT_EQ(pair.server->Receive(buffer, sizeof buffer, nullptr), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_TRUE(pair.client->SetNoDelay());

  // The peer's end of the stream reads as 0 bytes.
  pair.client.reset();
  // The end of the stream makes the socket readable, just as data does.
  ASSERT_TRUE(WaitReady(*pair.server, POLLIN));
  EXPECT_EQ(pair.server->Receive(buffer, sizeof buffer, nullptr), 0);
}

// A gathered receive fills its first place before the second, never past
// either, and reports what came as a plain receive does.
TEST(Socket, AGatheredReceiveFillsItsFirstPlaceThenItsSecond) {
  struct Case {
    std::string sent;
    std::size_t first, second;
    std::string intoFirst, intoSecond;
  };
  const Case cases[] = {
      {"abc", 5, 4, "abc", ""},            // the first place not filled
      {"abcde", 5, 4, "abcde", ""},        // filled exactly
      {"abcdefg", 5, 4, "abcde", "fg"},    // the rest in the second
      {"abcdefghijk", 5, 4, "abcde", "fghi"},  // both full, the rest left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    Pair pair = Connected();
    ASSERT_TRUE(pair.client && pair.server);
    // Larger than the lengths passed (5 and 4) and zeroed, so the byte just after each limit shows
    // whether the receive wrote too far.
    char first[8] = {}, second[8] = {};
    // Tried before anything is sent, to check that the gathered form reports "would block" too.
    EXPECT_EQ(pair.server->ReceiveGathered(first, c.first, second, c.second), -1);
    EXPECT_EQ(LastError(), kWsaEwouldblock);
    ASSERT_EQ(pair.client->Send(c.sent.data(), c.sent.size(), nullptr), static_cast<int64_t>(c.sent.size()));
    ASSERT_TRUE(WaitReady(*pair.server, POLLIN));
    const std::size_t expected = c.intoFirst.size() + c.intoSecond.size();
    EXPECT_EQ(pair.server->ReceiveGathered(first, c.first, second, c.second), static_cast<int64_t>(expected));
    EXPECT_EQ(std::string(first, c.intoFirst.size()), c.intoFirst);
    EXPECT_EQ(std::string(second, c.intoSecond.size()), c.intoSecond);
    EXPECT_EQ(first[c.first], 0);  // nothing past either place
    EXPECT_EQ(second[c.second], 0);
    char rest[16];
    // Fetches what the two places had no room for. In the last case 11 bytes were sent and 5 + 4 =
    // 9 taken, which leaves "jk". In the others nothing is left, the call gives -1, and that is
    // compared as an empty string.
    const int64_t left = pair.server->Receive(rest, sizeof rest, nullptr);
    EXPECT_EQ(left > 0 ? std::string(rest, static_cast<std::size_t>(left)) : std::string(),
              c.sent.substr(expected));
  }
}

// A gathered send takes its first place, then its second, in that order.
TEST(Socket, AGatheredSendSendsItsFirstPlaceThenItsSecond) {
  // The cases with an empty half check that a piece of length 0 is passed over without ending the
  // send.
  const std::pair<std::string, std::string> cases[] = {{"abc", "defg"}, {"", "xy"}, {"xy", ""}};
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(first + "|" + second);
    Pair pair = Connected();
    ASSERT_TRUE(pair.client && pair.server);
    const std::string sent = first + second;
    ASSERT_EQ(pair.client->SendGathered(first.data(), first.size(), second.data(), second.size()),
              static_cast<int64_t>(sent.size()));
    ASSERT_TRUE(WaitReady(*pair.server, POLLIN));
    // One byte or more stays zero after the longest text, which has 7 characters.
    char got[16] = {};
    EXPECT_EQ(pair.server->Receive(got, sizeof got, nullptr), static_cast<int64_t>(sent.size()));
    EXPECT_EQ(std::string(got, sent.size()), sent);
  }
}

TEST(Socket, FailuresCarryWinsockNumbers) {
  SocketAddress bound;
  auto listener = Listener(bound);
  ASSERT_TRUE(listener);

  // A second listener on the same port is refused, reuse option or not.
  auto second = Socket::Create(Socket::Kind::kStream);
  // The option is set on purpose: it must not let two live listeners share the port.
  ASSERT_TRUE(second && second->SetReuseAddress());
  EXPECT_FALSE(second->Bind(bound));
  EXPECT_EQ(LastError(), kWsaEaddrinuse);

  // Nothing listens on the port once the listener is gone.
  listener.reset();
  auto client = Socket::Create(Socket::Kind::kStream);
  ASSERT_TRUE(client);
  // `bound` still holds the port of the listener just closed, which makes a refusal the expected
  // answer.
  if (client->Connect(bound)) FAIL() << "connected to a closed port";
  // The refusal may come from connect itself or, when the attempt goes on in the background, from
  // PendingError; both must give the same number.
  if (LastError() == kWsaEwouldblock) {
    ASSERT_TRUE(WaitReady(*client, POLLOUT));
    EXPECT_EQ(client->PendingError(), kWsaEconnrefused);
  } else {
    EXPECT_EQ(LastError(), kWsaEconnrefused);
  }
}

TEST(Socket, SendingToAResetPeerFailsWithoutASignal) {
  Pair pair = Connected();
  ASSERT_TRUE(pair.client && pair.server);
  // Unread data makes the close a reset.
  ASSERT_EQ(pair.client->Send("x", 1, nullptr), 1);
  // The byte has to have arrived before the server closes, otherwise there would be no unread data
  // to cause the reset.
  ASSERT_TRUE(WaitReady(*pair.server, POLLIN));
  pair.server.reset();
  int64_t sent = 0;
  // Repeated because a send may still be taken before the reset has been processed; the loop stops
  // at the first failure.
  for (int i = 0; i < 1000 && sent >= 0; ++i) sent = pair.client->Send("data", 4, nullptr);
  EXPECT_EQ(sent, -1);  // and the process is still here
  // Which of the two numbers appears depends on whether the failing send is the one that first
  // meets the reset.
  EXPECT_TRUE(LastError() == kWsaEconnreset || LastError() == kWsaEshutdown) << LastError();
}

TEST(Socket, ShutdownEndsAWaitAlreadyUnderWay) {
  Pair pair = Connected();
  ASSERT_TRUE(pair.client && pair.server);
  SocketHandle wait(*pair.server, POLLIN);
  ASSERT_TRUE(wait.IsValid());
  // Starts with a value the test does not expect, so a wait that stored nothing would be noticed.
  uint32_t result = kWaitFailed;
  std::thread waiter([&] { result = WaitForOne(wait, 10'000); });
  // Gives the thread time to enter the wait, so that the shutdown meets one already under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pair.server->Shutdown();
  // `result` is read only after the join, which makes the thread's write visible here.
  waiter.join();
  EXPECT_EQ(result, kWaitObject0);
}

TEST(Socket, AHandleKeepsItsOwnDescriptor) {
  auto socket = Socket::Create(Socket::Kind::kStream);
  ASSERT_TRUE(socket);
  SocketHandle wait(*socket, POLLOUT);
  ASSERT_TRUE(wait.IsValid());
  EXPECT_NE(wait.Fd(), socket->Fd());
  EXPECT_EQ(wait.Events(), POLLOUT);
  // Saved because the object is gone when the numbers are compared.
  const int number = socket->Fd();
  socket.reset();
  // A new descriptor may take the old number; the handle's stays its own.
  EXPECT_NE(fcntl(wait.Fd(), F_GETFD), -1);
  EXPECT_NE(wait.Fd(), number);
}

TEST(Socket, DatagramsCarryTheirAddresses) {
  auto a = Socket::Create(Socket::Kind::kDatagram);
  auto b = Socket::Create(Socket::Kind::kDatagram);
  ASSERT_TRUE(a && b);
  SocketAddress aAddress, bAddress;
  // `a` is bound too, so that its port is known and can be compared with the sender's address that
  // `b` receives.
  ASSERT_TRUE(a->Bind({kLoopbackAddress, 0}) && a->LocalAddress(aAddress));
  ASSERT_TRUE(b->Bind({kLoopbackAddress, 0}) && b->LocalAddress(bAddress));
  EXPECT_EQ(a->Send("ping", 4, &bAddress), 4);
  ASSERT_TRUE(WaitReady(*b, POLLIN));
  char buffer[8];
  SocketAddress from;
  EXPECT_EQ(b->Receive(buffer, sizeof buffer, &from), 4);
  EXPECT_EQ(from.address, kLoopbackAddress);
  EXPECT_EQ(from.port, aAddress.port);
}

TEST(Socket, ParsesDottedText) {
  struct Case {
    const char* text;
    uint32_t address;
  } cases[] = {
      {"127.0.0.1", kLoopbackAddress},
      {"192.168.1.20", 0x1401A8C0},
      {"0.0.0.0", kAnyAddress},
      {"10.1", 0x0100000A},  // the classic short forms
      {"256.1.1.1", kNoAddress},
      {"computer", kNoAddress},
      {"", kNoAddress},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIPv4(c.text), c.address) << c.text;
}

TEST(Socket, ListsTheLoopbackInterface) {
  // Starts with two made-up entries to show that the call empties the list instead of adding to
  // it.
  std::vector<uint32_t> addresses{1, 2};
  ASSERT_TRUE(LocalIPv4Addresses(addresses));
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), kLoopbackAddress), addresses.end());
  EXPECT_EQ(std::find(addresses.begin(), addresses.end(), 1u), addresses.end());
}

// 127.255.255.255 is the broadcast address of lo: only a socket allowed to
// broadcast may send there.
TEST(Socket, OnlyABroadcastSocketSendsToABroadcastAddress) {
  auto listener = Socket::Create(Socket::Kind::kDatagram);
  SocketAddress bound;
  ASSERT_TRUE(listener && listener->Bind({kAnyAddress, 0}) && listener->LocalAddress(bound));
  const SocketAddress broadcast{0xFFFFFF7F, bound.port};  // 127.255.255.255

  auto plain = Socket::Create(Socket::Kind::kDatagram);
  ASSERT_TRUE(plain);
  // The refusal comes at the send; creating the socket without the option gives no error.
  EXPECT_EQ(plain->Send("x", 1, &broadcast), -1);
  EXPECT_EQ(LastError(), kWsaEacces);

  auto allowed = Socket::Create(Socket::Kind::kDatagram);
  ASSERT_TRUE(allowed && allowed->SetBroadcast());
  EXPECT_EQ(allowed->Send("y", 1, &broadcast), 1);
  ASSERT_TRUE(WaitReady(*listener, POLLIN));
  char received = 0;
  EXPECT_EQ(listener->Receive(&received, 1, nullptr), 1);
  EXPECT_EQ(received, 'y');
}

}  // namespace
}  // namespace platform

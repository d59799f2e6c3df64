#include "platform/netbios.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/netbios_session.h"

namespace platform {
namespace {

constexpr uint32_t kWaitMs = 10'000;

// A name no other process of the computer uses.
std::string FreshName() {
  static int counter = 0;
  char text[32];
  std::snprintf(text, sizeof text, "T%X_%d", static_cast<unsigned>(getpid()), ++counter);
  return text;
}

void SetName(char (&field)[kNetbiosNameLength], const std::string& name) {
  std::memset(field, ' ', sizeof field);
  std::memcpy(field, name.data(), name.size());
  field[name.size()] = '\0';
}

// The socket address at which `name` listens, as a peer outside this code
// writes it (abstract: "nbp." and the name's field), and its size.
struct ListenerAddress {
  sockaddr_un address{};
  socklen_t size = 0;

  explicit ListenerAddress(const std::string& name) {
    address.sun_family = AF_UNIX;
    char field[kNetbiosNameLength];
    SetName(field, name);
    std::memcpy(address.sun_path + 1, "nbp.", 4);
    std::memcpy(address.sun_path + 5, field, sizeof field);
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 5 + sizeof field);
  }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// One command block with its own event.
struct Command {
  Ncb ncb;
  std::unique_ptr<Event> event = Event::Create(false, false);

  explicit Command(uint8_t command, uint8_t lsn = 0) {
    ncb.command = command;
    ncb.lsn = lsn;
    ncb.event = event.get();
  }
  uint8_t Submit() { return Netbios(ncb); }
  // The completion code once the event came, or kNrcPending when it did not.
  uint8_t Wait(uint32_t timeoutMs = kWaitMs) {
    return WaitForOne(*event, timeoutMs) == kWaitObject0 ? NcbCompletion(ncb) : kNrcPending;
  }
};

uint8_t Sync(Ncb& ncb) { return Netbios(ncb); }

class NetbiosEmulation : public ::testing::Test {
 protected:
  void SetUp() override {
    Ncb reset;
    reset.command = kNcbReset;
    ASSERT_EQ(Sync(reset), kNrcOk);
    ASSERT_EQ(AddName(server_), kNrcOk);
    ASSERT_EQ(AddName(client_), kNrcOk);
  }

  static uint8_t AddName(const std::string& name) {
    Ncb ncb;
    ncb.command = kNcbAddName;
    SetName(ncb.name, name);
    return Sync(ncb);
  }

  // A session between the two names: {listener's, caller's} numbers.
  std::pair<uint8_t, uint8_t> Connect() {
    Command listen(kNcbListen | kNcbAsync);
    SetName(listen.ncb.name, server_);
    SetName(listen.ncb.callname, "*");
    EXPECT_EQ(listen.Submit(), kNrcOk);
    Command call(kNcbCall | kNcbAsync);
    SetName(call.ncb.name, client_);
    SetName(call.ncb.callname, server_);
    EXPECT_EQ(call.Submit(), kNrcOk);
    EXPECT_EQ(listen.Wait(), kNrcOk);
    EXPECT_EQ(call.Wait(), kNrcOk);
    return {listen.ncb.lsn, call.ncb.lsn};
  }

  static std::unique_ptr<Command> Transfer(uint8_t command, uint8_t lsn, void* data, uint16_t length) {
    auto transfer = std::make_unique<Command>(command | kNcbAsync, lsn);
    transfer->ncb.buffer = static_cast<uint8_t*>(data);
    transfer->ncb.length = length;
    return transfer;
  }

  const std::string server_ = FreshName();
  const std::string client_ = FreshName();
};

TEST_F(NetbiosEmulation, AMessageLongerThanTheBufferComesInPiecesMarkedIncomplete) {
  const auto [accepted, called] = Connect();
  std::vector<uint8_t> message(300);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7);
  auto send = Transfer(kNcbSend, called, message.data(), 300);
  ASSERT_EQ(send->Submit(), kNrcOk);
  ASSERT_EQ(send->Wait(), kNrcOk);
  std::vector<uint8_t> received;
  for (const uint8_t expected : {kNrcIncomplete, kNrcIncomplete, kNrcOk}) {
    uint8_t block[100] = {};
    auto receive = Transfer(kNcbReceive, accepted, block, sizeof block);
    ASSERT_EQ(receive->Submit(), kNrcOk);
    EXPECT_EQ(receive->Wait(), expected);
    EXPECT_EQ(receive->ncb.length, 100);
    received.insert(received.end(), block, block + receive->ncb.length);
  }
  EXPECT_EQ(received, message);
  // The next message starts a receive of its own; an empty one is one too.
  uint8_t byte = 42;
  for (uint16_t length : {uint16_t{1}, uint16_t{0}}) {
    auto next = Transfer(kNcbSend, called, &byte, length);
    ASSERT_EQ(next->Submit(), kNrcOk);
    ASSERT_EQ(next->Wait(), kNrcOk);
    uint8_t block[100] = {};
    auto receive = Transfer(kNcbReceive, accepted, block, sizeof block);
    ASSERT_EQ(receive->Submit(), kNrcOk);
    EXPECT_EQ(receive->Wait(), kNrcOk);
    EXPECT_EQ(receive->ncb.length, length);
  }
}

TEST_F(NetbiosEmulation, ACancelCompletesItsTargetBeforeItReturns) {
  const auto [accepted, called] = Connect();
  uint8_t block[10];
  auto receive = Transfer(kNcbReceive, accepted, block, sizeof block);
  ASSERT_EQ(receive->Submit(), kNrcOk);
  EXPECT_EQ(NcbCompletion(receive->ncb), kNrcPending);
  Ncb cancel;
  cancel.command = kNcbCancel;
  cancel.buffer = reinterpret_cast<uint8_t*>(&receive->ncb);
  EXPECT_EQ(Sync(cancel), kNrcOk);
  EXPECT_EQ(NcbCompletion(receive->ncb), kNrcCommandCancelled);
  EXPECT_EQ(receive->Wait(0), kNrcCommandCancelled);
  // A block that is not pending cannot be cancelled.
  EXPECT_EQ(Sync(cancel), kNrcCannotCancel);
  // The session goes on: nothing of a message had been taken.
  uint8_t byte = 5;
  auto send = Transfer(kNcbSend, called, &byte, 1);
  ASSERT_EQ(send->Submit(), kNrcOk);
  auto again = Transfer(kNcbReceive, accepted, block, sizeof block);
  ASSERT_EQ(again->Submit(), kNrcOk);
  EXPECT_EQ(again->Wait(), kNrcOk);
  EXPECT_EQ(block[0], 5);
}

TEST_F(NetbiosEmulation, SessionsEndByHangUpAndByReset) {
  const auto [accepted, called] = Connect();
  uint8_t block[10];
  auto local = Transfer(kNcbReceive, called, block, sizeof block);
  auto remote = Transfer(kNcbReceive, accepted, block + 5, 5);
  ASSERT_EQ(local->Submit(), kNrcOk);
  ASSERT_EQ(remote->Submit(), kNrcOk);
  Ncb hangUp;
  hangUp.command = kNcbHangUp;
  hangUp.lsn = called;
  EXPECT_EQ(Sync(hangUp), kNrcOk);
  EXPECT_EQ(local->Wait(0), kNrcSessionClosed);  // before the hang-up returned
  EXPECT_EQ(remote->Wait(), kNrcSessionClosed);
  EXPECT_EQ(Sync(hangUp), kNrcBadSession);

  // A reset ends the pending listens and the sessions' commands.
  const auto [accepted2, called2] = Connect();
  auto receive = Transfer(kNcbReceive, accepted2, block, sizeof block);
  ASSERT_EQ(receive->Submit(), kNrcOk);
  Command listen(kNcbListen | kNcbAsync);
  SetName(listen.ncb.name, server_);
  SetName(listen.ncb.callname, "*");
  ASSERT_EQ(listen.Submit(), kNrcOk);
  Ncb reset;
  reset.command = kNcbReset;
  EXPECT_EQ(Sync(reset), kNrcOk);
  EXPECT_EQ(listen.Wait(0), kNrcNameDeleted);
  EXPECT_EQ(receive->Wait(0), kNrcSessionAborted);
  // The names went with it.
  Command call(kNcbCall | kNcbAsync);
  SetName(call.ncb.name, client_);
  SetName(call.ncb.callname, server_);
  EXPECT_EQ(call.Submit(), kNrcNameNotFound);
}

TEST_F(NetbiosEmulation, ACallToANameNobodyHasEndsWithNoCall) {
  Command call(kNcbCall | kNcbAsync);
  SetName(call.ncb.name, client_);
  SetName(call.ncb.callname, FreshName());
  ASSERT_EQ(call.Submit(), kNrcOk);
  EXPECT_EQ(call.Wait(), kNrcNoCall);
}

TEST_F(NetbiosEmulation, RefusedCommandsReturnTheirCodeAndLeaveTheEventAlone) {
  const auto [accepted, called] = Connect();
  uint8_t block[4];
  struct Case {
    const char* what;
    uint8_t command;
    uint8_t lsn;
    uint8_t lana;
    uint16_t length;
    std::string name;
    uint8_t code;
  } cases[] = {
      {"another adapter", kNcbReceive, accepted, 1, 4, "", kNrcBadAdapter},
      {"unknown session", kNcbReceive, 200, 0, 4, "", kNrcBadSession},
      {"empty receive", kNcbReceive, accepted, 0, 0, "", kNrcBufferLength},
      {"listen on no name", kNcbListen, 0, 0, 0, FreshName(), kNrcNameNotFound},
      {"name twice", kNcbAddName, 0, 0, 0, server_, kNrcDuplicateName},
      {"synchronous receive", kNcbReceive, accepted, 0, 4, "", kNrcIllegalCommand},
  };
  for (const Case& c : cases) {
    const bool async = std::string(c.what) != "synchronous receive" && c.command != kNcbAddName;
    Command command(static_cast<uint8_t>(c.command | (async ? kNcbAsync : 0)), c.lsn);
    command.ncb.lanaNum = c.lana;
    command.ncb.buffer = block;
    command.ncb.length = c.length;
    if (!c.name.empty()) SetName(command.ncb.name, c.name);
    SetName(command.ncb.callname, "*");
    EXPECT_EQ(command.Submit(), c.code) << c.what;
    EXPECT_EQ(NcbCompletion(command.ncb), c.code) << c.what;
    EXPECT_EQ(command.Wait(0), kNrcPending) << c.what;
  }
  // A second receive while one is pending.
  auto first = Transfer(kNcbReceive, accepted, block, 4);
  auto second = Transfer(kNcbReceive, accepted, block, 4);
  ASSERT_EQ(first->Submit(), kNrcOk);
  EXPECT_EQ(second->Submit(), kNrcTooMany);
  Ncb cancel;
  cancel.command = kNcbCancel;
  cancel.buffer = reinterpret_cast<uint8_t*>(&first->ncb);
  EXPECT_EQ(Sync(cancel), kNrcOk);
}

TEST_F(NetbiosEmulation, EnumerateListsAdapterZero) {
  uint8_t buffer[256] = {};
  Ncb ncb;
  ncb.command = kNcbEnumerate;
  ncb.buffer = buffer;
  ncb.length = sizeof buffer;
  ASSERT_EQ(Sync(ncb), kNrcOk);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[1], 0);
}

// A raw stream at the name's address, as a broken peer would write.
TEST_F(NetbiosEmulation, ALengthAboveTheBoundEndsTheSession) {
  for (const uint32_t length : {kNetbiosMaxMessage + 1, 0xFFFFFFFFu}) {
    Command listen(kNcbListen | kNcbAsync);
    SetName(listen.ncb.name, server_);
    SetName(listen.ncb.callname, "*");
    ASSERT_EQ(listen.Submit(), kNrcOk);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const ListenerAddress address(server_);
    ASSERT_EQ(connect(fd, address.Get(), address.size), 0);
    ASSERT_EQ(listen.Wait(), kNrcOk);
    const SessionHeader header = MakeSessionHeader(length);
    ASSERT_EQ(write(fd, &header, sizeof header), 4);
    uint8_t block[100];
    auto receive = Transfer(kNcbReceive, listen.ncb.lsn, block, sizeof block);
    ASSERT_EQ(receive->Submit(), kNrcOk);
    EXPECT_EQ(receive->Wait(), kNrcSessionAborted);
    auto later = Transfer(kNcbReceive, listen.ncb.lsn, block, sizeof block);
    ASSERT_EQ(later->Submit(), kNrcOk);
    EXPECT_EQ(later->Wait(), kNrcSessionClosed);
    close(fd);
  }
}

// A process of another user reaches the name's socket but gets no session:
// the listener drops it, and the listen waits on.
TEST_F(NetbiosEmulation, ACallerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to run a child as another user";
  Command listen(kNcbListen | kNcbAsync);
  SetName(listen.ncb.name, server_);
  SetName(listen.ncb.callname, "*");
  ASSERT_EQ(listen.Submit(), kNrcOk);
  const ListenerAddress address(server_);
  const pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls here. Exit 0: refused (the stream ended
    // without the answer byte).
    if (setuid(65534) != 0) _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, address.Get(), address.size) != 0) _exit(3);
    uint8_t answer = 0;
    _exit(read(fd, &answer, 1) == 0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(listen.Wait(50), kNrcPending);
  Ncb cancel;
  cancel.command = kNcbCancel;
  cancel.buffer = reinterpret_cast<uint8_t*>(&listen.ncb);
  EXPECT_EQ(Sync(cancel), kNrcOk);
}

TEST(NetbiosSessionReader, CutsTheStreamIntoMessagesAndPieces) {
  // Messages of 3 and 0 bytes, then a length above the bound.
  const uint8_t stream[] = {3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 1, 0};
  size_t position = 0;
  // One byte at a time, then nothing for now.
  size_t allowed = 0;
  const auto source = [&](uint8_t* destination, uint32_t count) -> ssize_t {
    if (position == sizeof stream) return 0;
    if (allowed == 0) return -1;
    const size_t take = std::min<size_t>({count, allowed, sizeof stream - position});
    std::memcpy(destination, stream + position, take);
    position += take;
    allowed -= take;
    return static_cast<ssize_t>(take);
  };
  using Result = SessionMessageReader::Result;
  SessionMessageReader reader;
  uint8_t buffer[2];
  uint32_t received = 0;
  EXPECT_EQ(reader.Receive(source, buffer, 2, received), Result::kWaiting);
  allowed = 6;
  EXPECT_EQ(reader.Receive(source, buffer, 2, received), Result::kIncomplete);
  EXPECT_EQ(received, 2u);
  EXPECT_TRUE(reader.InMessage());
  received = 0;
  allowed = 100;
  EXPECT_EQ(reader.Receive(source, buffer, 2, received), Result::kMessage);
  EXPECT_EQ(received, 1u);
  EXPECT_EQ(buffer[0], 'c');
  received = 0;
  EXPECT_EQ(reader.Receive(source, buffer, 2, received), Result::kMessage);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(reader.Receive(source, buffer, 2, received), Result::kBroken);
}

}  // namespace
}  // namespace platform

/*
 * Drives the two-exchange handshake, in which a client and a server swap peer records and then
 * resume positions, and checks the bytes, the stored results and the error codes. Some tests play
 * a raw peer that feeds prepared bytes to one End; the others let two Ends talk over a pair or
 * over TCP. A test adds an End, adjusts it, calls Start, and reads the stored record and position
 * once Finish has returned. Byte counts on the connection show how far a run read before it
 * stopped.
 */
#include "Network/handshake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Network/object_counters.h"
#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"
#include "Network/protocol_tcp.h"
#include "Network/testing/tcp_testing.h"
#include "Network/testing/channel.h"
#include "Network/testing/connection_pair.h"
#include "platform/clock.h"
#include "testing/fast_clock.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nettest::CConnectionPair;
using nettest::Frame;
using nettest::Header;
using optest::CodeOf;
using optest::Eventually;

constexpr uint32_t kWaitMs = 30'000;
// Differs from 0 because 0 is a real result: it is what gets stored for a peer without the marker.
constexpr uint64_t kUnset = 0xDEADDEADDEADDEADull;  // a peer position not stored
// Negative because 0 is itself an error code here, kNetErrorGeneric.
constexpr int32_t kOk = -1;                         // CodeOf no error
// Returned by End::Finish when the wait runs out, so a hang fails the comparison with the expected
// code instead of blocking the test program.
constexpr int32_t kNotFinished = -2;

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) Append(joined, part);
  return joined;
}

Bytes Encoded(const PeerInfo& record) {
  Bytes bytes;
  TVectorWriter writer(bytes);
  record.Write(writer);
  return bytes;
}

// A version-2 record with every text and list empty: 96 bytes.
PeerInfo Record(uint8_t id, std::u16string name = {}) {
  // Blank starts without the random id and computer name that a default PeerInfo carries, so the
  // encoded bytes are the same on every run.
  PeerInfo record(PeerInfo::Blank{});
  record.version = PeerInfo::kVersion;
  record.instanceId = {id, 0x0102, 0x0304, {5, 6, 7, 8, 9, 10, 11, 12}};
  record.name = std::move(name);
  return record;
}

// Exchange 1 as a peer sends it: the header, then the record.
Bytes FirstExchange(const PeerInfo& record, uint32_t messageId = Handshake::kMarker) {
  const Bytes bytes = Encoded(record);
  const auto size = static_cast<uint32_t>(bytes.size());
  // Total size and chunk length are equal and the offset is 0: the record travels as one chunk.
  return Frame(Header(messageId, size, size, 0), bytes);
}

// Exchange 2: the length word, then that many bytes of the block.
Bytes SecondExchange(uint64_t position, uint32_t length = Handshake::ResumeBlock::kSize) {
  Bytes bytes;
  TVectorWriter writer(bytes);
  // The length counts what follows it: 4 reserved bytes and 8 of position make the usual 12, so
  // the whole exchange is 16 bytes.
  writer << length << uint32_t{0} << position;
  // Cuts or pads to the announced length. Length 11 gives 15 bytes and loses the last byte of the
  // position, 16 gives 20 bytes ending in four 0xEE, and 0 leaves the length word alone.
  bytes.resize(4 + length, 0xEE);
  return bytes;
}

// Answers `position` (or false), remembers the ids asked about and calls
// `onAsk` (set before the run) as it is asked.
class PositionSource final : public IResumePositionSource {
 public:
  PositionSource(uint64_t position, bool answers) : position_(position), answers_(answers) {}
  bool GetResumePosition(const GUID& peerInstanceId, uint64_t& position) override {
    // Runs before the lock is taken, so the hook may call Asked() without deadlocking.
    if (onAsk) onAsk();
    std::lock_guard guard(mutex_);
    asked_.push_back(peerInstanceId);
    // Filled in even when the answer is false, so the return value alone tells whether the
    // position counts.
    position = position_;
    return answers_;
  }
  std::vector<GUID> Asked() {
    // The lock and the copy let a test look while the handshake is still running, as the
    // refused-client test does when it polls.
    std::lock_guard guard(mutex_);
    return asked_;
  }

  std::function<void()> onAsk;

 private:
  std::mutex mutex_;
  const uint64_t position_;
  const bool answers_;
  std::vector<GUID> asked_;
};

// Gives one fixed answer for every peer and keeps the records it was shown. Connections are
// accepted unconditionally, so a refusal can come only from AcceptPeer.
class PeerCheck final : public IPeerAccessCheck {
 public:
  explicit PeerCheck(bool accept) : accept_(accept) {}
  bool AcceptConnection(const std::shared_ptr<CConnection>&) override { return true; }
  bool AcceptPeer(const PeerInfo& record) override {
    std::lock_guard guard(mutex_);
    seen_.push_back(record);
    return accept_;
  }
  std::vector<PeerInfo> Seen() {
    std::lock_guard guard(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  const bool accept_;
  std::vector<PeerInfo> seen_;
};

// One end's handshake, with what it needs and what it stores.
struct End {
  End(bool server, std::shared_ptr<CConnection> connection, uint64_t position, bool answers = true)
      : own(Record(server ? 0x5E : 0xC1, server ? u"serveur" : u"poste")),
        source(std::make_shared<PositionSource>(position, answers)) {
    settings.role = server;
    settings.connection = std::move(connection);
    settings.positionSource = source;
    // The handshake writes its results straight into this End through these two pointers, so an
    // End must stay at one address while its operation lives. HandshakeTest holds each one in a
    // unique_ptr, which keeps the address when the list grows.
    settings.peerRecord = &peerRecord;
    settings.peerPosition = &peerPosition;
  }
  void Start() {
    // Own record and check are handed over here and not in the constructor, so a test can still
    // change them between Add and Start.
    settings.ownRecord = own;
    settings.peerCheck = check;
    op = Handshake::Create(settings, nullptr);
    waiter = std::make_shared<COperationWaiter>(op);
    waiter->Run();
  }
  // The error's code once the run finished (kOk: none).
  int32_t Finish() {
    // The wait comes first: the error, the peer's record and its position are settled only when
    // the run is over.
    if (!waiter->Wait(kWaitMs)) return kNotFinished;
    return CodeOf(op->GetError());
  }

  PeerInfo own;
  std::shared_ptr<PositionSource> source;
  std::shared_ptr<PeerCheck> check;
  HandshakeSettings settings;
  PeerInfo peerRecord{PeerInfo::Blank{}};
  uint64_t peerPosition = kUnset;
  // Declared after the record and position it writes to, so on destruction this reference and the
  // waiter's are dropped while those two still exist.
  std::shared_ptr<Handshake::OpHandshake> op;
  std::shared_ptr<COperationWaiter> waiter;
};

const char* RoleName(bool server) { return server ? "server" : "client"; }

// Handshakes on end 0 of a pair; the test is the raw peer on end 1. Every
// handshake object is gone at the end.
class HandshakeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The Ends hold the operations, so they go first. The counts are then polled because a pool
    // thread may still hold a reference for a moment.
    ends_.clear();
    EXPECT_TRUE(Eventually([&] { return LiveObjectCount(kObj_Handshake_OpHandshake) == handshakes_; }));
    EXPECT_TRUE(Eventually([&] { return LiveObjectCount(kObj_Handshake_OpBlockReadWrite) == blocks_; }));
  }

  // The returned reference stays valid when further Ends are added, since the vector moves only
  // the pointers.
  End& Add(bool server, const std::shared_ptr<CConnection>& connection, uint64_t position = 0,
           bool answers = true) {
    ends_.push_back(std::make_unique<End>(server, connection, position, answers));
    return *ends_.back();
  }
  // A handshake on end 0, started with `fed` already waiting for it.
  End& StartRaw(bool server, const Bytes& fed, uint64_t position = 0, bool answers = true) {
    End& end = Add(server, pair_[0], position, answers);
    pair_.Feed(0, fed);
    end.Start();
    return end;
  }
  // What end 0 has written, once there are at least `count` bytes.
  Bytes Written(size_t count) {
    // The result is ignored on purpose of the comparison that follows: after a time-out the caller
    // gets the bytes that did arrive, and the mismatch shows them. Drain hands over only what is
    // new, so the pieces are gathered in written_ between polls.
    Eventually([&] {
      Append(written_, pair_.Drain(0));
      return written_.size() >= count;
    });
    // Leaves written_ empty, so the next call returns only bytes written after these.
    return std::exchange(written_, {});
  }
  // What end 0 has written by now.
  Bytes WrittenSoFar() { return Written(0); }

  // Baselines taken before the test adds an End, so TearDown compares with what was alive then and
  // not with zero.
  const uint32_t handshakes_ = LiveObjectCount(kObj_Handshake_OpHandshake);
  const uint32_t blocks_ = LiveObjectCount(kObj_Handshake_OpBlockReadWrite);
  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  // Must follow pool_, which it is built from: members are initialised in the order they are
  // declared.
  CConnectionPair pair_{pool_};
  std::vector<std::unique_ptr<End>> ends_;
  Bytes written_;
};

// Pins the client's bytes against literals, so a mistake in the encoding helpers cannot hide the
// same mistake in the header or position block. Nothing is fed until 24 header bytes and 96 record
// bytes are out, which shows that the client speaks first.
TEST_F(HandshakeTest, ClientGoldenBytes) {
  End& client = Add(false, pair_[0], 0x0102030405060708);
  client.own = Record(0xC1);
  std::atomic<uint64_t> readWhenAsked{0};
  // Notes how much had been read at the moment of the question. The value is atomic because the
  // hook may run on another thread than the test.
  client.source->onAsk = [&] { readWhenAsked = pair_.BytesRead(0); };
  client.Start();
  const Bytes ownRecord = Encoded(client.own);
  ASSERT_EQ(ownRecord.size(), 0x60u);
  EXPECT_EQ(Written(24 + 0x60), Join({{0x98, 0x77, 0xBB, 0xA9,  // magic
                                        0x7A, 0x70, 0x1A, 0x4C,  // the marker
                                        0x60, 0, 0, 0,           // total size
                                        0x60, 0, 0, 0,           // chunk length
                                        0, 0, 0, 0,              // offset
                                        0, 0, 0, 0},             // flags
                                       ownRecord}));

  const PeerInfo server = Record(0x5E, u"serveur");
  const Bytes serverFirst = FirstExchange(server);
  // Both server exchanges arrive together, so the count noted by the hook reflects what the client
  // chose to read, not what happened to be available.
  pair_.Feed(0, Join({serverFirst,
                      {0x0C, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}}));
  // Numbers go out lowest byte first: position 0x0102030405060708 starts with 08 and ends with 01.
  EXPECT_EQ(Written(16), (Bytes{0x0C, 0, 0, 0,  // length
                                0, 0, 0, 0,     // reserved
                                0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  ASSERT_EQ(client.Finish(), kOk);
  EXPECT_EQ(client.peerRecord, server);
  EXPECT_EQ(client.peerPosition, 0x123456789ABCDEF0u);
  EXPECT_EQ(client.source->Asked(), std::vector<GUID>{server.instanceId});
  EXPECT_EQ(readWhenAsked, serverFirst.size());  // before the server's position block
}

// The server asks its source later than the client does: it reads the client's 16-byte position
// block first, whereas the client asks straight after the record. All input is there before the
// start, so the noted read count shows this order.
TEST_F(HandshakeTest, ServerSpeaksAfterTheClientInEachExchange) {
  const PeerInfo client = Record(0xC1, u"poste");
  const Bytes clientFirst = FirstExchange(client);
  End& server = Add(true, pair_[0], 0x99);
  std::atomic<uint64_t> readWhenAsked{0};
  server.source->onAsk = [&] { readWhenAsked = pair_.BytesRead(0); };
  pair_.Feed(0, Join({clientFirst, SecondExchange(77)}));
  server.Start();
  ASSERT_EQ(server.Finish(), kOk);
  EXPECT_EQ(WrittenSoFar(), Join({FirstExchange(server.own), SecondExchange(0x99)}));
  EXPECT_EQ(server.peerRecord, client);
  EXPECT_EQ(server.peerPosition, 77u);
  EXPECT_EQ(server.source->Asked(), std::vector<GUID>{client.instanceId});
  EXPECT_EQ(readWhenAsked, clientFirst.size() + 16);  // once it had the client's position
}

TEST_F(HandshakeTest, BothEndsGetEachOthersRecordAndPosition) {
  // In the last case end 0 writes at most 7 bytes at a time and end 1 at most 5, so the 24-byte
  // header alone takes at least four and five writes. The position 1 << 40 is lost if only the low
  // 32 bits are carried.
  const struct {
    const char* what;
    nettest::PairOptions options;
    uint64_t clientPosition, serverPosition;
  } cases[] = {
      {"whole blocks", {}, 0x1111, 0x2222},
      {"no channel yet on either side", {}, 0, 0},
      {"pieces and fragments", {.maxBlock = {7, 5}, .maxFragment = 3}, 5, 1ull << 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CConnectionPair pair(pool_, c.options);
    End& client = Add(false, pair[0], c.clientPosition);
    End& server = Add(true, pair[1], c.serverPosition);
    server.check = std::make_shared<PeerCheck>(true);
    server.Start();
    client.Start();
    ASSERT_EQ(client.Finish(), kOk);
    ASSERT_EQ(server.Finish(), kOk);
    EXPECT_EQ(client.peerRecord, server.own);
    EXPECT_EQ(server.peerRecord, client.own);
    EXPECT_EQ(client.peerPosition, c.serverPosition);
    EXPECT_EQ(server.peerPosition, c.clientPosition);
    EXPECT_EQ(client.source->Asked(), std::vector<GUID>{server.own.instanceId});
    EXPECT_EQ(server.source->Asked(), std::vector<GUID>{client.own.instanceId});
    EXPECT_EQ(server.check->Seen(), std::vector<PeerInfo>{client.own});
    // The exchange could succeed with oversized writes too, so the block limit of each end is
    // checked separately.
    for (int end = 0; end < 2; ++end)
      for (uint32_t size : pair.WriteSizes(end)) EXPECT_LE(size, c.options.maxBlock[end]);
  }
}

TEST_F(HandshakeTest, OverTcp) {
  auto protocol = CreateProtocolTcp(pool_);
  const CUrl url = tcptest::ListenOnLoopback(*protocol);
  ASSERT_FALSE(url.GetLocation().empty());
  std::string failure;
  const tcptest::Pair pair = tcptest::ConnectPair(*protocol, url, failure);
  ASSERT_EQ(failure, "");
  End& client = Add(false, pair.client, 1234);
  End& server = Add(true, pair.server, 5678);
  // Replaces the fixed test record before Start copies it into the settings.
  client.own = PeerInfo();  // a real record: random id, this computer's name
  server.own = PeerInfo();
  server.own.urls = {url};
  client.Start();
  server.Start();
  ASSERT_EQ(client.Finish(), kOk);
  ASSERT_EQ(server.Finish(), kOk);
  EXPECT_EQ(client.peerRecord, server.own);
  EXPECT_EQ(server.peerRecord, client.own);
  EXPECT_EQ(client.peerPosition, 5678u);
  EXPECT_EQ(server.peerPosition, 1234u);
  // The connection stays open for the frames that follow.
  std::string serverFailure;
  // Runs on a second thread so that both ends exchange at the same time. A handshake that had read
  // past its own last byte would have swallowed the beginning of this data.
  std::thread serverSide([&] { serverFailure = tcptest::Exchange(*pair.server, 2, 1, 100'000); });
  EXPECT_EQ(tcptest::Exchange(*pair.client, 1, 2, 100'000), "");
  // The join comes before the check, so serverFailure is read only after its thread has finished
  // writing it.
  serverSide.join();
  EXPECT_EQ(serverFailure, "");
}

// The same rules in either role, against a raw peer.
class HandshakeRoleTest : public HandshakeTest, public ::testing::WithParamInterface<bool> {
 protected:
  // True plays the server, false the client; where the roles differ, a test picks its expectation
  // from this.
  const bool server_ = GetParam();
};

INSTANTIATE_TEST_SUITE_P(Handshake, HandshakeRoleTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(RoleName(info.param)); });

// Only the message id differs from a normal first exchange, and that is no error: the run succeeds
// after the records. The position block is fed all the same, to show that it stays unread on the
// connection.
TEST_P(HandshakeRoleTest, PeerWithoutTheMarkerStopsAfterTheFirstExchange) {
  const PeerInfo peer = Record(0x01, u"ancien");
  const Bytes first = FirstExchange(peer, 0x00000001);
  End& end = StartRaw(server_, Join({first, SecondExchange(55)}));
  ASSERT_EQ(end.Finish(), kOk);
  EXPECT_EQ(end.peerRecord, peer);
  // Zero and not kUnset: the handshake stores a position even though the peer stated none.
  EXPECT_EQ(end.peerPosition, 0u);
  EXPECT_TRUE(end.source->Asked().empty());
  // Nothing of exchange 2 was sent, nor read.
  EXPECT_EQ(WrittenSoFar(), FirstExchange(end.own));
  EXPECT_EQ(pair_.BytesRead(0), first.size());
}

// Each case breaks one header rule while a readable record follows. Reading exactly the header's
// size shows that the announced lengths are judged before a byte of the record is taken.
TEST_P(HandshakeRoleTest, BadHeaderGivesCode2BeforeTheRecordIsRead) {
  const Bytes record = Encoded(Record(0x01));
  FrameHeader otherMagic = Header(Handshake::kMarker, 96, 96, 0);
  otherMagic.magic = 0x12345678;
  // One more than the limit, the smallest record size that must be refused for its length.
  constexpr uint32_t kOver = Handshake::kMaxRecordBytes + 1;
  const struct {
    const char* what;
    FrameHeader header;
  } cases[] = {
      {"another magic", otherMagic},
      {"flags 1", Header(Handshake::kMarker, 96, 96, 0, FrameHeader::kAbort)},
      {"offset 4", Header(Handshake::kMarker, 96, 96, 4)},
      {"total size 100, chunk length 99", Header(Handshake::kMarker, 100, 99, 0)},
      {"a record over the limit", Header(Handshake::kMarker, kOver, kOver, 0)},
      {"the largest length", Header(Handshake::kMarker, 0xFFFFFFFF, 0xFFFFFFFF, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CConnectionPair pair(pool_);
    End& end = Add(server_, pair[0]);
    pair.Feed(0, Join({Frame(c.header), record}));
    end.Start();
    EXPECT_EQ(end.Finish(), kNetErrorProtocol);
    EXPECT_EQ(pair.BytesRead(0), FrameHeader::kSize);
    // A server has sent nothing yet; a client only its first exchange.
    EXPECT_EQ(pair.Drain(0), server_ ? Bytes{} : FirstExchange(end.own));
    EXPECT_TRUE(end.source->Asked().empty());
  }
}

TEST_P(HandshakeRoleTest, UnreadableRecordGivesCode2) {
  const Bytes record = Encoded(Record(0x01));
  Bytes longName = record;
  // The number 64 is below the record's 96 bytes, but 64 UTF-16 units need 128 bytes. A check that
  // compared units with bytes would let this through.
  longName[20] = 0x40;  // 64 units of name announced, within the record's length
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"length 0", {}},
      {"three bytes", {2, 0, 0}},
      {"cut short", Bytes(record.begin(), record.begin() + 60)},
      {"a name longer than the record", longName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CConnectionPair pair(pool_);
    End& end = Add(server_, pair[0]);
    end.check = std::make_shared<PeerCheck>(true);
    // The header announces exactly the bytes that follow, so it passes its own checks and the
    // failure has to come from decoding the record.
    const auto size = static_cast<uint32_t>(c.bytes.size());
    pair.Feed(0, Join({Frame(Header(Handshake::kMarker, size, size, 0), c.bytes), SecondExchange(1)}));
    end.Start();
    EXPECT_EQ(end.Finish(), kNetErrorProtocol);
    // The record is taken whole before it is refused, and the position block behind it is left
    // alone. With length 0 only the header is read.
    EXPECT_EQ(pair.BytesRead(0), FrameHeader::kSize + c.bytes.size());
    EXPECT_TRUE(end.check->Seen().empty());
    EXPECT_TRUE(end.source->Asked().empty());
    EXPECT_EQ(end.peerPosition, kUnset);
  }
}

TEST_P(HandshakeRoleTest, PositionSourceWithoutAnAnswerGivesCode0) {
  const PeerInfo peer = Record(0x02, u"pair");
  End& end = StartRaw(server_, Join({FirstExchange(peer), SecondExchange(9)}), 0, false);
  EXPECT_EQ(end.Finish(), kNetErrorGeneric);
  EXPECT_EQ(end.source->Asked(), std::vector<GUID>{peer.instanceId});
  // The records were exchanged; this side stated no position.
  EXPECT_EQ(WrittenSoFar(), FirstExchange(end.own));
  EXPECT_EQ(end.peerRecord, peer);
  // The server has already read and stored the client's 9 before it asks its source. The client
  // asks before it reads, so its output is untouched.
  EXPECT_EQ(end.peerPosition, server_ ? 9u : kUnset);
}

TEST_F(HandshakeTest, ResumeBlockLengths) {
  const Bytes serverFirst = FirstExchange(Record(0x5E));
  // One above the largest accepted block, so two of the cases stand on either side of the limit.
  const uint32_t kOver = Handshake::kMaxResumeBlockBytes + 1;
  // The read column includes the 4-byte length word. A 16-byte block counts 4 + 16 = 20, its last
  // four bytes being read and ignored. An 11-byte block is read whole, 15 in all, and then refused
  // as shorter than 12. Length 0 and lengths over the limit are refused after the length word
  // alone, hence 4.
  const struct {
    const char* what;
    Bytes block;
    int32_t code;
    uint64_t position;
    size_t read;  // of the block's bytes
  } cases[] = {
      {"16 bytes: the first 12 are the block", SecondExchange(0xABC, 16), kOk, 0xABC, 20},
      {"the largest block", SecondExchange(0x77, Handshake::kMaxResumeBlockBytes), kOk, 0x77,
       4 + Handshake::kMaxResumeBlockBytes},
      {"11 bytes", SecondExchange(0xABC, 11), kNetErrorProtocol, kUnset, 15},
      {"no byte", SecondExchange(0xABC, 0), kNetErrorProtocol, kUnset, 4},
      {"over the limit", SecondExchange(0xABC, kOver), kNetErrorProtocol, kUnset, 4},
      {"the largest length", Join({{0xFF, 0xFF, 0xFF, 0xFF}, Bytes(12)}), kNetErrorProtocol, kUnset, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CConnectionPair pair(pool_);
    End& client = Add(false, pair[0], 3);
    pair.Feed(0, Join({serverFirst, c.block}));
    client.Start();
    EXPECT_EQ(client.Finish(), c.code);
    EXPECT_EQ(client.peerPosition, c.position);
    EXPECT_EQ(pair.BytesRead(0), serverFirst.size() + c.read);
  }
}

// The refusal comes after the records have crossed and before the server asks for a position. The
// server sends no sign of it, so the client sees just a closed connection.
TEST_F(HandshakeTest, RefusedClientStillReceivesTheServersRecord) {
  End& client = Add(false, pair_[0], 1);
  End& server = Add(true, pair_[1], 2);
  server.check = std::make_shared<PeerCheck>(false);
  server.Start();
  client.Start();
  EXPECT_EQ(server.Finish(), kNetErrorConnectionRefused);
  EXPECT_EQ(server.check->Seen(), std::vector<PeerInfo>{client.own});
  EXPECT_EQ(server.peerRecord, client.own);
  EXPECT_TRUE(server.source->Asked().empty());
  // The client read the server's record and went on to exchange 2, which
  // the server never answers: the caller closes the connection.
  ASSERT_TRUE(Eventually([&] { return client.source->Asked().size() == 1; }));
  // Safe to do only after the wait above: a break during the first exchange could end the client
  // before it had stored the server's record.
  pair_.Break();
  EXPECT_EQ(client.Finish(), kNetErrorConnectionClosed);
  EXPECT_EQ(client.peerRecord, server.own);
}

// True when a read started on end 0 now receives `bytes` fed after it: no
// earlier read is still waiting to take them.
bool NextReadGets(CConnectionPair& pair, const Bytes& bytes) {
  Bytes received(bytes.size());
  uint32_t count = 0;
  auto block = std::make_shared<IoBlock>(IoBlock{received.data(), static_cast<uint32_t>(received.size()), &count});
  auto read = std::make_shared<COperationWaiter>(pair[0]->Read(block, nullptr));
  read->Run();
  pair.Feed(0, bytes);
  // The order matters: count and contents are settled only once the wait has succeeded. Comparing
  // the count also rejects a read that ended with just part of the bytes.
  return read->Wait(kWaitMs) && !read->GetWatched()->HasError() && count == bytes.size() && received == bytes;
}

TEST_F(HandshakeTest, SilentPeerTimesOutAfter15SecondsOfTheClock) {
  testing_support::FastClock clock(1000);
  // Taken after the fast clock is in place, so both readings come from the same clock.
  const uint64_t start = platform::Clock().Tick64().value();
  // The header announces 96 bytes that never come, which leaves the server waiting in the read of
  // the record.
  End& server = StartRaw(true, Frame(Header(Handshake::kMarker, 96, 96, 0)));
  EXPECT_EQ(server.Finish(), kNetErrorProtocolTimeout);
  // The clock counts whole system milliseconds, a thousand at a time here.
  EXPECT_GE(platform::Clock().Tick64().value() - start, 14'000u);
  EXPECT_TRUE(NextReadGets(pair_, Bytes(96, 0x42)));  // the read of the record was cancelled
}

// With nothing fed, the server is cancelled while it waits for the 24-byte header. The same number
// of bytes fed afterwards must reach a new read.
TEST_F(HandshakeTest, CancellingEndsThePendingTransfer) {
  End& server = StartRaw(true, {});
  server.op->Cancel(NET_ERROR(kNetErrorComponentStopped), true);
  EXPECT_EQ(server.Finish(), kNetErrorComponentStopped);
  EXPECT_TRUE(NextReadGets(pair_, Bytes(24, 0x42)));
}

// Random bytes and damaged handshakes from a raw peer: the run succeeds or
// fails with a protocol error (or with code 5 when it waits for more bytes
// and the test breaks the connection), never anything else.
TEST_P(HandshakeRoleTest, FuzzedPeerBytesGiveProtocolErrorsOnly) {
  // A fixed seed for each role makes the bytes of every run repeatable, so a reported run number
  // can be replayed.
  std::mt19937 random(server_ ? 7331 : 1337);
  // The name, address and data give the record filled variable-length parts, so damage can also
  // hit their lengths and contents.
  PeerInfo peer = Record(0x03, u"Pharmacie du Marché");
  peer.urls = {CUrl(u"tcp", u"127.0.0.1:4000")};
  peer.appData = {1, 2, 3};
  const Bytes valid = Join({FirstExchange(peer), SecondExchange(42)});
  int outcomes[3] = {};  // success, code 2, code 5
  for (int i = 0; i < 300; ++i) {
    Bytes bytes = valid;
    // Every fifth run, 60 of the 300, gets 0 to 159 purely random bytes. The other 240 get one to
    // three edits of a valid handshake, which carries them past the header more often.
    if (i % 5 == 0) {
      bytes.resize(random() % 160);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    } else {
      // A cut at position 0 empties the input, and the loop must then stop: the next modulo would
      // divide by zero.
      for (int e = 1 + static_cast<int>(random() % 3); e > 0 && !bytes.empty(); --e) {
        const size_t at = random() % bytes.size();
        switch (random() % 4) {
          case 0: bytes[at] = static_cast<uint8_t>(random()); break;
          case 1: bytes[at] = 0xFF; break;
          case 2: bytes.resize(at); break;
          default: bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        }
      }
    }
    CConnectionPair pair(pool_);
    End& end = Add(server_, pair[0], 5);
    pair.Feed(0, bytes);
    end.Start();
    // Either the run has ended or it has taken every byte there is. Without the second condition,
    // an input cut short would hold the test until the handshake's own time-out.
    ASSERT_TRUE(Eventually([&] { return end.op->IsFinished() || pair.BytesRead(0) == bytes.size(); }));
    if (!end.op->IsFinished()) pair.Break();  // it waits for bytes that will not come
    const int32_t code = end.Finish();
    ASSERT_TRUE(code == kOk || code == kNetErrorProtocol || code == kNetErrorConnectionClosed)
        << "run " << i << ": code " << code;
    ++outcomes[code == kOk ? 0 : code == kNetErrorProtocol ? 1 : 2];
    // Drops this run's End now, so 300 of them do not pile up until TearDown.
    ends_.clear();
  }
  // Keeps the test from passing emptily, for instance if all inputs failed on the header: each
  // kind of ending must occur more than ten times.
  EXPECT_GT(outcomes[0], 10);
  EXPECT_GT(outcomes[1], 10);
  EXPECT_GT(outcomes[2], 10);
}

// Races -----------------------------------------------------------------------

// Time-outs from 15 ms down to about 100 µs: the timer fires while the steps
// run, on other threads, and one of them decides the run. Either way each end
// ends once, with a success that stored the peer's record or with code 3.
TEST(HandshakeRace, TheTimeOutRacesTheExchange) {
  const uint32_t handshakes = LiveObjectCount(kObj_Handshake_OpHandshake);
  auto pool = std::make_shared<COperationPool>();
  for (uint32_t i = 0; i < 200; ++i) {
    // The factor doubles from 1,000 to 128,000 over eight runs, so the 15-second time-out shrinks
    // from 15 ms to about 117 µs of real time.
    testing_support::FastClock clock(1000u << (i % 8));
    // Two runs in three cap the fragments at 1 to 16 bytes, for example 8 when i is 7. The
    // changing size and seed shift where the timer meets the exchange.
    CConnectionPair pair(pool, {.maxFragment = i % 3 == 0 ? 0 : 1 + i % 16, .seed = i});
    End client(false, pair[0], 1);
    End server(true, pair[1], 2);
    server.Start();
    client.Start();
    // Both ends are waited for before either result is looked at, so no run is still going when
    // the records are compared.
    const int32_t codes[2] = {client.Finish(), server.Finish()};
    for (int32_t code : codes) ASSERT_TRUE(code == kOk || code == kNetErrorProtocolTimeout) << code;
    // Each end is judged by its own code, since one can succeed while the other times out.
    if (codes[0] == kOk) {
      EXPECT_EQ(client.peerRecord, server.own);
      EXPECT_EQ(client.peerPosition, 2u);
    }
    if (codes[1] == kOk) {
      EXPECT_EQ(server.peerRecord, client.own);
      EXPECT_EQ(server.peerPosition, 1u);
    }
  }
  EXPECT_TRUE(Eventually([&] { return LiveObjectCount(kObj_Handshake_OpHandshake) == handshakes; }));
}

}  // namespace

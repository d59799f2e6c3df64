#include "Network/message_reassembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "Network/testing/channel.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

using nettest::BytesOf;
using nettest::Frame;
using nettest::Header;

using Bytes = std::vector<uint8_t>;

Bytes Chunk(uint32_t length, uint8_t value) { return Bytes(length, value); }

void Append(Bytes& stream, const Bytes& part) { stream.insert(stream.end(), part.begin(), part.end()); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) Append(joined, part);
  return joined;
}

// The bytes the process's heap holds for its callers.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

struct Outcome {
  std::vector<Bytes> messages;
  int probes = 0;
  int answers = 0;
  bool broken = false;
};

// Puts `stream` where the reassembly asks until it ends or breaks, as much as
// the piece wants at a time, or with `cuts` a random part of it.
void Feed(CMessageReassembly& reassembly, const Bytes& stream, Outcome& outcome,
          std::mt19937* cuts = nullptr) {
  size_t at = 0;
  while (at < stream.size() && !outcome.broken) {
    const CMessageReassembly::Piece piece = reassembly.NextPiece();
    ASSERT_GT(piece.length, 0u);
    const uint32_t wanted = cuts ? 1 + (*cuts)() % piece.length : piece.length;
    const auto count = static_cast<uint32_t>(std::min<size_t>(wanted, stream.size() - at));
    std::memcpy(piece.data, stream.data() + at, count);
    at += count;
    CMessageBuffer message;
    switch (reassembly.Advance(count, message)) {
      case CMessageReassembly::kNothing:
        break;
      case CMessageReassembly::kMessage:
        outcome.messages.push_back(BytesOf(message));
        break;
      case CMessageReassembly::kProbe:
        ++outcome.probes;
        break;
      case CMessageReassembly::kProbeAnswer:
        ++outcome.answers;
        break;
      case CMessageReassembly::kProtocolError:
        outcome.broken = true;
        EXPECT_EQ(reassembly.NextPiece().length, 0u);  // it takes nothing more
        break;
    }
  }
}

Outcome FeedAll(const Bytes& stream, const ReassemblyLimits& limits = {}) {
  CMessageReassembly reassembly(limits);
  Outcome outcome;
  Feed(reassembly, stream, outcome);
  return outcome;
}

// Leaves the pool's vectors full of `marker`, as another peer's messages would.
void SoilThePool(uint8_t marker) {
  std::vector<CMessageBuffer> held(CBufferPool::kMaxCached);
  for (CMessageBuffer& buffer : held) {
    buffer.AcquireStorage(CBufferPool::kCachedCapacity);
    std::fill(buffer.GetStorage()->begin(), buffer.GetStorage()->end(), marker);
  }
}

// The chunks of a message must continue its bytes exactly: anything else
// would leave bytes of the storage unwritten, which come from the pool with
// whatever its last holder left there.
TEST(MessageReassembly, AChunkMustStartWhereTheBytesReceivedEnd) {
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Bytes> messages;  // delivered, in order
    bool broken;
  };
  const Case cases[] = {
      {"exact continuation",
       Join({Frame(Header(1, 100, 40, 0), Chunk(40, 1)), Frame(Header(1, 100, 60, 40), Chunk(60, 2))}),
       {Join({Chunk(40, 1), Chunk(60, 2)})},
       false},
      {"continuation after an empty chunk",
       Join({Frame(Header(1, 10, 4, 0), Chunk(4, 1)), Frame(Header(1, 10, 0, 4)),
             Frame(Header(1, 10, 6, 4), Chunk(6, 2))}),
       {Join({Chunk(4, 1), Chunk(6, 2)})},
       false},
      {"continuation across another message",
       Join({Frame(Header(1, 50, 20, 0), Chunk(20, 1)), Frame(Header(2, 5, 5, 0), Chunk(5, 3)),
             Frame(Header(1, 50, 30, 20), Chunk(30, 2))}),
       {Chunk(5, 3), Join({Chunk(20, 1), Chunk(30, 2)})},
       false},
      {"the same chunk twice",
       Join({Frame(Header(1, 100, 50, 0), Chunk(50, 1)), Frame(Header(1, 100, 50, 0), Chunk(50, 2))}),
       {},
       true},
      {"overlap",
       Join({Frame(Header(1, 100, 60, 0), Chunk(60, 1)), Frame(Header(1, 100, 40, 40), Chunk(40, 2))}),
       {},
       true},
      {"gap",
       Join({Frame(Header(1, 100, 40, 0), Chunk(40, 1)), Frame(Header(1, 100, 50, 50), Chunk(50, 2))}),
       {},
       true},
      {"first chunk past the start", Frame(Header(1, 100, 50, 50), Chunk(50, 2)), {}, true},
      {"chunk past the end",
       Join({Frame(Header(1, 100, 40, 0), Chunk(40, 1)), Frame(Header(1, 100, 70, 40), Chunk(70, 2))}),
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoilThePool(0xAB);
    const Outcome outcome = FeedAll(c.stream);
    EXPECT_EQ(outcome.broken, c.broken);
    EXPECT_EQ(outcome.messages, c.messages);
  }
}

TEST(MessageReassembly, ControlFramesAndEmptyMessages) {
  const Outcome outcome = FeedAll(Join({Frame(Header(1, 0, 0, 0, FrameHeader::kProbe)),
                                        Frame(Header(2, 0, 0, 0, FrameHeader::kProbeAnswer)),
                                        Frame(Header(3, 0, 0, 0)),
                                        Frame(Header(4, 0, 0, 0, FrameHeader::kAbort))}));
  EXPECT_FALSE(outcome.broken);
  EXPECT_EQ(outcome.probes, 1);
  EXPECT_EQ(outcome.answers, 1);
  EXPECT_EQ(outcome.messages, std::vector<Bytes>{Bytes{}});
}

// Each message being reassembled counts its size and kPartialOverhead
// against maxReassemblyBytes, and takes one of maxPartialMessages places;
// an abort or a completion gives both back.
TEST(MessageReassembly, PartialMessagesAreBoundedInCountAndInBytesWithTheirOverhead) {
  constexpr uint32_t kCost = 10 + CMessageReassembly::kPartialOverhead;
  {
    SCOPED_TRACE("bytes");
    CMessageReassembly reassembly({.maxReassemblyBytes = 3 * kCost, .maxPartialMessages = 100});
    Outcome outcome;
    Feed(reassembly, Join({Frame(Header(1, 10, 0, 0)), Frame(Header(2, 10, 0, 0)),
                           Frame(Header(3, 10, 5, 0), Chunk(5, 1))}),
         outcome);
    EXPECT_EQ(reassembly.GetHeldBytes(), 3 * kCost);
    Feed(reassembly, Join({Frame(Header(3, 10, 5, 5), Chunk(5, 1)), Frame(Header(4, 10, 0, 0))}),
         outcome);
    EXPECT_EQ(outcome.messages.size(), 1u);
    EXPECT_FALSE(outcome.broken);
    Feed(reassembly, Frame(Header(5, 10, 0, 0)), outcome);
    EXPECT_TRUE(outcome.broken);
  }
  {
    SCOPED_TRACE("count");
    CMessageReassembly reassembly({.maxPartialMessages = 3});
    Outcome outcome;
    Feed(reassembly, Join({Frame(Header(1, 1, 0, 0)), Frame(Header(2, 1, 0, 0)), Frame(Header(3, 1, 0, 0)),
                           Frame(Header(2, 0, 0, 0, FrameHeader::kAbort)), Frame(Header(4, 1, 0, 0))}),
         outcome);
    EXPECT_FALSE(outcome.broken);
    EXPECT_EQ(reassembly.GetPartialCount(), 3u);
    Feed(reassembly, Frame(Header(5, 1, 0, 0)), outcome);
    EXPECT_TRUE(outcome.broken);
  }
}

// Frames that open 1-byte messages and send nothing for them: the limit on
// bytes bounds what the heap really holds for them.
TEST(MessageReassembly, MessagesThatAreNeverFilledHoldNoMoreMemoryThanTheLimit) {
  constexpr uint64_t kLimit = 1u << 20;
  Bytes stream;
  for (uint32_t id = 1; id <= 80000; ++id) Append(stream, Frame(Header(id, 1, 0, 0)));
  SoilThePool(0);  // the vectors the pool keeps are there before
  CMessageReassembly reassembly({.maxReassemblyBytes = kLimit, .maxPartialMessages = 1u << 30});
  Outcome outcome;
  const size_t before = HeapInUse();
  Feed(reassembly, stream, outcome);
  const size_t after = HeapInUse();
  EXPECT_TRUE(outcome.broken);
  EXPECT_LE(reassembly.GetHeldBytes(), kLimit);
  EXPECT_LT(after - std::min(after, before), 2 * kLimit);
}

// What a peer announces costs nothing until it sends it: a message's storage
// holds at most twice what arrived of it, or that plus a step, however large
// the message says it is; and it still arrives whole.
TEST(MessageReassembly, AMessageHoldsWhatArrivedOfItNotWhatItAnnounces) {
  constexpr uint32_t kSize = 3u << 20, kChunk = 50'000;
  const Bytes bytes = BytesOf(nettest::PatternMessage(kSize, 5));
  SoilThePool(0);  // the vectors the pool keeps are there before
  CMessageReassembly reassembly{ReassemblyLimits{}};
  Outcome outcome;
  const size_t before = HeapInUse();
  auto growth = [&] {
    const size_t now = HeapInUse();
    return now - std::min(now, before);
  };
  // 25 bytes that announce 256 MB.
  Feed(reassembly, Frame(Header(1, 0x0FFFFFF0, 1, 0), Chunk(1, 7)), outcome);
  const size_t first = growth();
  EXPECT_LT(first, 64u << 10);
  for (uint32_t sent = 0; sent < kSize;) {
    const uint32_t length = std::min(kChunk, kSize - sent);
    const auto from = bytes.begin() + sent;
    Feed(reassembly, Frame(Header(2, kSize, length, sent), Bytes(from, from + length)), outcome);
    sent += length;
    if (sent < kSize) {
      ASSERT_LE(growth(), first + 2 * size_t{sent} + CMessageReassembly::kStorageStep + (64u << 10))
          << sent << " bytes in";
    }
  }
  EXPECT_FALSE(outcome.broken);
  EXPECT_EQ(outcome.messages, std::vector<Bytes>{bytes});
  EXPECT_EQ(reassembly.GetPartialCount(), 1u);
}

// Many messages at once under ids in no order, their frames mixed, some
// aborted, the stream cut at random places: every message that is not
// aborted arrives whole, in the order of its last chunk.
TEST(MessageReassembly, MixedMessagesMatchAModel) {
  std::mt19937 random(77);
  Bytes stream;
  std::vector<Bytes> expected;
  struct Sending {
    Bytes bytes;
    uint32_t sent;
  };
  std::map<uint32_t, Sending> open;
  for (int step = 0; step < 20000; ++step) {
    const uint32_t newId = random() % 100000;
    if (open.size() < 300 && random() % 3 == 0 && !open.count(newId)) {
      Bytes bytes(1 + random() % 3000);
      for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
      open[newId] = {std::move(bytes), 0};
      continue;
    }
    if (open.empty()) continue;
    auto it = std::next(open.begin(), random() % open.size());
    Sending& sending = it->second;
    if (random() % 50 == 0) {
      if (sending.sent > 0) Append(stream, Frame(Header(it->first, 0, 0, 0, FrameHeader::kAbort)));
      open.erase(it);
      continue;
    }
    const auto total = static_cast<uint32_t>(sending.bytes.size());
    const uint32_t length = std::min<uint32_t>(total - sending.sent, 1 + random() % 1000);
    const auto from = sending.bytes.begin() + sending.sent;
    Append(stream, Frame(Header(it->first, total, length, sending.sent), Bytes(from, from + length)));
    sending.sent += length;
    if (sending.sent == total) {
      expected.push_back(sending.bytes);
      open.erase(it);
    }
  }
  CMessageReassembly reassembly{ReassemblyLimits{}};
  Outcome outcome;
  Feed(reassembly, stream, outcome, &random);
  EXPECT_FALSE(outcome.broken);
  EXPECT_EQ(outcome.messages, expected);
  const auto begun = std::count_if(open.begin(), open.end(), [](const auto& entry) { return entry.second.sent > 0; });
  EXPECT_EQ(reassembly.GetPartialCount(), static_cast<uint32_t>(begun));
}

}  // namespace

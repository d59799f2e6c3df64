#include "Network/resend_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <numeric>
#include <random>
#include <span>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(uint8_t first, uint8_t last) {
  std::vector<uint8_t> bytes(last - first + 1);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

std::vector<uint8_t> ReadBack(const CRingBuffer& ring, uint64_t position, uint32_t length) {
  std::vector<uint8_t> out(length, 0xEE);
  EXPECT_TRUE(ring.Read(position, out.data(), length));
  return out;
}

TEST(CRingBuffer, KeepsTheLatestBytesAcrossTheWrap) {
  CRingBuffer ring(8);
  ring.Write(Bytes(1, 5).data(), 5);
  ring.Write(Bytes(6, 10).data(), 5);
  EXPECT_EQ(ring.GetTotal(), 10u);
  EXPECT_EQ(ring.GetOldestPosition(), 2u);
  EXPECT_EQ(ReadBack(ring, 2, 8), Bytes(3, 10));
  EXPECT_EQ(ReadBack(ring, 7, 3), Bytes(8, 10));
  uint8_t out[8] = {};
  EXPECT_FALSE(ring.Read(1, out, 8));
  EXPECT_EQ(out[0], 0);  // a refused read copies nothing
}

TEST(CRingBuffer, WritesOfTheWholeCapacityOrMore) {
  CRingBuffer exact(8);
  exact.Write(Bytes(1, 8).data(), 8);
  EXPECT_EQ(exact.GetOldestPosition(), 0u);
  EXPECT_EQ(ReadBack(exact, 0, 8), Bytes(1, 8));

  CRingBuffer over(8);
  over.Write(Bytes(1, 2).data(), 2);  // not at index 0 before the big write
  over.Write(Bytes(1, 11).data(), 11);
  EXPECT_EQ(over.GetTotal(), 13u);
  EXPECT_EQ(over.GetOldestPosition(), 5u);
  EXPECT_EQ(ReadBack(over, 5, 8), Bytes(4, 11));
}

TEST(CRingBuffer, AWriteEndingAtTheEndOfStorageContinuesAtItsStart) {
  CRingBuffer ring(8);
  ring.Write(Bytes(1, 3).data(), 3);
  ring.Write(Bytes(4, 8).data(), 5);  // ends exactly at the end of storage
  EXPECT_EQ(ReadBack(ring, 0, 8), Bytes(1, 8));
  ring.Write(Bytes(9, 10).data(), 2);
  EXPECT_EQ(ring.GetOldestPosition(), 2u);
  EXPECT_EQ(ReadBack(ring, 2, 8), Bytes(3, 10));
}

TEST(CRingBuffer, EmptyReadsAndWrites) {
  CRingBuffer ring(8);
  EXPECT_TRUE(ring.Read(0, nullptr, 0));
  ring.Write(nullptr, 0);
  EXPECT_EQ(ring.GetTotal(), 0u);
  ring.Write(Bytes(1, 4).data(), 4);
  EXPECT_TRUE(ring.Read(4, nullptr, 0));  // at the total
}

TEST(CRingBuffer, PositionsCountPastFourGiB) {
  CRingBuffer ring(8);
  std::vector<uint8_t> chunk(1 << 20);
  std::iota(chunk.begin(), chunk.end(), uint8_t{0});
  const uint64_t writes = (uint64_t{1} << 32) / chunk.size() + 3;
  for (uint64_t i = 0; i < writes; ++i) ring.Write(chunk.data(), static_cast<uint32_t>(chunk.size()));
  const uint64_t total = writes * chunk.size();
  EXPECT_EQ(ring.GetTotal(), total);
  EXPECT_EQ(ring.GetOldestPosition(), total - 8);
  EXPECT_EQ(ReadBack(ring, total - 8, 8), std::vector<uint8_t>(chunk.end() - 8, chunk.end()));
  uint8_t out;
  EXPECT_FALSE(ring.Read(total - 9, &out, 1));
}

// Random writes, reads and discards against a model that keeps the whole
// stream; the storage follows what is held.
TEST(CRingBuffer, MatchesAModelOfTheWholeStream) {
  std::mt19937 random(20240611);
  for (uint32_t capacity : {1u, 7u, 64u, 1000u}) {
    SCOPED_TRACE(capacity);
    CRingBuffer ring(capacity);
    std::deque<uint8_t> stream;
    uint64_t oldest = 0;
    int inPlace = 0;
    for (int step = 0; step < 2000; ++step) {
      std::vector<uint8_t> data(random() % (2 * capacity + 2));
      for (auto& byte : data) byte = static_cast<uint8_t>(random());
      // In place when the ring has the room, as much as fits of what was reserved.
      uint8_t* const room = random() % 2 ? ring.Reserve(static_cast<uint32_t>(data.size())) : nullptr;
      if (room) {
        ++inPlace;
        ASSERT_TRUE(ring.StaysInPlace() || ring.GetTotal() - oldest + data.size() <= ring.GetStorageSize());
        data.resize(random() % (data.size() + 1));
        std::copy(data.begin(), data.end(), room);
        ring.Commit(static_cast<uint32_t>(data.size()));
      } else {
        ring.Write(data.data(), static_cast<uint32_t>(data.size()));
      }
      stream.insert(stream.end(), data.begin(), data.end());
      oldest = std::max<uint64_t>(oldest, stream.size() - std::min<uint64_t>(stream.size(), capacity));
      if (random() % 8 == 0) {
        oldest += random() % (stream.size() - oldest + 1);
        ring.Discard(oldest);
      }

      ASSERT_EQ(ring.GetTotal(), stream.size());
      ASSERT_EQ(ring.GetOldestPosition(), oldest);
      const uint64_t held = stream.size() - oldest;
      ASSERT_LE(ring.GetStorageSize(), capacity);
      if (held == 0)
        ASSERT_EQ(ring.GetStorageSize(), 0u);
      else
        ASSERT_LT(ring.GetStorageSize(), 4 * held);
      const uint64_t position = oldest + random() % (held + 1);
      const auto length = static_cast<uint32_t>(random() % (stream.size() - position + 1));
      std::vector<uint8_t> out(length);
      ASSERT_TRUE(ring.Read(position, out.data(), length));
      ASSERT_TRUE(std::equal(out.begin(), out.end(), stream.begin() + position));
      const std::span<const uint8_t> run = ring.Peek(position, length);
      ASSERT_EQ(run.empty(), length == 0);
      ASSERT_TRUE(std::equal(run.begin(), run.end(), stream.begin() + position));
      // Cut only at the end of storage: the rest starts at its beginning.
      if (run.size() < length) {
        ASSERT_EQ(ring.Peek(position + run.size(), 1).data(), run.data() + run.size() - ring.GetStorageSize());
      }
      if (oldest > 0) {
        uint8_t one;
        ASSERT_FALSE(ring.Read(oldest - 1, &one, 1));
        ASSERT_TRUE(ring.Peek(oldest - 1, 1).empty());
      }
    }
    EXPECT_GT(inPlace, 100);
  }
}

// The storage of a channel's ring is what its traffic holds: nothing for an
// idle one, nothing again once the peer has everything, all of it only once
// the capacity's worth has been sent.
TEST(CRingBuffer, StorageGrowsWithWhatIsHeldAndIsReleasedWhenEmptied) {
  constexpr uint32_t kCapacity = 1u << 20;
  CRingBuffer ring(kCapacity);
  EXPECT_EQ(ring.GetStorageSize(), 0u);
  const std::vector<uint8_t> small = Bytes(1, 100);
  ring.Write(small.data(), 100);
  EXPECT_EQ(ring.GetStorageSize(), 100u);

  // Blocks as the channel writes them, each read back in full as it grows.
  std::vector<uint8_t> stream(small);
  std::mt19937 random(7);
  while (stream.size() < 3 * kCapacity) {
    std::vector<uint8_t> block(1 + random() % 65536);
    for (auto& byte : block) byte = static_cast<uint8_t>(random());
    ring.Write(block.data(), static_cast<uint32_t>(block.size()));
    stream.insert(stream.end(), block.begin(), block.end());
    const uint64_t oldest = ring.GetOldestPosition();
    ASSERT_EQ(oldest, stream.size() - std::min<size_t>(stream.size(), kCapacity));
    const std::vector<uint8_t> held = ReadBack(ring, oldest, static_cast<uint32_t>(stream.size() - oldest));
    ASSERT_TRUE(std::equal(held.begin(), held.end(), stream.begin() + oldest));
  }
  EXPECT_EQ(ring.GetStorageSize(), kCapacity);
  // From now on what it holds stays where it is.
  ASSERT_TRUE(ring.StaysInPlace());
  const uint64_t newest = ring.GetTotal() - 1;
  const uint8_t* const kept = ring.Peek(newest, 1).data();
  for (int write = 0; write < 8; ++write) {
    ring.Write(small.data(), 100);
    stream.insert(stream.end(), small.begin(), small.end());
  }
  EXPECT_EQ(ring.Peek(newest, 1).data(), kept);
  EXPECT_EQ(*kept, stream[newest]);

  ring.Discard(ring.GetTotal() - 10);  // the peer lacks the last 10 bytes
  EXPECT_LE(ring.GetStorageSize(), 40u);
  EXPECT_EQ(ReadBack(ring, ring.GetTotal() - 10, 10), std::vector<uint8_t>(stream.end() - 10, stream.end()));
  ring.Discard(ring.GetTotal());
  EXPECT_EQ(ring.GetStorageSize(), 0u);
  EXPECT_TRUE(ring.Read(ring.GetTotal(), nullptr, 0));
  ring.Write(small.data(), 100);  // and it grows again
  EXPECT_EQ(ReadBack(ring, ring.GetTotal() - 100, 100), small);
  EXPECT_EQ(ring.GetOldestPosition(), ring.GetTotal() - 100);
}

}  // namespace

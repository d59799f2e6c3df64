#include "Network/wire_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/large_allocation.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Written(std::u16string_view text) {
  Bytes bytes;
  TVectorWriter writer(bytes);
  WriteWideString(writer, text);
  return bytes;
}

TEST(WireTextTest, CountThenLittleEndianUnitsWithoutTerminator) {
  EXPECT_EQ(Written(u""), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Written(u"tcp"), (Bytes{3, 0, 0, 0, 't', 0, 'c', 0, 'p', 0}));
  // é, the euro sign and a surrogate pair, unit by unit.
  EXPECT_EQ(Written(u"é€😀"),
            (Bytes{4, 0, 0, 0, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}));
}

TEST(WireTextTest, ReadsBackWhatWasWrittenAndStopsAtTheEnd) {
  std::u16string longText(10'000, u'x');  // longer than one read chunk
  longText[9'999] = u'y';
  Bytes bytes = Written(u"mem");
  Bytes more = Written(longText);
  bytes.insert(bytes.end(), more.begin(), more.end());
  more = Written(u"");
  bytes.insert(bytes.end(), more.begin(), more.end());

  TVectorReader reader(bytes);
  EXPECT_EQ(ReadWideString(reader), u"mem");
  EXPECT_EQ(ReadWideString(reader), longText);
  EXPECT_EQ(ReadWideString(reader), u"");
  EXPECT_EQ(reader.GetPosition(), bytes.size());
  EXPECT_THROW(ReadWideString(reader), SpecialFNs::ArchiveException);
}

TEST(WireTextTest, TextIsCutAtItsFirstZeroUnitButEveryUnitIsConsumed) {
  const Bytes bytes{3, 0, 0, 0, 'a', 0, 0, 0, 'b', 0, 1, 0, 0, 0, 'z', 0};
  TVectorReader reader(bytes);
  EXPECT_EQ(ReadWideString(reader), u"a");
  EXPECT_EQ(ReadWideString(reader), u"z");
}

TEST(WireTextTest, ShortDataThrows) {
  const std::vector<Bytes> cases = {
      {},                           // no count
      {1, 0, 0},                    // part of a count
      {1, 0, 0, 0},                 // count, no unit
      {2, 0, 0, 0, 'a', 0, 'b'},    // half a unit missing
      {0x00, 0x10, 0, 0, 'a', 0},   // 4096 units announced, one present
  };
  for (const Bytes& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    TVectorReader reader(bytes);
    EXPECT_THROW(ReadWideString(reader), SpecialFNs::ArchiveException);
  }
}

// A reader that remembers the largest block asked of it.
class MeasuringReader final : public TBinaryReader {
 public:
  explicit MeasuringReader(const Bytes& bytes) : inner_(bytes) {}
  void Read(void* destination, size_t count) override {
    largest_ = std::max(largest_, count);
    inner_.Read(destination, count);
  }
  size_t Largest() const { return largest_; }

 private:
  TVectorReader inner_;
  size_t largest_ = 0;
};

TEST(WireTextTest, HostileCountThrowsWithoutAllocatingForIt) {
  // 0xFFFFFFFF units announced (8 GiB), three present.
  const Bytes bytes{0xFF, 0xFF, 0xFF, 0xFF, 'a', 0, 'b', 0, 'c', 0};
  MeasuringReader reader(bytes);
  testing_support::ExpectNoLargeAllocation(
      [&] { EXPECT_THROW(ReadWideString(reader), SpecialFNs::ArchiveException); });
  EXPECT_LE(reader.Largest(), 64u * 1024);
}

}  // namespace

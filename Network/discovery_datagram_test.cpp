#include "Network/discovery_datagram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Network/testing/discovery.h"

namespace {

const std::vector<uint8_t> kRequestType = {0x10, 0xEA, 0xBF, 0xF6, 0x16, 0x58, 0xDB, 0x43,
                                           0x8F, 0x70, 0x4C, 0x64, 0x98, 0xB4, 0x51, 0xE5};
const std::vector<uint8_t> kReplyType = {0x7C, 0x42, 0xB5, 0xCD, 0x73, 0xB2, 0xDF, 0x40,
                                         0xAC, 0x8B, 0x31, 0x99, 0xBA, 0x8E, 0xD1, 0x4D};

std::vector<uint8_t> Join(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

using nettest::ReplyDatagram;
using nettest::RequestDatagram;

TEST(DiscoveryDatagram, GoldenRequestsAndReply) {
  EXPECT_EQ(RequestDatagram(u""), Join(kRequestType, {0, 0, 0, 0}));
  EXPECT_EQ(RequestDatagram(u"AB"), Join(kRequestType, {2, 0, 0, 0, 0x41, 0, 0x42, 0}));
  EXPECT_EQ(ReplyDatagram(DiscoverReply{u"AB", {}}),
            Join(kReplyType, {2, 0, 0, 0, 0x41, 0, 0x42, 0, 0, 0, 0, 0}));
  EXPECT_EQ(RequestDatagram(u"").size(), 20u);
  EXPECT_EQ(RequestDatagram(u"AB").size(), 24u);
  EXPECT_EQ(ReplyDatagram(DiscoverReply{u"AB", {}}).size(), 28u);
}

TEST(DiscoveryDatagram, RoundTripsAndIgnoresTrailingBytes) {
  PeerInfo record;
  record.name = u"GV17";
  record.urls = {CUrl(u"tcp://10.0.0.5:4000")};
  const std::vector<uint8_t> reply = Join(ReplyDatagram(DiscoverReply{u"GV17", {record, record}}), {1, 2, 3});
  const DiscoverReply read = ReadDiscoverReply(reply.data(), reply.size());
  EXPECT_EQ(read.name, u"GV17");
  ASSERT_EQ(read.records.size(), 2u);
  EXPECT_EQ(read.records[1], record);

  const std::vector<uint8_t> request = Join(RequestDatagram(u"AB"), {9, 9, 9, 9, 9});
  EXPECT_EQ(ReadDiscoverRequest(request.data(), request.size()).name, u"AB");
}

TEST(DiscoveryDatagram, ANameIsCutAtItsFirstZeroUnitAndAllItsUnitsAreConsumed) {
  // Name: 3 units A, 0, B; then a record count of 0.
  const std::vector<uint8_t> reply = Join(kReplyType, {3, 0, 0, 0, 0x41, 0, 0, 0, 0x42, 0, 0, 0, 0, 0});
  const DiscoverReply read = ReadDiscoverReply(reply.data(), reply.size());
  EXPECT_EQ(read.name, u"A");
  EXPECT_TRUE(read.records.empty());
}

// Each datagram must be refused with SpecialFNs::ArchiveException.
struct Refused {
  const char* what;
  std::vector<uint8_t> bytes;
  bool asReply;
};

TEST(DiscoveryDatagram, RefusesForeignShortAndOverCountedDatagrams) {
  const std::vector<uint8_t> request = RequestDatagram(u"AB");
  const std::vector<uint8_t> reply = ReplyDatagram(DiscoverReply{u"AB", {PeerInfo()}});
  const Refused cases[] = {
      {"a reply read as a request", ReplyDatagram(DiscoverReply{u"AB", {}}), false},
      {"a request read as a reply", request, true},
      {"15 bytes", std::vector<uint8_t>(kRequestType.begin(), kRequestType.end() - 1), false},
      {"a type alone", kRequestType, false},
      {"a name count beyond the data", Join(kRequestType, {3, 0, 0, 0, 0x41, 0, 0x42, 0}), false},
      {"a name count of 2^32 - 1", Join(kRequestType, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}), false},
      {"a cut record", std::vector<uint8_t>(reply.begin(), reply.end() - 1), true},
      {"two records announced, one there",
       [&] {
         std::vector<uint8_t> bytes = reply;
         bytes[16 + 8] = 2;  // the record count after the name "AB"
         return bytes;
       }(),
       true},
      // 4 000 000 000 records in 60 bytes: refused before anything is taken for them.
      {"4e9 records in 60 bytes",
       [] {
         std::vector<uint8_t> bytes = Join(kReplyType, {0, 0, 0, 0, 0x00, 0x28, 0x6B, 0xEE});
         bytes.resize(60);
         return bytes;
       }(),
       true},
  };
  for (const Refused& refused : cases) {
    SCOPED_TRACE(refused.what);
    if (refused.asReply)
      EXPECT_THROW(ReadDiscoverReply(refused.bytes.data(), refused.bytes.size()), SpecialFNs::ArchiveException);
    else
      EXPECT_THROW(ReadDiscoverRequest(refused.bytes.data(), refused.bytes.size()), SpecialFNs::ArchiveException);
  }
}

}  // namespace

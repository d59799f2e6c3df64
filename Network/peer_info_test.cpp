/*
 * Pins down the wire form of peer records and the behaviour of the two classes that hold them.
 * Encoded and Decoded run a record through memory buffers, and the results are compared with
 * hand-written bytes, with truncated or falsified input and with random damage. The server list
 * tests then build small records with Server, merge or remove addresses and compare the whole
 * list, order included. The last tests subclass CLocalPeerInfo with a Refresh that depends on
 * another thread, to show that no lock is held around it.
 */
#include "Network/peer_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/system_info.h"
#include "platform/text.h"
#include "testing/large_allocation.h"

namespace {

using Bytes = std::vector<uint8_t>;

// "02 00 0A ..." as bytes; spaces and line breaks are ignored.
Bytes Hex(const char* text) {
  Bytes bytes;
  std::string digits;
  for (const char* c = text; *c; ++c)
    if (*c != ' ' && *c != '\n') digits += *c;
  // Takes the digits in pairs and drops a lone last one: "02 0" gives the single byte 02.
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

Bytes Encoded(const PeerInfo& record) {
  Bytes bytes;
  TVectorWriter writer(bytes);
  record.Write(writer);
  return bytes;
}

PeerInfo Decoded(const Bytes& bytes) {
  // Starts blank, so the result depends on the bytes alone. Bytes left over after the record are
  // not reported; a test that cares checks the reader's position itself.
  PeerInfo record(PeerInfo::Blank{});
  TVectorReader reader(bytes);
  record.Read(reader);
  return record;
}

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// A record with every field set, and its wire bytes.
PeerInfo FilledRecord() {
  PeerInfo record(PeerInfo::Blank{});
  record.version = 2;
  // Chosen so that the wire bytes count up from 01 to 10 hex: the first three parts are stored
  // little-endian, the last eight bytes in order. A swapped part breaks the sequence.
  record.instanceId = {0x04030201, 0x0605, 0x0807, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
  // Four UTF-16 units, which is the count on the wire; in UTF-8 the same text would take seven
  // bytes. The last two become E9 00 and AC 20.
  record.name = u"Gué€";
  record.computerName = u"PC1";
  // The extra text before the addresses stays empty and is written as a bare zero count.
  record.urls = {CUrl(u"tcp", u"127.0.0.1:4000")};
  record.serviceId = {0xA1B2C3D4, 0xE5F6, 0x0718, {0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90}};
  record.appData = {0xAA, 0xBB};
  // Values at both ends show a shifted or shortened array, and the last word shows the byte order:
  // 44 33 22 11.
  record.extraWords = {1, 0, 0, 0, 0, 0, 0, 0x11223344};
  record.extraText2 = u"x";
  record.extraData = {0xCC};
  return record;
}

const char* const kFilledRecordHex =
    "02 00 00 00"                                                 // version
    "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"             // instance id
    "04 00 00 00 47 00 75 00 E9 00 AC 20"                         // name
    "03 00 00 00 50 00 43 00 31 00"                               // computer name
    "00 00 00 00"                                                 // extra text
    "01 00 00 00"                                                 // one address:
    "03 00 00 00 74 00 63 00 70 00"                               //   scheme
    "0E 00 00 00 31 00 32 00 37 00 2E 00 30 00 2E 00 30 00 2E 00" //   location
    "31 00 3A 00 34 00 30 00 30 00 30 00"
    "D4 C3 B2 A1 F6 E5 18 07 29 3A 4B 5C 6D 7E 8F 90"             // service id
    "02 00 00 00 AA BB"                                           // application block
    "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"             // eight words
    "00 00 00 00 00 00 00 00 00 00 00 00 44 33 22 11"
    "01 00 00 00 78 00"                                           // second extra text
    "01 00 00 00 CC";                                             // extra block


using testing_support::ExpectNoLargeAllocation;

TEST(PeerInfoTest, EmptyRecordIsNinetySixBytes) {
  PeerInfo record(PeerInfo::Blank{});
  record.version = PeerInfo::kVersion;
  // Version 4, instance id 16, three empty strings 12, address count 4, service id 16, block count
  // 4, eight words 32, second extra text 4 and extra block 4 make 96.
  Bytes expected(96, 0);
  expected[0] = 2;
  EXPECT_EQ(Encoded(record), expected);
  EXPECT_EQ(Decoded(expected), record);
}

TEST(PeerInfoTest, FilledRecordGoldenBytes) {
  const Bytes expected = Hex(kFilledRecordHex);
  // Compared with fixed bytes in both directions, because a round trip alone would not notice the
  // same mistake made in Write and in Read.
  EXPECT_EQ(Encoded(FilledRecord()), expected);
  EXPECT_EQ(Decoded(expected), FilledRecord());
}

TEST(PeerInfoTest, FreshRecordRoundTrips) {
  const PeerInfo fresh;
  EXPECT_EQ(fresh.version, 2u);
  EXPECT_EQ(fresh.computerName, GetComputerNameStrW());
  EXPECT_NE(fresh.instanceId, PeerInfo().instanceId);  // drawn afresh for each record
  const Bytes bytes = Encoded(fresh);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{2, 0, 0, 0}));
  // Decoded starts from a blank record, so the random id and the computer name can only have come
  // from the bytes.
  EXPECT_EQ(Decoded(bytes), fresh);
}

TEST(PeerInfoTest, ReadResetsWhatTheBytesDoNotCarry) {
  // Starts filled, so that a field Read failed to clear or overwrite would show in the comparison.
  PeerInfo record = FilledRecord();
  Bytes bytes(96, 0);
  bytes[0] = 2;
  TVectorReader reader(bytes);
  record.Read(reader);
  PeerInfo empty(PeerInfo::Blank{});
  empty.version = 2;
  EXPECT_EQ(record, empty);
}

PeerInfo SecondRecord() {
  PeerInfo record = FilledRecord();
  // The name is the one difference from FilledRecord. The instance id is the same, which a plain
  // record list allows since it is not keyed.
  record.name = u"second";
  return record;
}

// A list of two records: one of version 1 (its bytes end after the
// addresses), then SecondRecord.
Bytes VersionOneList() {
  Bytes bytes = Hex(
      "02 00 00 00"                                      // two records
      "01 00 00 00"                                      // version 1
      "11 11 11 11 22 22 33 33 44 44 44 44 44 44 44 44"  // instance id
      "01 00 00 00 61 00 00 00 00 00 00 00 00 00"        // "a", "", ""
      "01 00 00 00 03 00 00 00 6D 00 65 00 6D 00"        // one address "mem://x"
      "01 00 00 00 78 00");
  // Follows with nothing in between: the reader finds this record only if the one before it
  // stopped in the right place.
  Append(bytes, Encoded(SecondRecord()));
  return bytes;
}

TEST(PeerInfoTest, VersionOneStopsAfterTheAddressesAndTheNextRecordFollows) {
  const Bytes bytes = VersionOneList();
  TVectorReader reader(bytes);
  const std::vector<PeerInfo> records = ReadPeerInfoList(reader);
  // Had the first record been read on into the version 2 fields, it would have eaten the start of
  // the second.
  EXPECT_EQ(reader.GetPosition(), bytes.size());
  ASSERT_EQ(records.size(), 2u);
  PeerInfo first(PeerInfo::Blank{});
  first.version = 1;
  first.instanceId = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};
  first.name = u"a";
  first.urls = {CUrl(u"mem", u"x")};
  EXPECT_EQ(records[0], first);  // service id, blocks, words and texts of version 2 stay reset
  EXPECT_EQ(records[1], SecondRecord());
}

TEST(PeerInfoTest, DataEndingEarlyThrows) {
  const Bytes full = Hex(kFilledRecordHex);
  // The cuts fall before the version, inside it, one byte short of the end of the instance id,
  // right before the count of the name, inside the text of the location (byte 78 of 157), and just
  // before the last byte.
  for (size_t length : {size_t{0}, size_t{3}, size_t{19}, size_t{20}, full.size() / 2, full.size() - 1}) {
    SCOPED_TRACE(length);
    EXPECT_THROW(Decoded(Bytes(full.begin(), full.begin() + length)), SpecialFNs::ArchiveException);
  }
}

TEST(PeerInfoTest, HostileCountsThrowWithoutAllocatingForThem) {
  const Bytes kAll = {0xFF, 0xFF, 0xFF, 0xFF};
  Bytes empty(96, 0);
  empty[0] = 2;
  // The count at `offset` of an empty record announces 0xFFFFFFFF items,
  // followed by a few bytes.
  const struct {
    const char* what;
    // Follows from the 96-byte layout: the name comes after 4 + 16 bytes, the address count after
    // three empty strings, the application block after that count and the service id, and the
    // extra block fills the last four bytes.
    size_t offset;
  } cases[] = {{"name", 20}, {"addresses", 32}, {"application block", 52}, {"extra block", 92}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes(empty.begin(), empty.begin() + static_cast<std::ptrdiff_t>(c.offset));
    Append(bytes, kAll);
    // Enough to let reading begin, far too little for the count. In the address case these bytes
    // also make the count of the first scheme, 0x41414141, which the data cannot satisfy either.
    Append(bytes, Bytes(40, 0x41));
    ExpectNoLargeAllocation([&] { EXPECT_THROW(Decoded(bytes), SpecialFNs::ArchiveException); });
  }

  // A record list announcing 0xFFFFFFFF records, one present.
  Bytes list = kAll;
  // The first record decodes whole; the second finds no bytes for its version and throws.
  Append(list, Encoded(FilledRecord()));
  ExpectNoLargeAllocation([&] {
    TVectorReader reader(list);
    EXPECT_THROW(ReadPeerInfoList(reader), SpecialFNs::ArchiveException);
  });
  // A server list read that fails keeps what the list held.
  CServerList servers;
  servers.Merge(FilledRecord());
  ExpectNoLargeAllocation([&] {
    TVectorReader reader(list);
    EXPECT_THROW(servers.Read(reader), SpecialFNs::ArchiveException);
  });
  // Holds because CServerList::Read decodes into a local list and replaces its own only after that
  // has succeeded.
  EXPECT_EQ(servers.GetServers(), std::vector<PeerInfo>{FilledRecord()});
}

// Random bytes and damaged encodings: a record or a list is read, or the read
// throws ArchiveException; nothing else, and no allocation sized by a count.
TEST(PeerInfoTest, FuzzedBytesOnlyFailAsArchiveErrors) {
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  const Bytes seeds[] = {Hex(kFilledRecordHex), VersionOneList()};
  auto mutate = [&](Bytes bytes) {
    const int edits = 1 + static_cast<int>(random() % 4);
    // A cut at position 0 can empty the bytes; the loop must then stop, as the modulo below would
    // divide by zero.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<uint8_t>(random()); break;
        case 1: bytes[at] = 0xFF; break;  // inflates the count it falls in
        case 2: bytes.resize(at); break;
        default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(random())); break;
      }
    }
    return bytes;
  };
  int read = 0, failed = 0;
  ExpectNoLargeAllocation([&] {
    for (int i = 0; i < 3000; ++i) {
      Bytes bytes;
      // A third of the inputs is pure noise of 0 to 199 bytes; the others are damaged encodings,
      // which get further into the fields before they fail.
      if (i % 3 == 0) {
        bytes.resize(random() % 200);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      } else {
        bytes = mutate(seeds[random() % 2]);
      }
      try {
        TVectorReader reader(bytes);
        // Parity is independent of the choice by thirds above, so both readers meet noise as well
        // as damaged encodings. A seed may also go to the wrong reader: the list's count of 2 then
        // passes for version 2.
        if (i % 2 == 0) {
          PeerInfo record(PeerInfo::Blank{});
          record.Read(reader);
        } else {
          ReadPeerInfoList(reader);
        }
        ++read;
      } catch (const SpecialFNs::ArchiveException&) {
        ++failed;
      }
    }
  });
  // Both outcomes occur: the damage is not all caught at the first field.
  EXPECT_GT(read, 100);
  EXPECT_GT(failed, 100);
}

// Servers list ------------------------------------------------------------------

PeerInfo Server(uint32_t id, std::u16string name, std::vector<CUrl> urls) {
  PeerInfo record(PeerInfo::Blank{});
  record.version = 2;
  // Ids differ in the first GUID part alone, so Server(n, u"", {}).instanceId serves as the key of
  // server n in the tests below.
  record.instanceId = {id, 0, 0, {}};
  record.name = std::move(name);
  record.urls = std::move(urls);
  return record;
}

const CUrl kA(u"tcp", u"127.0.0.1:4000");
const CUrl kB(u"tcp", u"127.0.0.2:4000");
const CUrl kC(u"mem", u"canal");

TEST(ServerListTest, MergeKeepsOneRecordPerIdAndEachAddressOnce) {
  PeerInfo withBlock = Server(1, u"first", {kA});
  withBlock.appData = {7};
  const struct {
    const char* what;
    std::vector<PeerInfo> merged;
    std::vector<PeerInfo> expected;
  } cases[] = {
      {"the same record twice",
       {Server(1, u"s", {kA, kB}), Server(1, u"s", {kA, kB})},
       {Server(1, u"s", {kA, kB})}},
      {"duplicates inside one record", {Server(1, u"s", {kA, kA, kB})}, {Server(1, u"s", {kA, kB})}},
      {"no address", {Server(1, u"s", {})}, {Server(1, u"s", {})}},
      {"the first answer fixes the other fields",
       {withBlock, Server(1, u"second", {kB, kA, kC})},
       {[&] {
         // The stored {kA} meets {kB, kA, kC}: kA is known, kB and kC are appended in that order.
         // The name "first" and the block stay, although the second answer has another name and no
         // block.
         PeerInfo kept = withBlock;
         kept.urls = {kA, kB, kC};
         return kept;
       }()}},
      {"servers in order of first arrival",
       {Server(2, u"two", {kA}), Server(1, u"one", {kA}), Server(2, u"two", {kB})},
       {Server(2, u"two", {kA, kB}), Server(1, u"one", {kA})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CServerList list;
    for (const PeerInfo& record : c.merged) list.Merge(record);
    EXPECT_EQ(list.GetServers(), c.expected);
  }
}

TEST(ServerListTest, AFloodOfAnswersIsBoundedInServersAndAddresses) {
  CServerList list;
  // Ids 1 to 306 are offered; 1 to 256 are stored and the last 50 are ignored.
  for (uint32_t id = 1; id <= CServerList::kMaxServers + 50; ++id) list.Merge(Server(id, u"s", {kA}));
  EXPECT_EQ(list.GetServers().size(), CServerList::kMaxServers);
  EXPECT_EQ(list.Find(Server(CServerList::kMaxServers + 1, u"", {}).instanceId), std::nullopt);
  // Server 1 already holds port 4000, so of the 114 new ports the first 63 fit. The list is full
  // of servers by now, which does not keep a known one from gaining addresses.
  for (uint32_t port = 1; port <= CServerList::kMaxUrlsPerServer + 50; ++port)
    list.Merge(Server(1, u"s", {CUrl(u"tcp", platform::Utf8ToUtf16("127.0.0.1:" + std::to_string(port)))}));
  EXPECT_EQ(list.Find(Server(1, u"", {}).instanceId)->urls.size(), CServerList::kMaxUrlsPerServer);
}

TEST(ServerListTest, RemoveUrlsKeepsTheRecord) {
  const struct {
    const char* what;
    std::vector<CUrl> removed;
    // What remains of {kA, kB, kA}. The first case expects "TCP" not to match "tcp"; the second
    // removes one kA and keeps the later one.
    std::vector<CUrl> left;
  } cases[] = {
      {"absent addresses", {kC, CUrl(u"TCP", u"127.0.0.1:4000")}, {kA, kB, kA}},
      {"the first equal one each time", {kA}, {kB, kA}},
      {"all of them", {kA, kB, kA}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Merge never stores a duplicate; a list read from bytes may hold one.
    CServerList list;
    Bytes bytes;
    TVectorWriter writer(bytes);
    // Server 2 holds kA as well, to show that a removal does not reach beyond the record with the
    // given id.
    WritePeerInfoList(writer, {Server(1, u"s", {kA, kB, kA}), Server(2, u"t", {kA})});
    TVectorReader reader(bytes);
    list.Read(reader);
    // Carries another name: the id alone selects the record, and the stored name stays "s".
    list.RemoveUrls(Server(1, u"other name", c.removed));
    EXPECT_EQ(list.GetServers(), (std::vector<PeerInfo>{Server(1, u"s", c.left), Server(2, u"t", {kA})}));
  }
  CServerList list;
  list.RemoveUrls(Server(1, u"s", {kA}));  // an unknown id
  // Removing from an unknown id must not create a record for it.
  EXPECT_TRUE(list.GetServers().empty());
}

TEST(ServerListTest, FindRemoveAndTheListOnTheWire) {
  CServerList list;
  list.Merge(Server(1, u"one", {kA}));
  list.Merge(Server(2, u"two", {kB}));
  EXPECT_EQ(list.Find(Server(2, u"", {}).instanceId), Server(2, u"two", {kB}));
  EXPECT_EQ(list.Find(Server(3, u"", {}).instanceId), std::nullopt);

  Bytes bytes;
  TVectorWriter writer(bytes);
  list.Write(writer);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{2, 0, 0, 0}));
  CServerList copy;
  TVectorReader reader(bytes);
  copy.Read(reader);
  EXPECT_EQ(copy.GetServers(), list.GetServers());

  list.Remove(Server(1, u"", {}).instanceId);
  // No record has id 9, so this call changes nothing.
  list.Remove(Server(9, u"", {}).instanceId);
  EXPECT_EQ(list.GetServers(), std::vector<PeerInfo>{Server(2, u"two", {kB})});
}

// Own record --------------------------------------------------------------------

const GUID kService = {0xCAFE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Its Refresh sets the addresses from another thread, which needs the lock,
// and waits for it: were the lock held across Refresh, that thread could not
// finish in time (it finishes once the lock is free; the destructor waits).
class ListeningInfo final : public CLocalPeerInfo {
 public:
  ListeningInfo() : CLocalPeerInfo(kService) {}
  ~ListeningInfo() override {
    // The threads use this object's lock, mutex and condition, so they must end before any of
    // these is destroyed; a joinable std::thread destroyed without a join would also terminate the
    // program.
    for (std::thread& setter : setters_) setter.join();
  }
  int refreshes = 0;
  bool setterFinished = true;

 protected:
  void Refresh() override {
    // Copied into the thread and into the wait, so each refresh is tied to its own number.
    const int n = ++refreshes;
    setters_.emplace_back([this, n] {
      // The port is the single digit '0' + n, which limits the class to nine refreshes. This call
      // needs the lock of CLocalPeerInfo, and finished_ is set only once it has returned.
      SetUrls({CUrl(u"tcp", u"127.0.0.1:" + std::u16string(1, static_cast<char16_t>(u'0' + n)))});
      std::lock_guard guard(mutex_);
      finished_ = n;
      done_.notify_all();
    });
    std::unique_lock lock(mutex_);
    // Comparing with n keeps the second refresh from accepting the first one's finish. After ten
    // seconds without it the result is false and the test fails instead of hanging.
    setterFinished = done_.wait_for(lock, std::chrono::seconds(10), [&] { return finished_ == n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int finished_ = 0;
  std::vector<std::thread> setters_;
};

TEST(LocalPeerInfoTest, RefreshRunsOutsideTheLockBeforeTheCopy) {
  ListeningInfo info;
  PeerInfo record = info.GetPeerInfo();
  EXPECT_TRUE(info.setterFinished);
  EXPECT_EQ(info.refreshes, 1);
  // Port 1 comes from the first refresh, so the copy was made after Refresh had stored its
  // address.
  EXPECT_EQ(record.urls, std::vector<CUrl>{CUrl(u"tcp", u"127.0.0.1:1")});
  record = info.GetPeerInfo();
  EXPECT_EQ(record.urls, std::vector<CUrl>{CUrl(u"tcp", u"127.0.0.1:2")});

  info.SetRefreshBeforeRead(false);
  info.SetUrls({});
  EXPECT_TRUE(info.GetPeerInfo().urls.empty());
  // Still 2: with the flag off GetPeerInfo skips Refresh, and the empty address list set above is
  // not overwritten.
  EXPECT_EQ(info.refreshes, 2);
}

TEST(LocalPeerInfoTest, BuildsAFreshRecordForItsService) {
  ListeningInfo info;
  // Keeps GetPeerInfo from starting a setter thread, so the record holds just what the constructor
  // and the setters below put there.
  info.SetRefreshBeforeRead(false);
  info.SetName(u"Officine");
  info.SetAppData({1, 2});
  const PeerInfo record = info.GetPeerInfo();
  EXPECT_EQ(record.version, 2u);
  EXPECT_EQ(record.serviceId, kService);
  EXPECT_EQ(record.computerName, GetComputerNameStrW());
  EXPECT_EQ(record.instanceId, info.GetInstanceId());
  // The temporary object builds its own record and thus draws another id.
  EXPECT_NE(record.instanceId, ListeningInfo().GetInstanceId());
  EXPECT_EQ(info.GetName(), u"Officine");
  EXPECT_EQ(record.appData, (Bytes{1, 2}));
}

}  // namespace

/*
 * Exercises the request dispatcher end to end: each test builds a raw request code and input
 * bytes, passes them to Answers::Answer and checks the result word, the reply bytes and often the
 * store behind them. A code carries its class in the upper bits, a mode or count in the middle and
 * a table, index or section id in the low byte. The fixture seeds a fresh in-memory store per
 * test, so stamps and row counts start from known values. Requests without an explicit caller
 * share one caller object and so one position per id, which makes the order of calls inside a test
 * matter.
 */
#include "devserver/answers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "base/little_endian.h"
#include "datamodel/records.h"
#include "datamodel/schema.h"
#include "devserver/profile_order.h"
#include "devserver/record_order.h"
#include "devserver/seed.h"

namespace devserver {
namespace {

// Ids as they stand in the low byte of a request code. kProduitByName is an index over the rows of
// table 0: a walk through it gives the same rows in name order, and a delete through it changes
// table 0.
constexpr int32_t kProduit = 0;
constexpr int32_t kSystem = 9;
constexpr int32_t kStProd = 32;
constexpr int32_t kProduitByName = 110;

template <typename Record>
Bytes BytesOf(const Record& record) {
  // Copies the object's memory as it lies, so the struct's layout must be the very one that the
  // row requests expect.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  return Bytes(bytes, bytes + sizeof record);
}
template <typename Record>
Record RecordOf(const Bytes& bytes) {
  Record record{};
  // A wrong size fails the test without stopping it. The copy below then takes the smaller of the
  // two sizes, and bytes that were not received stay zero.
  EXPECT_EQ(bytes.size(), sizeof record);
  std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
  return record;
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
Bytes U32(uint32_t value) {
  Bytes bytes(4);
  StoreLittle(bytes.data(), value);
  return bytes;
}
db::STPROD StProd(int32_t cip) {
  db::STPROD row{};
  std::memcpy(&row, &cip, sizeof cip);  // the key: the product's CIP
  // A non-zero byte outside the key, so a row that came back with its key alone would not compare
  // equal.
  reinterpret_cast<uint8_t*>(&row)[100] = 7;
  return row;
}

// A seeded store in memory and its answers, for one caller unless told.
class AnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store_ = Store::Open(":memory:", error);
    ASSERT_TRUE(store_) << error;
    ASSERT_TRUE(SeedIfFresh(*store_));
    answers_ = std::make_unique<Answers>(*store_, [this](const std::string& line) { log_.push_back(line); });
  }
  // Sends one request as caller_ unless another caller is given. Positions persist between calls,
  // so a next or previous request depends on what the same caller read before.
  Reply Ask(uint32_t code, const Bytes& input, const std::shared_ptr<const void>& caller = nullptr) {
    return answers_->Answer(caller ? caller : caller_, code, input.data(), input.size());
  }
  Bytes Key(int32_t id, const Bytes& record) {
    // Takes the leading key-size bytes of the record, which fits ids whose key is the start of the
    // row, as with the CIP of kProduit. The name index needs its key built by hand.
    return Bytes(record.begin(), record.begin() + SizeStruct(id, schema::kSizeKey));
  }
  // Every row of every table, the stamps and the profile, as bytes.
  Bytes Digest() {
    Bytes all;
    for (int32_t table = 0; table < schema::kTableCount; ++table) {
      // Marks where each table starts, so that an empty table still leaves a trace in the digest.
      all.push_back(0xEE);
      // Reads the store directly, first row and then each following one, so no caller's position
      // moves.
      for (std::optional<Bytes> row = store_->End(table, false); row; row = store_->Beside(table, *row, false, false))
        all.insert(all.end(), row->begin(), row->end());
      const Bytes stamp = U32(store_->Stamp(table));
      all.insert(all.end(), stamp.begin(), stamp.end());
    }
    // The profile is read through a request, which is why the digest needs answers_ as well as
    // store_.
    const Reply profile = Ask(0xE0000, {});
    all.insert(all.end(), profile.data.begin(), profile.data.end());
    return all;
  }
  // Collects all rows of an id in order: first (0x000) then next (0x100), or last (0x300) then
  // previous (0x200). Any non-zero result ends the walk, and the cap of 1000 rows stops it if the
  // end is never reported. It moves caller_'s position for that id.
  std::vector<Bytes> Walk(int32_t id, bool backwards) {
    std::vector<Bytes> rows;
    for (Reply r = Ask(0x40000 | (backwards ? 0x300 : 0) | id, {}); r.result == 0 && rows.size() < 1000;
         r = Ask(0x40000 | (backwards ? 0x200 : 0x100) | id, {}))
      rows.push_back(r.data);
    return rows;
  }

  // Declared before answers_ because members are destroyed in reverse order: the Answers object
  // keeps a reference to the store and has to go first.
  std::unique_ptr<Store> store_;
  std::unique_ptr<Answers> answers_;
  std::vector<std::string> log_;
  // Only the object's identity counts, not the number in it. Answers holds callers weakly, so this
  // one must stay alive for the whole test to keep its positions.
  const std::shared_ptr<const void> caller_ = std::make_shared<int>(1);
};

TEST_F(AnswersTest, EchoSendsThePayloadBack) {
  // The zero in the middle shows that the echo goes by the size and does not stop at a NUL.
  const Bytes payload = {1, 2, 3, 0, 5};
  const Reply reply = Ask(0x20001, payload);
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(reply.data, payload);
  EXPECT_EQ(Ask(0x80020001, payload).data, payload);  // the nested-call mark is not read
}

TEST_F(AnswersTest, TheDisconnectNoticeGetsZeroAndNoData) {
  const Reply notice = Ask(kDisconnectNotice, {});
  EXPECT_EQ(notice.result, 0);
  EXPECT_TRUE(notice.data.empty());
  // This is the notice without bit 31. That bit is ignored for other codes, so the notice has to
  // be compared as a whole word before the bit is dropped.
  EXPECT_EQ(Ask(0x7FFFFFFF, {}).result, kUnknownRequest) << "only the whole word is the notice";
}

TEST_F(AnswersTest, SelectPKeyGivesTheSeededRowOrNoRow) {
  const Bytes first = Ask(0x40000 | kProduit, {}).data;
  const Reply found = Ask(0x44700 | kProduit, Key(kProduit, first));
  EXPECT_EQ(found.result, 0);
  EXPECT_EQ(found.data, first);
  const Reply byFullKey = Ask(0x41000 | kProduit, Key(kProduit, first));
  EXPECT_EQ(byFullKey.data, first);

  // A key of the right size that no row holds is a normal outcome, not a failure: the result is
  // the positive kNoRow, without a text.
  const Reply missing = Ask(0x44700 | kProduit, U32(12345));
  EXPECT_EQ(missing.result, kNoRow);
  EXPECT_TRUE(missing.data.empty());
}

TEST_F(AnswersTest, WalksGoInTheOrderOfTheKeyOrTheIndexBothWays) {
  for (int32_t id : {kProduit, kProduitByName}) {
    SCOPED_TRACE(id);
    const std::vector<Bytes> forward = Walk(id, false);
    ASSERT_EQ(forward.size(), static_cast<size_t>(kSeedProducts));
    // Strictly less, so no row may come twice, and rows that tie on the indexed field still need a
    // fixed order between them.
    for (size_t i = 1; i < forward.size(); ++i) EXPECT_LT(CompareRows(id, forward[i - 1].data(), forward[i].data()), 0);
    std::vector<Bytes> backward = Walk(id, true);
    std::reverse(backward.begin(), backward.end());
    // Equality with the reversed list proves that both directions visit the same rows, with none
    // skipped at either end.
    EXPECT_EQ(backward, forward);
  }
  // The index's order is by name, not by CIP.
  const std::vector<Bytes> byName = Walk(kProduitByName, false);
  // Less or equal here, since two products may share a name.
  for (size_t i = 1; i < byName.size(); ++i)
    EXPECT_LE(std::string(RecordOf<DrProduit>(byName[i - 1]).Nom), std::string(RecordOf<DrProduit>(byName[i]).Nom));
  // Guards the check above: if the seed's CIP order were also its name order, a walk that ignored
  // the index would pass unnoticed.
  EXPECT_NE(byName, Walk(kProduit, false));
}

TEST_F(AnswersTest, KeyModesAndRowNumbers) {
  const std::vector<Bytes> rows = Walk(kProduit, false);
  // Row 10 has neighbours on both sides, so the before, after and row-number modes each have a
  // distinct expected row. Row numbers count from 0.
  const Bytes middle = rows[10];
  const Bytes key = Key(kProduit, middle);
  EXPECT_EQ(Ask(0x40800 | kProduit, key).data, middle);           // at or after
  EXPECT_EQ(Ask(0x40900 | kProduit, key).data, rows[9]);          // before
  EXPECT_EQ(Ask(0x40A00 | kProduit, key).data, rows[11]);         // after
  EXPECT_EQ(Ask(0x40600 | kProduit, U32(10)).data, middle);       // by row number
  EXPECT_EQ(Ask(0x40600 | kProduit, U32(1000)).result, kNoRow);
  // Equal reads and moves the position; 0x1000 reads without moving it.
  Ask(0x40700 | kProduit, key);
  // Had this read moved the position, the two requests below would give rows 20 and 21 instead of
  // 10 and 11.
  Ask(0x41000 | kProduit, Key(kProduit, rows[20]));
  EXPECT_EQ(Ask(0x40400 | kProduit, {}).data, middle);            // the position's row again
  EXPECT_EQ(Ask(0x40100 | kProduit, {}).data, rows[11]);
  // An index's key: the first row of that name.
  Bytes nameKey(SizeStruct(kProduitByName, schema::kSizeKey), 0);
  // In this index's key the name starts at byte 4 and takes 42 bytes. The first four bytes stay
  // zero, and the row is still found by its name alone.
  std::memcpy(nameKey.data() + 4, RecordOf<DrProduit>(middle).Nom, 42);
  EXPECT_EQ(Ask(0x40700 | kProduitByName, nameKey).data, middle);
}

TEST_F(AnswersTest, EachCallerHasItsOwnPosition) {
  // A second object is a second caller. The first caller stands on row 1 after its first and next
  // requests; the other's next request then starts at row 0 and must not disturb it, so the first
  // caller goes on to row 2.
  const auto other = std::make_shared<int>(2);
  const std::vector<Bytes> rows = Walk(kProduit, false);
  Ask(0x40000 | kProduit, {});
  Ask(0x40100 | kProduit, {});
  EXPECT_EQ(Ask(0x40100 | kProduit, {}, other).data, rows[0]);  // no position yet: the first
  EXPECT_EQ(Ask(0x40100 | kProduit, {}).data, rows[2]);
}

TEST_F(AnswersTest, InsertsRaiseTheStampOncePerRequest) {
  const Bytes one = BytesOf(StProd(3000001));
  // A successful insert returns the table's new stamp. The seed leaves this table's stamp at 0, so
  // the first insert gives 1.
  const Reply first = Ask(0x60000 | kStProd, one);
  EXPECT_EQ(first.result, 1);
  EXPECT_EQ(first.data, one);
  // The code 0x160320 used below reads as class 0x16, count 3 and id 0x20, which is table 32. The
  // input must be exactly three rows: 3 * 294 = 882 bytes.
  const Bytes three = Join({BytesOf(StProd(3000002)), BytesOf(StProd(3000003)), BytesOf(StProd(3000004))});
  ASSERT_EQ(three.size(), 882u);
  const Reply many = Ask(0x160320, three);
  // Three rows in one request raise the stamp by one, from 1 to 2, while the row count goes from 1
  // to 4.
  EXPECT_EQ(many.result, 2);
  EXPECT_EQ(store_->Stamp(kStProd), 2u);
  EXPECT_EQ(store_->Count(kStProd), 4u);
  // A key already taken: 0x7FFFFFFC, and the three-row insert that holds one inserts none.
  EXPECT_EQ(Ask(0x60000 | kStProd, one).result, kKeyTaken);
  // The taken key comes last, after two free ones, so the two rows already inserted have to be
  // rolled back. Count and stamp below show that nothing of them remains.
  EXPECT_EQ(Ask(0x160320, Join({BytesOf(StProd(3000005)), BytesOf(StProd(3000006)), one})).result, kKeyTaken);
  EXPECT_EQ(store_->Count(kStProd), 4u);
  EXPECT_EQ(store_->Stamp(kStProd), 2u);
}

TEST_F(AnswersTest, UpdatesByRecordAndByOldKey) {
  const Bytes first = Ask(0x40000 | kProduit, {}).data;
  DrProduit product = RecordOf<DrProduit>(first);
  product.En_stock = 99;
  EXPECT_EQ(Ask(0x70000 | kProduit, BytesOf(product)).result, 0);
  EXPECT_EQ(RecordOf<DrProduit>(Ask(0x44700 | kProduit, Key(kProduit, first)).data).En_stock, 99);
  // The same bytes a second time: the row exists but nothing differs, which has its own result
  // instead of 0.
  EXPECT_EQ(Ask(0x70000 | kProduit, BytesOf(product)).result, kNothingChanged);
  product.En_stock = 98;
  // Mode 0x1000 of the update takes a lone record just as mode 0 does; the stock of 98 set here is
  // what the moved row must still carry below.
  EXPECT_EQ(Ask(0x71000 | kProduit, BytesOf(product)).result, 0);

  DrProduit moved = product;
  moved.CIP = 3999999;
  // Mode 0x9000 takes the new record followed by the old key, the only form here that can change
  // the key itself. The row leaves its old CIP and appears under 3999999.
  EXPECT_EQ(Ask(0x79000 | kProduit, Join({BytesOf(moved), Key(kProduit, first)})).result, 0);
  EXPECT_EQ(Ask(0x44700 | kProduit, Key(kProduit, first)).result, kNoRow);
  EXPECT_EQ(RecordOf<DrProduit>(Ask(0x44700 | kProduit, U32(3999999)).data).En_stock, 98);
  // Onto a key another row holds, or from a missing one.
  const Bytes second = Walk(kProduit, false)[0];
  EXPECT_EQ(Ask(0x79000 | kProduit, Join({second, U32(3999999)})).result, kKeyTaken);
  // A record whose CIP is 0 names no stored row: an update does not insert what it cannot find.
  EXPECT_EQ(Ask(0x70000 | kProduit, Join({Bytes(4, 0), Bytes(first.begin() + 4, first.end())})).result, kNoRow);
  EXPECT_EQ(store_->Stamp(kProduit), 0u);  // updates leave the stamp
}

TEST_F(AnswersTest, DeletesOneOrManyAndAnIndexIdStampsItsBaseTable) {
  const std::vector<Bytes> rows = Walk(kProduit, false);
  // Deletes through the name index, yet the stamp that rises is that of table 0, as the final
  // check shows.
  EXPECT_EQ(Ask(0x80000 | kProduitByName, rows[0]).result, 1);
  EXPECT_EQ(Ask(0x80000 | kProduit, rows[0]).result, kNoRow);
  // rows[0] is already gone, but a missing row among several does not fail the request: the other
  // two are deleted, which makes three with the first delete.
  EXPECT_EQ(Ask(0x8FE00 | kProduit, Join({rows[1], rows[2], rows[0]})).result, 2);
  EXPECT_EQ(store_->Count(kProduit), static_cast<uint32_t>(kSeedProducts - 3));
  // Two requests deleted something, so the stamp is 2; the one that found no row did not raise it.
  EXPECT_EQ(store_->Stamp(kProduit), 2u);
}

TEST_F(AnswersTest, PercentIsThePlaceOfTheRecordInItsOrder) {
  const std::vector<Bytes> rows = Walk(kProduit, false);
  // The input is the whole record followed by a mode word. The percentage comes back in the data,
  // not in the result.
  const Reply reply = Ask(0x30000 | kProduit, Join({rows[12], U32(0x1000)}));
  ASSERT_EQ(reply.result, 0);
  // Integer division drops the remainder. With 25 products, row 12 would give 1200 / 25 = 48.
  EXPECT_EQ(reply.data, U32(12 * 100 / kSeedProducts));
}

TEST_F(AnswersTest, ProfileRowsInsertedChangedAndDeletedInTheirTableOrder) {
  constexpr int32_t kCurrencies = 20;
  // The row id in the first four bytes is sent as zero. The server assigns it, returns it as the
  // result and writes it into the stored row.
  Bytes row(ProfileRowSize(kCurrencies), 0);
  row[4] = row[5] = 'D';
  StoreLittle<uint16_t>(row.data() + 6, 0);  // sorts before the seeded euro
  const Reply inserted = Ask(0xE0100 | kCurrencies, row);
  ASSERT_GT(inserted.result, 0);
  const uint32_t rowId = static_cast<uint32_t>(inserted.result);
  Reply currencies = Ask(0xF0054, {1});
  // The seeded euro and the new row, with the new one first because of the zero order value at
  // byte 6.
  ASSERT_EQ(currencies.data.size(), 2 * row.size());
  EXPECT_EQ(LoadLittle<uint32_t>(currencies.data.data()), rowId);

  Bytes stored(currencies.data.begin(), currencies.data.begin() + row.size());
  // An update sends the row id first and then the full row, which holds the same id again in its
  // first four bytes.
  EXPECT_EQ(Ask(0xE0200 | kCurrencies, Join({U32(rowId), stored})).result, kNothingChanged);
  // The flag at byte 70 only marks the row as deleted. It stays in the table and sorts behind the
  // others, unlike the 0xE0300 request below, which removes it.
  StoreLittle<uint32_t>(stored.data() + 70, 1);  // deleted: now after the euro
  EXPECT_EQ(Ask(0xE0200 | kCurrencies, Join({U32(rowId), stored})).result, static_cast<int32_t>(rowId));
  currencies = Ask(0xF0054, {1});
  EXPECT_EQ(LoadLittle<uint32_t>(currencies.data.data() + row.size()), rowId);

  EXPECT_EQ(Ask(0xE0300 | kCurrencies, U32(rowId)).result, 0);
  EXPECT_EQ(Ask(0xF0054, {1}).data.size(), row.size());
  // A second removal of the same id is a failure answer with a negative result, not kNoRow as for
  // the table rows.
  EXPECT_LT(Ask(0xE0300 | kCurrencies, U32(rowId)).result, 0);

  // Two different fill bytes, so that swapped or shifted records would show up in the profile.
  const Bytes ads(kAddSystemSize, 0x41), mar(kMartCoeffSize, 0x42);
  EXPECT_EQ(Ask(0xE0400, ads).result, 0);
  EXPECT_EQ(Ask(0xE0500, mar).result, 0);
  const Bytes profile = Ask(0xE0000, {}).data;
  ASSERT_GE(profile.size(), ads.size() + mar.size());
  // The two records close the profile: 248 bytes and then 66, together the last 314.
  EXPECT_EQ(Bytes(profile.end() - 314, profile.end() - 66), ads);
  EXPECT_EQ(Bytes(profile.end() - 66, profile.end()), mar);
}

TEST_F(AnswersTest, TheWholeProfileHoldsEverySectionThenTheTwoRecords) {
  const Bytes profile = Ask(0xE0000, {}).data;
  size_t at = 0;
  for (int32_t section = 0; section < kProfileSections; ++section) {
    // Checked before each length is read. A length that runs past the end is caught here on the
    // next turn, or by the size comparison after the loop.
    ASSERT_LE(at + 4, profile.size());
    const uint32_t length = LoadLittle<uint32_t>(profile.data() + at);
    EXPECT_EQ(length % ProfileRowSize(section), 0u) << section;
    // Each section is a 4-byte length and then its rows, so an empty section still takes four
    // bytes.
    at += 4 + length;
  }
  EXPECT_EQ(profile.size() - at, kAddSystemSize + kMartCoeffSize);
}

// Requests it does not serve, as one table: each gets a negative result with
// a French text ending in its NUL and a log line, and the store stays as it was.
TEST_F(AnswersTest, MalformedRequestsGetTheFailureAnswerAndChangeNothing) {
  const Bytes product = Walk(kProduit, false)[0];
  const Bytes stprod = BytesOf(StProd(3100000));
  Bytes longer = product;
  longer.push_back(0);
  // Many cases miss a valid request by one detail, so that a single check must refuse them: an
  // STPROD row one byte short or long, or 588 bytes where the code 0x160320 announces 882.
  const struct {
    uint32_t code;
    Bytes input;
  } cases[] = {
      {0x44700 | kProduit, {1, 2, 3}},                        // short key
      {0x44700 | kProduit, {1, 2, 3, 4, 5}},                  // long key
      {0x40000 | kProduit, {1}},                              // a mode without input, with some
      {0x40600 | kProduit, {}},                               // a row number missing
      {0x40000 | 200, {}},                                    // table 200
      {0x40500 | kProduit, {}},                               // a mode it does not serve
      {0x41F00 | kProduit, {}},
      {0x40000 | 60, {}},                                     // first on an id above 58
      {0x60000 | kStProd, Bytes(stprod.begin(), stprod.end() - 1)},
      {0x60000 | kStProd, Join({stprod, {0}})},
      {0x60000 | 200, stprod},
      {0x160320, Join({stprod, stprod})},                     // three announced, two sent
      {0x160020, {}},                                         // none announced
      {0x70000 | kProduit, longer},
      {0x74000 | kProduit, product},                          // an update mode it does not serve
      {0x79000 | kProduit, product},                          // the old key missing
      {0x80000 | kProduit, longer},
      {0x8FE00 | kProduit, {}},
      {0x8FE00 | kProduit, longer},
      {0x30000 | kProduit, product},                          // the mode word missing
      {0xE0100 | 30, Bytes(10, 0)},                           // section 30
      {0xE0100 | 20, Bytes(75, 0)},
      {0xE0200 | 20, Join({U32(999), Bytes(76, 0)})},         // a row id it does not have
      {0xE0300 | 20, {1, 0}},
      {0xE0400, Bytes(247, 0)},
      {0xE0500, Bytes(67, 0)},
      {0xE0000, {0}},
      {0xF0054, {2}},
      {0xF007B, {1, 2, 3}},
      {0xF007B, Join({U32(0x40000 | kProduit), U32(0), product})},  // temporary table 0
      {0xF007B, Join({U32(0x40000 | kProduit), U32(5), Bytes(product.begin(), product.end() - 1)})},
      {0x50000, {}},                                          // a class it does not serve
      {0x01020001, {}},                                       // bits 24-30 set
  };
  // Taken before the loop and compared once after it, so a change made by any case fails the test.
  const Bytes before = Digest();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " with " << std::dec << c.input.size() << " bytes");
    // Emptied for each case, because exactly one log line is expected per refused request.
    log_.clear();
    const Reply reply = Ask(c.code, c.input);
    EXPECT_LT(reply.result, 0);
    // The two masks leave bits 12 to 23, which must be zero. kMalformedRequest, 0x80000102, passes
    // because its message number 0x102 fits in the low 12 bits.
    EXPECT_EQ(reply.result & 0x00FFFFFF & ~0xFFF, 0);  // a message number, no display bits
    ASSERT_FALSE(reply.data.empty());
    EXPECT_EQ(reply.data.back(), 0);
    // 0xEA is the e with circumflex in Windows-1252, the encoding of the failure texts. In UTF-8
    // it would be two bytes and the comparison would fail.
    EXPECT_THAT(std::string(reinterpret_cast<const char*>(reply.data.data())), testing::StartsWith("Requ\xEAte "));
    EXPECT_EQ(log_.size(), 1u);
  }
  EXPECT_EQ(Digest(), before);
}

TEST_F(AnswersTest, ATemporaryTableReadsTheIdsOwnRows) {
  const std::vector<Bytes> rows = Walk(kProduit, false);
  Bytes record = rows[3];
  // The input is a select code, a temporary table number and a full record. Table 5 is accepted
  // and the row comes from the id's own table, whereas table 0 is refused in the malformed cases.
  const Reply reply = Ask(0xF007B, Join({U32(0x700 | kProduit), U32(5), record}));
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(reply.data, rows[3]);
}

TEST_F(AnswersTest, TheSeedHoldsTheSiteAndADemoPharmacy) {
  const Reply system = Ask(0x40300 | kSystem, {});
  ASSERT_EQ(system.result, 0);
  EXPECT_STREQ(RecordOf<DrSystem>(system.data).Pharmacie1, "Pharmacie des Tilleuls");
  EXPECT_STREQ(RecordOf<DrSystem>(system.data).MotDePasse, "");
  EXPECT_GE(store_->Count(kProduit), 20u);
  for (int32_t table : {1, 3, 5}) EXPECT_GT(store_->Count(table), 0u) << table;
  // With empty input this request gives the rows of section 19; with a single byte 1 it gives the
  // currencies of section 20.
  EXPECT_EQ(Ask(0xF0054, {}).data.size(), 3 * ProfileRowSize(19));
  // Seeding again leaves a seeded store alone.
  ASSERT_TRUE(SeedIfFresh(*store_));
  EXPECT_EQ(store_->Count(kProduit), static_cast<uint32_t>(kSeedProducts));
}

DrProdPrix PriceRow(int32_t product, const char* supplier, TPackedDate delivered, TDTime changed) {
  DrProdPrix row{};
  row.CIP = product;
  // The supplier codes used here have three letters, so the zeroed row leaves them terminated.
  std::strncpy(row.Code_Fourn, supplier, 7);
  row.LastLivraison = delivered;
  row.Time_Modif = changed;
  row.Prix_HT_DA_Tarif = 10;
  return row;
}

TEST_F(AnswersTest, LatestAndDefaultSupplierPrices) {
  constexpr uint32_t kLatestOrDefault = 0xF00CB;
  const DrProduit product = RecordOf<DrProduit>(Ask(0x40000 | kProduit, {}).data);
  const int32_t cip = product.CIP;
  // AAA has the newest change but an older delivery, BBB and CCC share the newest delivery, and
  // DDD has a still later one but belongs to another product. Only the right product filter and
  // sort order lead to CCC.
  const DrProdPrix rows[] = {
      PriceRow(cip, "AAA", PackDate(2024, 1, 10), 100), PriceRow(cip, "BBB", PackDate(2024, 3, 1), 50),
      PriceRow(cip, "CCC", PackDate(2024, 3, 1), 60),   PriceRow(cip + 1, "DDD", PackDate(2025, 1, 1), 0),
  };
  for (const DrProdPrix& row : rows) ASSERT_GE(Ask(0x60000 | DrProdPrix::kTableId, BytesOf(row)).result, 0);
  const auto ask = [&](int32_t of, uint32_t selector) {
    return Ask(kLatestOrDefault, Join({U32(static_cast<uint32_t>(of)), U32(selector), U32(0)}));
  };
  // Latest: the last delivery, then the last change.
  Reply latest = ask(cip, 1);
  ASSERT_EQ(latest.result, 0);
  EXPECT_STREQ(RecordOf<DrProdPrix>(latest.data).Code_Fourn, "CCC");
  // Default: the product's own supplier's row, else the first in table order.
  Reply byDefault = ask(cip, 0);
  ASSERT_EQ(byDefault.result, 0);
  // The seeded product's own supplier has no price row among these, so the choice falls back to
  // the first row, AAA.
  EXPECT_STREQ(RecordOf<DrProdPrix>(byDefault.data).Code_Fourn, "AAA");
  DrProduit own = product;
  // Four bytes, so the terminating NUL is copied too and nothing of the previous code is left to
  // read.
  std::memcpy(own.Code_fourn, "BBB", 4);
  ASSERT_EQ(Ask(0x70700 | kProduit, BytesOf(own)).result, 0);  // mode 0x700: by primary key too
  EXPECT_STREQ(RecordOf<DrProdPrix>(ask(cip, 0).data).Code_Fourn, "BBB");
  // No row: no data; a wrong size or selector: the failure answer.
  EXPECT_EQ(ask(987654, 1).result, kNoRow);
  EXPECT_TRUE(ask(987654, 1).data.empty());
  EXPECT_EQ(ask(cip, 2).result, kMalformedRequest);
  EXPECT_EQ(Ask(kLatestOrDefault, U32(static_cast<uint32_t>(cip))).result, kMalformedRequest);
}

TEST_F(AnswersTest, StoredAveragePriceAndSpecialAmounts) {
  const DrProduit product = RecordOf<DrProduit>(Ask(0x40000 | kProduit, {}).data);
  const Reply average = Ask(0xF00DA, U32(static_cast<uint32_t>(product.CIP)));
  ASSERT_EQ(average.result, 0);
  ASSERT_EQ(average.data.size(), 8u);
  double value;
  std::memcpy(&value, average.data.data(), sizeof value);
  // The comparison is exact because the stored double travels as its eight bytes. The unary plus
  // hands EXPECT_EQ a temporary value instead of a reference to the record's field.
  EXPECT_EQ(value, +product.db::PRODUIT::MoyenPrixAHT);
  // Keeps the test meaningful: a zero in the seed would also match a reply that was never filled
  // in.
  EXPECT_GT(value, 0);
  EXPECT_EQ(Ask(0xF00DA, U32(987654)).result, kNoRow);
  EXPECT_EQ(Ask(0xF00DA, {}).result, kMalformedRequest);

  struct Case {
    int32_t product;
    double amount;
    int32_t vatIndex;
  } cases[] = {{-8, 4.70, 1}, {-9, 1.02, 2}, {-10, 0.50, 2}};
  for (const Case& c : cases) {
    // Special products have negative numbers, sent in two's complement: -8 goes out as 0xFFFFFFF8.
    const Reply amount = Ask(0xF013B, U32(static_cast<uint32_t>(c.product)));
    ASSERT_EQ(amount.result, 0);
    // Eight bytes of amount as a double, then the VAT index as a 32-bit integer at byte 8.
    ASSERT_EQ(amount.data.size(), 12u);
    std::memcpy(&value, amount.data.data(), sizeof value);
    EXPECT_EQ(value, c.amount);
    EXPECT_EQ(LoadLittle<int32_t>(amount.data.data() + 8), c.vatIndex);
  }
  EXPECT_EQ(Ask(0xF013B, U32(static_cast<uint32_t>(-6))).result, kNoRow);
  EXPECT_EQ(Ask(0xF013B, Bytes(5)).result, kMalformedRequest);
}

// Callers on several threads at once: one request at a time, each insert
// with its own stamp, each caller's walk along its own position.
using AnswersRace = AnswersTest;
TEST_F(AnswersRace, CallersOnThreadsAtOnce) {
  constexpr int kThreads = 4, kRows = 100;
  // Each thread writes only its own element, so these arrays need no lock. They are read after the
  // joins.
  std::vector<int32_t> stamps[kThreads];
  size_t walked[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const auto caller = std::make_shared<int>(t);
      for (int i = 0; i < kRows; ++i) {
        // The keys of the threads do not overlap: thread 3 uses 6000300 to 6000399. No insert can
        // therefore meet a taken key.
        const Bytes row = BytesOf(StProd(6000000 + t * kRows + i));
        stamps[t].push_back(answers_->Answer(caller, 0x60000 | kStProd, row.data(), row.size()).result);
      }
      // The walk reads products while the other threads insert into STPROD, so its expected length
      // is fixed at the seed count.
      for (Reply r = answers_->Answer(caller, 0x40000 | kProduit, nullptr, 0); r.result == 0 && walked[t] < 1000;
           r = answers_->Answer(caller, 0x40100 | kProduit, nullptr, 0))
        ++walked[t];
    });
  for (auto& thread : threads) thread.join();
  std::set<int32_t> distinct;
  for (int t = 0; t < kThreads; ++t) {
    distinct.insert(stamps[t].begin(), stamps[t].end());
    EXPECT_EQ(walked[t], static_cast<size_t>(kSeedProducts));
  }
  // 400 different results mean that no two inserts shared a stamp, as they could if raising and
  // reading it were not one step.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kRows));
  EXPECT_EQ(*distinct.begin(), 1);
  EXPECT_EQ(store_->Count(kStProd), static_cast<uint32_t>(kThreads * kRows));
}

}  // namespace
}  // namespace devserver

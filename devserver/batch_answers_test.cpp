/*
 * Tests the batch request, which applies a list of row changes in one transaction, and the two
 * requests that run a free SQL text read-only. Each test packs its input byte by byte, sends it
 * through Answers and reads the outcome back with separate requests or from the store. The fixture
 * seeds a new in-memory store and collects the log lines, so refusals can be counted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "datamodel/records.h"
#include "datamodel/schema.h"
#include "devserver/answers.h"
#include "devserver/seed.h"

namespace devserver {
namespace {

constexpr int32_t kStProd = 32;
constexpr uint32_t kBatch = 0xF0100, kLoadChain = 0xF00E8;

db::STPROD StProd(int32_t cip, int32_t v1) {
  db::STPROD row{};
  row.CIP = cip;
  row.V1 = v1;
  return row;
}
Bytes BytesOf(const db::STPROD& row) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&row);
  return Bytes(bytes, bytes + sizeof row);
}

// A seeded store in memory and its answers; batches of STPROD entries.
class BatchAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store_ = Store::Open(":memory:", error);
    ASSERT_TRUE(store_) << error;
    ASSERT_TRUE(SeedIfFresh(*store_));
    answers_ = std::make_unique<Answers>(*store_, [this](const std::string& line) { log_.push_back(line); });
  }
  Reply Ask(uint32_t code, const Bytes& input) { return answers_->Answer(caller_, code, input.data(), input.size()); }
  // Appends one entry: table and operation as little-endian words, then the record, 8 + 294 = 302
  // bytes in all. Operation 0 inserts, 1 updates and 2 deletes.
  void Add(Bytes& batch, uint32_t table, uint32_t operation, const db::STPROD& row) {
    Bytes header(8);
    StoreLittle(header.data(), table);
    StoreLittle(header.data() + 4, operation);
    batch.insert(batch.end(), header.begin(), header.end());
    const Bytes record = BytesOf(row);
    batch.insert(batch.end(), record.begin(), record.end());
  }
  // Reads the stored V1 of a key through the server. The request takes a full record but looks up
  // its key only, so the V1 sent is irrelevant. A non-zero result becomes nullopt.
  std::optional<int32_t> V1Of(int32_t cip) {
    const Reply reply = Ask(kLoadChain, BytesOf(StProd(cip, 0)));
    if (reply.result != 0) return std::nullopt;
    db::STPROD row;
    std::memcpy(&row, reply.data.data(), sizeof row);
    return int32_t{row.V1};
  }

  std::unique_ptr<Store> store_;
  std::unique_ptr<Answers> answers_;
  std::vector<std::string> log_;
  const std::shared_ptr<const void> caller_ = std::make_shared<int>(1);
};

TEST_F(BatchAnswers, ThousandEntriesInOneTransaction) {
  Bytes inserts, updates;
  for (int32_t i = 1; i <= 1000; ++i) {
    // Row i starts with V1 = i and is updated to 2 * i, so the last key, 901000, must end at 2000.
    // Both ends are checked to show that the whole batch was applied.
    Add(inserts, kStProd, 0, StProd(900000 + i, i));
    Add(updates, kStProd, 1, StProd(900000 + i, 2 * i));
  }
  EXPECT_EQ(Ask(kBatch, inserts).result, 0);
  EXPECT_EQ(Ask(kBatch, updates).result, 0);
  EXPECT_EQ(V1Of(900001), 2);
  EXPECT_EQ(V1Of(901000), 2000);
  Bytes deletes;
  Add(deletes, kStProd, 2, StProd(900001, 0));
  EXPECT_EQ(Ask(kBatch, deletes).result, 0);
  EXPECT_EQ(V1Of(900001), std::nullopt);
}

TEST_F(BatchAnswers, AFailingEntryUndoesTheWholeBatch) {
  Bytes batch;
  Add(batch, kStProd, 0, StProd(800001, 1));
  // The insert before it is valid on its own. The result is that of the failing entry, and the
  // first row must be gone again.
  Add(batch, kStProd, 1, StProd(800002, 1));  // no such row
  EXPECT_EQ(Ask(kBatch, batch).result, kNoRow);
  EXPECT_EQ(V1Of(800001), std::nullopt);
}

TEST_F(BatchAnswers, MalformedBatchesAreRefused) {
  Bytes mixed;
  Add(mixed, kStProd, 0, StProd(700001, 1));
  // Operation 7 does not exist. The valid entry ahead of it must not be applied either.
  Add(mixed, kStProd, 7, StProd(700002, 1));
  Bytes cut;
  Add(cut, kStProd, 0, StProd(700003, 1));
  // One byte short, 301 instead of 302, so the input does not divide into whole entries.
  cut.pop_back();
  Bytes otherTable;
  Add(otherTable, kStProd, 0, StProd(700004, 1));
  // Overwrites the table word at the start of the entry with an id that is no table.
  StoreLittle(otherTable.data(), uint32_t{200});
  for (const Bytes& input : {Bytes{}, mixed, cut, otherTable}) EXPECT_EQ(Ask(kBatch, input).result, kMalformedRequest);
  EXPECT_EQ(V1Of(700001), std::nullopt);
  // One line for each of the four inputs, counted before the next malformed request adds another.
  EXPECT_EQ(log_.size(), 4u);
  EXPECT_EQ(Ask(kLoadChain, Bytes(10)).result, kMalformedRequest);
}

TEST_F(BatchAnswers, SqlTextsRunReadOnly) {
  // Takes one byte more than the text's length, so the NUL that the server requires is sent too.
  const auto text = [](const std::string& sql) { return Bytes(sql.c_str(), sql.c_str() + sql.size() + 1); };
  const Reply count = Ask(0x170010, text("SELECT COUNT(*) FROM PRODUIT"));
  ASSERT_EQ(count.result, 1);
  ASSERT_GE(count.data.size(), 3u);
  EXPECT_EQ(count.data[0], 1);
  EXPECT_EQ(count.data[1], 0);
  // The texts start after the two-byte column count, and the conversion stops at the NUL that ends
  // the first one.
  EXPECT_EQ(std::stoul(std::string(reinterpret_cast<const char*>(count.data.data() + 2))), store_->Count(0));
  const Reply two = Ask(0x170014, text("SELECT 1, 'a' UNION ALL SELECT 2, NULL;"));
  EXPECT_EQ(two.result, 2);
  // Two columns, then each value as text with its NUL, row after row. NULL comes as an empty text,
  // hence the two zeros at the end.
  EXPECT_EQ(two.data, (Bytes{2, 0, '1', 0, 'a', 0, '2', 0, 0}));
  const Reply none = Ask(0x170010, text("SELECT 1 WHERE 0"));
  EXPECT_EQ(none.result, 0);
  // Without rows the reply still gives the column count.
  EXPECT_EQ(none.data, (Bytes{1, 0}));
  const size_t before = store_->Count(0);
  // Covers writes, a write hidden behind a valid first statement, a setting, a text that is no SQL
  // and a recursion that never ends by itself, so the server has to stop it.
  for (const char* refused : {"DELETE FROM PRODUIT", "SELECT 1; DELETE FROM PRODUIT", "DROP TABLE PRODUIT",
                              "PRAGMA writable_schema = 1", "not sql",
                              "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c"})
    EXPECT_LT(Ask(0x170010, text(refused)).result, 0) << refused;
  EXPECT_EQ(Ask(0x170010, Bytes{'S', 'E'}).result, kMalformedRequest);  // no terminator
  EXPECT_EQ(store_->Count(0), before);
}

}  // namespace
}  // namespace devserver

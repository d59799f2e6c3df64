/*
 * Checks that rows and stamps survive a reopen, which bytes of a key an index probe keeps, and how
 * writes fail at the size bound. The first test needs a real file because it closes the store,
 * edits the stamp through plain SQLite and opens the store again. The bound test runs in memory
 * and goes through Answers, so it sees the failure as a request's result.
 */
#include "devserver/store.h"

#include <sqlite3.h>
#include <gtest/gtest.h>

#include "base/little_endian.h"
#include "datamodel/schema.h"
#include "devserver/answers.h"
#include "devserver/seed.h"
#include "testing/temp_folder.h"

namespace devserver {
namespace {

constexpr int32_t kProduit = 0;

TEST(DevServerStore, RowsAndStampsOutliveTheStoreAndStampsWrapAfterTheirLast) {
  testing_support::TempFolder folder("trmdev");
  const std::string path = folder.Native("store.sqlite");
  std::string error;
  {
    auto store = Store::Open(path, error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(SeedIfFresh(*store));
    EXPECT_EQ(store->RaiseStamp(kProduit), 1u);
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // 2147483641 is 0x7FFFFFF9, the last stamp before the wrap: the two raises below then give 0
    // and 1.
    EXPECT_EQ(sqlite3_exec(db, "UPDATE stamps SET stamp = 2147483641 WHERE id = 0", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  auto store = Store::Open(path, error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->Count(kProduit), static_cast<uint32_t>(kSeedProducts));
  EXPECT_EQ(store->Stamp(kProduit), 0x7FFFFFF9u);
  EXPECT_EQ(store->RaiseStamp(kProduit), 0u);
  EXPECT_EQ(store->RaiseStamp(kProduit), 1u);
}

TEST(DevServerStore, AnIndexProbeKeepsOnlyTheIndexFieldsOfTheKey) {
  constexpr int32_t kByEanThenCip = 111;  // EAN13 (offset 46), then CIP (offset 0)
  Bytes key(SizeStruct(kByEanThenCip, schema::kSizeKey), 0x31);
  const Bytes probe = Probe(kByEanThenCip, key.data(), key.size());
  ASSERT_EQ(probe.size(), SizeStruct(kProduit, 0));
  for (size_t i = 0; i < probe.size(); ++i) {
    // The CIP takes bytes 0 to 3 and the EAN13 bytes 46 to 59. The probe is as long as a product
    // record, with zeros wherever the index has no field.
    const bool indexField = i < 4 || (i >= 46 && i < 60);
    EXPECT_EQ(probe[i], indexField ? 0x31 : 0) << i;
  }
  // A table's probe is its key prefix; a longer input is cut at the record.
  const Bytes whole(1000, 0x32);
  EXPECT_EQ(Probe(kProduit, whole.data(), whole.size()), Bytes(SizeStruct(kProduit, 0), 0x32));
}

// Writes that would take the store beyond its bound fail with the store's
// failure answer and leave what was written before.
TEST(DevServerStore, GrowsNoFurtherThanItsBound) {
  constexpr uint64_t kBound = 16u << 20;
  std::string error;
  auto store = Store::Open(":memory:", error, kBound);
  ASSERT_TRUE(store) << error;
  Answers answers(*store, nullptr);
  const auto caller = std::make_shared<int>(1);
  Bytes blob(8 + (1u << 20), 0x5A);  // {id 0: a new one, flag 0, 1 MiB}
  StoreLittle(blob.data(), 0u);
  StoreLittle(blob.data() + 4, 0u);
  std::vector<int32_t> written;
  int32_t result = 0;
  // 32 attempts of 1 MiB each must pass the 16 MiB bound, and the first negative result ends the
  // loop.
  for (int i = 0; i < 32 && result >= 0; ++i) {
    result = answers.Answer(caller, 0x110000, blob.data(), blob.size()).result;
    if (result > 0) written.push_back(result);
  }
  EXPECT_EQ(result, kStoreFailure);
  EXPECT_LE(written.size(), kBound >> 20);
  ASSERT_FALSE(written.empty());
  for (const int32_t id : written) {
    Bytes key(4);
    StoreLittle(key.data(), static_cast<uint32_t>(id));
    EXPECT_EQ(answers.Answer(caller, 0x100000, key.data(), key.size()).result, 1 << 20) << id;
  }
  // The failed write must not move the last id on.
  EXPECT_EQ(store->LastBlobId(), static_cast<uint32_t>(written.back()));
}

}  // namespace
}  // namespace devserver

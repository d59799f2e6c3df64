#include "devserver/store.h"

#include <sqlite3.h>
#include <gtest/gtest.h>

#include "datamodel/schema.h"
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
    const bool indexField = i < 4 || (i >= 46 && i < 60);
    EXPECT_EQ(probe[i], indexField ? 0x31 : 0) << i;
  }
  // A table's probe is its key prefix; a longer input is cut at the record.
  const Bytes whole(1000, 0x32);
  EXPECT_EQ(Probe(kProduit, whole.data(), whole.size()), Bytes(SizeStruct(kProduit, 0), 0x32));
}

}  // namespace
}  // namespace devserver

#include "base/text_dictionary.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text_literal.h"

namespace {

using namespace platform::literals;

// The host programs' default construction: an owned pool that grows.
TEST(TTextDictionary, DefaultConstructionOwnsAGrowingPool) {
  TTextDictionary d;
  EXPECT_EQ(d.poolDelta, 32768u);
  EXPECT_EQ(d.InsertOrFind("abc"), 0);
  EXPECT_STREQ(d.At(0), "abc");
}

TEST(TTextDictionary, IdsAreOffsetsOfDistinctTexts) {
  TTextDictionary d(0u, 0u);
  EXPECT_EQ(d.poolDelta, 32768u);
  EXPECT_EQ(d.delta, 1024u);
  EXPECT_EQ(d.InsertOrFind("abc"), 0);
  EXPECT_EQ(d.InsertOrFind("abd"), 4);
  EXPECT_EQ(d.InsertOrFind("abc"), 0);
  EXPECT_EQ(d.InsertOrFind("ABC"), 8);  // case counts
  EXPECT_EQ(d.InsertOrFind(""), 12);
  EXPECT_EQ(d.InsertOrFind("été"_w1252), 13);
  EXPECT_EQ(d.InsertOrFind(nullptr), -1);
  EXPECT_EQ(d.poolLength, 17u);
  EXPECT_EQ(d.count, 5);
  EXPECT_STREQ(d.At(4), "abd");
  EXPECT_STREQ(d.At(13), "été"_w1252);
  EXPECT_STREQ(d.At(12), "");
  for (int id : {1, 3, -1, 17, 1000}) EXPECT_STREQ(d.At(id), "") << id;
}

TEST(TTextDictionary, ManyTextsGrowThePoolAndIndex) {
  TTextDictionary d(64, 16);
  EXPECT_EQ(d.limit, 2u);
  auto text = [](int i) { return "text " + std::to_string(i * 7919 % 2000); };
  std::vector<int> ids;
  for (int i = 0; i < 2000; ++i) ids.push_back(d.InsertOrFind(text(i).c_str()));
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(d.InsertOrFind(text(i).c_str()), ids[i]);
    EXPECT_EQ(d.At(ids[i]), text(i));
  }
  EXPECT_EQ(d.count, 2000);
  // The index is in byte order of the texts.
  for (int i = 1; i < d.count; ++i)
    EXPECT_LT(d.Compare(d.TCollect::At(i - 1), d.TCollect::At(i)), 0);
}

TEST(TTextDictionary, SavedPoolServedFromOutside) {
  TTextDictionary owner(0u, 0u);
  const int a = owner.InsertOrFind("Paracétamol"_w1252);
  const int b = owner.InsertOrFind("Ibuprofène"_w1252);
  const std::string saved(owner.pool, owner.poolLength);

  TTextDictionary view(saved.data(), static_cast<unsigned int>(saved.size()));
  EXPECT_STREQ(view.At(a), "Paracétamol"_w1252);
  EXPECT_STREQ(view.At(b), "Ibuprofène"_w1252);
  EXPECT_EQ(view.InsertOrFind("Paracétamol"_w1252), -1);  // a view refuses

  owner.SetData(saved.data(), static_cast<unsigned int>(saved.size()));
  EXPECT_EQ(owner.count, 0);
  EXPECT_EQ(owner.poolDelta, 0u);
  EXPECT_STREQ(owner.At(b), "Ibuprofène"_w1252);
  EXPECT_EQ(owner.InsertOrFind("x"), -1);

  owner.SetDelta(0);  // owner again, of an empty pool
  EXPECT_EQ(owner.pool, nullptr);
  EXPECT_STREQ(owner.At(0), "");
  EXPECT_EQ(owner.InsertOrFind("x"), 0);
  EXPECT_EQ(owner.InsertOrFind("y"), 2);
  owner.Clear();
  EXPECT_EQ(owner.count, 0);
  EXPECT_EQ(owner.poolLength, 0u);
  EXPECT_EQ(owner.InsertOrFind("z"), 0);

  view.Clear();
  EXPECT_EQ(view.pool, nullptr);
  EXPECT_STREQ(view.At(0), "");
}

TEST(TTextDictionary, OutsidePoolWithoutFinalNulNeverReadsPastIt) {
  // The last text lacks its NUL; the pool is a heap block of exactly its size.
  const std::string bytes("ab\0cd", 5);
  auto* pool = new char[bytes.size()];
  std::copy(bytes.begin(), bytes.end(), pool);
  TTextDictionary view(pool, static_cast<unsigned int>(bytes.size()));
  EXPECT_STREQ(view.At(0), "ab");
  EXPECT_STREQ(view.At(3), "");
  EXPECT_STREQ(view.At(4), "");
  TTextDictionary none(nullptr, 10);
  EXPECT_STREQ(none.At(0), "");
  delete[] pool;
}

}  // namespace

/*
 * Sends blob and catalogue requests through Answers::Answer in process and compares the replies,
 * then the store itself, with what was sent. Each test starts on its own seeded store in memory,
 * so ids begin at 1 and nothing carries over between tests. Requests are built as raw bytes by
 * U32s and WriteBlob, which lets the tests send lengths that a proper client would not.
 */
#include "devserver/blob_answers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "devserver/seed.h"

namespace devserver {
namespace {

constexpr uint32_t kWrite = 0x110000, kSize = 0x100000, kRead = 0x100001, kReadWithFlag = 0x100003;
constexpr uint32_t kCatalogueTypes = 0xF00C7;

// Appends each value as four little-endian bytes, the layout the requests use: U32s({1, 2}) gives
// 01 00 00 00 02 00 00 00.
Bytes U32s(std::initializer_list<uint32_t> values) {
  Bytes bytes;
  for (uint32_t v : values) {
    bytes.resize(bytes.size() + 4);
    StoreLittle(bytes.data() + bytes.size() - 4, v);
  }
  return bytes;
}

// A seeded store in memory and its answers.
class ObjectAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store_ = Store::Open(":memory:", error);
    ASSERT_TRUE(store_) << error;
    ASSERT_TRUE(SeedIfFresh(*store_));
    // The log lines are kept because a refusal is expected to leave exactly one, which the limits
    // test counts.
    answers_ = std::make_unique<Answers>(*store_, [this](const std::string& line) { log_.push_back(line); });
  }
  Reply Ask(uint32_t code, const Bytes& input) { return answers_->Answer(caller_, code, input.data(), input.size()); }
  // The eight header bytes come first, id then flag; whatever follows them is the blob, so empty
  // data still makes a well-formed request.
  Reply WriteBlob(uint32_t id, uint32_t flag, const Bytes& data) {
    Bytes input = U32s({id, flag});
    input.insert(input.end(), data.begin(), data.end());
    return Ask(kWrite, input);
  }

  std::unique_ptr<Store> store_;
  std::unique_ptr<Answers> answers_;
  std::vector<std::string> log_;
  const std::shared_ptr<const void> caller_ = std::make_shared<int>(1);
};

TEST_F(ObjectAnswers, BlobsAreWrittenSizedAndReadBack) {
  const Bytes data{0, 1, 2, 0xFF, 0x80};
  const Reply first = WriteBlob(0, 1, data);
  ASSERT_EQ(first.result, 1);  // a new id
  EXPECT_EQ(WriteBlob(0, 0, Bytes{7}).result, 2);
  EXPECT_EQ(Ask(kSize, U32s({1})).result, 5);
  EXPECT_TRUE(Ask(kSize, U32s({1})).data.empty());
  for (uint32_t code : {kRead, kReadWithFlag}) {
    const Reply read = Ask(code, U32s({1}));
    EXPECT_EQ(read.result, 5);
    EXPECT_EQ(read.data, data);
  }
  // Written again under its id: replaced, the id kept; an empty blob is a blob.
  EXPECT_EQ(WriteBlob(1, 0, Bytes{}).result, 1);
  EXPECT_EQ(Ask(kRead, U32s({1})).result, 0);
  EXPECT_EQ(Ask(kSize, U32s({1})).result, 0);
  // An id chosen by the caller.
  EXPECT_EQ(WriteBlob(500, 0, Bytes{9, 9}).result, 500);
  // The new id follows the largest one in use, 500, and does not fill the gap after 2.
  EXPECT_EQ(WriteBlob(0, 0, Bytes{1}).result, 501);
  for (uint32_t code : {kSize, kRead, kReadWithFlag}) EXPECT_EQ(Ask(code, U32s({42})).result, kNoRow);
}

TEST_F(ObjectAnswers, BlobLimitsAndMalformedRequests) {
  // This is 0x1000000 bytes, one more than the largest blob taken.
  const Bytes big(kMaxBlobBytes + 1, 'x');
  EXPECT_EQ(WriteBlob(0, 0, big).result, kMalformedRequest);
  EXPECT_EQ(WriteBlob(kLastBlobId + 1, 0, Bytes{1}).result, kMalformedRequest);
  EXPECT_EQ(WriteBlob(kLastBlobId, 0, Bytes{1}).result, static_cast<int32_t>(kLastBlobId));
  EXPECT_EQ(WriteBlob(0, 0, Bytes{1}).result, kStoreFailure);  // no id left
  // Four bytes cannot hold the id and the flag, which need eight.
  EXPECT_EQ(Ask(kWrite, U32s({0})).result, kMalformedRequest);
  EXPECT_EQ(Ask(kRead, Bytes{1, 0}).result, kMalformedRequest);
  EXPECT_EQ(Ask(kRead, U32s({1, 2})).result, kMalformedRequest);
  EXPECT_EQ(Ask(0x100004, U32s({1})).result, kUnknownRequest);
  EXPECT_EQ(Ask(0x110001, U32s({0, 0})).result, kUnknownRequest);
  // Eight requests above are refused, one line each; the write under kLastBlobId succeeds and logs
  // nothing.
  EXPECT_EQ(log_.size(), 8u);
  EXPECT_EQ(store_->LastBlobId(), kLastBlobId);
}

TEST_F(ObjectAnswers, CatalogueTypesKeepWhatWasLastSent) {
  EXPECT_EQ(Ask(kCatalogueTypes, U32s({11, 64, 12, 64, 20, 1, 0, 64})).result, 0);
  // The pairs come back ordered by type, then number, whatever order they were sent in: type 1
  // precedes type 64.
  EXPECT_EQ(store_->Catalogues(), (std::vector<Store::CataloguePair>{{20, 1}, {11, 64}, {12, 64}}));
  // Type 64 sent again with one number: its other number goes, type 1 stays.
  EXPECT_EQ(Ask(kCatalogueTypes, U32s({13, 64, 0, 64})).result, 0);
  EXPECT_EQ(store_->Catalogues(), (std::vector<Store::CataloguePair>{{20, 1}, {13, 64}}));
  // The final pair alone empties its type.
  EXPECT_EQ(Ask(kCatalogueTypes, U32s({0, 1})).result, 0);
  EXPECT_EQ(store_->Catalogues(), (std::vector<Store::CataloguePair>{{13, 64}}));
}

TEST_F(ObjectAnswers, MalformedCatalogueListsChangeNothing) {
  ASSERT_EQ(Ask(kCatalogueTypes, U32s({11, 64, 0, 64})).result, 0);
  Bytes tooMany;
  // The bound is inclusive, so the list has 65537 pairs, one too many; its final pair is valid and
  // only the count is wrong.
  for (size_t i = 0; i <= kMaxCataloguePairs; ++i) {
    const Bytes pair = U32s({0, 64});
    tooMany.insert(tooMany.end(), pair.begin(), pair.end());
  }
  Bytes cut = U32s({0, 64});
  cut.pop_back();
  // In turn: no pair at all, seven bytes instead of eight, a list without its final {0, type}
  // pair, and too many pairs.
  for (const Bytes& input : {Bytes{}, cut, U32s({12, 64}), tooMany})
    EXPECT_EQ(Ask(kCatalogueTypes, input).result, kMalformedRequest);
  EXPECT_EQ(store_->Catalogues(), (std::vector<Store::CataloguePair>{{11, 64}}));
}

}  // namespace
}  // namespace devserver

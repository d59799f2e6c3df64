/*
 * Checks how reply data reaches each kind of output, and what stays untouched when there is
 * nothing to copy. Buffers are filled with marker characters first, so a byte written too far or a
 * missing write shows up in the comparison. DecodeReply is tested on messages made by the
 * development server's own builder, the other functions on plain bytes.
 */
#include "client/reply_copy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/collect.h"
#include "base/long_collect.h"
#include "devserver/netcall_message.h"

namespace {

CMessageBuffer Reply(int32_t result, const std::string& data) {
  const devserver::Bytes bytes = devserver::BuildReply(result, devserver::Bytes(data.begin(), data.end()));
  CMessageBuffer message;
  message.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return message;
}

TEST(CopyReplyData, AnOrdinaryBufferTakesWhatFitsAndKeepsTheRest) {
  // Five dashes and a NUL, while the calls below state a size of 4: the fifth dash shows whether
  // the copy stopped in time.
  char output[6] = "-----";
  CopyReplyData("0123456789", 10, output, 4);
  EXPECT_STREQ(output, "0123-");
  CopyReplyData("ab", 2, output, 4);
  EXPECT_STREQ(output, "ab23-") << "a shorter reply leaves the rest as it was";
  CopyReplyData("xy", 0, output, 4);
  EXPECT_STREQ(output, "ab23-") << "no data, nothing written";
}

TEST(CopyReplyData, AnAllocatedReplyEndsWithAZeroByte) {
  // An arbitrary address that is only compared, never followed.
  void* block = reinterpret_cast<void*>(0x1234);
  CopyReplyData("abc", 0, &block, kOutputAllocated);
  EXPECT_EQ(block, reinterpret_cast<void*>(0x1234)) << "no data: the pointer untouched, nothing allocated";
  CopyReplyData("abc", 3, &block, kOutputAllocated);
  ASSERT_NE(block, reinterpret_cast<void*>(0x1234));
  // Comparing 4 bytes takes in the zero byte added after the 3 of data.
  EXPECT_EQ(std::memcmp(block, "abc", 4), 0);
  std::free(block);
}

TEST(CopyReplyData, CollectionsGetRecordsAsTheirOwnKindTakesThem) {
  const char data[] = "AAAABBBBCC";
  TLCollect longList(4, 0, 0, 8);
  // Ten bytes in records of 4 make two whole records and a partial one of 2 bytes.
  CopyReplyData(data, 10, &longList, kOutputCollection + 4);
  ASSERT_EQ(longList.count, 3) << "a long collection appends the partial record";
  EXPECT_EQ(std::memcmp(longList.At(1), "BBBB", 4), 0);
  EXPECT_EQ(std::memcmp(longList.At(2), "CC\0\0", 4), 0) << "padded";

  TCollect shortList(6, 0, 0);
  CopyReplyData(data, 10, &shortList, kOutputCollection + 4);
  ASSERT_EQ(shortList.count, 2) << "records of 4 bytes into items of 6; the partial one waits uncounted";
  EXPECT_EQ(std::memcmp(shortList.At(0), "AAAA\0\0", 6), 0);
  EXPECT_EQ(std::memcmp(shortList.At(1), "BBBB\0\0", 6), 0);

  TLCollect itemSized(4, 0, 0, 8);
  CopyReplyData(data, 8, &itemSized, kOutputCollection);
  EXPECT_EQ(itemSized.count, 2) << "a record size of 0 is the item size";
}

TEST(DecodeReply, GivesTheResultAndCopiesOnlyWhenItIsNotNegative) {
  char output[4] = {'-', '-', '-', '-'};
  int32_t result = 0;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  // The reply is a temporary that ends with this statement, so only `length` is checked afterwards
  // and nothing is read through `data`.
  ASSERT_TRUE(DecodeReply(Reply(5, "0123456789"), output, 4, result, &data, &length));
  EXPECT_EQ(result, 5);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(std::memcmp(output, "0123", 4), 0);

  char kept[4] = {'-', '-', '-', '-'};
  // As a signed number 0x8003F001 is negative, which is what holds back the copy.
  ASSERT_TRUE(DecodeReply(Reply(static_cast<int32_t>(0x8003F001), std::string("texte\0", 6)), kept,
                          4, result, nullptr, nullptr));
  EXPECT_EQ(static_cast<uint32_t>(result), 0x8003F001u);
  EXPECT_EQ(std::memcmp(kept, "----", 4), 0) << "an error's text is not copied";

  CMessageBuffer empty;
  EXPECT_FALSE(DecodeReply(empty, output, 4, result, nullptr, nullptr)) << "no trailer";
}

TEST(ServerText, EndsAtTheFirstNulOrAtThePayloadsEnd) {
  // Payloads with a NUL inside are built with an explicit length, since a plain literal would end
  // at that NUL.
  const struct {
    std::string payload;
    std::string text;
  } cases[] = {
      {std::string("abc\0def", 7), "abc"},
      {"abc", "abc"},
      {std::string("\0", 1), ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ServerText(reinterpret_cast<const uint8_t*>(c.payload.data()),
                         static_cast<uint32_t>(c.payload.size())),
              c.text);
}

TEST(ZeroOrdinaryOutput, ZeroesOrdinarySizesOnly) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  ZeroOrdinaryOutput(buffer, 3);
  EXPECT_EQ(std::memcmp(buffer, "\0\0\0x", 4), 0);
  char other[4] = {'x', 'x', 'x', 'x'};
  // Sizes from 0xFFFF0000 up select a form and are no byte counts; taken as lengths they would run
  // far past these 4 bytes.
  for (const uint32_t size : {0u, kOutputCollection, kOutputCollection + 4, kOutputAllocated}) {
    ZeroOrdinaryOutput(other, size);
    EXPECT_EQ(std::memcmp(other, "xxxx", 4), 0) << std::hex << size;
  }
}

}  // namespace

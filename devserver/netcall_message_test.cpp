/*
 * Checks the message layouts against bytes written out by hand, so a change of field order or byte
 * order shows at once.
 */
#include "devserver/netcall_message.h"

#include <gtest/gtest.h>

namespace devserver {
namespace {

TEST(NetCallMessage, ARequestIsItsPayloadThenTheTrailerWithTheCode) {
  Bytes message = {'a', 'b', 'c'};
  // 3 payload bytes and a 32-byte trailer; the code's bytes 01 00 02 00 read as 0x20001.
  message.resize(35, 0);
  message[3] = 0x01;
  message[4] = 0x00;
  message[5] = 0x02;
  const std::optional<NetCallRequest> request = SplitRequest(message.data(), message.size());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->code, 0x20001u);
  EXPECT_EQ(request->length, 3u);
  EXPECT_EQ(request->payload, message.data());
  // A trailer alone is a valid request with an empty payload; one byte less is none.
  EXPECT_TRUE(SplitRequest(message.data(), 32));
  EXPECT_EQ(SplitRequest(message.data(), 32)->length, 0u);
  EXPECT_FALSE(SplitRequest(message.data(), 31));
}

TEST(NetCallMessage, GoldenBytes) {
  // The high bit makes this result negative, yet its bits go out unchanged as 02 01 00 80.
  EXPECT_EQ(BuildReply(static_cast<int32_t>(0x80000102u), {'x', 0}),
            (Bytes{'x', 0, 0x02, 0x01, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  ServerDescription description;
  description.value = 1;
  description.lastInvoiceNumber = 2;
  // Unequal halves, 4 high and 3 low, would reveal a swap.
  description.lastInvoiceTime = 0x0000000400000003ULL;
  EXPECT_EQ(WriteServerDescription(description),
            (Bytes{0xa3, 0x9f, 0x82, 0x25, 0xb9, 0xe6, 0x1f, 0x4e, 0xbe, 0x79, 0xe4, 0xcd, 0x76, 0x3b, 0xa2, 0x8e,
                   1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0}));
}

}  // namespace
}  // namespace devserver

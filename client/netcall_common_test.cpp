/*
 * Checks the message helpers against byte sequences written out by hand, so that a change of
 * layout fails even if reader and writer change together. The trailer tests cover reading, the
 * limits of a valid message and both ways of building a request. The others cover the text dumps,
 * the server description, also compared with the development server's writer, and the order of
 * peers.
 */
#include "client/netcall_common.h"

#include <gtest/gtest.h>

#include "base/binstream.h"
#include "devserver/netcall_message.h"

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

// CopyOut reads across storage and segments alike, so one expected value serves for copied and
// external messages.
std::vector<uint8_t> ContentOf(const CMessageBuffer& message) {
  std::vector<uint8_t> bytes(message.GetLength());
  message.CopyOut(bytes.data(), 0, message.GetLength());
  return bytes;
}

// Repeated here instead of taken from ServerDescription::kTag, so that a change of the constant is
// noticed.
const std::vector<uint8_t> kTag = Bytes({0xa3, 0x9f, 0x82, 0x25, 0xb9, 0xe6, 0x1f, 0x4e, 0xbe, 0x79,
                                         0xe4, 0xcd, 0x76, 0x3b, 0xa2, 0x8e});

TEST(NetCallTrailer, ReadsTheLastThirtyTwoBytesOfTheStorage) {
  CMessageBuffer message;
  std::vector<uint8_t> bytes = {'h', 'i'};
  for (int word = 0; word < 8; ++word)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word * 16 + i));
  message.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const TrailerView view = ReadTrailer(message);
  ASSERT_TRUE(view.valid);
  EXPECT_EQ(view.payloadLength, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.payload), 2), "hi");
  EXPECT_EQ(view.trailer.words[0], 0x03020100u);
  EXPECT_EQ(view.trailer.words[7], 0x73727170u);

  // A message of exactly the trailer's size is valid and has no payload. Its first word,
  // 0xFFFFFFFE, is -2 when read as a signed result.
  CMessageBuffer exact;
  const std::vector<uint8_t> reply = Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  exact.Append(reply.data(), 32);
  const TrailerView empty = ReadTrailer(exact);
  ASSERT_TRUE(empty.valid);
  EXPECT_EQ(empty.payloadLength, 0u);
  EXPECT_EQ(static_cast<int32_t>(empty.trailer.words[0]), -2);
}

TEST(NetCallTrailer, ShortOrUnstoredMessagesAreInvalid) {
  const std::vector<uint8_t> bytes(32, 1);
  CMessageBuffer shortMessage;
  // One byte less than a trailer.
  shortMessage.Append(bytes.data(), 31);
  EXPECT_FALSE(ReadTrailer(shortMessage).valid);
  CMessageBuffer segmentsOnly;
  // Enough bytes, but in an external segment, which ReadTrailer does not look at.
  segmentsOnly.AddSegment(bytes.data(), 32);
  EXPECT_FALSE(ReadTrailer(segmentsOnly).valid);
  EXPECT_FALSE(ReadTrailer(CMessageBuffer()).valid);
}

TEST(NetCallTrailer, RequestsAreBuiltAroundTheCallersData) {
  NetCallTrailer trailer;
  trailer.words[0] = 0x20001;
  const std::vector<uint8_t> data = {1, 2, 3};
  std::vector<uint8_t> expected = data;
  // The first word, 0x20001, is stored low byte first as 1, 0, 2, 0.
  const std::vector<uint8_t> words = Bytes({1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  expected.insert(expected.end(), words.begin(), words.end());

  CMessageBuffer external;
  // Old content that the build must clear away; otherwise it would stand before the payload.
  external.Append("old", 3);
  EXPECT_EQ(BuildRequestMessage(external, trailer, false, data.data(), 3), nullptr);
  EXPECT_EQ(ContentOf(external), expected);
  EXPECT_TRUE(external.GetStorage()->empty()) << "nothing copied";

  CMessageBuffer copied;
  uint8_t* copy = BuildRequestMessage(copied, trailer, true, data.data(), 3);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, data.data());
  EXPECT_EQ(ContentOf(copied), expected);
  EXPECT_EQ(copy, copied.GetStorage()->data());
  EXPECT_TRUE(ReadTrailer(copied).valid);

  CMessageBuffer zeros;
  // Null data with a length still gives an address, so a caller can fill the zeroed payload
  // afterwards.
  ASSERT_NE(BuildRequestMessage(zeros, trailer, true, nullptr, 3), nullptr);
  expected[0] = expected[1] = expected[2] = 0;
  EXPECT_EQ(ContentOf(zeros), expected);
  CMessageBuffer none;
  // With no payload the result is null, although the trailer's 32 bytes are stored.
  EXPECT_EQ(BuildRequestMessage(none, trailer, true, nullptr, 0), nullptr);
  EXPECT_EQ(none.GetLength(), 32u);
}

TEST(NetCallDump, BytesAndMessagesInBase64) {
  EXPECT_EQ(DumpBytes("abc", 3), "{Size=3, Data=\"YWJj\"}");
  EXPECT_EQ(DumpBytes(nullptr, 0), "{Size=0, Data=\"\"}");
  CMessageBuffer message;
  message.Append("ab", 2);
  // An external segment is not copied, and a string literal lives long enough to serve as one. The
  // two segments must stay separate in the dump, and only the stored "ab" gets the plus sign.
  message.AddSegment("c", 1);
  message.AddSegment("defg", 4);
  EXPECT_EQ(DumpMessage(message),
            "{+{Size=2, Data=\"YWI=\"}{Size=1, Data=\"Yw==\"}{Size=4, Data=\"ZGVmZw==\"}}");
  CMessageBuffer segments;
  segments.AddSegment("abc", 3);
  EXPECT_EQ(DumpMessage(segments), "{{Size=3, Data=\"YWJj\"}}");
  EXPECT_EQ(DumpMessage(CMessageBuffer()), "{}");
}

TEST(ServerDescriptionForm, HighHalfOfTheTimeFirst) {
  std::vector<uint8_t> form = kTag;
  // Each half is little-endian in itself: 44 33 22 11 gives the high half 0x11223344, and the next
  // four bytes give the low half 0x55667788.
  const std::vector<uint8_t> fields = Bytes({1, 0, 0, 0, 77, 0, 0, 0, 0x44, 0x33, 0x22, 0x11,
                                             0x88, 0x77, 0x66, 0x55});
  form.insert(form.end(), fields.begin(), fields.end());
  ServerDescription read;
  ASSERT_TRUE(ReadServerDescription(form, read));
  EXPECT_EQ(read.value, 1u);
  EXPECT_EQ(read.lastInvoiceNumber, 77u);
  EXPECT_EQ(read.lastInvoiceTime, 0x1122334455667788u);

  std::vector<uint8_t> written;
  TVectorWriter writer(written);
  WriteServerDescription(writer, read);
  EXPECT_EQ(written, form);
  EXPECT_EQ(devserver::WriteServerDescription(read), form) << "the server writes the same form";
}

TEST(ServerDescriptionForm, ForeignTagShortAndEmptyBlocksReadFalse) {
  std::vector<uint8_t> good = kTag;
  // The tag and 16 zero bytes are the shortest block that reads true.
  good.resize(32, 0);
  ServerDescription read;
  ASSERT_TRUE(ReadServerDescription(good, read));
  std::vector<uint8_t> foreign = good;
  // Changes one bit in the tag's last byte, which shows that the comparison reaches its end.
  foreign[15] ^= 1;
  EXPECT_FALSE(ReadServerDescription(foreign, read));
  // Cuts off the last 4-byte value: the tag still matches, so the failure comes from the reader
  // running out of bytes.
  std::vector<uint8_t> shortBlock(good.begin(), good.begin() + 28);
  EXPECT_FALSE(ReadServerDescription(shortBlock, read));
  EXPECT_FALSE(ReadServerDescription({}, read));
}

TEST(PeerOrder, NameWithoutCaseThenInstanceBytes) {
  PeerInfo a{PeerInfo::Blank{}}, b{PeerInfo::Blank{}};
  a.computerName = u"poste";
  b.computerName = u"POSTE";
  // The names differ only in case, so these last identifier bytes decide, and b comes first.
  a.instanceId.Data4[7] = 2;
  b.instanceId.Data4[7] = 1;
  EXPECT_TRUE(PeerLess(b, a));
  EXPECT_FALSE(PeerLess(a, b));
  // Now the name decides, P before S, although a still has the larger identifier.
  b.computerName = u"Serveur";
  EXPECT_TRUE(PeerLess(a, b));
  EXPECT_FALSE(PeerLess(a, a));
}

}  // namespace

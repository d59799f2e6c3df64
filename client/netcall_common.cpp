/*
 * Builds, splits and prints NetCall messages, and reads and writes the server description. A
 * message is its payload followed by a trailer of little-endian words: BuildRequestMessage puts
 * the trailer last, and ReadTrailer finds it by counting back from the end of the storage. The
 * description's reader and writer must keep the same field order, since the form has no field
 * names or lengths.
 */
#include "client/netcall_common.h"

#include <cstring>

#include "base/assertion.h"
#include "base/base64.h"
#include "base/little_endian.h"
#include "base/strprintf.h"
#include "platform/text.h"

TrailerView ReadTrailer(const CMessageBuffer& message) {
  TrailerView view;
  const std::vector<uint8_t>* storage = message.GetStorage();
  // This test must precede the subtraction, which would wrap for a shorter storage. With 34 bytes
  // stored, the payload is 2 bytes and the words start at offset 2.
  if (storage == nullptr || storage->size() < NetCallTrailer::kSize) return view;
  const uint32_t payload = static_cast<uint32_t>(storage->size() - NetCallTrailer::kSize);
  for (size_t i = 0; i < NetCallTrailer::kWords; ++i)
    view.trailer.words[i] = LoadLittle<uint32_t>(storage->data() + payload + 4 * i);
  view.valid = true;
  // Points into the message's storage, so the view is usable only while the message keeps that
  // storage unchanged.
  view.payload = storage->data();
  view.payloadLength = payload;
  return view;
}

uint8_t* BuildRequestMessage(CMessageBuffer& message, const NetCallTrailer& trailer, bool copy,
                             const void* data, uint32_t length) {
  message.Clear();
  if (!copy) {
    TRM_ASSERT(data != nullptr || length == 0);
    message.AddSegment(data, data != nullptr ? length : 0);
    message.AddSegment(&trailer, NetCallTrailer::kSize);
    return nullptr;
  }
  // Makes room for both parts at once, and gives the message the storage that the next line
  // dereferences without a null test.
  message.Reserve(length + NetCallTrailer::kSize);
  std::vector<uint8_t>& storage = *message.GetStorage();
  if (data != nullptr) {
    message.Append(data, length);
  } else {
    storage.resize(length, 0);
  }
  uint8_t words[NetCallTrailer::kSize];
  for (size_t i = 0; i < NetCallTrailer::kWords; ++i) StoreLittle(words + 4 * i, trailer.words[i]);
  message.Append(words, NetCallTrailer::kSize);
  // The address is taken after the last append, since an append may move the bytes.
  return length != 0 ? storage.data() : nullptr;
}

std::string DumpBytes(const void* data, uint32_t length) {
  return StrPrintf("{Size=%d, Data=\"%s\"}", static_cast<int>(length),
                   EncodeBase64String(data, length).c_str());
}

std::string DumpMessage(const CMessageBuffer& message) {
  std::string text = "{";
  const std::vector<uint8_t>* storage = message.GetStorage();
  const uint32_t stored = storage != nullptr ? static_cast<uint32_t>(storage->size()) : 0;
  if (stored != 0) {
    text += '+';
    text += DumpBytes(storage->data(), stored);
  }
  // The segments, found by taking them off a copy from the last one on (a
  // copy shares the storage and owns its segment list). An empty segment
  // after the last one with bytes shows nothing.
  std::vector<std::string> segments;
  CMessageBuffer rest = message;
  // Each pass removes one segment, and the drop in length gives its range. With 2 bytes stored and
  // segments of 1 and 4, the length goes 7, 3, 2: the ranges are 3 to 7, then 2 to 3, and the loop
  // stops at the stored size.
  for (uint32_t end = rest.GetLength(); end > stored; end = rest.GetLength()) {
    rest.RemoveLastSegment();
    const uint32_t begin = rest.GetLength();
    std::vector<uint8_t> bytes(end - begin);
    // Read from the original, because the copy has just lost this segment.
    message.CopyOut(bytes.data(), begin, end - begin);
    segments.push_back(DumpBytes(bytes.data(), end - begin));
  }
  for (auto segment = segments.rbegin(); segment != segments.rend(); ++segment) text += *segment;
  return text + "}";
}

// The form takes 32 bytes: the 16-byte tag and four 4-byte values. A block that ends early makes
// the reader throw after some fields may have been set, so use the description only when the
// result is true.
bool ReadServerDescription(const std::vector<uint8_t>& block, ServerDescription& description) {
  if (block.empty()) return false;
  try {
    TVectorReader reader(block);
    GUID tag;
    reader >> tag;
    if (std::memcmp(&tag, ServerDescription::kTag, sizeof tag) != 0) return false;
    uint32_t high = 0, low = 0;
    reader >> description.value >> description.lastInvoiceNumber >> high >> low;
    description.lastInvoiceTime = (uint64_t{high} << 32) | low;
    return true;
  } catch (const SpecialFNs::ArchiveException&) {
    return false;
  }
}

void WriteServerDescription(TBinaryWriter& writer, const ServerDescription& description) {
  GUID tag;
  std::memcpy(&tag, ServerDescription::kTag, sizeof tag);
  writer << tag << description.value << description.lastInvoiceNumber
         << static_cast<uint32_t>(description.lastInvoiceTime >> 32)
         << static_cast<uint32_t>(description.lastInvoiceTime);
}

bool PeerLess(const PeerInfo& a, const PeerInfo& b) {
  const std::u16string left = platform::UpperUtf16(a.computerName);
  const std::u16string right = platform::UpperUtf16(b.computerName);
  // Equal records give false both ways, as a sort's comparison must.
  if (left != right) return left < right;
  return std::memcmp(&a.instanceId, &b.instanceId, sizeof(GUID)) < 0;
}

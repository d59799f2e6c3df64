#include "Network/discovery_datagram.h"

#include <cstring>

#include "Network/wire_text.h"

namespace {

// The fewest bytes one record takes: version, instance id, three empty
// texts and an empty address list.
constexpr uint64_t kMinRecordBytes = 4 + 16 + 3 * 4 + 4;

// A whole datagram and the reader that walks it.
class DatagramReader {
 public:
  DatagramReader(const uint8_t* data, size_t size)
      : data_(data), size_(size), reader_(data, static_cast<uint32_t>(size)) {
    if (size > UINT32_MAX) throw SpecialFNs::ArchiveException();
  }

  // Reads the 16 type bytes; throws unless they are `type`.
  void ExpectType(const GUID& type) {
    GUID read{};
    reader_ >> read;
    if (!(read == type)) throw SpecialFNs::ArchiveException();
  }
  // Throws unless the u32 count at the position, times `itemBytes`, fits in
  // the bytes after it. The count is left for the reader of the field.
  void CheckCount(uint64_t itemBytes) const {
    const size_t position = reader_.GetPosition();
    if (size_ - position < 4) throw SpecialFNs::ArchiveException();
    const uint8_t* at = data_ + position;
    const uint64_t count = at[0] | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
    if (count * itemBytes > size_ - position - 4) throw SpecialFNs::ArchiveException();
  }
  std::u16string Name() {
    CheckCount(2);
    return ReadWideString(reader_);
  }
  std::vector<PeerInfo> Records() {
    CheckCount(kMinRecordBytes);
    return ReadPeerInfoList(reader_);
  }

 private:
  const uint8_t* const data_;
  const size_t size_;
  TBufferReader reader_;
};

}  // namespace

void WriteDiscoverRequest(TBinaryWriter& writer, const DiscoverRequest& request) {
  writer << DiscoverRequestType;
  WriteWideString(writer, request.name);
}

void WriteDiscoverReply(TBinaryWriter& writer, const DiscoverReply& reply) {
  writer << DiscoverReplyType;
  WriteWideString(writer, reply.name);
  WritePeerInfoList(writer, reply.records);
}

DiscoverRequest ReadDiscoverRequest(const uint8_t* data, size_t size) {
  DatagramReader reader(data, size);
  reader.ExpectType(DiscoverRequestType);
  return DiscoverRequest{reader.Name()};
}

DiscoverReply ReadDiscoverReply(const uint8_t* data, size_t size) {
  DatagramReader reader(data, size);
  reader.ExpectType(DiscoverReplyType);
  DiscoverReply reply;
  reply.name = reader.Name();
  reply.records = reader.Records();
  return reply;
}

#pragma once
// The two datagrams of server discovery, integers little-endian:
//
//   discover request: type (16 bytes, DiscoverRequestType), name (wire string)
//   discover reply:   type (16 bytes, DiscoverReplyType), name (the request's,
//                     wire string), records (u32 count, then each PeerInfo)
//
// A type is the GUID as it lies in memory (Data1, Data2, Data3 little-endian,
// then Data4). Nothing precedes the type; bytes after the last field are
// ignored. The request for the empty name is 20 bytes, for "AB" 24, and the
// reply for "AB" without records 28.
//
// The readers take a whole datagram. A foreign type throws
// SpecialFNs::ArchiveException before anything else is read; so does a
// datagram that ends early, and a count (of code units or records) that the
// bytes left could not hold, before any memory is taken for it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Network/peer_info.h"
#include "base/binstream.h"
#include "base/export.h"
#include "base/guid.h"

inline constexpr GUID DiscoverRequestType = {0xF6BFEA10, 0x5816, 0x43DB,
                                             {0x8F, 0x70, 0x4C, 0x64, 0x98, 0xB4, 0x51, 0xE5}};
inline constexpr GUID DiscoverReplyType = {0xCDB5427C, 0xB273, 0x40DF,
                                           {0xAC, 0x8B, 0x31, 0x99, 0xBA, 0x8E, 0xD1, 0x4D}};

struct DiscoverRequest {
  std::u16string name;  // the server name asked for
};

struct DiscoverReply {
  std::u16string name;  // the name of the request answered
  std::vector<PeerInfo> records;  // the answering machine's records for it
};

TRM_EXPORT void WriteDiscoverRequest(TBinaryWriter& writer, const DiscoverRequest& request);
TRM_EXPORT void WriteDiscoverReply(TBinaryWriter& writer, const DiscoverReply& reply);
// Decode the datagram of `size` bytes at `data` (see above for what throws).
TRM_EXPORT DiscoverRequest ReadDiscoverRequest(const uint8_t* data, size_t size);
TRM_EXPORT DiscoverReply ReadDiscoverReply(const uint8_t* data, size_t size);

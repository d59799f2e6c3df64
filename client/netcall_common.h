#pragma once
// The NetCall message layer's small pieces: a message split into payload and
// trailer, a request message built around the caller's data, text dumps of
// bytes and messages for the data log, the server description a NetCall
// server publishes, and the order of server records.
#include <cstdint>
#include <string>
#include <vector>

#include "Network/message_buffer.h"
#include "Network/peer_info.h"
#include "base/binstream.h"
#include "client/netcall_layout.h"

// A received message: its trailer's words and where its payload lies.
struct TrailerView {
  bool valid = false;  // false: no pooled storage, or shorter than the trailer
  NetCallTrailer trailer;
  const uint8_t* payload = nullptr;
  uint32_t payloadLength = 0;
};
// Reads the trailer from the message's pooled storage (where the receive
// path delivers every message); a message without storage or shorter than
// 32 bytes gives an invalid view.
TrailerView ReadTrailer(const CMessageBuffer& message);

// Clears `message` and fills it with `data` then `trailer`. With `copy`, both
// are copied into pooled storage (a null `data` gives `length` zero bytes)
// and the copy's address is returned (null for no data). Without, both
// become external segments, which the caller keeps valid and unchanged
// until the send has completed, and null is returned; a null `data` with a
// non-zero length is then a programming error (fatal assertion).
uint8_t* BuildRequestMessage(CMessageBuffer& message, const NetCallTrailer& trailer, bool copy,
                             const void* data, uint32_t length);

// {Size=N, Data="<Base64>"}.
std::string DumpBytes(const void* data, uint32_t length);
// "{", "+" and the storage's DumpBytes when the storage is not empty, the
// DumpBytes of each segment in order, "}".
std::string DumpMessage(const CMessageBuffer& message);

// False for an empty block, a block shorter than the form, or another tag.
bool ReadServerDescription(const std::vector<uint8_t>& block, ServerDescription& description);
void WriteServerDescription(TBinaryWriter& writer, const ServerDescription& description);

// Server records by computer name without regard to case, then by the bytes
// of their instance identifiers.
bool PeerLess(const PeerInfo& a, const PeerInfo& b);

#pragma once
// The named objects of the "mem" transport (platform/named_objects.h).
//
// A ConnectManager is the rendezvous point of one listening address: a
// mapping holding one slot (ConnectRecord) and an auto-reset event. The
// listener posts into the slot the name of a channel pair it has made; a
// connecting process takes the name out and sets the event.
//
// A CMemoryChannel is one direction of one connection: a mapping whose first
// page holds a ChannelHeader and whose other bytes hold at most one block,
// and two semaphores passing the turn between writer and reader ("_Recv":
// a block waits for the reader; "_Send": the data area is free).
//
// Everything in a mapping is written by the other process too: readers take
// its words once and check them (DecodePendingBlock, DecodePostedName)
// before using them. Both kinds are used by one operation at a time of their
// process; SignalClose and IsClosed may come from any thread.
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "Network/connection_mem.h"
#include "Network/object_counters.h"
#include "Network/url.h"
#include "base/export.h"
#include "platform/named_objects.h"

static_assert(std::endian::native == std::endian::little, "the shared layouts are little-endian");

// The first 12 bytes of a channel's first page; the rest of the page stays zero.
struct ChannelHeader {
  uint32_t closed;  // 0 open; 1 once one end has closed the channel (never reset)
  uint32_t length;  // bytes of the block in the data area; 0: none
  uint32_t offset;  // bytes of it the reader has taken already
};
static_assert(sizeof(ChannelHeader) == 12);

// The part of a block still to be read, as the header gave it.
struct PendingBlock {
  uint32_t length = 0;
  uint32_t offset = 0;
};

// Whether the header's words describe a block with bytes left to read in a
// data area of `capacity` bytes (0 < length <= capacity, offset < length);
// anything else is a broken peer.
TRM_EXPORT bool DecodePendingBlock(uint32_t length, uint32_t offset, uint32_t capacity, PendingBlock& block);
// The same from the header's bytes (at least 12).
TRM_EXPORT bool DecodeChannelHeader(std::span<const uint8_t> bytes, uint32_t capacity, PendingBlock& block);

namespace ProtocolMemory {

inline constexpr std::size_t kPostedNameUnits = 1024;  // the terminator included

// The whole content of a connect manager's mapping.
struct ConnectRecord {
  uint32_t sequence;                    // 0: free; otherwise a name is posted and not yet taken
  char16_t name[kPostedNameUnits];      // UTF-16LE, NUL-terminated
};
static_assert(sizeof(ConnectRecord) == 2052);

// A posted name from a copy of the record: up to its first NUL, the last unit
// taken as NUL whatever it holds.
TRM_EXPORT std::u16string DecodePostedName(const ConnectRecord& copy);
// Whether a name taken from a slot can name a channel pair: 1 to 200
// characters among letters and digits of ASCII, "_", "-", "{" and "}" (the
// listener posts braced GUIDs).
TRM_EXPORT bool IsValidPostedName(std::u16string_view name);

class TRM_EXPORT ConnectManager {
 public:
  ConnectManager() = default;
  ~ConnectManager() { Close(); }
  ConnectManager(const ConnectManager&) = delete;
  ConnectManager& operator=(const ConnectManager&) = delete;

  // Creates (and then owns the names) or opens the objects of location
  // `name`; a fatal assertion when open already. False with the last error
  // of the failing step (183: a live listener has the address).
  bool Open(std::u16string_view name, bool create, bool global);
  void Close();
  // The event, for waiting; it outlives Close for those who hold it.
  std::shared_ptr<platform::NamedEvent> GetEvent() const { return event_; }
  // Puts `name` (at most 1023 characters) into the slot when it is free;
  // `sequence` (optional) receives the posting's number, for Withdraw.
  bool Post(std::u16string_view name, uint32_t* sequence = nullptr);
  // Frees the slot when it still holds posting `sequence`, nobody took it.
  void Withdraw(uint32_t sequence);
  // Takes a posted name out of the slot and sets the event: at most 8 tries,
  // never waiting; false when no name could be taken.
  bool Take(std::u16string& name);
  // Sets the event when the slot is free.
  void SignalIfFree();

 private:
  std::atomic_ref<uint32_t> Sequence() const;

  // Guards the view against Close while an accept posts or withdraws.
  std::mutex lock_;
  CObjectCounter<kObj_ProtocolMemory_ConnectManager> counter_;
  std::unique_ptr<platform::SharedMapping> mapping_;
  std::shared_ptr<platform::NamedEvent> event_;
  ConnectRecord* view_ = nullptr;
  std::atomic<uint32_t> postings_{0};  // the source of sequence numbers
};

// Opens `manager` under the address's location: the global namespace first,
// then the session's (not after a creator met a live listener, 183).
TRM_EXPORT bool OpenConnectManager(const CUrl& address, bool create, ConnectManager& manager);

}  // namespace ProtocolMemory

class TRM_EXPORT CConnectionMemory::CMemoryChannel {
 public:
  // The data size of the channels a listener makes; the most an opener
  // accepts from a peer's channel.
  static constexpr uint32_t kDataSize = 65536;
  static constexpr uint32_t kMaxCapacity = 16u << 20;

  CMemoryChannel();
  // SignalClose, then Close.
  ~CMemoryChannel();
  CMemoryChannel(const CMemoryChannel&) = delete;
  CMemoryChannel& operator=(const CMemoryChannel&) = delete;

  // Creates (`dataSize` > 0) or opens (`dataSize` 0) the channel `name`
  // ("_ToServer" or "_ToClient" already appended); a fatal assertion when
  // open already. An opener learns the capacity from the mapping and refuses
  // one of 0 or over kMaxCapacity (87). False with the last error of the
  // failing step, the channel closed again.
  bool Open(std::u16string_view name, uint32_t dataSize, bool create, bool isWriter, bool global);
  // Unmaps and lets go of the semaphores; the header is left as it is.
  void Close();
  // Sets closed and fills both semaphores, so that every wait at either end,
  // present or later, returns and sees it. Only while mapped.
  void SignalClose();
  bool IsClosed() const;
  // Releases by 1 the semaphore the other end waits on, or this end's own.
  void SignalPeer();
  void SignalSelf();
  // The semaphore this end waits on before each block.
  platform::Handle* GetWaitHandle() const;
  ChannelHeader* GetHeader() const { return static_cast<ChannelHeader*>(view_); }
  uint8_t* GetData() const { return static_cast<uint8_t*>(view_) + pageSize_; }
  uint32_t GetCapacity() const { return capacity_; }
  // The creator's names leave the namespace (once both ends hold the
  // objects); the first call does it, the others nothing.
  void RemoveNames();

 private:
  CObjectCounter<kObj_CConnectionMemory_CMemoryChannel> counter_;
  const uint32_t pageSize_;
  std::unique_ptr<platform::SharedMapping> mapping_;
  std::unique_ptr<platform::NamedSemaphore> recvSemaphore_;
  std::unique_ptr<platform::NamedSemaphore> sendSemaphore_;
  void* view_ = nullptr;
  uint32_t capacity_ = 0;
  bool isWriter_ = false;
  std::atomic<bool> namesRemoved_{false};
};

// Opens both channels of pair `name` (the listener creates them with
// kDataSize bytes each): the global namespace first, then the session's.
// The creating end writes into "_ToClient" and reads "_ToServer".
TRM_EXPORT bool OpenChannelPair(bool create, std::u16string_view name, CConnectionMemory::CMemoryChannel& toServer,
                                CConnectionMemory::CMemoryChannel& toClient);

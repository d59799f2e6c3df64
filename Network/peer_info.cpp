/*
 * Turns peer records into wire bytes and back, and keeps them in two holders guarded by a lock.
 * The record and list codecs share the count-prefixed helpers at the top, whose readers let memory
 * grow in step with the data and leave it to the reader to throw when the data ends. CServerList
 * finds records by instance id and folds repeated answers into one entry. CLocalPeerInfo hands out
 * copies of a single record, which its subclass may bring up to date just before the copy is made.
 */
#include "Network/peer_info.h"

#include <algorithm>
#include <utility>

#include "Network/wire_text.h"
#include "base/assertion.h"
#include "base/random.h"
#include "base/system_info.h"

namespace {

// Bytes read per call, so that a hostile count costs at most this much
// memory ahead of the data.
constexpr uint32_t kChunkBytes = 16384;

void WriteByteBlock(TBinaryWriter& writer, const std::vector<uint8_t>& bytes) {
  // The count on the wire has 32 bits; a larger size would be cut by the cast and no longer match
  // the bytes that follow.
  TRM_ASSERT(bytes.size() <= UINT32_MAX);
  writer << static_cast<uint32_t>(bytes.size());
  writer.Write(bytes.data(), bytes.size());
}

std::vector<uint8_t> ReadByteBlock(TBinaryReader& reader) {
  uint32_t count = 0;
  reader >> count;
  std::vector<uint8_t> bytes;
  // A count of 40000 is read as 16384, 16384 and 7232 bytes. A count of 0xFFFFFFFF with ten bytes
  // behind it throws in the first piece, with 16384 bytes allocated.
  for (uint32_t left = count; left > 0;) {
    const uint32_t piece = std::min(left, kChunkBytes);
    const size_t start = bytes.size();
    bytes.resize(start + piece);
    reader.Read(bytes.data() + start, piece);
    left -= piece;
  }
  return bytes;
}

// Reads a u32 count, then items one at a time: the list grows with the data.
template <class Item, class ReadItem>
std::vector<Item> ReadList(TBinaryReader& reader, ReadItem readItem) {
  uint32_t count = 0;
  reader >> count;
  std::vector<Item> items;
  // No reserve(count): the count is unproven until the items have been read.
  for (uint32_t i = 0; i < count; ++i) items.push_back(readItem(reader));
  return items;
}

template <class Item, class WriteItem>
void WriteList(TBinaryWriter& writer, const std::vector<Item>& items, WriteItem writeItem) {
  TRM_ASSERT(items.size() <= UINT32_MAX);
  writer << static_cast<uint32_t>(items.size());
  for (const Item& item : items) writeItem(writer, item);
}

}  // namespace

PeerInfo::PeerInfo() {
  version = kVersion;
  // The id is cleared as a whole on failure, so no partly filled value can remain.
  if (!RandomBytes(&instanceId, sizeof instanceId)) instanceId = GUID{};
  computerName = GetComputerNameStrW();
}

// Goes through Blank because PeerInfo() would set version 2, draw a new id and fetch the computer
// name.
void PeerInfo::Reset() { *this = PeerInfo(Blank{}); }

void PeerInfo::Write(TBinaryWriter& writer) const {
  // The order of these statements is the wire format; Read must follow the same order.
  writer << version << instanceId;
  WriteWideString(writer, name);
  WriteWideString(writer, computerName);
  WriteWideString(writer, extraText);
  WriteList(writer, urls, [](TBinaryWriter& w, const CUrl& url) { url.Write(w); });
  writer << serviceId;
  WriteByteBlock(writer, appData);
  // No count goes in front: the eight words are a fixed part of the format.
  for (uint32_t word : extraWords) writer << word;
  WriteWideString(writer, extraText2);
  WriteByteBlock(writer, extraData);
}

void PeerInfo::Read(TBinaryReader& reader) {
  Reset();
  reader >> version >> instanceId;
  name = ReadWideString(reader);
  computerName = ReadWideString(reader);
  extraText = ReadWideString(reader);
  urls = ReadList<CUrl>(reader, [](TBinaryReader& r) {
    CUrl url;
    url.Read(r);
    return url;
  });
  // The later five fields keep their reset values, and the reader stands right behind the
  // addresses, where the next record of a list begins.
  if (version < 2) return;
  reader >> serviceId;
  appData = ReadByteBlock(reader);
  for (uint32_t& word : extraWords) reader >> word;
  extraText2 = ReadWideString(reader);
  extraData = ReadByteBlock(reader);
}

void WritePeerInfoList(TBinaryWriter& writer, const std::vector<PeerInfo>& records) {
  WriteList(writer, records, [](TBinaryWriter& w, const PeerInfo& record) { record.Write(w); });
}

std::vector<PeerInfo> ReadPeerInfoList(TBinaryReader& reader) {
  return ReadList<PeerInfo>(reader, [](TBinaryReader& r) {
    // Blank spares a random id and a name lookup that Read would discard at once.
    PeerInfo record(PeerInfo::Blank{});
    record.Read(r);
    return record;
  });
}

namespace {

void AppendNewUrls(std::vector<CUrl>& stored, const std::vector<CUrl>& added) {
  for (const CUrl& url : added) {
    if (stored.size() >= CServerList::kMaxUrlsPerServer) return;
    // Searches what this call has already added too: {A} given {B, A, B} becomes {A, B}.
    if (std::find(stored.begin(), stored.end(), url) == stored.end()) stored.push_back(url);
  }
}

}  // namespace

std::optional<PeerInfo> CServerList::Find(const GUID& id) {
  TLockGuard guard(&lock_);
  for (const PeerInfo& record : servers_)
    if (record.instanceId == id) return record;
  return std::nullopt;
}

void CServerList::Merge(const PeerInfo& record) {
  TLockGuard guard(&lock_);
  auto stored = std::find_if(servers_.begin(), servers_.end(),
                             [&](const PeerInfo& r) { return r.instanceId == record.instanceId; });
  if (stored == servers_.end()) {
    // Applies to new ids alone; a server already stored still gains addresses when the list is
    // full.
    if (servers_.size() >= kMaxServers) return;
    PeerInfo copy = record;
    // Emptied so that the first answer's addresses also pass the duplicate check and the limit
    // below.
    copy.urls.clear();
    servers_.push_back(std::move(copy));
    // push_back may move the records and invalidate the iterator, so it is taken again.
    stored = servers_.end() - 1;
  }
  AppendNewUrls(stored->urls, record.urls);
}

void CServerList::RemoveUrls(const PeerInfo& record) {
  TLockGuard guard(&lock_);
  for (PeerInfo& stored : servers_) {
    if (stored.instanceId != record.instanceId) continue;
    for (const CUrl& url : record.urls) {
      auto found = std::find(stored.urls.begin(), stored.urls.end(), url);
      if (found != stored.urls.end()) stored.urls.erase(found);
    }
    return;
  }
}

void CServerList::Remove(const GUID& id) {
  TLockGuard guard(&lock_);
  std::erase_if(servers_, [&](const PeerInfo& r) { return r.instanceId == id; });
}

std::vector<PeerInfo> CServerList::GetServers() {
  TLockGuard guard(&lock_);
  return servers_;
}

void CServerList::Write(TBinaryWriter& writer) {
  TLockGuard guard(&lock_);
  WritePeerInfoList(writer, servers_);
}

void CServerList::Read(TBinaryReader& reader) {
  // Decoded before the lock is taken: other threads do not wait for the reader, and an exception
  // leaves servers_ as it was.
  std::vector<PeerInfo> records = ReadPeerInfoList(reader);
  TLockGuard guard(&lock_);
  servers_ = std::move(records);
}

CLocalPeerInfo::CLocalPeerInfo(const GUID& serviceId) { record_.serviceId = serviceId; }

PeerInfo CLocalPeerInfo::GetPeerInfo() {
  bool refresh;
  {
    TLockGuard guard(&lock_);
    refresh = refreshBeforeRead_;
  }
  // Called with the lock free because Refresh works through the setters, possibly from another
  // thread. A setter that runs between this call and the copy below is included in the copy.
  if (refresh) Refresh();
  TLockGuard guard(&lock_);
  return record_;
}

std::u16string CLocalPeerInfo::GetName() {
  TLockGuard guard(&lock_);
  return record_.name;
}

GUID CLocalPeerInfo::GetInstanceId() {
  TLockGuard guard(&lock_);
  return record_.instanceId;
}

void CLocalPeerInfo::SetRefreshBeforeRead(bool refresh) {
  TLockGuard guard(&lock_);
  refreshBeforeRead_ = refresh;
}

void CLocalPeerInfo::SetName(std::u16string name) {
  TLockGuard guard(&lock_);
  record_.name = std::move(name);
}

void CLocalPeerInfo::SetExtraText(std::u16string text) {
  TLockGuard guard(&lock_);
  record_.extraText = std::move(text);
}

void CLocalPeerInfo::SetAppData(std::vector<uint8_t> data) {
  TLockGuard guard(&lock_);
  record_.appData = std::move(data);
}

void CLocalPeerInfo::SetServiceId(const GUID& id) {
  TLockGuard guard(&lock_);
  record_.serviceId = id;
}

void CLocalPeerInfo::SetUrls(std::vector<CUrl> urls) {
  TLockGuard guard(&lock_);
  record_.urls = std::move(urls);
}

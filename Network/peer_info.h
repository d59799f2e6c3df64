#pragma once
// Peer records: the description of one end of a connection (a client or a
// server) as it crosses the wire in the handshake and in discovery answers,
// the table discovery answers are merged into, and a program's own record
// behind a lock.
//
// Wire form of a record, integers little-endian: version (u32), instance id
// (GUID, field by field), name, computer name, extra text (wire strings,
// Network/wire_text.h), addresses (u32 count, then each CUrl), and from
// version 2 on: service id (GUID), application block (u32 count + bytes),
// eight u32 words, a second extra text, an extra block. An empty version-2
// record is 96 bytes. Counts come from the peer: memory grows only with what
// is actually read, and data that ends early throws
// SpecialFNs::ArchiveException.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Network/url.h"
#include "base/binstream.h"
#include "base/critsect.h"
#include "base/export.h"
#include "base/guid.h"

struct TRM_EXPORT PeerInfo {
  static constexpr uint32_t kVersion = 2;

  // A new record of this end: reset, then version 2, a fresh random instance
  // id (all zero when the random source fails) and the computer's name.
  PeerInfo();
  // A record with every field zero or empty (version 0), as Reset leaves it.
  struct Blank {};
  explicit PeerInfo(Blank) {}

  // Every field zero or empty (version 0).
  void Reset();
  // All eleven fields, whatever the version says.
  void Write(TBinaryWriter& writer) const;
  // Resets, then reads the first six fields, and the other five when the
  // version is 2 or more. Throws SpecialFNs::ArchiveException when the data
  // ends first (the record is then partly filled).
  void Read(TBinaryReader& reader);

  bool operator==(const PeerInfo&) const = default;

  uint32_t version = 0;
  GUID instanceId{};
  std::u16string name;
  std::u16string computerName;
  std::u16string extraText;
  std::vector<CUrl> urls;
  GUID serviceId{};
  std::vector<uint8_t> appData;
  std::array<uint32_t, 8> extraWords{};
  std::u16string extraText2;
  std::vector<uint8_t> extraData;
};

// A list of records: a u32 count, then the records.
TRM_EXPORT void WritePeerInfoList(TBinaryWriter& writer, const std::vector<PeerInfo>& records);
TRM_EXPORT std::vector<PeerInfo> ReadPeerInfoList(TBinaryReader& reader);

// The far end of a connection as the request manager keys it: by the
// instance id of its record.
class TRM_EXPORT CRemotePeer {
 public:
  explicit CRemotePeer(PeerInfo record) : record_(std::move(record)) {}
  virtual ~CRemotePeer() = default;

  virtual GUID GetId() const { return record_.instanceId; }
  PeerInfo GetInfo() const { return record_; }

 private:
  const PeerInfo record_;
};

// The servers discovery found: at most one record per instance id, in order
// of first arrival. Thread-safe.
class TRM_EXPORT CServerList {
 public:
  // What answers from peers may make the list hold: merges past these are
  // ignored, so that a flood of answers costs a bounded amount of memory.
  static constexpr size_t kMaxServers = 256;
  static constexpr size_t kMaxUrlsPerServer = 64;

  // A copy of the record with that instance id, if there is one.
  std::optional<PeerInfo> Find(const GUID& id);
  // Adds what one answer says of a server: a new id is stored with no
  // address, then each address of `record` not yet stored is appended. The
  // first answer fixes every other field. A new id beyond kMaxServers, and
  // addresses beyond kMaxUrlsPerServer, are ignored.
  void Merge(const PeerInfo& record);
  // Removes from the stored record with the same id the first address equal
  // to each of `record`'s; the stored record stays, even with none left.
  void RemoveUrls(const PeerInfo& record);
  void Remove(const GUID& id);
  // A copy of the records, taken under the lock.
  std::vector<PeerInfo> GetServers();
  void Write(TBinaryWriter& writer);
  // Replaces the list by the records read.
  void Read(TBinaryReader& reader);

 private:
  TCritSection lock_;
  std::vector<PeerInfo> servers_;
};

// A program's own record, refreshed by the subclass before it is read.
// Thread-safe; Refresh runs outside the lock.
class TRM_EXPORT CLocalPeerInfo {
 public:
  explicit CLocalPeerInfo(const GUID& serviceId);
  virtual ~CLocalPeerInfo() = default;
  CLocalPeerInfo(const CLocalPeerInfo&) = delete;
  CLocalPeerInfo& operator=(const CLocalPeerInfo&) = delete;

  // Refresh first when the refresh-before-read flag is set (it is at
  // construction), then a copy of the record.
  PeerInfo GetPeerInfo();
  std::u16string GetName();
  GUID GetInstanceId();

  void SetRefreshBeforeRead(bool refresh);
  void SetName(std::u16string name);
  void SetExtraText(std::u16string text);
  void SetAppData(std::vector<uint8_t> data);
  void SetServiceId(const GUID& id);
  void SetUrls(std::vector<CUrl> urls);

 protected:
  // Brings the record up to date through the setters.
  virtual void Refresh() = 0;

 private:
  TCritSection lock_;
  PeerInfo record_;
  bool refreshBeforeRead_ = true;
};

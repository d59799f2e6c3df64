#pragma once
// The development server's store: one SQLite file holding one table per
// server table (named as GetTableName names it) of packed records, kept in
// the orders of devserver/record_order.h through one registered collation
// per id ("trm_<id>"): a unique index on the primary key, one index per
// secondary index. Beside them: each table's modification stamp, the
// profile rows by section and row id, and the two site-wide records.
//
// Records are stored whole (SizeStruct (base table, 0) bytes); callers pass
// whole records (a key prefix padded with zeros, see Probe). Not
// thread-safe: one caller at a time. Failures of SQLite itself come back as
// false or empty results and LastError tells them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace devserver {

using Bytes = std::vector<uint8_t>;

class Store {
 public:
  // Opens or creates the store at `path` (":memory:" for one in memory),
  // which never grows beyond `maxBytes`: a write that would make it larger
  // fails and changes nothing. Null, with the reason in `error`, when it
  // cannot.
  static constexpr uint64_t kMaxBytes = uint64_t{4} << 30;
  static std::unique_ptr<Store> Open(const std::string& path, std::string& error, uint64_t maxBytes = kMaxBytes);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::string LastError() const;

  // One transaction; Commit false when it could not be written (rolled back).
  bool Begin();
  bool Commit();
  void Rollback();

  // Reads of an id's rows in its order: the first or last; the first after
  // (or before, `backwards`) `from`, `from` itself included with `inclusive`;
  // the row at position `n` from 0; the count of rows before `probe`.
  std::optional<Bytes> End(int32_t id, bool last);
  std::optional<Bytes> Beside(int32_t id, const Bytes& from, bool inclusive, bool backwards);
  std::optional<Bytes> AtPosition(int32_t id, uint32_t n);
  uint32_t CountBefore(int32_t id, const Bytes& probe);
  uint32_t Count(int32_t table);

  // Rows of a base table by primary key: the row id and the record of the
  // row whose key equals `record`'s (the first row for a table without key).
  std::optional<int64_t> FindByKey(int32_t table, const Bytes& record, Bytes* found);
  bool Insert(int32_t table, const Bytes& record);
  bool Replace(int32_t table, int64_t rowId, const Bytes& record);
  bool Delete(int32_t table, int64_t rowId);

  // The table's modification stamp (0 to 0x7FFFFFF9); Raise sets the next
  // one (after 0x7FFFFFF9 comes 0) and gives it.
  uint32_t Stamp(int32_t table);
  std::optional<uint32_t> RaiseStamp(int32_t table);

  // Profile rows of a section, in the section's order.
  std::vector<Bytes> ProfileRows(int32_t section);
  std::optional<Bytes> ProfileRow(int32_t section, uint32_t rowId);
  // The largest row id of the section (0 for none).
  uint32_t LastProfileRowId(int32_t section);
  bool PutProfileRow(int32_t section, uint32_t rowId, const Bytes& row);
  bool DeleteProfileRow(int32_t section, uint32_t rowId);

  // A free SQL text, run only when it is one statement that only reads
  // (no pragma, ATTACH or transaction): the column count and the rows as
  // texts (NULL as "", a value holding a NUL cut there), within
  // kMaxQueryBytes of texts (and of any one value it makes) and
  // kMaxQuerySteps of the engine's work. Null, with the reason in LastError
  // or `refusal`, for anything else.
  static constexpr size_t kMaxQueryBytes = 16u << 20;
  static constexpr int kMaxQuerySteps = 10'000'000;
  struct QueryRows {
    uint16_t columns = 0;
    uint32_t rows = 0;
    Bytes texts;  // each text with its NUL, row after row
  };
  std::optional<QueryRows> Query(const std::string& sql, std::string& refusal);

  // Blobs by id (1 to 0x7FFFFFF9) with the flag they were written with.
  struct Blob {
    uint32_t flag = 0;
    Bytes data;
  };
  std::optional<Blob> GetBlob(uint32_t id);
  // The blob's size in bytes, without reading it.
  std::optional<uint32_t> BlobSize(uint32_t id);
  bool PutBlob(uint32_t id, const Blob& blob);
  // The largest blob id (0 for none).
  uint32_t LastBlobId();

  // The catalogue numbers of each purchasing-group type: the pairs of one
  // type are replaced together.
  struct CataloguePair {
    uint32_t number;
    uint32_t type;
    friend bool operator==(const CataloguePair&, const CataloguePair&) = default;
  };
  bool ReplaceCatalogues(uint32_t type, const std::vector<uint32_t>& numbers);
  std::vector<CataloguePair> Catalogues();

  // The site-wide records by name ("mbrAds", "mbrMar"); empty when unset.
  Bytes SiteRecord(const std::string& name);
  bool PutSiteRecord(const std::string& name, const Bytes& record);
  // How many site records have a name starting with `prefix` (not empty,
  // its last byte below 0xFF).
  uint32_t CountSiteRecords(const std::string& prefix);

 private:
  class Statement;
  explicit Store(sqlite3* db);
  bool CreateSchema();
  Statement& Prepare(const std::string& sql);

  sqlite3* db_;
  struct Cache;
  std::unique_ptr<Cache> cache_;
};

// A whole record of the id's base table holding `key` (cut at the record's
// size) and zeros after it. For an index only the index's own fields are
// kept, so that the probe sorts first among the rows of that index key.
Bytes Probe(int32_t id, const uint8_t* key, size_t size);

}  // namespace devserver

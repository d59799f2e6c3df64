/*
 * Keeps packed records in SQLite and reads them back in the orders that CompareRows defines. Open
 * registers one collation per id, caps the file's size and creates the schema, in that order,
 * since the indexes name the collations. The store's own reads and writes build their SQL text,
 * get a cached Statement from Prepare and mostly run it through RunOnce, which resets it for the
 * next use. Query takes another path: it prepares a caller's text under an authorizer and size and
 * work limits, and never caches it. Methods that issue several statements open no transaction
 * themselves, so callers group them with Begin and Commit.
 */
#include "devserver/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>

#include "datamodel/schema.h"
#include "devserver/profile_order.h"
#include "devserver/record_order.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace devserver {
namespace {

std::string TableName(int32_t table) {
  char name[32] = {};
  GetTableName(table, name, sizeof name);
  return name;
}

// Open registers the collations under these names and the indexes refer to them, so an existing
// file can be used only while the names and the orders behind them stay the same.
std::string Collation(int32_t id) { return "trm_" + std::to_string(id); }

// The rows of `id` ordered, with the comparison `op` against ?1 when given.
std::string OrderedSelect(int32_t id, const char* op, bool descending) {
  // Rows that compare equal are ordered by rowid, reversed together with the rest when descending,
  // so both directions walk one and the same sequence. LIMIT 1 stays last because AtPosition
  // appends its OFFSET to it.
  const std::string collate = " COLLATE " + Collation(id);
  std::string sql = "SELECT rec FROM \"" + TableName(schema::BaseTable(id)) + "\"";
  if (op) sql += std::string(" WHERE rec") + collate + " " + op + " ?1";
  sql += " ORDER BY rec" + collate + (descending ? " DESC, rowid DESC" : ", rowid");
  return sql + " LIMIT 1";
}

// The collation of one id: records of its base table in its order. A value
// of another size (a damaged file) sorts by its bytes.
int CompareStored(void* id, int aSize, const void* a, int bSize, const void* b) {
  // The pointer carries the id itself, as Open registered it; it points at nothing and must not be
  // dereferenced.
  const int32_t rowId = static_cast<int32_t>(reinterpret_cast<intptr_t>(id));
  const int size = SizeStruct(rowId, 0);
  if (aSize == size && bSize == size)
    return CompareRows(rowId, static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b));
  const int order = std::memcmp(a, b, static_cast<size_t>(std::min(aSize, bSize)));
  return order != 0 ? order : aSize - bSize;
}

}  // namespace

// Owns one prepared statement. When preparing fails stmt_ stays null, the binds do nothing and
// Step returns SQLITE_ERROR, so the failure shows up as a false from RunOnce. The binds return the
// statement itself so that they can be chained.
class Store::Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return stmt_ != nullptr; }
  Statement& Bind(int index, const Bytes& bytes) {
    // Records are bound as texts so that the collations see them.
    if (stmt_) sqlite3_bind_text(stmt_, index, reinterpret_cast<const char*>(bytes.data()),
                                 static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // sqlite3_bind_blob takes a null pointer as NULL, and the data of an empty vector may be null;
  // the NOT NULL columns would then refuse the row.
  Statement& BindBlob(int index, const Bytes& bytes) {
    // An empty value is a blob of no bytes, not NULL.
    if (stmt_ && bytes.empty()) sqlite3_bind_zeroblob(stmt_, index, 0);
    else if (stmt_) sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Callers write int64_t{...} around narrower integers to pick this overload plainly.
  Statement& Bind(int index, int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Statement& Bind(int index, const std::string& text) {
    if (stmt_) sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // Done with this use: ready for the next.
  void Reset() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  // Copies the bytes, because SQLite's pointer is good only until the next step or reset. NULL and
  // a value of no bytes both come back empty.
  Bytes Column(int column) {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    return data ? Bytes(data, data + sqlite3_column_bytes(stmt_, column)) : Bytes();
  }
  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Statements by their exact SQL text. Values are bound and not written into the text, so the
// number of entries follows the tables and ids used, not the data.
struct Store::Cache {
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements;
};

namespace {

// Runs a statement to its end, reset afterwards; the first row's first
// column through `read` when given.
template <typename Stmt, typename Read>
bool RunOnce(Stmt& statement, Read read) {
  // One step is enough: a write finishes in it, and the reads passed here want a single row. With
  // no row the result is still true but `read` is not called, so the caller's variable keeps its
  // starting value.
  const int step = statement.Step();
  if (step == SQLITE_ROW) read(statement);
  // Also done after an error: a statement left unreset could hold its read open and would not be
  // ready for new bindings.
  statement.Reset();
  return step == SQLITE_ROW || step == SQLITE_DONE;
}

}  // namespace

Store::Store(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}

std::unique_ptr<Store> Store::Open(const std::string& path, std::string& error, uint64_t maxBytes) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite can hand back a connection even when opening fails; it holds the message and must
    // still be closed. It is null only when there was no memory for it, and closing null does
    // nothing.
    error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return nullptr;
  }
  // From here the Store owns the connection, so the failing returns below close it through the
  // destructor.
  std::unique_ptr<Store> store(new Store(db));
  // Must come before CreateSchema, whose indexes name these collations, and be repeated on each
  // open, since a collation belongs to the connection and not to the file.
  for (int32_t id = 0; id < schema::kIdCount; ++id)
    sqlite3_create_collation(db, Collation(id).c_str(), SQLITE_UTF8, reinterpret_cast<void*>(intptr_t{id}),
                             CompareStored);
  // Waits up to 5 seconds for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(db, 5000);
  int64_t pageBytes = 0;
  // SQLite counts its size limit in pages, so the byte limit is divided by the page size: 4 GiB
  // with pages of 4096 bytes gives 1048576 pages.
  RunOnce(store->Prepare("PRAGMA page_size"), [&](Statement& s) { pageBytes = s.Int(0); });
  if (pageBytes <= 0 ||
      sqlite3_exec(db, ("PRAGMA max_page_count = " + std::to_string(maxBytes / static_cast<uint64_t>(pageBytes))).c_str(),
                   nullptr, nullptr, nullptr) != SQLITE_OK ||
      !store->CreateSchema()) {
    error = store->LastError();
    return nullptr;
  }
  return store;
}

// sqlite3_close refuses to close a connection that still has prepared statements, hence the
// explicit order.
Store::~Store() {
  cache_.reset();  // the statements before the connection
  sqlite3_close(db_);
}

std::string Store::LastError() const { return sqlite3_errmsg(db_); }

// Runs on each open; IF NOT EXISTS leaves what is already there untouched. The journal mode is set
// before BEGIN because SQLite cannot switch to or from WAL inside a transaction.
bool Store::CreateSchema() {
  std::string sql =
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
      "BEGIN;"
      "CREATE TABLE IF NOT EXISTS stamps(id INTEGER PRIMARY KEY, stamp INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS profile(section INTEGER, id INTEGER, row BLOB NOT NULL,"
      " PRIMARY KEY(section, id));"
      "CREATE TABLE IF NOT EXISTS site(name TEXT PRIMARY KEY, rec BLOB NOT NULL);"
      "CREATE TABLE IF NOT EXISTS blob_data(id INTEGER PRIMARY KEY, flag INTEGER NOT NULL, data BLOB NOT NULL);"
      "CREATE TABLE IF NOT EXISTS catalogue_types(type INTEGER NOT NULL, number INTEGER NOT NULL,"
      " PRIMARY KEY(type, number));";
  for (int32_t table = 0; table < schema::kTableCount; ++table) {
    const std::string name = TableName(table);
    sql += "CREATE TABLE IF NOT EXISTS \"" + name + "\"(rec TEXT NOT NULL);";
    // A table whose key size is 0 gets no unique index, so it may hold several equal records.
    if (SizeStruct(table, schema::kSizeKey) != 0)
      sql += "CREATE UNIQUE INDEX IF NOT EXISTS \"" + name + "#key\" ON \"" + name + "\"(rec COLLATE " +
             Collation(table) + ");";
  }
  // Secondary indexes are not unique: several rows may share an index key.
  for (int32_t id = schema::kFirstIndex; id < schema::kIdCount; ++id) {
    const std::string name = TableName(schema::BaseTable(id));
    sql += "CREATE INDEX IF NOT EXISTS \"" + name + "#" + std::to_string(id) + "\" ON \"" + name +
           "\"(rec COLLATE " + Collation(id) + ");";
  }
  sql += "COMMIT;";
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Calls with the same text get the same Statement, so one use must be reset before the next
// begins. The map holds pointers, so the reference stays good when the map grows.
Store::Statement& Store::Prepare(const std::string& sql) {
  auto& slot = cache_->statements[sql];
  if (!slot) slot = std::make_unique<Statement>(db_, sql);
  return *slot;
}

// IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not at
// the first write inside the transaction.
bool Store::Begin() { return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
bool Store::Commit() {
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  // A failed COMMIT can leave the transaction open, which would make the next Begin fail.
  Rollback();
  return false;
}
void Store::Rollback() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

std::optional<Bytes> Store::End(int32_t id, bool last) {
  std::optional<Bytes> row;
  RunOnce(Prepare(OrderedSelect(id, nullptr, last)), [&](Statement& s) { row = s.Column(0); });
  return row;
}

// The order is reversed when going backwards, so that LIMIT 1 takes the nearest row. With rows 10,
// 20 and 30, going backwards from 30 without `inclusive` selects "< 30" in descending order and
// gives 20.
std::optional<Bytes> Store::Beside(int32_t id, const Bytes& from, bool inclusive, bool backwards) {
  const char* op = backwards ? (inclusive ? "<=" : "<") : (inclusive ? ">=" : ">");
  std::optional<Bytes> row;
  RunOnce(Prepare(OrderedSelect(id, op, backwards)).Bind(1, from), [&](Statement& s) { row = s.Column(0); });
  return row;
}

// Position 0 is the row End gives as the first; a position past the last row gives nothing. SQLite
// steps over the skipped rows, so the cost grows with `n`.
std::optional<Bytes> Store::AtPosition(int32_t id, uint32_t n) {
  std::optional<Bytes> row;
  RunOnce(Prepare(OrderedSelect(id, nullptr, false) + " OFFSET ?2").Bind(2, int64_t{n}),
          [&](Statement& s) { row = s.Column(0); });
  return row;
}

// The result serves as a position for AtPosition: with rows 10, 20 and 30 a probe of 20 counts 1,
// and position 1 is the row 20. A failed read also gives 0.
uint32_t Store::CountBefore(int32_t id, const Bytes& probe) {
  int64_t count = 0;
  RunOnce(Prepare("SELECT count(*) FROM \"" + TableName(schema::BaseTable(id)) + "\" WHERE rec COLLATE " +
                  Collation(id) + " < ?1")
              .Bind(1, probe),
          [&](Statement& s) { count = s.Int(0); });
  return static_cast<uint32_t>(count);
}

uint32_t Store::Count(int32_t table) {
  int64_t count = 0;
  RunOnce(Prepare("SELECT count(*) FROM \"" + TableName(table) + "\""), [&](Statement& s) { count = s.Int(0); });
  return static_cast<uint32_t>(count);
}

std::optional<int64_t> Store::FindByKey(int32_t table, const Bytes& record, Bytes* found) {
  std::string sql = "SELECT rowid, rec FROM \"" + TableName(table) + "\"";
  // Without a key there is no WHERE and so no ?1; the bind below is then refused by SQLite without
  // effect, and the first row by rowid is taken.
  if (SizeStruct(table, schema::kSizeKey) != 0) sql += " WHERE rec COLLATE " + Collation(table) + " = ?1";
  std::optional<int64_t> rowId;
  RunOnce(Prepare(sql + " ORDER BY rowid LIMIT 1").Bind(1, record), [&](Statement& s) {
    rowId = s.Int(0);
    if (found) *found = s.Column(1);
  });
  return rowId;
}

// False also when the table has a key and a row with the same key exists, since the unique index
// refuses the second one.
bool Store::Insert(int32_t table, const Bytes& record) {
  return RunOnce(Prepare("INSERT INTO \"" + TableName(table) + "\"(rec) VALUES(?1)").Bind(1, record),
                 [](Statement&) {});
}

// True means that the statement ran, not that a row changed: an unknown rowId updates nothing and
// still gives true. Delete behaves the same way.
bool Store::Replace(int32_t table, int64_t rowId, const Bytes& record) {
  return RunOnce(Prepare("UPDATE \"" + TableName(table) + "\" SET rec = ?1 WHERE rowid = ?2").Bind(1, record).Bind(2, rowId),
                 [](Statement&) {});
}

bool Store::Delete(int32_t table, int64_t rowId) {
  return RunOnce(Prepare("DELETE FROM \"" + TableName(table) + "\" WHERE rowid = ?1").Bind(1, rowId),
                 [](Statement&) {});
}

uint32_t Store::Stamp(int32_t table) {
  int64_t stamp = 0;
  RunOnce(Prepare("SELECT stamp FROM stamps WHERE id = ?1").Bind(1, int64_t{table}),
          [&](Statement& s) { stamp = s.Int(0); });
  return static_cast<uint32_t>(stamp);
}

// A table never stamped reads as 0, so its first raise gives 1. Reading and writing are two
// statements; a transaction around the call keeps them together with the change they mark.
std::optional<uint32_t> Store::RaiseStamp(int32_t table) {
  constexpr uint32_t kLastStamp = 0x7FFFFFF9;
  const uint32_t current = Stamp(table);
  const uint32_t next = current >= kLastStamp ? 0 : current + 1;
  if (!RunOnce(Prepare("INSERT OR REPLACE INTO stamps(id, stamp) VALUES(?1, ?2)")
                   .Bind(1, int64_t{table})
                   .Bind(2, int64_t{next}),
               [](Statement&) {}))
    return std::nullopt;
  return next;
}

std::vector<Bytes> Store::ProfileRows(int32_t section) {
  std::vector<Bytes> rows;
  Statement& s = Prepare("SELECT row FROM profile WHERE section = ?1 ORDER BY id").Bind(1, int64_t{section});
  while (s.Step() == SQLITE_ROW) {
    Bytes row = s.Column(0);
    // CompareProfileRows gets bare pointers without sizes, so rows of another size are left out
    // before the sort.
    if (row.size() == ProfileRowSize(section)) rows.push_back(std::move(row));
  }
  s.Reset();
  // The rows arrive by id, and the stable sort keeps that order among rows that compare equal.
  std::stable_sort(rows.begin(), rows.end(), [section](const Bytes& a, const Bytes& b) {
    return CompareProfileRows(section, a.data(), b.data()) < 0;
  });
  return rows;
}

std::optional<Bytes> Store::ProfileRow(int32_t section, uint32_t rowId) {
  std::optional<Bytes> row;
  RunOnce(Prepare("SELECT row FROM profile WHERE section = ?1 AND id = ?2").Bind(1, int64_t{section}).Bind(2, int64_t{rowId}),
          [&](Statement& s) { row = s.Column(0); });
  return row;
}

uint32_t Store::LastProfileRowId(int32_t section) {
  int64_t id = 0;
  // max over no rows yields one row holding NULL, which coalesce turns into 0.
  RunOnce(Prepare("SELECT coalesce(max(id), 0) FROM profile WHERE section = ?1").Bind(1, int64_t{section}),
          [&](Statement& s) { id = s.Int(0); });
  return static_cast<uint32_t>(id);
}

bool Store::PutProfileRow(int32_t section, uint32_t rowId, const Bytes& row) {
  return RunOnce(Prepare("INSERT OR REPLACE INTO profile(section, id, row) VALUES(?1, ?2, ?3)")
                     .Bind(1, int64_t{section})
                     .Bind(2, int64_t{rowId})
                     .BindBlob(3, row),
                 [](Statement&) {});
}

bool Store::DeleteProfileRow(int32_t section, uint32_t rowId) {
  return RunOnce(Prepare("DELETE FROM profile WHERE section = ?1 AND id = ?2").Bind(1, int64_t{section}).Bind(2, int64_t{rowId}),
                 [](Statement&) {});
}

Bytes Store::SiteRecord(const std::string& name) {
  Bytes record;
  RunOnce(Prepare("SELECT rec FROM site WHERE name = ?1").Bind(1, name), [&](Statement& s) { record = s.Column(0); });
  return record;
}

bool Store::PutSiteRecord(const std::string& name, const Bytes& record) {
  return RunOnce(Prepare("INSERT OR REPLACE INTO site(name, rec) VALUES(?1, ?2)").Bind(1, name).BindBlob(2, record),
                 [](Statement&) {});
}

uint32_t Store::CountSiteRecords(const std::string& prefix) {
  // Raising the last byte gives an upper bound: for "mbr" the range runs from "mbr" up to but not
  // including "mbs", which takes in "mbrAds" and "mbrMar".
  std::string after = prefix;  // the first name past every one with the prefix
  ++after.back();
  int64_t count = 0;
  RunOnce(Prepare("SELECT COUNT(*) FROM site WHERE name >= ?1 AND name < ?2").Bind(1, prefix).Bind(2, after),
          [&](Statement& s) { count = s.Int(0); });
  return static_cast<uint32_t>(count);
}

// An unknown id gives nothing, while a stored empty blob gives a Blob with empty data.
std::optional<Store::Blob> Store::GetBlob(uint32_t id) {
  std::optional<Blob> blob;
  RunOnce(Prepare("SELECT flag, data FROM blob_data WHERE id = ?1").Bind(1, int64_t{id}), [&](Statement& s) {
    blob = Blob{static_cast<uint32_t>(s.Int(0)), s.Column(1)};
  });
  return blob;
}

std::optional<uint32_t> Store::BlobSize(uint32_t id) {
  std::optional<uint32_t> size;
  RunOnce(Prepare("SELECT length(data) FROM blob_data WHERE id = ?1").Bind(1, int64_t{id}),
          [&](Statement& s) { size = static_cast<uint32_t>(s.Int(0)); });
  return size;
}

bool Store::PutBlob(uint32_t id, const Blob& blob) {
  return RunOnce(Prepare("INSERT OR REPLACE INTO blob_data(id, flag, data) VALUES(?1, ?2, ?3)")
                     .Bind(1, int64_t{id})
                     .Bind(2, int64_t{blob.flag})
                     .BindBlob(3, blob.data),
                 [](Statement&) {});
}

uint32_t Store::LastBlobId() {
  int64_t id = 0;
  RunOnce(Prepare("SELECT coalesce(max(id), 0) FROM blob_data"), [&](Statement& s) { id = s.Int(0); });
  return static_cast<uint32_t>(id);
}

// The delete and the inserts are separate statements, so callers need a transaction to roll back a
// failure halfway. Repeated numbers are ignored: {5, 5, 7} stores 5 and 7.
bool Store::ReplaceCatalogues(uint32_t type, const std::vector<uint32_t>& numbers) {
  if (!RunOnce(Prepare("DELETE FROM catalogue_types WHERE type = ?1").Bind(1, int64_t{type}), [](Statement&) {}))
    return false;
  for (uint32_t number : numbers)
    if (!RunOnce(Prepare("INSERT OR IGNORE INTO catalogue_types(type, number) VALUES(?1, ?2)")
                     .Bind(1, int64_t{type})
                     .Bind(2, int64_t{number}),
                 [](Statement&) {}))
      return false;
  return true;
}

// Sorted by type and then number, though each pair holds the number first; the selected columns
// follow the pair's member order.
std::vector<Store::CataloguePair> Store::Catalogues() {
  std::vector<CataloguePair> pairs;
  Statement& s = Prepare("SELECT number, type FROM catalogue_types ORDER BY type, number");
  while (s.Step() == SQLITE_ROW) pairs.push_back({static_cast<uint32_t>(s.Int(0)), static_cast<uint32_t>(s.Int(1))});
  s.Reset();
  return pairs;
}

Bytes Probe(int32_t id, const uint8_t* key, size_t size) {
  const int32_t table = schema::BaseTable(id);
  Bytes record(table < 0 ? 0 : SizeStruct(table, 0), 0);
  size = std::min(size, record.size());
  // A base table's key is copied from the start of the record; an index has its fields picked out
  // one by one below.
  if (id < schema::kFirstIndex) {
    if (size > 0) std::memcpy(record.data(), key, size);
    return record;
  }
  const DbiCompound& index = dbiCompound[id - schema::kFirstIndex];
  const DbiRecDesc& desc = dbi_RecDesc[table];
  for (uint8_t number : index.fields) {
    // Field numbers count from 1, and a 0 ends the list early.
    if (number == 0 || number > desc.count) break;
    const DbiField& field = desc.fields[number - 1];
    // A field the key only partly covers is copied as far as the key goes. For a field of 4 bytes
    // at offset 10, a key of 12 bytes gives its first 2 and leaves the rest zero; a key of 8 bytes
    // gives none.
    const size_t end = std::min<size_t>(field.offset + dbi_FieldType[field.type].size, size);
    if (end > field.offset) std::memcpy(record.data() + field.offset, key + field.offset, end - field.offset);
  }
  return record;
}

namespace {

// What a free SQL text may do: read tables and call functions (extensions
// stay disabled). Pragmas, ATTACH, transactions and every write are denied
// while the statement is prepared.
int AuthorizeRead(void*, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    // Denying by default also covers actions not listed here; a denied action makes the prepare
    // fail, and Query reports that as the refusal.
    default:
      return SQLITE_DENY;
  }
}

// The connection's value-size limit lowered to the reply's bound for one
// free text, so that no value it makes (zeroblob, printf, ...) grows past it.
class LengthLimit {
 public:
  // sqlite3_limit returns the value it replaces, which the destructor puts back on every way out
  // of Query.
  LengthLimit(sqlite3* db, int limit) : db_(db), previous_(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limit)) {}
  ~LengthLimit() { sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, previous_); }
  LengthLimit(const LengthLimit&) = delete;
  LengthLimit& operator=(const LengthLimit&) = delete;

 private:
  sqlite3* db_;
  int previous_;
};

}  // namespace

std::optional<Store::QueryRows> Store::Query(const std::string& sql, std::string& refusal) {
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const LengthLimit limit(db_, static_cast<int>(kMaxQueryBytes));
  // Set for this one prepare and removed straight after; left in place it would deny the store's
  // own writes when they are prepared.
  sqlite3_set_authorizer(db_, AuthorizeRead, nullptr);
  const int prepared = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, &tail);
  sqlite3_set_authorizer(db_, nullptr, nullptr);
  if (prepared != SQLITE_OK) {
    refusal = sqlite3_errmsg(db_);
    return std::nullopt;
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, sqlite3_finalize);
  // An empty text, or one holding only comments, prepares without error but gives no statement.
  if (statement == nullptr || sqlite3_stmt_readonly(statement) == 0) {
    refusal = "seules les lectures sont servies";
    return std::nullopt;
  }
  // Only blanks and semicolons may follow the statement: "SELECT 1; " passes, "SELECT 1; SELECT 2"
  // is refused at the second S.
  for (; tail != nullptr && *tail != 0; ++tail)
    if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';') {
      refusal = "une seule instruction";
      return std::nullopt;
    }
  const int columns = sqlite3_column_count(statement);
  if (columns <= 0 || columns > 0xFFFF) {
    refusal = "aucune colonne";
    return std::nullopt;
  }
  int steps = 0;
  // SQLite calls this about every 1000 of its instructions, and a result other than 0 interrupts
  // the query: 10,000,000 / 1000 allows 10000 calls, and the next one stops it. It points at the
  // local `steps`, so each return below must remove it first.
  sqlite3_progress_handler(db_, 1000, [](void* count) { return ++*static_cast<int*>(count) > kMaxQuerySteps / 1000 ? 1 : 0; }, &steps);
  QueryRows result;
  result.columns = static_cast<uint16_t>(columns);
  int status;
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      // The reply's texts end at their NUL: a value holding one (a record of
      // `rec`) is cut there, so that the columns after it keep their place.
      const auto* text = sqlite3_column_text(statement, c);
      const size_t length =
          text ? strnlen(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement, c)))
               : 0;
      // Tested before appending, with 1 added for the NUL, so the texts never exceed the bound.
      if (result.texts.size() + length + 1 > kMaxQueryBytes) {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        refusal = "réponse trop grande"_w1252;
        return std::nullopt;
      }
      if (text) result.texts.insert(result.texts.end(), text, text + length);
      result.texts.push_back(0);
    }
    ++result.rows;
  }
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  // An interruption by the work limit ends here too, as an error; the rows gathered so far are
  // dropped.
  if (status != SQLITE_DONE) {
    refusal = sqlite3_errmsg(db_);
    return std::nullopt;
  }
  return result;
}

}  // namespace devserver

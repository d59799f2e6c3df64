/*
 * Turns numbered requests into replies by reading and changing a Store. Answer holds the mutex,
 * offers the code to the login, host, file and update helpers, then picks a handler by the code's
 * upper 16 bits. Handlers check the input size before they read it, and those that change rows do
 * so inside Write, which commits or rolls back. Select remembers the last row given to a caller
 * for a table, and the relative modes step from that row. Refusals built by Fail are logged and
 * carry a text for the client.
 */
#include "devserver/answers.h"

#include <cstring>
#include <optional>

#include "base/little_endian.h"
#include "base/strprintf.h"
#include "datamodel/records.h"
#include "datamodel/schema.h"
#include "devserver/blob_answers.h"
#include "devserver/file_answers.h"
#include "devserver/host_answers.h"
#include "devserver/login_answers.h"
#include "devserver/profile_order.h"
#include "devserver/record_order.h"
#include "devserver/update_answers.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace devserver {
namespace {

constexpr uint32_t kEcho = 0x20001;
constexpr uint32_t kProfileRead = 0xE0000;
constexpr uint32_t kAddSystemWrite = 0xE0400;
constexpr uint32_t kMartCoeffWrite = 0xE0500;
constexpr uint32_t kDeletedRows = 0xF0054;
constexpr uint32_t kTempSelect = 0xF007B;
constexpr uint32_t kLatestOrDefault = 0xF00CB;
constexpr uint32_t kAveragePrice = 0xF00DA;
constexpr uint32_t kSpecialAmount = 0xF013B;
constexpr uint32_t kBatch = 0xF0100;
constexpr uint32_t kLoadChain = 0xF00E8;
constexpr uint32_t kCatalogueTypes = 0xF00C7;
// Applied to the low word of a select code, whose low byte is the table id: 0x4071A gives mode
// 0x700 on table 26.
constexpr uint32_t kModeMask = 0x1F00;
constexpr int32_t kPaymentTypes = 19;
constexpr int32_t kCurrencies = 20;

// Ids the modes 0x000, 0x400 and 0x500 may be used with.
bool TakesFirstModes(int32_t id) { return id <= 58 || (id >= 110 && id <= 165); }

// The input a select mode carries: a key prefix, a row number or nothing.
size_t SelectInputSize(int32_t id, uint32_t mode) {
  // Select demands exactly this size, so input sent with a mode that takes none is refused.
  // TempSelect uses the same figure to cut the key or row number out of a full record.
  switch (mode) {
    case 0x700: case 0x800: case 0x900: case 0xA00: case 0x1000: return SizeStruct(id, schema::kSizeKey);
    case 0x600: return 4;
    default: return 0;
  }
}

// Expects a mode already masked with kModeMask, hence a multiple of 0x100. Mode 0x1000 is let
// through separately by Select.
bool ServesMode(uint32_t mode) { return mode <= 0xA00 && mode != 0x500; }

// The amounts of the special products (CalcMarge's -8, -9 and -10): a price
// with VAT and its VAT index.
struct SpecialAmount {
  int32_t product;
  double amount;
  int32_t vatIndex;
};
constexpr SpecialAmount kSpecialAmounts[] = {{-8, 4.70, 1}, {-9, 1.02, 2}, {-10, 0.50, 2}};

// A row's later-first order for the latest supplier price: last delivery,
// then last change.
bool Later(const DrProdPrix& a, const DrProdPrix& b) {
  // The order is strict: two rows equal on both dates are not later than each other, so
  // LatestOrDefault keeps the one it met first.
  if (a.LastLivraison != b.LastLivraison) return a.LastLivraison > b.LastLivraison;
  return a.Time_Modif > b.Time_Modif;
}

template <typename Record>
Bytes BytesOf(const Record& record) {
  // Copies the object's memory as it stands, so it suits only plain records whose layout in memory
  // is the stored layout. Callers zero the key records first, so the unset fields are zero.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  return Bytes(bytes, bytes + sizeof record);
}

Bytes U32Bytes(uint32_t value) {
  Bytes bytes(4);
  StoreLittle(bytes.data(), value);
  return bytes;
}

}  // namespace

// Borrows the caller reference and the input pointer from Answer's arguments, so a Request must
// not outlive that call.
struct Answers::Request {
  const std::shared_ptr<const void>& caller;
  uint32_t code;
  const uint8_t* input;
  size_t size;
};

// The log is moved into log_, so the helpers must be given log_ and not the emptied parameter. The
// lambdas keep this object's address, which means an Answers must stay where it was built.
// HostAnswers receives Fail as a callback so that its refusals are logged and worded like the
// others.
Answers::Answers(Store& store, LogSink log)
    : store_(store), log_(std::move(log)), loginChecks_(store, log_),
      login_(std::make_unique<LoginAnswers>(store, [this] { return loginChecks_.ComputerName(); })),
      host_(std::make_unique<HostAnswers>(store, log_, [this](int32_t result, uint32_t code, size_t size,
                                                              const std::string& reason) {
        return Fail(result, code, size, reason);
      })) {}

// Defined here because destroying the helpers held by unique_ptr needs their full types, which
// this file includes.
Answers::~Answers() = default;

bool Answers::SetSystemCounters(int32_t invoice, double lastAssign) {
  std::lock_guard guard(mutex_);
  return loginChecks_.SetCounters(invoice, lastAssign);
}

void Answers::ServeFiles(const std::string& dataDir) {
  // Takes the same lock as Answer, so the helpers are not replaced in the middle of a request.
  // Until this has run, file and update codes drop through to the switch in Answer.
  std::lock_guard guard(mutex_);
  files_ = std::make_unique<FileAnswers>(dataDir, log_);
  updates_ = std::make_unique<UpdateAnswers>(dataDir, log_);
}

// The result code selects the sentence: unknown, malformed, or for any other value a store error.
// The log gets the reason too, when there is a log. The text sent back ends with a zero byte, so
// the client can read it as a C string.
Reply Answers::Fail(int32_t result, uint32_t code, size_t size, const std::string& reason) {
  if (log_) log_(StrPrintf("refused request %X (%zu bytes): %s", code, size, reason.c_str()));
  std::string text;
  if (result == kUnknownRequest)
    text = StrPrintf("Requête %X inconnue du serveur : %s."_w1252, code, reason.c_str());
  else if (result == kMalformedRequest)
    text = StrPrintf("Requête %X mal formée : %s."_w1252, code, reason.c_str());
  else
    text = StrPrintf("Requête %X : erreur de la base du serveur (%s)."_w1252, code, reason.c_str());
  Reply reply{result, Bytes(text.begin(), text.end())};
  reply.data.push_back(0);
  return reply;
}

Reply Answers::Answer(const std::shared_ptr<const void>& caller, uint32_t code, const uint8_t* input,
                      size_t size) {
  std::lock_guard guard(mutex_);
  // Compared with the code as received, before the top bit is cleared, and answered with a default
  // Reply.
  if (code == kDisconnectNotice) return {};
  // The top bit does not take part in the choice of handler: 0x800E0000 is served as 0xE0000.
  code &= 0x7FFFFFFF;
  const Request r{caller, code, input, size};
  const uint32_t low = code & 0xFFFF;
  if (code == kEcho) return Echo(r);
  // An empty optional means the code is not one of the login checks, and the search goes on.
  if (std::optional<Reply> reply = loginChecks_.Answer(
          code, input, size, [&](const std::string& reason) { return Fail(kMalformedRequest, code, size, reason); }))
    return *reply;
  if ((code >> 16) == 0x00) {
    if (std::optional<Reply> reply = login_->Login(size)) return *reply;
    return Fail(kMalformedRequest, code, size, "demande de connexion de taille inattendue");
  }
  // Only the size is checked; the identifier itself is not used, and the reply is an empty
  // success.
  if (code == kAsyncRegistration) {
    if (size != sizeof(uint32_t)) return Fail(kMalformedRequest, code, size, "identifiant de 4 octets attendu");
    return {0, {}};
  }
  // The helpers come before the switch, so a code that one of them claims does not reach the
  // handlers below.
  if (HostAnswers::Serves(code)) return host_->Answer(caller, code, input, size);
  if (files_ && FileAnswers::Serves(code)) return files_->Answer(caller, code, input, size);
  if (updates_ && UpdateAnswers::Serves(code)) return updates_->Answer(code, input, size);
  switch (code >> 16) {
    case 0x03: return Percent(r);
    case 0x04: return Select(r, low, input, size);
    case 0x06:
      if ((low & 0xFF00) != 0) break;
      return Insert(r, static_cast<int32_t>(low & 0xFF), 1);
    // Here bits 8 to 15 hold the number of records: 0x16031A inserts 3 records into table 26. Code
    // 0x06 inserts one and needs those bits to be zero.
    case 0x16:
      if ((low & 0xFF00) == 0) return Fail(kMalformedRequest, code, size, "aucun enregistrement");
      return Insert(r, static_cast<int32_t>(low & 0xFF), low >> 8);
    case 0x07: return Update(r);
    case 0x08: return Delete(r);
    case 0x0E: return Profile(r);
    case 0x17:
      if (low == 0x10 || low == 0x14) return SqlQuery(r);
      break;
    case 0x10:
    case 0x11: return AnswerBlob(*this, store_, code, input, size);
    case 0x0F:
      if (code == kDeletedRows) return ProfileRows(r);
      if (code == kTempSelect) return TempSelect(r);
      if (code == kLatestOrDefault) return LatestOrDefault(r);
      if (code == kAveragePrice) return AveragePrice(r);
      if (code == kSpecialAmount) return SpecialProductAmount(r);
      if (code == kBatch) return Batch(r);
      if (code == kLoadChain) return LoadChain(r);
      if (code == kCatalogueTypes) return AnswerCatalogueTypes(*this, store_, code, input, size);
      break;
    default: break;
  }
  // Reached by unknown upper words and by each break above, when the upper word is known but the
  // low word is not.
  return Fail(kUnknownRequest, code, size, "requête non servie");
}

Reply Answers::Echo(const Request& r) { return {0, Bytes(r.input, r.input + r.size)}; }

// The input holds the product, then a selector; the last 4 of the 12 bytes are not read. Selector
// 0 prefers the price of the product's own supplier, selector 1 the latest price. Either way the
// price table is walked forward from its first row.
Reply Answers::LatestOrDefault(const Request& r) {
  if (r.size != 12) return Fail(kMalformedRequest, r.code, r.size, "12 octets attendus");
  const int32_t product = LoadLittle<int32_t>(r.input);
  const uint32_t selector = LoadLittle<uint32_t>(r.input + 4);
  if (selector > 1) return Fail(kMalformedRequest, r.code, r.size, "sélecteur inconnu"_w1252);
  // Zero-filled and given at most 7 characters, so it stays terminated. It remains empty when the
  // product is not found, and then no row counts as the own supplier's.
  char ownSupplier[8] = {};
  if (selector == 0) {
    DrProduit key{};
    key.CIP = product;
    Bytes found;
    if (store_.FindByKey(DrProduit::kTableId, BytesOf(key), &found) && found.size() == sizeof key)
      std::memcpy(ownSupplier, found.data() + offsetof(db::PRODUIT, Code_fourn), sizeof ownSupplier - 1);
  }
  std::optional<DrProdPrix> chosen;
  for (std::optional<Bytes> row = store_.End(DrProdPrix::kTableId, false); row;
       row = store_.Beside(DrProdPrix::kTableId, *row, false, false)) {
    DrProdPrix candidate;
    if (row->size() != sizeof candidate) continue;
    std::memcpy(&candidate, row->data(), sizeof candidate);
    if (candidate.CIP != product) continue;
    const bool own = ownSupplier[0] && std::strncmp(candidate.Code_Fourn, ownSupplier, sizeof ownSupplier) == 0;
    // For selector 0 the first row of the product is kept as a default until the own supplier's
    // row replaces it and ends the walk. With rows from A, B and C and own supplier B, A is
    // chosen, then B, and C is not read.
    if (selector == 0 ? (!chosen || own) : (!chosen || Later(candidate, *chosen))) chosen = candidate;
    if (selector == 0 && own) break;
  }
  if (!chosen) return {kNoRow, {}};
  return {0, BytesOf(*chosen)};
}

Reply Answers::AveragePrice(const Request& r) {
  if (r.size != 4) return Fail(kMalformedRequest, r.code, r.size, "4 octets attendus");
  DrProduit key{};
  key.CIP = LoadLittle<int32_t>(r.input);
  Bytes found;
  // The size test comes before the field is cut out, so the offset below stays within the row.
  if (!store_.FindByKey(DrProduit::kTableId, BytesOf(key), &found) || found.size() != sizeof key) return {kNoRow, {}};
  const size_t at = offsetof(db::PRODUIT, MoyenPrixAHT);
  return {0, Bytes(found.begin() + at, found.begin() + at + sizeof(double))};
}

Reply Answers::SpecialProductAmount(const Request& r) {
  if (r.size != 4) return Fail(kMalformedRequest, r.code, r.size, "4 octets attendus");
  const int32_t product = LoadLittle<int32_t>(r.input);
  for (const SpecialAmount& s : kSpecialAmounts) {
    if (s.product != product) continue;
    // Reply layout: the amount as a double in bytes 0 to 7, the VAT index in bytes 8 to 11.
    // Product -9 gives 1.02 and 2.
    Bytes reply(12);
    std::memcpy(reply.data(), &s.amount, sizeof s.amount);
    StoreLittle(reply.data() + 8, static_cast<uint32_t>(s.vatIndex));
    return {0, reply};
  }
  return {kNoRow, {}};
}

// Returns the row last selected by this caller in this table, or null if there is none. It also
// creates the caller's entry, which Select relies on when it stores the new row. The pointer leads
// into positions_ and holds only until that row is replaced or its entry erased.
Bytes* Answers::Position(const std::shared_ptr<const void>& caller, int32_t id) {
  auto it = positions_.find(caller.get());
  // The key is a plain address, which a new caller may get after an old one is gone. An expired
  // entry therefore counts as absent, so that the new caller does not inherit the old one's rows.
  if (it == positions_.end() || it->second.caller.expired()) {
    // A new caller: forget those that are gone first, so that what is kept
    // follows the living callers.
    std::erase_if(positions_, [](const auto& entry) { return entry.second.caller.expired(); });
    it = positions_.insert_or_assign(caller.get(), Positions{caller, {}}).first;
  }
  auto row = it->second.rows.find(id);
  return row == it->second.rows.end() ? nullptr : &row->second;
}

// The low word and input are passed apart from the request because TempSelect sends an inner code
// and part of its own input. The request still supplies the caller and the code named in refusals.
Reply Answers::Select(const Request& r, uint32_t low, const uint8_t* input, size_t size) {
  const int32_t id = static_cast<int32_t>(low & 0xFF);
  const uint32_t mode = low & kModeMask;
  if (!IsRowId(id)) return Fail(kMalformedRequest, r.code, r.size, StrPrintf("table %d inconnue", id));
  if (!ServesMode(mode) && mode != 0x1000)
    return Fail(kMalformedRequest, r.code, r.size, StrPrintf("mode %X non servi", mode));
  if ((mode == 0 || mode == 0x400) && !TakesFirstModes(id))
    return Fail(kMalformedRequest, r.code, r.size, StrPrintf("mode %X non servi sur la table %d", mode, id));
  const size_t expected = SelectInputSize(id, mode);
  if (size != expected)
    return Fail(kMalformedRequest, r.code, r.size, StrPrintf("%zu octets au lieu de %zu", size, expected));

  const Bytes* position = Position(r.caller, id);
  std::optional<Bytes> row;
  const Bytes probe = Probe(id, input, size);
  switch (mode) {
    case 0x000: row = store_.End(id, false); break;
    // Without a remembered row, next starts at the first row and previous, below, at the last.
    case 0x100: row = position ? store_.Beside(id, *position, false, false) : store_.End(id, false); break;
    case 0x200: row = position ? store_.Beside(id, *position, false, true) : store_.End(id, true); break;
    case 0x300: row = store_.End(id, true); break;
    case 0x400:
      // The inclusive step finds the remembered row itself or, if it is gone, the one after it;
      // the comparison then rejects any other row. With no position, row stays empty and position
      // is not dereferenced.
      if (position) row = store_.Beside(id, *position, true, false);
      if (row && CompareRows(id, row->data(), position->data()) != 0) row.reset();
      break;
    case 0x600: row = store_.AtPosition(id, LoadLittle<uint32_t>(input)); break;
    case 0x700:
    case 0x1000:
      // The probe sorts ahead of the rows that share its key, so an inclusive step forward lands
      // on the first of them. If the key has no row, the step lands on another key and the result
      // is dropped.
      row = store_.Beside(id, probe, true, false);
      if (row && CompareKeys(id, row->data(), probe.data()) != 0) row.reset();
      break;
    // With keys 10, 20, 20, 30 and a probe for 20, mode 0x800 gives the first 20, 0x900 gives 10
    // and 0xA00 gives 30. With a probe for 15 they give 20, 10 and 20.
    case 0x800: row = store_.Beside(id, probe, true, false); break;
    case 0x900: row = store_.Beside(id, probe, false, true); break;
    case 0xA00:
      // The probe sorts first among the rows of its key: step over them.
      row = store_.Beside(id, probe, true, false);
      while (row && CompareKeys(id, row->data(), probe.data()) == 0) row = store_.Beside(id, *row, false, false);
      break;
  }
  if (!row) return {kNoRow, {}};
  // Mode 0x1000 searches like 0x700 but leaves the position alone, as does a search that finds
  // nothing. The row is copied here before it is moved into the reply.
  if (mode != 0x1000) positions_[r.caller.get()].rows[id] = *row;
  return {0, std::move(*row)};
}

Reply Answers::Percent(const Request& r) {
  const int32_t id = static_cast<int32_t>(r.code & 0xFF);
  if ((r.code & 0xFF00) != 0 || !IsRowId(id))
    return Fail(kMalformedRequest, r.code, r.size, StrPrintf("table %d inconnue", id));
  const size_t record = SizeStruct(id, 0);
  if (r.size != record + 4)
    return Fail(kMalformedRequest, r.code, r.size, StrPrintf("%zu octets au lieu de %zu", r.size, record + 4));
  const uint32_t count = store_.Count(schema::BaseTable(id));
  const uint32_t before = store_.CountBefore(id, Bytes(r.input, r.input + record));
  // The product is taken in 64 bits because 100 times the count overflows 32 bits beyond about
  // 42.9 million rows. The division rounds down: 1 row before out of 3 gives 33. An empty table
  // gives 0 instead of a division by zero.
  return {0, U32Bytes(count == 0 ? 0 : static_cast<uint32_t>(uint64_t{before} * 100 / count))};
}

// Runs a change in one transaction. It commits only when the result is not negative and is none of
// the three codes for an undone change, so a handler can stop halfway and its earlier rows are
// undone. Handlers build their Fail reply inside the callback, which reads LastError before
// Rollback runs.
Reply Answers::Write(const Request& r, const std::function<Reply()>& write) {
  if (!store_.Begin()) return Fail(kStoreFailure, r.code, r.size, store_.LastError());
  Reply reply = write();
  const bool done = reply.result >= 0 && reply.result != kNothingChanged && reply.result != kNoRow &&
                    reply.result != kKeyTaken;
  if (!done) {
    store_.Rollback();
    return reply;
  }
  if (!store_.Commit()) return Fail(kStoreFailure, r.code, r.size, store_.LastError());
  return reply;
}

Reply Answers::Insert(const Request& r, int32_t id, uint32_t count) {
  if (!IsRowId(id)) return Fail(kMalformedRequest, r.code, r.size, StrPrintf("table %d inconnue", id));
  const size_t record = SizeStruct(id, 0);
  // The records lie end to end with no header, so the size must be exactly count times the record
  // size.
  if (r.size != record * count)
    return Fail(kMalformedRequest, r.code, r.size,
                StrPrintf("%zu octets pour %u enregistrements de %zu", r.size, count, record));
  const int32_t table = schema::BaseTable(id);
  return Write(r, [&]() -> Reply {
    for (uint32_t i = 0; i < count; ++i) {
      const Bytes row(r.input + i * record, r.input + (i + 1) * record);
      // Tables with no key skip this test. One key already taken refuses the whole request, and
      // Write rolls back the records inserted before it.
      if (SizeStruct(table, schema::kSizeKey) != 0 && store_.FindByKey(table, row, nullptr)) return {kKeyTaken, {}};
      if (!store_.Insert(table, row)) return Fail(kStoreFailure, r.code, r.size, store_.LastError());
    }
    // The stamp is raised once per request, however many records it holds, and becomes the result.
    // The inserted records are sent back as data.
    const std::optional<uint32_t> stamp = store_.RaiseStamp(table);
    if (!stamp) return Fail(kStoreFailure, r.code, r.size, store_.LastError());
    return {static_cast<int32_t>(*stamp), Bytes(r.input, r.input + r.size)};
  });
}

Reply Answers::Update(const Request& r) {
  const int32_t id = static_cast<int32_t>(r.code & 0xFF);
  const uint32_t mode = r.code & 0xFF00;
  if (!IsRowId(id)) return Fail(kMalformedRequest, r.code, r.size, StrPrintf("table %d inconnue", id));
  // Mode 0x700 (the supplier prices' update) writes by primary key as 0 does.
  if (mode != 0 && mode != 0x700 && mode != 0x1000 && mode != 0x9000)
    return Fail(kMalformedRequest, r.code, r.size, StrPrintf("mode %X non servi", mode));
  const int32_t table = schema::BaseTable(id);
  const size_t record = SizeStruct(table, 0);
  // Mode 0x9000 carries the new record followed by the old key, so the key itself can be changed.
  // The other modes find the row by the key inside the new record.
  const size_t oldKey = mode == 0x9000 ? SizeStruct(table, schema::kSizeKey) : 0;
  if (r.size != record + oldKey)
    return Fail(kMalformedRequest, r.code, r.size, StrPrintf("%zu octets au lieu de %zu", r.size, record + oldKey));
  const Bytes row(r.input, r.input + record);
  const Bytes old = mode == 0x9000 ? Probe(table, r.input + record, oldKey) : row;
  return Write(r, [&]() -> Reply {
    Bytes stored;
    const std::optional<int64_t> rowId = store_.FindByKey(table, old, &stored);
    if (!rowId) return {kNoRow, {}};
    // A byte-for-byte match writes nothing, and Write then rolls back.
    if (stored == row) return {kNothingChanged, row};
    // The new key is looked up only if it differs from the stored one; otherwise the search would
    // find the very row being updated. Changing key 12 to 15 while a row 15 exists gives
    // kKeyTaken.
    if (ComparePKey(table, row.data(), stored.data(), nullptr) != 0 && store_.FindByKey(table, row, nullptr))
      return {kKeyTaken, {}};
    if (!store_.Replace(table, *rowId, row)) return Fail(kStoreFailure, r.code, r.size, store_.LastError());
    return {0, row};
  });
}

Reply Answers::Delete(const Request& r) {
  const int32_t id = static_cast<int32_t>(r.code & 0xFF);
  const uint32_t mode = r.code & 0xFF00;
  if (!IsRowId(id)) return Fail(kMalformedRequest, r.code, r.size, StrPrintf("table %d inconnue", id));
  if (mode != 0 && mode != 0xFE00) return Fail(kMalformedRequest, r.code, r.size, StrPrintf("mode %X non servi", mode));
  const int32_t table = schema::BaseTable(id);
  const size_t record = SizeStruct(table, 0);
  const bool many = mode == 0xFE00;
  // The empty case needs its own test, since 0 is a multiple of any record size and would pass the
  // remainder check.
  if (many ? (r.size == 0 || r.size % record != 0) : r.size != record)
    return Fail(kMalformedRequest, r.code, r.size, StrPrintf("%zu octets pour des enregistrements de %zu", r.size, record));
  return Write(r, [&]() -> Reply {
    size_t deleted = 0;
    for (size_t at = 0; at < r.size; at += record) {
      const std::optional<int64_t> rowId = store_.FindByKey(table, Bytes(r.input + at, r.input + at + record), nullptr);
      // Rows are found by key, and absent ones are passed over: of three records with one already
      // gone, two are deleted and the request succeeds. Only when none is found is the reply
      // kNoRow.
      if (!rowId) continue;
      if (!store_.Delete(table, *rowId)) return Fail(kStoreFailure, r.code, r.size, store_.LastError());
      ++deleted;
    }
    if (deleted == 0) return {kNoRow, {}};
    const std::optional<uint32_t> stamp = store_.RaiseStamp(table);
    if (!stamp) return Fail(kStoreFailure, r.code, r.size, store_.LastError());
    return {static_cast<int32_t>(*stamp), {}};
  });
}

Reply Answers::Profile(const Request& r) {
  if (r.code == kProfileRead) {
    if (r.size != 0) return Fail(kMalformedRequest, r.code, r.size, "données en trop");
    Bytes reply;
    for (int32_t section = 0; section < kProfileSections; ++section) {
      const std::vector<Bytes> rows = store_.ProfileRows(section);
      // Each section is a 4-byte length followed by its rows: two rows of 30 bytes give a length
      // of 60. The length is filled in last, through an offset, because growing the reply can move
      // its buffer.
      const size_t at = reply.size();
      reply.resize(at + 4);
      for (const Bytes& row : rows) reply.insert(reply.end(), row.begin(), row.end());
      StoreLittle(reply.data() + at, static_cast<uint32_t>(reply.size() - at - 4));
    }
    const std::pair<const char*, uint32_t> records[] = {{"mbrAds", kAddSystemSize}, {"mbrMar", kMartCoeffSize}};
    for (const auto& [name, size] : records) {
      Bytes record = store_.SiteRecord(name);
      // The two site records follow without a length, so each is padded with zeros or cut to its
      // fixed size. A record not stored yet is thus sent as zeros if the store returns it empty.
      record.resize(size);
      reply.insert(reply.end(), record.begin(), record.end());
    }
    return {0, std::move(reply)};
  }
  // Must come before the section operations: these codes have 0x400 and 0x500 in the operation
  // bits, which the range check below refuses.
  if (r.code == kAddSystemWrite || r.code == kMartCoeffWrite) {
    const bool ads = r.code == kAddSystemWrite;
    const size_t expected = ads ? kAddSystemSize : kMartCoeffSize;
    if (r.size != expected)
      return Fail(kMalformedRequest, r.code, r.size, StrPrintf("%zu octets au lieu de %zu", r.size, expected));
    return Write(r, [&]() -> Reply {
      if (!store_.PutSiteRecord(ads ? "mbrAds" : "mbrMar", Bytes(r.input, r.input + r.size)))
        return Fail(kStoreFailure, r.code, r.size, store_.LastError());
      return {0, {}};
    });
  }
  const uint32_t operation = r.code & 0xFF00;
  const int32_t section = static_cast<int32_t>(r.code & 0xFF);
  const size_t rowSize = ProfileRowSize(section);
  if (operation < 0x100 || operation > 0x300) return Fail(kUnknownRequest, r.code, r.size, "requête non servie");
  if (rowSize == 0) return Fail(kMalformedRequest, r.code, r.size, StrPrintf("section %d inconnue", section));
  // Operation 0x100 adds a row, 0x200 replaces one and 0x300 deletes one. For rows of 30 bytes
  // they expect 30, 34 and 4 bytes, the extra 4 being the row number.
  const size_t expected = operation == 0x100 ? rowSize : operation == 0x200 ? 4 + rowSize : 4;
  if (r.size != expected)
    return Fail(kMalformedRequest, r.code, r.size, StrPrintf("%zu octets au lieu de %zu", r.size, expected));
  return Write(r, [&]() -> Reply {
    if (operation == 0x100) {
      const uint32_t rowId = store_.LastProfileRowId(section) + 1;
      // The new number is returned as the result, so it must stay below kNothingChanged; otherwise
      // Write could take it for a status code and roll the row back.
      if (rowId > static_cast<uint32_t>(kNothingChanged - 1))
        return Fail(kStoreFailure, r.code, r.size, "plus de numéro de ligne libre"_w1252);
      Bytes row(r.input, r.input + rowSize);
      // The first 4 bytes of a profile row hold its number, so whatever the client sent there is
      // overwritten.
      StoreLittle(row.data(), rowId);
      if (!store_.PutProfileRow(section, rowId, row)) return Fail(kStoreFailure, r.code, r.size, store_.LastError());
      return {static_cast<int32_t>(rowId), {}};
    }
    const uint32_t rowId = LoadLittle<uint32_t>(r.input);
    const std::optional<Bytes> stored = store_.ProfileRow(section, rowId);
    if (!stored) return Fail(kMalformedRequest, r.code, r.size, StrPrintf("ligne %u absente", rowId));
    if (operation == 0x300) {
      if (!store_.DeleteProfileRow(section, rowId)) return Fail(kStoreFailure, r.code, r.size, store_.LastError());
      return {0, {}};
    }
    Bytes row(r.input + 4, r.input + 4 + rowSize);
    // The number is set before the comparison, so a difference in that field alone does not count
    // as a change.
    StoreLittle(row.data(), rowId);
    if (row == *stored) return {kNothingChanged, {}};
    if (!store_.PutProfileRow(section, rowId, row)) return Fail(kStoreFailure, r.code, r.size, store_.LastError());
    return {static_cast<int32_t>(rowId), {}};
  });
}

Reply Answers::ProfileRows(const Request& r) {
  int32_t section = kPaymentTypes;
  // Empty input selects the payment types and a single byte 1 the currencies. Any other input is
  // refused, a single byte 0 included.
  if (r.size == 1 && r.input[0] == 1)
    section = kCurrencies;
  else if (r.size != 0)
    return Fail(kMalformedRequest, r.code, r.size, "choix de table inconnu");
  Bytes reply;
  // The rows are joined with no length in front, unlike the sections in Profile.
  for (const Bytes& row : store_.ProfileRows(section)) reply.insert(reply.end(), row.begin(), row.end());
  return {0, std::move(reply)};
}

// The input is the inner select code, the temporary table's number and a full record, which must
// be present even for modes that take no input.
Reply Answers::TempSelect(const Request& r) {
  if (r.size < 8) return Fail(kMalformedRequest, r.code, r.size, "en-tête incomplet"_w1252);
  const uint32_t code = LoadLittle<uint32_t>(r.input);
  const uint32_t tempId = LoadLittle<uint32_t>(r.input + 4);
  if (tempId == 0) return Fail(kMalformedRequest, r.code, r.size, "table temporaire 0");
  if ((code >> 16) != 0 && (code >> 16) != 4)
    return Fail(kMalformedRequest, r.code, r.size, StrPrintf("code %X non servi", code));
  const uint32_t low = code & 0xFFFF;
  const int32_t id = static_cast<int32_t>(low & 0xFF);
  if (!IsRowId(id)) return Fail(kMalformedRequest, r.code, r.size, StrPrintf("table %d inconnue", id));
  const size_t record = SizeStruct(id, 0);
  if (r.size != 8 + record)
    return Fail(kMalformedRequest, r.code, r.size, StrPrintf("%zu octets au lieu de %zu", r.size, 8 + record));
  // The development server keeps no temporary tables: every one reads as
  // the id's own rows, from the record's key or row number as the mode takes.
  return Select(r, low, r.input + 8, SelectInputSize(id, low & kModeMask));
}

Reply Answers::Batch(const Request& r) {
  // Entries are {u32 table, u32 operation (0 insert, 1 update, 2 delete), record};
  // the table of the first entry sets the record size.
  if (r.size < 8) return Fail(kMalformedRequest, r.code, r.size, "lot vide");
  const int32_t table = static_cast<int32_t>(LoadLittle<uint32_t>(r.input));
  // A table number too large for a signed integer turns negative in the cast and is refused here.
  // Tables with no key are refused because each entry is looked up by key.
  if (table < 0 || table >= schema::kTableCount || SizeStruct(table, schema::kSizeKey) == 0)
    return Fail(kMalformedRequest, r.code, r.size, StrPrintf("table %d non servie en lot", table));
  const size_t entry = 8 + SizeStruct(table, 0);
  if (r.size % entry != 0)
    return Fail(kMalformedRequest, r.code, r.size, StrPrintf("%zu octets pour des entrées de %zu", r.size, entry));
  return Write(r, [&]() -> Reply {
    for (size_t at = 0; at < r.size; at += entry) {
      const uint8_t* e = r.input + at;
      if (LoadLittle<uint32_t>(e) != static_cast<uint32_t>(table))
        return Fail(kMalformedRequest, r.code, r.size, "tables mêlées dans le lot"_w1252);
      const uint32_t operation = LoadLittle<uint32_t>(e + 4);
      const Bytes row(e + 8, e + entry);
      // Looked up before the operation is chosen: an insert needs the key to be free, an update or
      // delete needs it present. An entry that fails gives kNoRow, and Write undoes the entries
      // before it.
      const std::optional<int64_t> rowId = store_.FindByKey(table, row, nullptr);
      bool done = false;
      if (operation == 0) done = !rowId && store_.Insert(table, row);
      else if (operation == 1) done = rowId && store_.Replace(table, *rowId, row);
      else if (operation == 2) done = rowId && store_.Delete(table, *rowId);
      else return Fail(kMalformedRequest, r.code, r.size, StrPrintf("opération %u inconnue"_w1252, operation));
      if (!done) return {kNoRow, {}};
    }
    // Raised once for the whole batch, after the last entry; unlike Insert and Delete, the reply
    // does not carry the stamp.
    if (!store_.RaiseStamp(table)) return Fail(kStoreFailure, r.code, r.size, store_.LastError());
    return {0, {}};
  });
}

Reply Answers::LoadChain(const Request& r) {
  constexpr int32_t kStProd = 32;
  if (r.size != SizeStruct(kStProd, 0))
    return Fail(kMalformedRequest, r.code, r.size, StrPrintf("%zu octets au lieu de %u", r.size, SizeStruct(kStProd, 0)));
  Bytes stored;
  // The client sends a whole record, but it serves only to find the key; the reply is the row as
  // stored.
  if (!store_.FindByKey(kStProd, Bytes(r.input, r.input + r.size), &stored)) return {kNoRow, {}};
  return {0, stored};
}

Reply Answers::SqlQuery(const Request& r) {
  // The text must hold exactly one zero byte, at its end. The empty case is tested first, since
  // the next test reads the last byte.
  if (r.size == 0 || r.input[r.size - 1] != 0 || std::memchr(r.input, 0, r.size) != r.input + r.size - 1)
    return Fail(kMalformedRequest, r.code, r.size, "texte SQL sans fin");
  std::string refusal;
  const std::optional<Store::QueryRows> rows =
      store_.Query(std::string(reinterpret_cast<const char*>(r.input), r.size - 1), refusal);
  // Query's own refusal text is preferred; when it is empty, the store's last error is given.
  if (!rows) return Fail(kStoreFailure, r.code, r.size, refusal.empty() ? store_.LastError() : refusal);
  // The row count is the result, and the data starts with the column count in 2 bytes, followed by
  // the texts.
  Reply reply{static_cast<int32_t>(rows->rows), Bytes(2)};
  StoreLittle(reply.data.data(), rows->columns);
  reply.data.insert(reply.data.end(), rows->texts.begin(), rows->texts.end());
  return reply;
}

}  // namespace devserver

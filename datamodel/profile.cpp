// The profile read, the row changes through the server and the tables' set-up.
#include "datamodel/profile.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/client_log.h"
#include "datamodel/currency.h"
#include "datamodel/db_request.h"

DB_Profile* db_prf[DB_Profile::kSections];
DsAddSystem mbrAds;
DsMartCoeff mbrMar;

namespace {

constexpr uint32_t kReadProfile = 0xE0000;
// The low byte of each row code is left at zero so the section can be ORed in. An insert into
// section 20 is sent as 0xE0100 | 20 = 0xE0114.
constexpr uint32_t kInsertProfileRow = 0xE0100;
constexpr uint32_t kUpdateProfileRow = 0xE0200;
constexpr uint32_t kDeleteProfileRow = 0xE0300;
constexpr uint32_t kUpdateAddSystem = 0xE0400;
constexpr uint32_t kUpdateMartCoeff = 0xE0500;
constexpr uint32_t kRefreshDeleted = 0xF0054;
constexpr uint32_t kWholeReply = netcall::kOutputCollect + 1;  // one byte per item

void Log(const char* text) { WriteClientLog(text, nullptr, true); }

bool InTable(const DB_Profile& table, int32_t index) { return index >= 0 && index < table.count; }

template <class Table>
void Create() {
  // A slot that already holds a table keeps it with its rows, so a repeated set-up adds only the
  // missing tables.
  if (db_prf[Table::kSection]) return;
  auto* table = new Table;
  table->section = Table::kSection;
  db_prf[Table::kSection] = table;
}

template <class... Tables>
void CreateAll() {
  (Create<Tables>(), ...);
}

// Fills the tables from the reply: false (logged) for a section whose count
// runs past the reply.
bool WalkProfile(const char* reply, uint32_t size) {
  // `at` never passes `size`: each step adds at most what is left. The unsigned `size - at`
  // therefore cannot wrap.
  uint32_t at = 0;
  for (int s = 0; s < DB_Profile::kSections; ++s) {
    // A reply may stop between sections. Fewer than four bytes left is a normal end, and the
    // remaining tables stay as the caller emptied them.
    if (size - at < 4) return true;
    uint32_t length;
    std::memcpy(&length, reply + at, 4);
    at += 4;
    // The length is compared with what is left. A sum `at + length` could wrap for a length such
    // as 0xFFFFFFF0 and pass the test.
    const bool whole = length <= size - at;
    const uint32_t taken = whole ? length : size - at;
    // A section without a table is still stepped over, which keeps the later ones aligned. The
    // step is the announced length, not the rows kept: 158 bytes for 74-byte rows give two rows,
    // and the next count is read after all 158.
    if (DB_Profile* table = db_prf[s]) table->SetBytes(reply + at, taken, 0, 0);
    at += taken;
    if (!whole) {
      char line[128];
      std::snprintf(line, sizeof line, "DB_ReadProfile: section %d announces %u bytes, %u left", s, length,
                    taken);
      Log(line);
      return false;
    }
  }
  // The second record is looked for only behind a complete first one. A tail of 313 bytes fills
  // the 248 of mbrAds and leaves mbrMar alone, because 65 of its 66 bytes remain.
  if (size - at >= sizeof mbrAds) {
    std::memcpy(mbrAds.bytes, reply + at, sizeof mbrAds);
    at += sizeof mbrAds;
    if (size - at >= sizeof mbrMar) std::memcpy(mbrMar.bytes, reply + at, sizeof mbrMar);
  }
  return true;
}

int32_t SendRecord(uint32_t code, const void* record, uint32_t size) {
  return DbNetCall(code, record, size, nullptr, 0) < 0 ? dbstatus::kFailed : dbstatus::kOk;
}

// Replaces a table's rows by the server's current ones.
void RefreshDeleted(int section, const void* input, uint32_t inputSize, const char* name) {
  DB_Profile* table = db_prf[section];
  if (!table) return;
  // The new rows are gathered apart from the table, so a failed request has not yet touched the
  // old ones.
  TCollect rows(static_cast<int>(table->itemSize), 0, 0);
  const int32_t result =
      DbNetCall(kRefreshDeleted, input, inputSize, static_cast<TLCollect*>(&rows), netcall::kOutputCollect);
  if (result < 0) {
    char line[96];
    std::snprintf(line, sizeof line, "%s: request failed (%d), rows kept", name, result);
    Log(line);
    return;
  }
  table->SetCountZero();
  // A successful reply without rows leaves the table empty; At(0) is asked for only when there is
  // a first row.
  if (rows.count > 0) table->SetBytes(rows.At(0), static_cast<uint32_t>(rows.count) * rows.itemSize, 0, 0);
}

}  // namespace

int32_t DB_Profile::InsertRow(void* row) {
  const int32_t result = DbNetCall(kInsertProfileRow | section, row, itemSize, nullptr, 0);
  if (result < 0) return dbstatus::kFailed;
  // The id goes in before the insertion, so the table's copy and the caller's row both carry it.
  std::memcpy(row, &result, sizeof result);
  return TSortCollect::Insert(row) < 0 ? dbstatus::kNotInserted : dbstatus::kOk;
}

int32_t DB_Profile::UpdateRow(int32_t index, void* row) {
  if (!InTable(*this, index)) return dbstatus::kFailed;
  // The input is the old id followed by the new row, 4 + 102 bytes for an employee. The id is
  // taken from the table, so the one in `row` plays no part in choosing what to change.
  std::unique_ptr<char[]> input(new char[4 + itemSize]);
  std::memcpy(input.get(), At(index), 4);
  std::memcpy(input.get() + 4, row, itemSize);
  const int32_t result = DbNetCall(kUpdateProfileRow | section, input.get(), 4 + itemSize, nullptr, 0);
  if (result < 0) return dbstatus::kFailed;
  // This value is positive and must be caught before the next step, which would store it as a row
  // id.
  if (result == dbstatus::kResultUnchanged) return dbstatus::kOk;
  std::memcpy(row, &result, sizeof result);
  // memmove allows `row` to be the table's own row at `index`.
  std::memmove(At(index), row, itemSize);
  // The new fields may change the row's rank. After this call `index` may name another row.
  PostUpdateCorrect(index);
  return dbstatus::kOk;
}

int32_t DB_Profile::DeleteRow(int32_t index) {
  if (!InTable(*this, index)) return dbstatus::kFailed;
  // Only the first four bytes of the row, its id, are sent. The local row goes once the server has
  // agreed.
  if (DbNetCall(kDeleteProfileRow | section, At(index), 4, nullptr, 0) < 0) return dbstatus::kFailed;
  Remove(index);
  return dbstatus::kOk;
}

int32_t DB_ReadProfile() {
  // Emptying comes before the request, so a failed read leaves no rows of an earlier one behind.
  for (int s = DB_Profile::kSections - 1; s >= 0; --s)
    if (db_prf[s]) db_prf[s]->SetCountZero();
  TCollect reply(1, 0, 0);
  if (DbNetCall(kReadProfile, nullptr, 0, static_cast<TLCollect*>(&reply), kWholeReply) < 0)
    return dbstatus::kFailed;
  // An empty reply counts as a success with empty tables. A malformed one still goes on to set the
  // tolerances; only a failed request skips them.
  const bool wellFormed = reply.count == 0 || WalkProfile(reply.At(0), static_cast<uint32_t>(reply.count));
  reply.SetCountZero();
  // The tolerances depend on the SYSTEM record only.
  InitMoneyEps();
  return wellFormed ? dbstatus::kOk : dbstatus::kFailed;
}

int32_t DB_UpdateAddSystem() { return SendRecord(kUpdateAddSystem, &mbrAds, sizeof mbrAds); }
int32_t DB_UpdateMartCoeff() { return SendRecord(kUpdateMartCoeff, &mbrMar, sizeof mbrMar); }

void NTypeRegle_RefreshDeleted() {
  RefreshDeleted(DB_NTypeRegle::kSection, nullptr, 0, "NTypeRegle_RefreshDeleted");
}

void Devise_RefreshDeleted() {
  static const unsigned char kCurrencies = 1;
  RefreshDeleted(DB_Devise::kSection, &kCurrencies, 1, "Devise_RefreshDeleted");
}

void CreateProfileTables() {
  CreateAll<DB_Navette, DB_Empl, DB_TypeFct, DB_SendGros, DB_MRemb, DB_Organisme, DB_CGestion, DB_UseBank,
            DB_Billets, DB_Sorties, DB_CodeActe, DB_AdressShort, DB_PrixTauxTbl, DB_TarifActe, DB_Tarex,
            DB_OrthoRubr, DB_OrthoMesures, DB_Couvert, DB_TauxCouvert, DB_NTypeRegle, DB_Devise,
            DB_RegleTraiteLot, DB_CGTranches, DB_Remplacant, DB_EmplGroup, DB_DrapeauType, DB_AncienTVA,
            DB_Motifs, DB_Emetteur, DB_MotifRetour>();
}

void DeleteProfileTables() {
  // The loop variable is a reference, so the slot itself becomes null and CreateProfileTables can
  // fill it again.
  for (DB_Profile*& table : db_prf) {
    delete table;
    table = nullptr;
  }
}

/*
 * Turns row operations into requests of the server call held in gNetCall and turns the answers
 * into statuses. A row function takes the table id from the code's low byte, refuses an invalid
 * one, sizes its buffers with SizeStruct, combines a request constant with the caller's bits and
 * goes through DbNetCall. Selects and updates read the result with DbStatus; inserts and deletes
 * use StampStatus, which also records the table's new stamp in pTimeMod. Record buffers often
 * serve as input and output at once, so their contents after a call depend on the reply.
 */
#include "datamodel/db_request.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/client_log.h"
#include "datamodel/schema.h"
#include "platform/hook_slot.h"

// Row [1] is written by StampStatus. Index ids go beyond the 110 entries, so an id has to pass
// through schema::BaseTable before it is used as a subscript.
uint32_t pTimeMod[2][110];

namespace {

platform::HookSlot<NetCallFunction> gNetCall;

// The request kind sits in bits 16 and up, the caller's mode and table id below: kSelect with code
// 0x705 gives request 0x40705. Constants such as kUpdateSameKey also fix some of the lower bits.
constexpr uint32_t kSelect = 0x40000;
constexpr uint32_t kSelectPKey = 0x44700;
constexpr uint32_t kPercent = 0x30000;
constexpr uint32_t kInsert = 0x60000;
constexpr uint32_t kInsertMany = 0x160000;
constexpr uint32_t kUpdate = 0x70000;
constexpr uint32_t kUpdateSameKey = 0x71000;
constexpr uint32_t kUpdateNewKey = 0x79000;
constexpr uint32_t kDelete = 0x80000;
constexpr uint32_t kDeleteMany = 0x8FE00;
constexpr uint32_t kSelectTemp = 0xF007B;

constexpr uint32_t kModeMask = 0x1F00;
constexpr uint32_t kManyMark = 0xFF;  // bits 8-15 of a multi-insert

// Drops what a caller set above bit 15, which would otherwise change the request kind.
uint32_t Low16(uint32_t code) { return code & 0xFFFF; }
int32_t TableByte(uint32_t code) { return static_cast<int32_t>(code & 0xFF); }
// Only the upper bound is tested, since TableByte yields 0-255 and cannot be negative.
bool ValidId(int32_t id) { return id < schema::kIdCount; }
uint32_t RecordSize(int32_t id) { return SizeStruct(id, 0); }
uint32_t KeySize(int32_t id) { return SizeStruct(id, schema::kSizeKey); }

// The modes that scan a table in its stored order are served for the first
// tables and indexes only.
bool ModeAllowed(int32_t id, uint32_t mode) {
  if (mode != 0x000 && mode != 0x400 && mode != 0x500) return true;
  return id <= 58 || (id >= schema::kFirstIndex && id <= 165);
}

// How many bytes from the start of the record are sent as search input. In a mode that gives 0 the
// record is only a place for the reply.
uint32_t SelectInputSize(int32_t id, uint32_t mode) {
  switch (mode) {
    case 0x700: case 0x800: case 0x900: case 0xA00: case 0x1000: return KeySize(id);
    case 0x600: return 4;
    default: return 0;
  }
}

// Status of an insert or delete, whose result below the server's answers is
// the table's new stamp.
int32_t StampStatus(int32_t id, int32_t result) {
  // A refused or blocked call (-1) and the server's special answers go to DbStatus and leave the
  // stamp alone. 0 is a stamp like the others here and is stored.
  if (result < 0 || result > dbstatus::kLastStamp) return DbStatus(result);
  pTimeMod[1][schema::BaseTable(id)] = static_cast<uint32_t>(result);
  return dbstatus::kOk;
}

}  // namespace

NetCallFunction SetDbNetCall(NetCallFunction call) { return gNetCall.Set(std::move(call)); }

int32_t DbNetCall(uint32_t code, const void* input, uint32_t inputSize, void* output,
                  uint32_t outputSize) {
  // The local copy keeps the function alive for the whole call, even if another thread replaces it
  // through SetDbNetCall meanwhile.
  if (const NetCallFunction call = gNetCall.Get())
    return call(code, input, inputSize, output, outputSize);
  // Sizes from kOutputCollect up are markers and not byte counts, so clearing that many bytes
  // would run far past the output object.
  if (outputSize != 0 && outputSize < netcall::kOutputCollect && output)
    std::memset(output, 0, outputSize);
  return netcall::kBlocked;
}

int32_t DbStatus(int32_t result) {
  // Only 0 is success: any other positive result without a case here, such as 5, becomes kFailed
  // just as -1 does.
  switch (result) {
    case 0: return dbstatus::kOk;
    case dbstatus::kResultUnchanged: return dbstatus::kUnchanged;
    case dbstatus::kResultNoRow: return dbstatus::kNoRow;
    case dbstatus::kResult4: return dbstatus::kAnswer4;
    default: return dbstatus::kFailed;
  }
}

int32_t DB_Select(uint32_t code, void* record) {
  const int32_t id = TableByte(code);
  if (!ValidId(id)) return dbstatus::kFailed;
  const uint32_t mode = code & kModeMask;
  if (!ModeAllowed(id, mode)) {
    char line[96];
    std::snprintf(line, sizeof line, "DB_Select: mode 0x%X refused on table %d", mode, id);
    WriteClientLog(line, nullptr, true);
    return dbstatus::kFailed;
  }
  // The record is input and output, so a blocked call clears it, search key included. A caller
  // that still needs the key must keep a copy or use DB_SelectPKey.
  return DbStatus(DbNetCall(kSelect | Low16(code), record, SelectInputSize(id, mode), record,
                            RecordSize(id)));
}

int32_t DB_SelectPKey(uint32_t table, const void* key, void* record) {
  const int32_t id = TableByte(table);
  if (!ValidId(id)) return dbstatus::kFailed;
  const uint32_t keySize = KeySize(id), size = RecordSize(id);
  // The key survives a reply or a blocked call written over a shared buffer.
  const auto* keyBytes = static_cast<const unsigned char*>(key);
  const std::vector<unsigned char> savedKey(keyBytes, keyBytes + keySize);
  const int32_t status =
      DbStatus(DbNetCall(kSelectPKey | Low16(table), savedKey.data(), keySize, record, size));
  // A result such as kResultNoRow is positive, so a reply may already lie in the record; rewriting
  // it whole leaves nothing of that. The subtraction relies on a key being no longer than its
  // record.
  if (status != dbstatus::kOk) {
    auto* out = static_cast<unsigned char*>(record);
    // An empty vector may return a null pointer, which memcpy must not get even for 0 bytes.
    if (keySize > 0) std::memcpy(out, savedKey.data(), keySize);
    std::memset(out + keySize, 0, size - keySize);
  }
  return status;
}

int32_t DB_FindKey(uint32_t table, const void* key) {
  const int32_t id = TableByte(table);
  if (!ValidId(id)) return dbstatus::kFailed;
  // A scratch record takes the reply, so the caller supplies only the key. kNoRow means the row is
  // absent; kFailed leaves the question open.
  std::vector<unsigned char> record(RecordSize(id));
  return DB_SelectPKey(table, key, record.data());
}

int32_t DB_UpdateRow(uint32_t code, void* record) {
  const int32_t id = TableByte(code);
  if (!ValidId(id)) return dbstatus::kFailed;
  const uint32_t size = RecordSize(id);
  return DbStatus(DbNetCall(kUpdate | Low16(code), record, size, record, size));
}

int32_t DB_UpdateWithPKey(uint32_t code, const void* oldRecord, void* newRecord) {
  const int32_t id = TableByte(code);
  if (!ValidId(id)) return dbstatus::kFailed;
  const uint32_t size = RecordSize(id);
  int32_t keySize = 0;
  // ComparePKey also delivers the key's length, which the changed-key request below needs.
  if (ComparePKey(id, oldRecord, newRecord, &keySize) == 0)
    return DbStatus(DbNetCall(kUpdateSameKey | Low16(code), newRecord, size, newRecord, size));
  // The server finds the row by the old key, placed right after the new record: a 100-byte record
  // with an 8-byte key makes 108 bytes. The reply is one record long and goes to newRecord, not to
  // this buffer.
  std::vector<unsigned char> input(size + static_cast<uint32_t>(keySize));
  std::memcpy(input.data(), newRecord, size);
  if (keySize > 0) std::memcpy(input.data() + size, oldRecord, static_cast<size_t>(keySize));
  return DbStatus(DbNetCall(kUpdateNewKey | Low16(code), input.data(),
                            static_cast<uint32_t>(input.size()), newRecord, size));
}

int32_t DB_InsertRow(uint32_t code, void* records) {
  const int32_t id = TableByte(code);
  if (!ValidId(id)) return dbstatus::kFailed;
  const uint32_t size = RecordSize(id);
  // The single insert passes the whole code on, so bits above 15 reach the request too, unlike in
  // the other row functions that use Low16.
  if (((code >> 8) & 0xFF) != kManyMark)
    return StampStatus(id, DbNetCall(kInsert | code, records, size, records, size));
  // The count moves from bits 16-23 down to bits 8-15 of the request: code 0x3FF05 inserts 3
  // records into table 5 as request 0x160305.
  const uint32_t n = (code >> 16) & 0xFF;
  if (n == 0) return dbstatus::kFailed;
  const uint32_t bytes = n * size;  // at most 255 records of at most 65535 bytes
  return StampStatus(id, DbNetCall(kInsertMany | (n << 8) | static_cast<uint32_t>(id), records,
                                   bytes, records, bytes));
}

int32_t DB_DeleteRow(uint32_t code, const void* record) {
  const int32_t id = TableByte(code);
  if (!ValidId(id)) return dbstatus::kFailed;
  // The whole record is sent, not just its key, and no output is asked for; the result itself
  // carries the stamp.
  return StampStatus(id, DbNetCall(kDelete | Low16(code), record, RecordSize(id), nullptr, 0));
}

int32_t DB_DeleteRowsByKey(uint32_t table, const void* records, int32_t n) {
  const int32_t id = TableByte(table);
  if (!ValidId(id) || n < 0) return dbstatus::kFailed;
  // Multiplied in 64 bits because n is not limited to 255 here: 2,000,000 records of 4000 bytes
  // are 8,000,000,000, more than a 32-bit size holds. An n of 0 passes and sends a request without
  // input.
  const uint64_t bytes = static_cast<uint64_t>(n) * RecordSize(id);
  if (bytes > UINT32_MAX) return dbstatus::kFailed;
  return StampStatus(id, DbNetCall(kDeleteMany | Low16(table), records,
                                   static_cast<uint32_t>(bytes), nullptr, 0));
}

int32_t DB_GetPercent(uint32_t code, const void* record) {
  const int32_t id = TableByte(code);
  if (!ValidId(id)) return -1;
  const uint32_t size = RecordSize(id);
  std::vector<unsigned char> input(size + 4);
  std::memcpy(input.data(), record, size);
  // The table byte already travels in the request code, so the four bytes after the record carry
  // only the bits above it: 0x12305 is sent as 0x12300.
  const uint32_t rest = code & ~0xFFu;
  std::memcpy(input.data() + size, &rest, 4);
  uint32_t answer = 0;
  const int32_t result = DbNetCall(kPercent | static_cast<uint32_t>(id), input.data(),
                                   static_cast<uint32_t>(input.size()), &answer, sizeof answer);
  // The call's result only tells whether it worked; the value comes from the answer buffer and
  // stays 0 if the reply is empty.
  return result >= 0 ? static_cast<int32_t>(answer) : -1;
}

int32_t DB_SelectTempTable(uint32_t code, void* record, uint32_t tempId) {
  if (tempId == 0) return DB_Select(code, record);
  const int32_t id = TableByte(code);
  if (!ValidId(id)) return dbstatus::kFailed;
  const uint32_t size = RecordSize(id);
  // Code at 0, temporary table id at 4, record at 8. The request code is the constant alone, so
  // the table and mode reach the server only through these first four bytes.
  std::vector<unsigned char> input(8 + size);
  std::memcpy(input.data(), &code, 4);
  std::memcpy(input.data() + 4, &tempId, 4);
  std::memcpy(input.data() + 8, record, size);
  // The raw result is returned without DbStatus: a missing row is kResultNoRow here, but kNoRow
  // when tempId is 0.
  return DbNetCall(kSelectTemp, input.data(), static_cast<uint32_t>(input.size()), record, size);
}

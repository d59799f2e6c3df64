#pragma once
// The data model's road to the pharmacy's server, and the row requests.
//
// Every request goes through one call of NetCall's form in a replaceable
// slot: the start-up installs the client's NetCall there; until then (and
// whenever the slot is empty) a request is not sent and gets the blocked
// result, -1 with an ordinary output buffer zeroed.
//
// Output sizes of that call: 0 no output; kOutputAllocated: `output` is the
// address of a char* that receives a new[] block of the reply and one zero
// byte (left alone when the reply is empty); kOutputCollect + n: `output` is
// a TLCollect (a TCollect passed as its TLCollect base) that gets the reply
// appended as records of n bytes (0: its item size); any other value: a
// buffer that gets the reply cut at its size, the rest left as it was. The
// reply is delivered only for a result of 0 or more.
//
// Row functions take a request code's low part: table or index id in bits
// 0-7, select mode in bits 8-12; sizes come from SizeStruct. They return a
// status (DbStatus): a table byte above 196, a select mode 0x000, 0x400 or
// 0x500 on an id outside 0-58 and 110-165 (logged), a multi-insert of no
// record, or a byte count beyond 32 bits give 1792 without a request.
#include <cstdint>
#include <functional>

#include "base/export.h"

using NetCallFunction = std::function<int32_t(uint32_t code, const void* input, uint32_t inputSize,
                                              void* output, uint32_t outputSize)>;

namespace netcall {

constexpr uint32_t kOutputAllocated = 0xFFFFFFFF;
constexpr uint32_t kOutputCollect = 0xFFFF0000;
// The library's own result of a request that was not sent.
constexpr int32_t kBlocked = -1;

}  // namespace netcall

namespace dbstatus {

constexpr int32_t kOk = 0;
constexpr int32_t kUnchanged = 1;  // the server's 0x7FFFFFFA
constexpr int32_t kNoRow = 2;      // the server's 0x7FFFFFFB
constexpr int32_t kAnswer4 = 4;    // the server's 0x7FFFFFFC
constexpr int32_t kNotInserted = 256;
constexpr int32_t kFailed = 1792;

// Server results with a meaning of their own; below them a result of an
// insert or delete is the table's new modification stamp.
constexpr int32_t kResultUnchanged = 0x7FFFFFFA;
constexpr int32_t kResultNoRow = 0x7FFFFFFB;
constexpr int32_t kResult4 = 0x7FFFFFFC;
constexpr int32_t kLastStamp = 0x7FFFFFF9;

}  // namespace dbstatus

// Installs the request call (an empty one blocks every request again) and
// returns the previous one. Thread-safe.
TRM_EXPORT NetCallFunction SetDbNetCall(NetCallFunction call);
// One request through the installed call, or the blocked result.
TRM_EXPORT int32_t DbNetCall(uint32_t code, const void* input, uint32_t inputSize, void* output,
                             uint32_t outputSize);
// The status of a NetCall result (0, 1, 2, 4, else 1792).
TRM_EXPORT int32_t DbStatus(int32_t result);

extern "C" {

// Table-modification stamps: [0] and [1] by table id, filled at login; a
// successful insert or delete stores the stamp in [1] at its base table.
TRM_EXPORT extern uint32_t pTimeMod[2][110];

// Reads one row by mode (request 0x40000): sends the key prefix for the modes
// 0x700, 0x800, 0x900, 0xA00 and 0x1000, 4 bytes for 0x600, else nothing;
// the reply record is written over `record`.
TRM_EXPORT int32_t DB_Select(uint32_t code, void* record);
// Reads the row of a full primary key (request 0x44700) from `key` into
// `record`. On any status but 0 `record` holds the key prefix and zeros
// (`key` and `record` may be the same buffer).
TRM_EXPORT int32_t DB_SelectPKey(uint32_t table, const void* key, void* record);
// Whether the key's row exists: DB_SelectPKey's status.
TRM_EXPORT int32_t DB_FindKey(uint32_t table, const void* key);
// Writes a row (request 0x70000) and reads it back into `record`.
TRM_EXPORT int32_t DB_UpdateRow(uint32_t code, void* record);
// Writes `newRecord` over the row of `oldRecord`'s primary key: 0x71000 when
// the keys are equal, else 0x79000 with the old key prefix after the record.
// The reply is written into `newRecord`.
TRM_EXPORT int32_t DB_UpdateWithPKey(uint32_t code, const void* oldRecord, void* newRecord);
// Inserts a row (request 0x60000 | code), or with bits 8-15 0xFF the n =
// bits 16-23 consecutive records of `records` (request 0x160000); replies
// come back over the records. A stamp result is stored and gives 0.
TRM_EXPORT int32_t DB_InsertRow(uint32_t code, void* records);
// Deletes the row of the record (request 0x80000); stamps as DB_InsertRow.
TRM_EXPORT int32_t DB_DeleteRow(uint32_t code, const void* record);
// Deletes the rows of `n` consecutive records (request 0x8FE00); stamps as
// DB_InsertRow. A negative n gives 1792 without a request.
TRM_EXPORT int32_t DB_DeleteRowsByKey(uint32_t table, const void* records, int32_t n);
// The server's u32 answer for the record and the code's bits above its
// table byte (request 0x30000), or -1 when the request fails or is refused.
TRM_EXPORT int32_t DB_GetPercent(uint32_t code, const void* record);
// DB_Select on a temporary table: tempId 0 is DB_Select; otherwise request
// 0xF007B with {code, tempId, record}, the reply written into `record` and
// the result returned as it came (1792 for a refused table byte).
TRM_EXPORT int32_t DB_SelectTempTable(uint32_t code, void* record, uint32_t tempId);

}  // extern "C"

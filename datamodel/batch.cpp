/*
 * Collects row changes as packed entries in one growing block and sends the block as a single
 * request. Each change is appended behind an 8-byte header; when no room can be made, the queue is
 * sent and the append tried once more. Sending empties the queue whatever the server answers, so a
 * refused batch is not kept for another try.
 */
#include "datamodel/batch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/client_log.h"
#include "datamodel/db_request.h"
#include "datamodel/schema.h"

TBatchUpdater::TBatchUpdater(int32_t table)
    : queue(static_cast<int>(sizeof(EntryHeader) + SizeStruct(table, 0)), 0, kFirstRoom),
      table(table),
      recordSize(SizeStruct(table, 0)) {}

bool TBatchUpdater::Append(OpType type, const void* record) {
  if (static_cast<uint32_t>(queue.count) >= queue.limit) {
    // Doubles the room but stays within perChunk: a full queue of 100 asks for 200. If the cap
    // leaves no more room than the entries already use, the append fails and InsertOp sends the
    // queue.
    const int64_t room = std::min<int64_t>(queue.limit == 0 ? kFirstRoom : int64_t{queue.limit} * 2, queue.perChunk);
    if (room <= queue.count || queue.AllocateForPool(static_cast<int>(room)) == 0) return false;
  }
  queue.SetCount(queue.count + 1);  // within the room made above: the entry is written whole below
  char* entry = queue.At(queue.count - 1);
  const EntryHeader header{static_cast<uint32_t>(table), type};
  std::memcpy(entry, &header, sizeof header);
  // A null record is sent as zeros, so the entry keeps its fixed size.
  if (record != nullptr) std::memcpy(entry + sizeof header, record, recordSize);
  else std::memset(entry + sizeof header, 0, recordSize);
  return true;
}

bool TBatchUpdater::InsertOp(OpType type, const void* record) {
  if (Append(type, record)) return true;
  Execute();
  if (Append(type, record)) return true;
  const std::string line = "TBatchUpdater: operation " + std::to_string(type) + " on table " +
                           std::to_string(table) + " could not be queued";
  WriteClientLog(line.c_str(), nullptr, true);
  return false;
}

int32_t TBatchUpdater::Execute() {
  if (queue.count == 0) return 1;
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(queue.count)} * queue.itemSize;
  const int32_t result = DbNetCall(kRequest, queue.At(0), static_cast<uint32_t>(bytes), nullptr, 0);
  queue.SetCount(0);  // the room stays for the next entries
  return result == 0 ? 1 : 0;
}

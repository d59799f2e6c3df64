#pragma once
// A queue of row changes of one table, sent in one request (0xF0100). Each
// entry is {u32 table id, u32 operation type, the record}. The queue starts
// with room for 100 entries and doubles as it fills; when it cannot grow it
// is sent first and the append retried, and an operation that still cannot
// be queued makes the call fail (logged): none is dropped silently.
// One thread at a time.
#include <cstdint>

#include "base/collect.h"
#include "base/export.h"

class TRM_EXPORT TBatchUpdater {
 public:
  enum OpType : uint32_t { opInsert = 0, opUpdate = 1, opDelete = 2 };
  static constexpr uint32_t kRequest = 0xF0100;
  static constexpr int kFirstRoom = 100;

#pragma pack(push, 1)
  struct EntryHeader {
    uint32_t table;
    uint32_t type;
  };
#pragma pack(pop)
  static_assert(sizeof(EntryHeader) == 8);

  // An empty queue for a table 0-109 (SizeStruct gives the record size).
  explicit TBatchUpdater(int32_t table);
  TBatchUpdater(const TBatchUpdater&) = delete;
  TBatchUpdater& operator=(const TBatchUpdater&) = delete;

  bool Insert(const void* record) { return InsertOp(opInsert, record); }
  bool Update(const void* record) { return InsertOp(opUpdate, record); }
  bool Delete(const void* record) { return InsertOp(opDelete, record); }

  // 1 when empty; else sends every entry, empties the queue and gives 1 when
  // the server answered 0, else 0.
  int32_t Execute();

  int32_t Count() const { return queue.count; }
  uint32_t RecordSize() const { return recordSize; }

 private:
  bool InsertOp(OpType type, const void* record);
  bool Append(OpType type, const void* record);

  TCollect queue;
  int32_t table;
  uint32_t recordSize;
};

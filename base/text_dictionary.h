#pragma once
// TTextDictionary: a pool of distinct texts, each stored once with its NUL
// and identified by its byte offset in the pool (the first text gets id 0),
// so that records can carry a 32-bit id instead of a text. The index is a
// TSortCollect of the 32-bit offsets in the byte order of their texts.
//
// The dictionary either owns a pool that grows by poolDelta bytes, or is a
// read-only view of an outside pool (poolDelta 0) that serves At only. A pool
// written by an owner (pool, poolLength) can be saved and later given to
// SetData: every id then resolves to the same text. One thread at a time.
#include <cstdint>

#include "base/collect.h"
#include "base/export.h"

class TRM_EXPORT TTextDictionary : public TSortCollect {
 public:
  // An owned pool of `poolCapacity` bytes (0 when that fails) whose index has
  // room for poolCapacity / 32 ids; `poolDelta` as SetDelta takes it.
  TTextDictionary(unsigned int poolCapacity, unsigned int poolDelta);
  // A view of `size` bytes at `data`, which must outlive it.
  TTextDictionary(const char* data, unsigned int size);
  // The default construction the host programs use: an empty owned pool
  // growing by 32768 bytes, as (0, 0).
  TTextDictionary();
  ~TTextDictionary() override;

  // The texts at the offsets `a` and `b` point at, byte by byte as unsigned
  // values: -1, 0 or 1.
  int Compare(const void* a, const void* b) const override;

  // Forgets every text (an owned pool keeps its memory; a view lets its
  // pool go).
  void Clear();
  // A view lets its pool go first; then the pool grows by `delta` bytes
  // (0: 32768) and the index by delta / 32 ids, and the dictionary owns it.
  void SetDelta(unsigned int delta);
  // Frees an owned pool and the index, and becomes a view of `size` bytes at
  // `data`.
  void SetData(const char* data, unsigned int size);

  // The id of `text`, stored first when new; -1 for a null text, a view, or
  // when memory runs out (every stored text stays).
  int InsertOrFind(const char* text);
  // The text of `id`; an empty text for an id that is negative, beyond the
  // pool, not the start of a text, or of a text without its NUL in the pool.
  const char* At(int id) const;

  char* pool;
  uint32_t poolCapacity;
  uint32_t poolDelta;  // 0: a view of an outside pool
  uint32_t poolLength;
};

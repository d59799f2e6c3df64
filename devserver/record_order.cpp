/*
 * Orders packed records by primary key for a table id and by the index's own fields for an id from
 * schema::kFirstIndex on, where CompareRows, unlike CompareKeys, settles ties by the primary key.
 */
#include "devserver/record_order.h"

#include "datamodel/schema.h"

namespace devserver {
namespace {

int32_t CompareIndexFields(int32_t id, const uint8_t* a, const uint8_t* b) {
  const DbiCompound& index = dbiCompound[id - schema::kFirstIndex];
  const DbiRecDesc& desc = dbi_RecDesc[index.table];
  for (uint8_t number : index.fields) {
    // Field numbers count from 1, hence the - 1 below; a 0 or a number beyond the table's fields
    // ends the list.
    if (number == 0 || number > desc.count) break;
    const int32_t order = schema::CompareField(desc.fields[number - 1], a, b);
    if (order != 0) return order;
  }
  return 0;
}

}  // namespace

bool IsRowId(int32_t id) { return id >= 0 && id < schema::kIdCount; }

int32_t CompareKeys(int32_t id, const uint8_t* a, const uint8_t* b) {
  if (id >= schema::kFirstIndex) return CompareIndexFields(id, a, b);
  return ComparePKey(id, a, b, nullptr);
}

int32_t CompareRows(int32_t id, const uint8_t* a, const uint8_t* b) {
  if (id < schema::kFirstIndex) return ComparePKey(id, a, b, nullptr);
  const int32_t order = CompareIndexFields(id, a, b);
  return order != 0 ? order : ComparePKey(id, a, b, nullptr);
}

}  // namespace devserver

#include "devserver/record_order.h"

#include <cstring>
#include <string_view>

#include "datamodel/schema.h"
#include "platform/collation.h"

namespace devserver {
namespace {

std::string_view TextIn(const uint8_t* field, size_t size) {
  const char* text = reinterpret_cast<const char*>(field);
  return {text, strnlen(text, size)};
}

// One field as ComparePKey compares the fields of a primary key.
int32_t CompareField(const DbiField& field, const uint8_t* a, const uint8_t* b) {
  const size_t size = dbi_FieldType[field.type].size;
  a += field.offset;
  b += field.offset;
  if (field.type >= schema::kFirstTextType && field.type <= schema::kLastTextType)
    return platform::Collate(TextIn(a, size), TextIn(b, size));
  const int order = std::memcmp(a, b, size);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int32_t CompareIndexFields(int32_t id, const uint8_t* a, const uint8_t* b) {
  const DbiCompound& index = dbiCompound[id - schema::kFirstIndex];
  const DbiRecDesc& desc = dbi_RecDesc[index.table];
  for (uint8_t number : index.fields) {
    if (number == 0 || number > desc.count) break;
    const int32_t order = CompareField(desc.fields[number - 1], a, b);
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

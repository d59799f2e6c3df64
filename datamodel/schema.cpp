/*
 * Answers lookups about tables, indexes, fields and keys from constant tables, and compares
 * records by their primary key. Ids are range-checked before they index anything, so an unknown
 * one ends in an empty answer. SizeStruct, GetFieldDescription and ComparePKey share ExtentOf,
 * which keeps a size and the field that ends it in step. No state is kept between calls.
 */
#include "datamodel/schema.h"

#include <cstring>
#include <string_view>

#include "datamodel/schema_layout.h"
#include "platform/collation.h"

namespace schema {
namespace {

// STVENTE lists its field 6 (`Points`) after all the others.
constexpr int32_t kStVente = 17;
constexpr int32_t kStVenteMovedField = 6;
constexpr int32_t kBlobs = 36;
constexpr int32_t kFirstBlobStore = 110;
constexpr int32_t kLastBlobStore = 119;
constexpr char kBlobStoreLetters[] = "OCLRMPIFV";  // stores 110 to 118

bool IsId(int32_t id) { return id >= 0 && id < kIdCount; }
bool IsTable(int32_t id) { return id >= 0 && id < kTableCount; }

// The size SizeStruct gives and the field that ends it.
struct Extent {
  uint16_t size;
  int16_t field;
};

// The base-key bit is tested before the general key case, so 0x1000 alone works like 0x1001. Id
// 111 gives 314 for flags 0, 60 for 1 and 4 for 0x1001.
Extent ExtentOf(int32_t id, uint32_t flags) {
  if (!IsId(id)) return {0, -1};
  const IdLayout& l = kIdLayout[id];
  if (flags == 0) return {l.recordSize, l.lastField};
  if (flags & kSizeBasePrimaryKey) return {l.primaryKeySize, l.primaryKeyField};
  return {l.keySize, l.keyField};
}

std::string_view TextIn(const unsigned char* field, size_t size) {
  const char* text = reinterpret_cast<const char*>(field);
  // strnlen stops at the field's end, so a text that fills its field without a terminator stays
  // bounded.
  return {text, strnlen(text, size)};
}

}  // namespace

int32_t BaseTable(int32_t id) { return IsId(id) ? kIdLayout[id].table : -1; }

int32_t FieldAtTextPosition(int32_t table, int32_t position) {
  if (table != kStVente || position < kStVenteMovedField) return position;
  // With STVENTE's 26 fields, positions 0 to 5 map to themselves, 6 to 24 move up by one, and 25
  // gives field 6.
  return position == dbi_RecDesc[table].count - 1 ? kStVenteMovedField : position + 1;
}

const char* TableDescription(int32_t table) {
  return IsTable(table) ? kTableText[table].description : nullptr;
}

int32_t CompareField(const DbiField& f, const unsigned char* a, const unsigned char* b) {
  const size_t size = dbi_FieldType[f.type].size;
  a += f.offset;
  b += f.offset;
  if (f.type >= kFirstTextType && f.type <= kLastTextType)
    return platform::Collate(TextIn(a, size), TextIn(b, size));
  // Storage order is not numeric order for little-endian numbers: 256 begins with byte 0 and so
  // sorts before 1.
  for (size_t i = 0; i < size; ++i)
    if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
  return 0;
}

}  // namespace schema

using namespace schema;

uint16_t SizeStruct(int32_t id, uint32_t flags) { return ExtentOf(id, flags).size; }

const DbiField* GetFieldDescription(int32_t id, uint32_t flags) {
  const Extent e = ExtentOf(id, flags);
  // Must precede the lookup: a size of 0 comes with field -1, and for an unknown id with table -1.
  if (e.size == 0) return nullptr;
  return &dbi_RecDesc[BaseTable(id)].fields[e.field];
}

int32_t ComparePKey(int32_t id, const void* a, const void* b, int32_t* keySize) {
  const Extent key = ExtentOf(id, kSizeKey | kSizeBasePrimaryKey);
  if (keySize) *keySize = key.size;
  if (key.size == 0) return 0;
  const DbiField* fields = dbi_RecDesc[BaseTable(id)].fields;
  // The key consists of leading fields, so counting down from its last field to 0 covers it whole.
  for (int32_t f = key.field; f >= 0; --f) {
    const int32_t order = CompareField(fields[f], static_cast<const unsigned char*>(a),
                                       static_cast<const unsigned char*>(b));
    if (order != 0) return order;
  }
  return 0;
}

int32_t GetTableName(int32_t id, char* buffer, int32_t size) {
  if (IsTable(id)) {
    const std::string_view name = kTableText[id].name;
    if (buffer && size > 0) {
      const size_t n = name.size() < static_cast<size_t>(size - 1) ? name.size() : static_cast<size_t>(size - 1);
      std::memcpy(buffer, name.data(), n);
      buffer[n] = 0;
    }
    return static_cast<int32_t>(name.size());
  }
  // From here the buffer is input, a NUL-terminated name, and size plays no part.
  if (!buffer) return -1;
  for (int32_t t = 0; t < kTableCount; ++t)
    if (platform::CollateNoCase(buffer, kTableText[t].name) == 0) return t;
  return -1;
}

std::string GetTableFileName(int32_t id) {
  // Tested before IsTable because 110 to 119 are not table ids, and BLOBS, which is one, would
  // otherwise get a .myd name.
  if (id == kBlobs || (id >= kFirstBlobStore && id <= kLastBlobStore)) return GetBlobTableFileName(id);
  if (!IsTable(id)) return {};
  return std::string(kTableText[id].name) + ".myd";
}

std::string GetBlobTableFileName(int32_t id) {
  std::string name = "blobbin";
  const int32_t store = id - kFirstBlobStore;
  // The minus 1 leaves out the literal's NUL, so store 119, at offset 9, gets no letter.
  if (store >= 0 && store < static_cast<int32_t>(sizeof kBlobStoreLetters - 1)) name += kBlobStoreLetters[store];
  return name + ".mb";
}

int32_t DB_GetFieldNames(int32_t id, std::vector<std::string>& names) {
  if (!IsTable(id)) return 0;
  const DbiRecDesc& desc = dbi_RecDesc[id];
  for (int32_t position = 0; position < desc.count; ++position)
    names.emplace_back(desc.fields[FieldAtTextPosition(id, position)].name);
  return desc.count;
}

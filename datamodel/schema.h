#pragma once
// The schema of the server's 110 tables of packed records, exported to the
// host programs, and the sizes every row request sends and receives.
//
// Ids: a table id is 0-109; an index id is 110-196 and names a secondary
// index of a base table, whose record it carries. Every function checks its
// id: outside 0-196 (or outside the tables where only a table will do) it
// answers "nothing" (size 0, null, -1, an empty text or no names).
//
// Records are packed, little-endian, the same in memory and on the wire (the
// structs of datamodel/schema_records.h, the classes of datamodel/records.h).
// Texts are Windows-1252.
#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"

namespace schema {

constexpr int32_t kTableCount = 110;
constexpr int32_t kFirstIndex = 110;
constexpr int32_t kIndexCount = 87;
constexpr int32_t kIdCount = kFirstIndex + kIndexCount;
constexpr int32_t kFieldTypeCount = 65;
// Text types, compared as texts by ComparePKey.
constexpr uint8_t kFirstTextType = 1;
constexpr uint8_t kLastTextType = 42;
// A two-part name, followed in its record by the 16-bit length of its first part plus 1.
constexpr uint8_t kNameType = 52;

// SizeStruct flags: any nonzero value asks for a key prefix; with this bit an
// index id gives its base table's primary-key prefix.
constexpr uint32_t kSizeKey = 1;
constexpr uint32_t kSizeBasePrimaryKey = 0x1000;

}  // namespace schema

// The converters of a field type (type size, text, field), in the exported
// calling form: a text-to-field converter reads a NUL-terminated text and
// fills the field; a field-to-text converter writes a NUL-terminated text
// into a buffer of kFieldTextSize bytes (datamodel/field_converters.h).
using DbiTextToField = void (*)(int32_t size, const char* text, void* field);
using DbiFieldToText = void (*)(int32_t size, char* text, const void* field);

// The text form of a field type; types that share one share converters. The
// library's own conversions go by this kind, never by a converter's address.
enum class DbiConverter : uint8_t {
  kChar,        // 0: one character
  kCharZ,       // 1: one character and a zero byte
  kText,        // 2-42, 58, 61: NUL-terminated text
  kU8,          // 43
  kI16,         // 44
  kI32,         // 45, 51, 60
  kDate,        // 46
  kDateTime,    // 47
  kHundredths,  // 48, 49: amounts, in hundredths as text
  kDecimal,     // 50
  kName,        // 52: two parts, and the length field after it
  kUnitCode,    // 53: printed as a number, read as two characters
  kCode12,      // 54
  kCode97,      // 55
  kDateHighBit, // 56
  kRefundCode,  // 57
  kBirthDate,   // 59
  kSuffixed,    // 62: number times 100 plus a character
  kI24,         // 63
  kSingle,      // 64
};

// One entry per field type 0-64. Only the converters may change.
struct DbiFieldType {
  DbiTextToField textToField;
  DbiFieldToText fieldToText;
  const uint8_t size;  // bytes
  const uint8_t kind;  // exported for the host programs
  const DbiConverter converter;
};

// A field of a record: where it begins, its type and its name.
struct DbiField {
  uint16_t offset;
  uint8_t type;
  const char* name;
};

// The fields of a table, in record order.
struct DbiRecDesc {
  const DbiField* fields;
  uint8_t count;
};

// A secondary index, byte for byte as the host programs read it.
#pragma pack(push, 1)
struct DbiCompound {
  uint8_t table;      // base table id
  uint8_t number;     // index number within the table, from 0
  uint8_t flag;       // 0 or 1, for the host programs
  uint8_t fields[6];  // 1-based field numbers in index order, 0 after the last
};
#pragma pack(pop)
static_assert(sizeof(DbiCompound) == 9);

extern "C" {

TRM_EXPORT extern DbiFieldType dbi_FieldType[schema::kFieldTypeCount];
TRM_EXPORT extern const DbiRecDesc dbi_RecDesc[schema::kTableCount];
// Number of leading fields that make the primary key (0 for SYSTEM and PROFILE).
TRM_EXPORT extern const uint8_t dbiPrimary[schema::kTableCount];
TRM_EXPORT extern const DbiCompound dbiCompound[schema::kIndexCount];

// With flags 0 the record size of the id's base table; otherwise the key
// prefix: a table's primary key, an index's own key (its highest-numbered
// field's end) unless kSizeBasePrimaryKey is set. 0 without a key.
TRM_EXPORT uint16_t SizeStruct(int32_t id, uint32_t flags);
// The field whose end is SizeStruct (id, flags); null when that size is 0.
TRM_EXPORT const DbiField* GetFieldDescription(int32_t id, uint32_t flags);
// Compares two records of the id's base table on its primary key, from the
// last key field back to the first: texts (types 1-42, read within their
// field) in the system's case-sensitive word order (platform::Collate), other
// fields byte by byte. Negative, 0 (equal keys, or no key) or positive;
// `keySize`, when given, receives the primary-key prefix size.
TRM_EXPORT int32_t ComparePKey(int32_t id, const void* a, const void* b, int32_t* keySize);
// For a table id: copies its name into `buffer` (at most size - 1 characters
// and the NUL; nothing when size is 0) and returns the name's length. For any
// other id: the id of the table whose name is the text in `buffer`, ignoring
// case, or -1.
TRM_EXPORT int32_t GetTableName(int32_t id, char* buffer, int32_t size);

}  // extern "C"

// The server file of a table: "NAME.myd"; for BLOBS (36) and the blob stores
// 110-119, GetBlobTableFileName. Empty for any other id.
TRM_EXPORT std::string GetTableFileName(int32_t id);
// "blobbin", the store's letter (110 O, 111 C, 112 L, 113 R, 114 M, 115 P,
// 116 I, 117 F, 118 V; none for other ids), ".mb".
TRM_EXPORT std::string GetBlobTableFileName(int32_t id);
// Appends the names of a table's fields in text order (record order, but
// STVENTE lists `Points` last) and returns their number; 0 and nothing
// appended for an id that is not a table.
TRM_EXPORT int32_t DB_GetFieldNames(int32_t id, std::vector<std::string>& names);

namespace schema {

// The table an id is based on (the id itself for a table), or -1.
TRM_EXPORT int32_t BaseTable(int32_t id);
// The field of `table` at text position `position` (see DB_GetFieldNames).
TRM_EXPORT int32_t FieldAtTextPosition(int32_t table, int32_t position);
// A table's description text ("" when it has none), or null for a non-table id.
TRM_EXPORT const char* TableDescription(int32_t table);
// One field of two records as ComparePKey compares key fields: negative, 0
// or positive.
TRM_EXPORT int32_t CompareField(const DbiField& field, const unsigned char* a, const unsigned char* b);

}  // namespace schema

#pragma once
// What the generated schema source (schema_gen) defines besides the exported
// tables: the tables' texts and the sizes of every id, worked out when the
// library is built.
#include <cstdint>

#include "base/export.h"
#include "datamodel/schema.h"

namespace schema TRM_EXPORT {

struct TableText {
  const char* name;         // at most 8 characters
  const char* description;  // "" when the table has none
};

// The sizes of an id and the fields whose ends they are.
struct IdLayout {
  uint8_t table;            // base table
  uint16_t recordSize;
  uint16_t keySize;         // a table's primary key, an index's own key
  uint16_t primaryKeySize;  // of the base table
  int16_t lastField;
  int16_t keyField;         // -1: no key
  int16_t primaryKeyField;  // -1: no key
};

extern const TableText kTableText[kTableCount];
extern const IdLayout kIdLayout[kIdCount];

}  // namespace schema

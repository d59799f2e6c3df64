#pragma once
// The orders in which the development server keeps and walks the rows of an
// id (a table 0-109 or a secondary index 110-196), on whole packed records
// of the id's base table (SizeStruct (id, 0) bytes).
//
// A table's rows go by ComparePKey. An index's rows go by the index's own
// fields in the index's field order (texts as ComparePKey compares them,
// other fields byte by byte), then by the base table's primary key, so that
// every order is total on the rows of a table.
#include <cstdint>

namespace devserver {

// Negative, 0 or positive, as `a` sorts before, with or after `b`.
int32_t CompareRows(int32_t id, const uint8_t* a, const uint8_t* b);
// Only the id's own key: ComparePKey for a table, the index's fields for an
// index.
int32_t CompareKeys(int32_t id, const uint8_t* a, const uint8_t* b);
// Whether `id` names a table (0-109) or an index (110-196).
bool IsRowId(int32_t id);

}  // namespace devserver

#pragma once
// The fields that listings and grids show: a table's stored fields and, for
// PRODUIT, two computed ones after them (67 `Coefficient`, 68 `Taux_Marge`,
// both of type 50 at offset 0).
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/export.h"

class TRM_EXPORT DB_Virtual {
 public:
  static constexpr int32_t kCoefficient = 67;
  static constexpr int32_t kTauxMarge = 68;
  static constexpr uint8_t kVirtualType = 50;

  // The number of fields of a table id (0 for any other id).
  static int32_t FieldCount(int32_t table);
  // A field's name, or null outside the table's fields.
  static const char* FieldName(int32_t table, int32_t field);
  // A field's type, or -1 outside the table's fields.
  static int32_t FieldType(int32_t table, int32_t field);
  // A field's text (DB_ReadField) into kFieldTextSize bytes, or into `out`.
  // The computed fields of PRODUIT print the product's coefficient (4
  // decimals) and margin rate (2 decimals) over its reference price.
  static void ReadField(const void* record, char* text, int32_t table, int32_t field);
  static std::size_t ReadField(const void* record, std::span<char> out, int32_t table, int32_t field);
};

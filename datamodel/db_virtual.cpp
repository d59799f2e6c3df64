/*
 * Presents each table's fields as one numbered list in which PRODUIT has two computed fields after
 * its stored ones. Each lookup asks IsVirtual first and otherwise goes to the record descriptions
 * through Stored, which does the range checks. ReadField passes stored fields to textconv and
 * formats the computed ones itself from the product's methods.
 */
#include "datamodel/db_virtual.h"

#include <algorithm>
#include <cstring>

#include "base/intl.h"
#include "datamodel/field_converters.h"
#include "datamodel/records.h"
#include "datamodel/schema.h"
#include "datamodel/schema_records.h"
#include "datamodel/text_convert.h"

namespace {

constexpr int32_t kProduit = db::PRODUIT::kTableId;
const char* const kVirtualNames[] = {"Coefficient", "Taux_Marge"};

// Must hold before `field - kCoefficient` is used as an index into kVirtualNames: 67 gives 0 and
// 68 gives 1.
bool IsVirtual(int32_t table, int32_t field) {
  return table == kProduit && (field == DB_Virtual::kCoefficient || field == DB_Virtual::kTauxMarge);
}

// Null for a bad table or field number, which callers turn into null or -1.
const DbiField* Stored(int32_t table, int32_t field) {
  if (table < 0 || table >= schema::kTableCount) return nullptr;
  const DbiRecDesc& desc = dbi_RecDesc[table];
  return field >= 0 && field < desc.count ? &desc.fields[field] : nullptr;
}

}  // namespace

int32_t DB_Virtual::FieldCount(int32_t table) {
  // The check comes first because the id indexes dbi_RecDesc directly.
  if (table < 0 || table >= schema::kTableCount) return 0;
  return dbi_RecDesc[table].count + (table == kProduit ? 2 : 0);
}

const char* DB_Virtual::FieldName(int32_t table, int32_t field) {
  if (IsVirtual(table, field)) return kVirtualNames[field - kCoefficient];
  const DbiField* f = Stored(table, field);
  return f ? f->name : nullptr;
}

int32_t DB_Virtual::FieldType(int32_t table, int32_t field) {
  if (IsVirtual(table, field)) return kVirtualType;
  const DbiField* f = Stored(table, field);
  return f ? f->type : -1;
}

void DB_Virtual::ReadField(const void* record, char* text, int32_t table, int32_t field) {
  // The caller's buffer must hold kFieldTextSize bytes, as its real size is not known here.
  ReadField(record, std::span(text, textconv::kFieldTextSize), table, field);
}

std::size_t DB_Virtual::ReadField(const void* record, std::span<char> out, int32_t table, int32_t field) {
  if (!IsVirtual(table, field)) return textconv::ReadField(record, table, field, out);
  // Also keeps `out.size() - 1` below from wrapping around on an empty span.
  if (out.empty()) return 0;
  // A record is its class byte for byte (records.h); the prices use the
  // reference purchase price (mode 0).
  const auto& product = *static_cast<const DrProduit*>(record);
  const bool coefficient = field == kCoefficient;
  char number[Intl::kFloatSize];
  Intl::PrintFloat(coefficient ? product.GetCoeff(0) : product.GetTaux(0), std::span(number), coefficient ? 4 : 2,
                   Intl::kFloatDecimalChar);
  // Text that is too long is cut, not refused: six characters into a 4-byte span leave three and
  // the terminator, and 3 is returned.
  const std::size_t length = std::min(std::strlen(number), out.size() - 1);
  std::memcpy(out.data(), number, length);
  out[length] = 0;
  return length;
}

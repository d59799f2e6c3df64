#pragma once
// Records as text: a whole record as one line of tokens, a line read back
// into a record, and one field at a time. Conversions follow each field's
// type (field_converters.h), in text order (DB_GetFieldNames).
//
// A line is the fields' texts, each followed by the separator. Separator '6'
// stands for ';' with the name-length form: a name is one token "first
// second" followed by the token of the first part's length plus 1; with any
// other separator a name is two tokens. In plain-text fields the separator,
// LF and CR are written as the bytes 0x1D, 0x1E and 0x1F and read back; no
// other byte changes. Reading, separator '5' stands for a tab with the memo
// form: a type-60 field receives its token as a memo (memo_registry.h).
//
// The exported forms write into unsized buffers: a line into one that holds
// it (DataToLine gives it), a field into kFieldTextSize bytes. The library's
// own code uses the sized forms in namespace textconv.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/export.h"
#include "datamodel/schema.h"

extern "C" {

// Writes a record of a table 0-109 as a line and returns its length (0 and
// an empty text for any other id). A null record gives the line of the
// field names.
TRM_EXPORT int32_t DB_Data2Str(int32_t table, const void* record, char* text, char separator);
// Reads a line into a record of the id's base table (a table or an index
// id; any other id leaves the record alone): the record is zeroed, then
// filled field by field while tokens remain. The text is cut into tokens in
// place.
TRM_EXPORT void DB_Str2Data(int32_t id, void* record, char* text, char separator);
// The text of field `field` (record order) of a table into kFieldTextSize
// bytes; an empty text outside the table's fields.
TRM_EXPORT void DB_ReadField(const void* record, char* text, int32_t table, int32_t field);
// Reads field `field` of a table from the first 255 characters of `text`,
// written at its offset plus `shift`: texts cut to their size - 1; amounts
// (48, 49) read as plain numbers like type 50, with '.' and ',' as the
// decimal point; with flags bit 0x4 dates accept months to 99, and
// Intl_maxMonth is left at 12. A name gets an empty second part. Nothing
// outside the table's fields.
TRM_EXPORT void DB_WriteField(void* record, const char* text, int32_t table, int32_t field, int16_t shift,
                              uint32_t flags);

}  // extern "C"

// DB_Str2Data with a caller's descriptor (fields in record order, the record
// as long as its fields reach). A descriptor with a type beyond 64 or a name
// not followed by its 16-bit length field leaves the record alone.
TRM_EXPORT void DB_Str2Data(const DbiRecDesc& descriptor, void* record, char* text, char separator);

namespace textconv {

constexpr uint32_t kWriteFieldRelaxedDates = 0x4;
constexpr std::size_t kWriteFieldTextLimit = 255;

// DB_Data2Str appending to `line`; returns the characters appended.
TRM_EXPORT std::size_t DataToLine(int32_t table, const void* record, char separator, std::string& line);
// DB_ReadField into `out`; returns the text's length.
TRM_EXPORT std::size_t ReadField(const void* record, int32_t table, int32_t field, std::span<char> out);

}  // namespace textconv

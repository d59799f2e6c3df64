/*
 * Turns records into separator-terminated lines and back by walking a table's field list, leaving
 * the per-type work to FieldToText, TextToField and NameToField. DataToLine and ReadLine take
 * their separator rules from LineForm and their field order from FieldOrder, so a written line
 * reads back position for position. Reading cuts and unescapes the caller's buffer in place, which
 * uses it up. The exported functions check ids or descriptors first and then hand over to these
 * helpers.
 */
#include "datamodel/text_convert.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "base/intl.h"
#include "datamodel/field_converters.h"
#include "datamodel/memo_registry.h"

namespace {

using textconv::kFieldTextSize;

constexpr int32_t kStVente = 17;
constexpr uint8_t kMemoType = 60;
constexpr uint8_t kShortType = 44;
constexpr char kEscapedSeparator = 0x1D;
constexpr char kEscapedLineFeed = 0x1E;
constexpr char kEscapedReturn = 0x1F;

// What a separator argument stands for: '6' in both directions, '5' when reading.
struct LineForm {
  // The initialisers read the parameter, not the member of the same name: for '6' the stored
  // separator is ';' while nameLength still sees '6'.
  LineForm(char separator, bool reading)
      : separator(separator == '6' ? ';' : reading && separator == '5' ? '\t' : separator),
        nameLength(separator == '6'),
        memos(reading && separator == '5') {}
  char separator;
  bool nameLength;  // a name as "first second" and the first part's length plus 1
  bool memos;       // type-60 fields read as memos
};

bool IsTable(int32_t id) { return id >= 0 && id < schema::kTableCount; }

const DbiFieldType& TypeOf(const DbiField& f) { return dbi_FieldType[f.type]; }

// The record's fields in text order: STVENTE, named by its own id, lists
// its field 6 last.
struct FieldOrder {
  const DbiField* fields;
  int32_t count;
  bool stVente;
  const DbiField& At(int32_t position) const {
    return fields[stVente ? schema::FieldAtTextPosition(kStVente, position) : position];
  }
};

// One byte replaces one byte, so the length stays valid for the append that follows.
void Escape(char* text, std::size_t length, char separator) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == separator) text[i] = kEscapedSeparator;
    else if (text[i] == '\n') text[i] = kEscapedLineFeed;
    else if (text[i] == '\r') text[i] = kEscapedReturn;
  }
}

// Runs on a token already cut; before the cut, a restored separator would end the token early.
void Unescape(char* text, char separator) {
  for (char* c = text; *c; ++c) {
    if (*c == kEscapedSeparator) *c = separator;
    else if (*c == kEscapedLineFeed) *c = '\n';
    else if (*c == kEscapedReturn) *c = '\r';
  }
}

// Cuts the token at `at` at the separator; returns where the next one
// starts, or null when the text ended.
char* CutToken(char* at, char separator) {
  // strchr finds the terminator when asked for 0, and the next token would then start past the
  // text. A zero separator therefore makes the rest of the text one token.
  char* end = separator ? std::strchr(at, separator) : nullptr;
  if (!end) return nullptr;
  *end = 0;
  return end + 1;
}

// Digits count up to the first other character, so "4x" gives 4. Text without a leading number, or
// one out of range, gives 0, which ReadName takes as no split.
int64_t TokenNumber(const char* token) {
  int64_t value = 0;
  const char* end = token + std::strlen(token);
  if (std::from_chars(token, end, value).ec != std::errc()) return 0;
  return value;
}

// Takes two tokens and moves `next` past the second, so ReadLine goes on after the name. When the
// text ended with the first, `second` points at its terminator and reads as empty.
void ReadName(unsigned char* field, char* token, char*& next, const LineForm& form) {
  char* second = next ? next : token + std::strlen(token);
  next = next ? CutToken(next, form.separator) : nullptr;
  std::string_view first = token;
  std::string_view secondPart = second;
  if (form.nameLength) {
    const int64_t n = TokenNumber(second);
    secondPart = {};
    // With "ABC DE" and 4, distance is 7, so the second part is substr(4), "DE", and the first
    // substr(0, 3), "ABC". Keeping n below distance keeps both substr calls in range.
    const int64_t distance = static_cast<int64_t>(first.size()) + 1;
    if (n >= 1 && n < distance) {
      secondPart = first.substr(static_cast<std::size_t>(n));
      first = first.substr(0, static_cast<std::size_t>(n - 1));
    }
  }
  textconv::NameToField(field, first, secondPart);
}

// Leading blanks stay and trailing ones go. A token with nothing left stores no memo and leaves
// handle 0.
void ReadMemo(unsigned char* field, char* token, char separator) {
  Unescape(token, separator);
  std::size_t length = std::strlen(token);
  while (length > 0 && token[length - 1] == ' ') --length;
  const uint32_t handle = length ? memo::Store({token, length}) : 0;
  std::memcpy(field, &handle, sizeof handle);
}

void ReadLine(const FieldOrder& order, unsigned char* record, std::size_t recordSize, char* text, char separator) {
  const LineForm form(separator, true);
  std::memset(record, 0, recordSize);
  char* at = text;
  for (int32_t position = 0; position < order.count && at && *at; ++position) {
    char* token = at;
    char* next = CutToken(token, form.separator);
    const DbiField& f = order.At(position);
    const DbiFieldType& type = TypeOf(f);
    unsigned char* field = record + f.offset;
    if (type.converter == DbiConverter::kName) {
      ReadName(field, token, next, form);
      ++position;
    } else if (form.memos && f.type == kMemoType) {
      ReadMemo(field, token, form.separator);
    } else {
      if (type.converter == DbiConverter::kText) Unescape(token, form.separator);
      textconv::TextToField(type.converter, type.size, token, field);
    }
    at = next;
  }
}

// A caller's descriptor: its types known, each name followed by its length field.
bool IsSound(const DbiRecDesc& d) {
  if (!d.fields) return false;
  for (int32_t i = 0; i < d.count; ++i) {
    const DbiField& f = d.fields[i];
    if (f.type >= schema::kFieldTypeCount) return false;
    if (f.type != schema::kNameType) continue;
    if (i + 1 >= d.count) return false;
    const DbiField& length = d.fields[i + 1];
    if (length.type != kShortType || length.offset != f.offset + textconv::kNameSize) return false;
  }
  return true;
}

// Takes the furthest field end, not a sum, so gaps count too. Needs IsSound first, since TypeOf
// indexes by type.
std::size_t RecordSize(const DbiRecDesc& d) {
  std::size_t size = 0;
  for (int32_t i = 0; i < d.count; ++i)
    size = std::max<std::size_t>(size, d.fields[i].offset + std::size_t{TypeOf(d.fields[i]).size});
  return size;
}

const DbiField* FieldOf(int32_t table, int32_t field) {
  if (!IsTable(table) || field < 0 || field >= dbi_RecDesc[table].count) return nullptr;
  return &dbi_RecDesc[table].fields[field];
}

}  // namespace

namespace textconv {

std::size_t DataToLine(int32_t table, const void* record, char separator, std::string& line) {
  if (!IsTable(table)) return 0;
  const LineForm form(separator, false);
  const std::size_t start = line.size();
  const FieldOrder order{dbi_RecDesc[table].fields, dbi_RecDesc[table].count, table == kStVente};
  const auto* bytes = static_cast<const unsigned char*>(record);
  char text[kFieldTextSize];
  for (int32_t position = 0; position < order.count; ++position) {
    const DbiField& f = order.At(position);
    // Without a record each field gives its name, the length field of a name included, so the
    // header has as many tokens as a data line.
    if (!record) {
      line.append(f.name);
      line += form.separator;
      continue;
    }
    const DbiFieldType& type = TypeOf(f);
    std::size_t length = FieldToText(type.converter, type.size, bytes + f.offset, text);
    if (type.converter == DbiConverter::kText) {
      // Leaves room for the terminator when the text is read back into a field of this size.
      length = std::min<std::size_t>(length, type.size - 1u);
      Escape(text, length, form.separator);
    }
    line.append(text, length);
    if (type.converter == DbiConverter::kName) {
      const char* second = reinterpret_cast<const char*>(bytes + f.offset + kNameSecondOffset);
      line += form.nameLength ? ' ' : form.separator;
      line.append(second, strnlen(second, kNameSecondRoom));
      if (form.nameLength) {
        line += form.separator;
        // For "ABC" and "DE" this writes 4, the index in "ABC DE" where the second part starts.
        line += std::to_string(length + 1);
      }
      ++position;
    }
    line += form.separator;
  }
  return line.size() - start;
}

std::size_t ReadField(const void* record, int32_t table, int32_t field, std::span<char> out) {
  const DbiField* f = FieldOf(table, field);
  if (!f) {
    if (!out.empty()) out[0] = 0;
    return 0;
  }
  return FieldToText(TypeOf(*f).converter, TypeOf(*f).size, static_cast<const unsigned char*>(record) + f->offset,
                     out);
}

}  // namespace textconv

// With a null `text` only the length comes back, without the terminator, so a caller can size the
// buffer as length plus 1.
int32_t DB_Data2Str(int32_t table, const void* record, char* text, char separator) {
  std::string line;
  textconv::DataToLine(table, record, separator, line);
  if (text) std::memcpy(text, line.c_str(), line.size() + 1);
  return static_cast<int32_t>(line.size());
}

void DB_Str2Data(int32_t id, void* record, char* text, char separator) {
  const int32_t table = schema::BaseTable(id);
  if (table < 0 || !text) return;
  const DbiRecDesc& d = dbi_RecDesc[table];
  // The order follows the id passed, not the base table: an index id over table 17 is read in
  // record order.
  ReadLine({d.fields, d.count, id == kStVente}, static_cast<unsigned char*>(record), SizeStruct(table, 0), text,
           separator);
}

void DB_Str2Data(const DbiRecDesc& descriptor, void* record, char* text, char separator) {
  if (!text || !IsSound(descriptor)) return;
  ReadLine({descriptor.fields, descriptor.count, false}, static_cast<unsigned char*>(record),
           RecordSize(descriptor), text, separator);
}

void DB_ReadField(const void* record, char* text, int32_t table, int32_t field) {
  textconv::ReadField(record, table, field, std::span(text, kFieldTextSize));
}

void DB_WriteField(void* record, const char* text, int32_t table, int32_t field, int16_t shift, uint32_t flags) {
  const DbiField* f = FieldOf(table, field);
  if (!f) return;
  // Zero-filled and one byte longer than the limit, so the copy is terminated even when the text
  // is cut; null reads as empty.
  char work[textconv::kWriteFieldTextLimit + 1] = {};
  if (text) std::memcpy(work, text, strnlen(text, textconv::kWriteFieldTextLimit));
  DbiConverter converter = TypeOf(*f).converter;
  // In a line the token 1234 of type 48 means 12.34; here the same text means 1234, hence the
  // change of converter.
  if (converter == DbiConverter::kHundredths || converter == DbiConverter::kDecimal) {
    for (char& c : work)
      if (c == '.' || c == ',') c = Intl::cDecimal;
    converter = DbiConverter::kDecimal;
  }
  const bool relaxedDates = flags & textconv::kWriteFieldRelaxedDates;
  unsigned char* target = static_cast<unsigned char*>(record) + f->offset + shift;
  textconv::TextToField(converter, TypeOf(*f).size, work, target, relaxedDates);
  const bool isDate = converter == DbiConverter::kDate || converter == DbiConverter::kDateHighBit ||
                      converter == DbiConverter::kBirthDate;
  // Written only when it differs, so threads that arrive with 12 set just read the shared setting.
  if (relaxedDates && isDate && Intl_maxMonth != 12) Intl_maxMonth = 12;
}

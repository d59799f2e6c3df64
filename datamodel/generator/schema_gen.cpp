// schema_gen: reads the table layouts (schema.tables), checks them, and
// writes the schema tables (a C++ source) and one packed struct per record (a
// header).
//
//   schema_gen <schema.tables> <out header> <out source>
//
// The declared sizes of each table and index and its field list are written
// down apart, so that they check each other. The file is refused, with its
// line, the table and the field, when
//   - a field does not begin where the one before it ends (the first at 0),
//   - a record, primary-key prefix or index key prefix differs from the one
//     declared, or a table has another number of fields than declared,
//   - a type-52 name is not followed by a type-44 length field,
//   - a field name repeats within a table (also once made a C++ name),
//   - an index names a field its table lacks, or has no field or more than six,
//   - types, tables or indexes are missing, repeated or out of order.
// Nothing is written when the file is refused.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text_literal.h"

namespace {

constexpr int kTypeCount = 65;
constexpr int kTableCount = 110;
constexpr int kFirstIndex = 110;
constexpr int kIndexCount = 87;
constexpr int kMaxIndexFields = 6;
constexpr int kNameType = 52;
constexpr int kShortType = 44;

struct FieldType {
  int size = 0;
  int kind = 0;
};

struct Field {
  int offset = 0;
  int type = 0;
  std::string name;  // UTF-8, as written
  int line = 0;
};

struct Table {
  int id = 0;
  std::string name;
  int fieldCount = 0;
  int keyFields = 0;
  int recordSize = 0;
  int keySize = 0;
  std::string description;
  std::vector<Field> fields;
  int line = 0;
};

struct Index {
  int id = 0;
  int table = 0;
  int number = 0;
  int flag = 0;
  int keySize = 0;
  std::vector<int> fields;  // 0-based
  int line = 0;
};

struct Schema {
  std::vector<FieldType> types;
  std::vector<Table> tables;
  std::vector<Index> indexes;
};

std::string g_file;

[[noreturn]] void Refuse(int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: %s\n", g_file.c_str(), line, what.c_str());
  std::exit(1);
}

std::string Where(const Table& t, const Field& f) {
  return "table " + t.name + ", field \"" + f.name + "\": ";
}

int Number(const std::string& text, int line) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != 0 || v < 0 || v > 65535) Refuse(line, "bad number \"" + text + "\"");
  return static_cast<int>(v);
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The words of a line, the last one taking the rest of the line.
std::vector<std::string> Split(const std::string& line, size_t count) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (words.size() + 1 < count && in >> w) words.push_back(w);
  std::string rest;
  std::getline(in, rest);
  rest = Trim(rest);
  if (!rest.empty()) words.push_back(rest);
  return words;
}

int FieldNumber(const Table& t, const std::string& name) {
  for (size_t i = 0; i < t.fields.size(); ++i)
    if (t.fields[i].name == name) return static_cast<int>(i);
  return -1;
}

Schema Parse(std::istream& in) {
  Schema s;
  std::map<std::string, int> tableIds;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty() || Trim(line)[0] == '#') continue;
    if (line[0] == ' ' || line[0] == '\t') {
      if (s.tables.empty()) Refuse(n, "a field before any table");
      const std::vector<std::string> w = Split(line, 3);
      if (w.size() != 3) Refuse(n, "a field is <offset> <type> <name>");
      s.tables.back().fields.push_back({Number(w[0], n), Number(w[1], n), w[2], n});
      continue;
    }
    const std::vector<std::string> w = Split(line, 4);
    if (w[0] == "type") {
      if (w.size() != 4) Refuse(n, "a type is: type <number> <size> <kind>");
      if (Number(w[1], n) != static_cast<int>(s.types.size())) Refuse(n, "types out of order");
      s.types.push_back({Number(w[2], n), Number(w[3], n)});
    } else if (w[0] == "table") {
      const std::vector<std::string> tw = Split(line, 8);
      const std::string& text = tw.back();
      if (tw.size() != 8 || text.size() < 2 || text.front() != '"' || text.back() != '"')
        Refuse(n, "a table is: table <id> <name> <fields> <key fields> <size> <key size> \"<text>\"");
      Table t{Number(tw[1], n), tw[2], Number(tw[3], n), Number(tw[4], n), Number(tw[5], n),
              Number(tw[6], n), text.substr(1, text.size() - 2), {}, n};
      if (t.id != static_cast<int>(s.tables.size())) Refuse(n, "table " + t.name + " out of order");
      if (t.name.empty() || t.name.size() > 8) Refuse(n, "table name \"" + t.name + "\" is not 1 to 8 characters");
      if (!tableIds.emplace(t.name, t.id).second) Refuse(n, "table " + t.name + " repeats");
      s.tables.push_back(t);
    } else if (w[0] == "index") {
      const std::vector<std::string> iw = Split(line, 7);
      if (iw.size() != 7) Refuse(n, "an index is: index <id> <table> <number> <flag> <key size> <fields>");
      Index x{Number(iw[1], n), 0, Number(iw[3], n), Number(iw[4], n), Number(iw[5], n), {}, n};
      if (x.id != kFirstIndex + static_cast<int>(s.indexes.size())) Refuse(n, "index out of order");
      const auto base = tableIds.find(iw[2]);
      if (base == tableIds.end()) Refuse(n, "index " + iw[1] + ": no table " + iw[2]);
      x.table = base->second;
      const Table& t = s.tables[x.table];
      std::istringstream names(iw[6]);
      for (std::string name; std::getline(names, name, ',');) {
        const int f = FieldNumber(t, Trim(name));
        if (f < 0) Refuse(n, "index " + iw[1] + ", table " + t.name + ": no field \"" + Trim(name) + "\"");
        x.fields.push_back(f);
      }
      s.indexes.push_back(x);
    } else {
      Refuse(n, "unknown line \"" + w[0] + "\"");
    }
  }
  return s;
}

// A field's name as a C++ member: what is not a letter, a digit or '_' becomes '_'.
std::string MemberName(const std::string& name) {
  std::string m = name;
  for (char& c : m)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) c = '_';
  if (std::isdigit(static_cast<unsigned char>(m[0]))) m = "_" + m;
  return m;
}

int End(const Schema& s, const Field& f) { return f.offset + s.types[f.type].size; }

void Check(const Schema& s) {
  if (s.types.size() != kTypeCount) Refuse(0, "expected " + std::to_string(kTypeCount) + " field types");
  if (s.tables.size() != kTableCount) Refuse(0, "expected " + std::to_string(kTableCount) + " tables");
  if (s.indexes.size() != kIndexCount) Refuse(0, "expected " + std::to_string(kIndexCount) + " indexes");
  for (const FieldType& type : s.types)
    if (type.size < 1 || type.size > 255 || type.kind > 255) Refuse(0, "a field type's size or kind is out of range");
  for (const Table& t : s.tables) {
    int end = 0;
    std::set<std::string> names, members;
    for (size_t i = 0; i < t.fields.size(); ++i) {
      const Field& f = t.fields[i];
      if (f.type >= kTypeCount) Refuse(f.line, Where(t, f) + "no type " + std::to_string(f.type));
      if (f.offset != end)
        Refuse(f.line, Where(t, f) + "offset " + std::to_string(f.offset) + ", where the field before ends at " +
                           std::to_string(end));
      end = End(s, f);
      if (!names.insert(f.name).second) Refuse(f.line, Where(t, f) + "the name repeats");
      if (!members.insert(MemberName(f.name)).second)
        Refuse(f.line, Where(t, f) + "the C++ name " + MemberName(f.name) + " repeats");
      if (f.type == kNameType && (i + 1 == t.fields.size() || t.fields[i + 1].type != kShortType))
        Refuse(f.line, Where(t, f) + "a name (type 52) not followed by its length (type 44)");
    }
    if (static_cast<int>(t.fields.size()) != t.fieldCount)
      Refuse(t.line, "table " + t.name + ": " + std::to_string(t.fields.size()) + " fields, declared " +
                         std::to_string(t.fieldCount));
    if (t.fieldCount == 0 || t.fieldCount > 255) Refuse(t.line, "table " + t.name + ": 1 to 255 fields");
    if (end != t.recordSize)
      Refuse(t.fields.back().line, Where(t, t.fields.back()) + "the record ends at " + std::to_string(end) +
                                       ", declared " + std::to_string(t.recordSize));
    if (t.keyFields > t.fieldCount) Refuse(t.line, "table " + t.name + ": more key fields than fields");
    const int keyEnd = t.keyFields == 0 ? 0 : End(s, t.fields[t.keyFields - 1]);
    if (keyEnd != t.keySize)
      Refuse(t.line, "table " + t.name + ": the primary key ends at " + std::to_string(keyEnd) + ", declared " +
                         std::to_string(t.keySize));
  }
  std::vector<int> numbers(kTableCount, 0);
  for (const Index& x : s.indexes) {
    const Table& t = s.tables[x.table];
    const std::string where = "index " + std::to_string(x.id) + ", table " + t.name + ": ";
    if (x.number != numbers[x.table]++) Refuse(x.line, where + "index numbers of a table run from 0");
    if (x.flag > 1) Refuse(x.line, where + "the flag is 0 or 1");
    if (x.fields.empty() || x.fields.size() > kMaxIndexFields) Refuse(x.line, where + "1 to 6 fields");
    int last = 0;
    for (int f : x.fields) last = f > last ? f : last;
    if (End(s, t.fields[last]) != x.keySize)
      Refuse(x.line, where + "the key ends at " + std::to_string(End(s, t.fields[last])) + ", declared " +
                         std::to_string(x.keySize));
  }
}

// A C string literal of the text in Windows-1252.
std::string Literal(const std::string& utf8, int line) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t cp = b;
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || (extra > 0 && i + extra >= utf8.size())) Refuse(line, "malformed UTF-8");
    if (extra > 0) cp = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) Refuse(line, "malformed UTF-8");
      cp = cp << 6 | (c & 0x3F);
    }
    i += extra + 1;
    const int byte = platform::w1252::FromCodePoint(cp);
    if (byte < 0) Refuse(line, "a character outside Windows-1252");
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte >= 0x7F) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(byte) & 0xFFu);
      out += octal;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out + "\"";
}

// The C++ declaration of a member of the field's type.
std::string Member(const Schema& s, const Field& f) {
  const std::string name = MemberName(f.name);
  const int size = s.types[f.type].size;
  switch (f.type) {
    case 0: return "char " + name;
    case 43: return "uint8_t " + name;
    case 44: case 57: return "int16_t " + name;
    case 45: case 51: case 60: case 62: return "int32_t " + name;
    case 46: case 56: case 59: return "TPackedDate " + name;
    case 47: return "TDTime " + name;
    case 48: case 49: case 50: return "double " + name;
    case 63: return "uint8_t " + name + "[3]";
    case 64: return "float " + name;
    default: return "char " + name + "[" + std::to_string(size) + "]";
  }
}

std::string Header(const Schema& s) {
  std::ostringstream h;
  h << "#pragma once\n"
       "// Generated by schema_gen from datamodel/schema.tables: do not edit.\n"
       "// One packed struct per table, laid out as the server sends the record.\n"
       "#include <cstddef>\n#include <cstdint>\n\n#include \"base/dtime.h\"\n#include \"base/packed_date.h\"\n\n"
       "namespace db {\n\n#pragma pack(push, 1)\n";
  for (const Table& t : s.tables) {
    h << "\n// Table " << t.id << ".\nstruct " << t.name << " {\n  static constexpr int kTableId = " << t.id
      << ";\n";
    for (const Field& f : t.fields) {
      h << "  " << Member(s, f) << ";";
      if (MemberName(f.name) != f.name) h << "  // " << Literal(f.name, f.line);
      h << "\n";
    }
    h << "};\n";
  }
  h << "\n#pragma pack(pop)\n\n";
  for (const Table& t : s.tables) {
    h << "static_assert(sizeof(" << t.name << ") == " << t.recordSize << ");\n";
    for (const Field& f : t.fields)
      h << "static_assert(offsetof(" << t.name << ", " << MemberName(f.name) << ") == " << f.offset << ");\n";
  }
  h << "\n}  // namespace db\n";
  return h.str();
}

std::string Source(const Schema& s) {
  std::ostringstream c;
  c << "// Generated by schema_gen from datamodel/schema.tables: do not edit.\n"
       "#include \"datamodel/field_converters.h\"\n"
       "#include \"datamodel/schema_layout.h\"\n\n";
  c << "DbiFieldType dbi_FieldType[" << kTypeCount << "] = {\n";
  for (size_t number = 0; number < s.types.size(); ++number) {
    const FieldType& type = s.types[number];
    char kind[8];
    std::snprintf(kind, sizeof kind, "0x%02X", static_cast<unsigned>(type.kind) & 0xFFu);
    c << "    schema::FieldTypeEntry(" << number << ", " << type.size << ", " << kind << "),\n";
  }
  c << "};\n\nnamespace {\n";
  for (const Table& t : s.tables) {
    c << "\nconst DbiField kFields" << t.name << "[] = {\n";
    for (const Field& f : t.fields)
      c << "    {" << f.offset << ", " << f.type << ", " << Literal(f.name, f.line) << "},\n";
    c << "};\n";
  }
  c << "\n}  // namespace\n\nconst DbiRecDesc dbi_RecDesc[" << kTableCount << "] = {\n";
  for (const Table& t : s.tables) c << "    {kFields" << t.name << ", " << t.fieldCount << "},\n";
  c << "};\n\nconst uint8_t dbiPrimary[" << kTableCount << "] = {";
  for (const Table& t : s.tables) c << (t.id % 20 ? " " : "\n    ") << t.keyFields << ",";
  c << "\n};\n\nconst DbiCompound dbiCompound[" << kIndexCount << "] = {\n";
  for (const Index& x : s.indexes) {
    c << "    {" << x.table << ", " << x.number << ", " << x.flag << ", {";
    for (int i = 0; i < kMaxIndexFields; ++i)
      c << (i ? ", " : "") << (i < static_cast<int>(x.fields.size()) ? x.fields[i] + 1 : 0);
    c << "}},\n";
  }
  c << "};\n\nnamespace schema {\n\nconst TableText kTableText[" << kTableCount << "] = {\n";
  for (const Table& t : s.tables)
    c << "    {" << Literal(t.name, t.line) << ", " << Literal(t.description, t.line) << "},\n";
  c << "};\n\n// base table, record size, key size, primary-key size, last field, key field,\n"
       "// primary-key field (-1: none).\nconst IdLayout kIdLayout[" << kFirstIndex + kIndexCount << "] = {\n";
  const auto primary = [&](const Table& t) {
    return t.keyFields == 0 ? std::make_pair(0, -1)
                            : std::make_pair(End(s, t.fields[t.keyFields - 1]), t.keyFields - 1);
  };
  for (const Table& t : s.tables) {
    const auto [keySize, keyField] = primary(t);
    c << "    {" << t.id << ", " << t.recordSize << ", " << keySize << ", " << keySize << ", " << t.fieldCount - 1
      << ", " << keyField << ", " << keyField << "},\n";
  }
  for (const Index& x : s.indexes) {
    const Table& t = s.tables[x.table];
    const auto [keySize, keyField] = primary(t);
    int last = 0;
    for (int f : x.fields) last = f > last ? f : last;
    c << "    {" << t.id << ", " << t.recordSize << ", " << x.keySize << ", " << keySize << ", "
      << t.fieldCount - 1 << ", " << last << ", " << keyField << "},\n";
  }
  c << "};\n\n}  // namespace schema\n";
  return c.str();
}

bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: schema_gen <schema.tables> <out header> <out source>\n");
    return 2;
  }
  g_file = argv[1];
  std::ifstream in(g_file);
  if (!in) Refuse(0, "cannot be read");
  const Schema schema = Parse(in);
  Check(schema);
  if (!Write(argv[2], Header(schema)) || !Write(argv[3], Source(schema))) {
    std::fprintf(stderr, "schema_gen: cannot write the output\n");
    return 1;
  }
  return 0;
}

/*
 * Pins the schema's exported data and lookups to literal values, so that a change in a record
 * layout, an index or a name shows up as a failure. The first tests check sizes, raw table bytes
 * and index definitions against each other; the next ones cover names, file names, text order and
 * virtual fields. The ComparePKey tests build zeroed records, alter chosen fields and check the
 * sign of the result and the reported key size. The tests share no state.
 */
#include "datamodel/schema.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datamodel/db_virtual.h"
#include "datamodel/schema_records.h"
#include "platform/text_literal.h"

namespace {

using namespace platform::literals;

// Covers tables, indexes, keyless tables and ids just outside the range, with SizeStruct and
// GetFieldDescription checked on the same row because they must agree on where a prefix ends.
TEST(Schema, Sizes) {
  const struct {
    int32_t id;
    uint32_t flags;
    uint16_t size;
    const char* field;  // GetFieldDescription's name, null for none
  } cases[] = {
      {0, 0, 314, "Date_VerifStock"},
      {0, 1, 4, "CIP"},
      {111, 0, 314, "Date_VerifStock"},   // an index carries its base table's record
      {111, 1, 60, "EAN13"},              // the highest-numbered field, not the last named
      {111, 0x1001, 4, "CIP"},
      {111, 0x1000, 4, "CIP"},
      {9, 0, 578, "NextOrdTI"},
      {9, 1, 0, nullptr},                 // SYSTEM has no key
      {10, 1, 0, nullptr},
      {2, 1, 6, "TI"},
      {196, 1, 59, "Num_Pref"},          // NoSS, Date_Naissance, Rang, Num_Pref, TimeCreate
      {196, 0, 92, "Blob_LAR"},
      {145, 1, 64, "Ben_TI"},            // Cli_TI, Ben_TI, CIP, Date_order
      {197, 0, 0, nullptr},
      {197, 1, 0, nullptr},
      {-1, 0, 0, nullptr},
      {1000, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.flags));
    EXPECT_EQ(SizeStruct(c.id, c.flags), c.size);
    const DbiField* f = GetFieldDescription(c.id, c.flags);
    if (!c.field) {
      EXPECT_EQ(f, nullptr);
      // A size of 0 has no ending field, so the checks below would dereference null.
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, c.field);
    // Ties the two functions together: the field's offset plus its type's size must be the
    // reported size, so EAN13 in index 111 has to end at byte 60.
    EXPECT_EQ(f->offset + dbi_FieldType[f->type].size, c.size);
  }
}

TEST(Schema, ExportedTables) {
  // Two whole nine-byte entries: table 0, index 0, flag 0, field 2; then table 0, index 1, flag 1,
  // fields 3 and 1. Comparing raw bytes also catches padding or reordered members, which host
  // programs would misread.
  const unsigned char start[] = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1, 1, 3, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(dbiCompound, start, sizeof start), 0);
  // The last entry, for id 196, belongs to table 109.
  EXPECT_EQ(dbiCompound[86].table, 109);
  EXPECT_EQ(dbiPrimary[0], 1);
  EXPECT_EQ(dbiPrimary[9], 0);
  EXPECT_EQ(dbiPrimary[77], 4);
  EXPECT_EQ(dbi_RecDesc[1].count, 121);
  EXPECT_EQ(dbi_RecDesc[9].fields[12].offset, 290);
  EXPECT_STREQ(dbi_RecDesc[9].fields[12].name, "Code Postal");
  // The spelling here and in the names around it is part of the exported data, so correcting it
  // would change what callers see.
  EXPECT_STREQ(dbi_RecDesc[0].fields[30].name, "Minimun_Age");
  EXPECT_STREQ(dbi_RecDesc[7].fields[35].name, "Disposotif");
  const struct {
    int type, size, kind;
  } types[] = {{0, 1, 0xFE}, {2, 3, 0xFE}, {42, 250, 0xFE}, {46, 4, 0x0A}, {52, 60, 0xFE},
               {57, 2, 2},   {63, 3, 9},    {64, 4, 4}};
  for (const auto& t : types) {
    EXPECT_EQ(dbi_FieldType[t.type].size, t.size) << t.type;
    EXPECT_EQ(dbi_FieldType[t.type].kind, t.kind) << t.type;
  }
  EXPECT_STREQ(schema::TableDescription(24), "lignes de  bordereaux");
  // The literal is converted to Windows-1252 because the schema's texts are stored that way; a
  // plain UTF-8 literal would differ at the accented letters.
  EXPECT_STREQ(schema::TableDescription(91), "cartes de fidélité"_w1252);
  EXPECT_STREQ(schema::TableDescription(0), "");
  EXPECT_EQ(schema::TableDescription(110), nullptr);
}

// Every index's fields lie in its base table and its key prefix is the end
// of the highest-numbered one.
TEST(Schema, IndexesResolve) {
  // Recomputes each index's prefix from its field list instead of using literals, so a layout that
  // disagrees with dbiCompound fails for any index.
  for (int32_t i = 0; i < schema::kIndexCount; ++i) {
    const DbiCompound& x = dbiCompound[i];
    const int32_t id = schema::kFirstIndex + i;
    SCOPED_TRACE(id);
    EXPECT_EQ(schema::BaseTable(id), x.table);
    int last = 0;
    // The list ends at the first 0 or after six entries, since a full list has no terminator.
    for (int k = 0; k < 6 && x.fields[k]; ++k) {
      ASSERT_LE(x.fields[k], dbi_RecDesc[x.table].count);
      // The maximum is needed because index order need not follow record order: fields 3 and 1
      // give 3, whose end bounds both.
      last = std::max<int>(last, x.fields[k]);
    }
    // Stops before last - 1 would become a negative field index.
    ASSERT_GT(last, 0);
    const DbiField& f = dbi_RecDesc[x.table].fields[last - 1];
    EXPECT_EQ(SizeStruct(id, 1), f.offset + dbi_FieldType[f.type].size);
    // With the base-key bit, an index must answer exactly what its table answers for its own key.
    EXPECT_EQ(SizeStruct(id, 0x1001), SizeStruct(x.table, 1));
  }
}

TEST(Schema, TableNames) {
  char buffer[16];
  EXPECT_EQ(GetTableName(9, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "SYSTEM");
  // Size 5 leaves room for four characters and the NUL, while the result is still the full length,
  // 7, so a caller can detect a cut name.
  EXPECT_EQ(GetTableName(20, buffer, 5), 7);
  EXPECT_STREQ(buffer, "FOUR");
  std::strcpy(buffer, "untouched");
  // Size 0 writes nothing, not even a terminator, yet the length is still returned.
  EXPECT_EQ(GetTableName(5, buffer, 0), 6);
  EXPECT_STREQ(buffer, "untouched");
  // Ids on both sides of the table range trigger the search by name, and case is ignored. The near
  // misses show that a longer name, an empty one and one lacking its underscore do not match.
  const struct {
    int32_t id;
    const char* text;
    int32_t expected;
  } lookups[] = {{-1, "produit", 0}, {-1, "PRODUIT", 0}, {110, "Mq_Memo", 59}, {197, "visfld", 109},
                 {-1, "produits", -1}, {-1, "", -1},    {-1, "MQMEMO", -1}};
  for (const auto& l : lookups) {
    std::strcpy(buffer, l.text);
    // Size is 0 although the buffer holds a text, because the search reads up to the NUL and does
    // not use the size.
    EXPECT_EQ(GetTableName(l.id, buffer, 0), l.expected) << l.text;
  }
  EXPECT_EQ(GetTableName(-1, nullptr, 0), -1);
}

TEST(Schema, FileNames) {
  // The rows sit on the borders of the naming rules: 109 is the last .myd table, 118 the last
  // store with a letter, 119 a store without one, and 120 the first id with no file.
  const struct {
    int32_t id;
    const char* name;
  } cases[] = {{0, "PRODUIT.myd"}, {5, "MUTUEL.myd"}, {36, "blobbin.mb"}, {109, "VISFLD.myd"},
               {110, "blobbinO.mb"}, {111, "blobbinC.mb"}, {118, "blobbinV.mb"}, {119, "blobbin.mb"},
               {120, ""}, {196, ""}, {-1, ""}, {300, ""}};
  for (const auto& c : cases) EXPECT_EQ(GetTableFileName(c.id), c.name) << c.id;
  EXPECT_EQ(GetBlobTableFileName(112), "blobbinL.mb");
  // Called directly, the function does no id check: 0 is below the first store, so the name simply
  // has no letter.
  EXPECT_EQ(GetBlobTableFileName(0), "blobbin.mb");
}

TEST(Schema, FieldNamesInTextOrder) {
  std::vector<std::string> names = {"kept"};
  // The vector starts with one entry to prove that names are appended: 26 names make 27 entries.
  EXPECT_EQ(DB_GetFieldNames(17, names), 26);
  ASSERT_EQ(names.size(), 27u);
  EXPECT_EQ(names[0], "kept");
  // Entry 6 is text position 5, the last one before the shift, because of the entry kept at the
  // front.
  EXPECT_EQ(names[6], "Oper_Nom");
  EXPECT_EQ(names[7], "Cli_TI");  // field 7 at position 6
  EXPECT_EQ(names.back(), "Points");

  names.clear();
  EXPECT_EQ(DB_GetFieldNames(0, names), 67);
  EXPECT_EQ(names.front(), "CIP");
  EXPECT_EQ(names.back(), "Date_VerifStock");
  names.clear();
  EXPECT_EQ(DB_GetFieldNames(9, names), 55);
  EXPECT_EQ(names[12], "Code Postal");

  names.clear();
  // Index ids are refused too, although they carry a base table's record.
  for (int32_t id : {145, 110, -1, 197}) EXPECT_EQ(DB_GetFieldNames(id, names), 0);
  EXPECT_TRUE(names.empty());
}

TEST(Schema, VirtualFields) {
  // PRODUIT has 67 stored fields, so positions 67 and 68 are the two virtual ones and 69 is the
  // first past the end. CLIENTS has none, and its count equals its stored 121.
  EXPECT_EQ(DB_Virtual::FieldCount(0), 69);
  EXPECT_EQ(DB_Virtual::FieldCount(1), 121);
  EXPECT_EQ(DB_Virtual::FieldCount(110), 0);
  EXPECT_STREQ(DB_Virtual::FieldName(0, 66), "Date_VerifStock");
  EXPECT_STREQ(DB_Virtual::FieldName(0, 67), "Coefficient");
  EXPECT_STREQ(DB_Virtual::FieldName(0, 68), "Taux_Marge");
  EXPECT_EQ(DB_Virtual::FieldType(0, 67), 50);
  EXPECT_EQ(DB_Virtual::FieldType(0, 2), 10);
  EXPECT_EQ(DB_Virtual::FieldName(0, 69), nullptr);
  EXPECT_EQ(DB_Virtual::FieldName(1, 121), nullptr);
  EXPECT_STREQ(DB_Virtual::FieldName(1, 67), dbi_RecDesc[1].fields[67].name);  // stored in CLIENTS
  EXPECT_EQ(DB_Virtual::FieldType(1, -1), -1);
  EXPECT_EQ(DB_Virtual::FieldType(200, 0), -1);
}

TEST(ComparePKey, BeneficiariesCompareOnTheLastKeyFieldFirst) {
  db::BENEFIC a{}, b{};
  a.Cli_TI = 7;
  b.Cli_TI = 7;
  a.TI = 1;
  b.TI = 2;
  // A difference outside the key, which must not affect any result below.
  std::strcpy(a.Note, "differs");
  int32_t keySize = -1;
  EXPECT_LT(ComparePKey(2, &a, &b, &keySize), 0);
  EXPECT_EQ(keySize, 6);
  EXPECT_GT(ComparePKey(2, &b, &a, nullptr), 0);
  b.TI = 1;
  EXPECT_EQ(ComparePKey(2, &a, &b, &keySize), 0);  // Note is not in the key
  EXPECT_EQ(keySize, 6);
  // TI decides before Cli_TI.
  a.Cli_TI = 1;
  // The two key fields now disagree: Cli_TI alone would give a negative result, but TI, 3 against
  // 1, is compared first and gives a positive one.
  b.Cli_TI = 9;
  a.TI = 3;
  EXPECT_GT(ComparePKey(2, &a, &b, nullptr), 0);
  // An index id compares on its base table's primary key.
  EXPECT_GT(ComparePKey(118, &a, &b, &keySize), 0);
  EXPECT_EQ(keySize, 6);
}

TEST(ComparePKey, CentresKeysInTheSystemsWordOrder) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "Abc", -1},             // lower case first
      {"ABC", "ABc", 1},
      {"CPAM75", "CPAM75", 0},
      {"abd", "Abc", 1},              // a letter decides before case
      {"B", "a", 1},                  // not the byte order
      {"École"_w1252, "Ecole", 1},    // an accent after the plain letter
      {"école"_w1252, "Ecole", 1},
      {"école"_w1252, "f", -1},
      {"10", "9", -1},
      {"co-op", "coop", 1},
      {"", "A", -1},
  };
  // Each pair is compared in both directions, because a sort needs the sign to flip when the
  // records are swapped.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    db::CENTRES a{}, b{};
    std::strcpy(a.Code, c.a);
    std::strcpy(b.Code, c.b);
    std::strcpy(a.Nom, "not in the key");
    int32_t keySize = 0;
    const int32_t r = ComparePKey(4, &a, &b, &keySize);
    EXPECT_EQ(keySize, 16);
    // Reduces the result to -1, 0 or 1, as only the sign is specified and not the size of the
    // number.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    const int32_t back = ComparePKey(4, &b, &a, nullptr);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
}

TEST(ComparePKey, TextsAreReadWithinTheirField) {
  db::CENTRES a{}, b{};
  // Fills the field to its last byte, so a read that ran on to find a terminator would reach
  // Organisme and see A against B.
  std::memset(a.Code, 'x', sizeof a.Code);  // no terminator in the field
  std::memset(b.Code, 'x', sizeof b.Code);
  a.Organisme[0] = 'A';                     // the byte after the field differs
  b.Organisme[0] = 'B';
  EXPECT_EQ(ComparePKey(4, &a, &b, nullptr), 0);
  a.Code[3] = 0;
  b.Code[3] = 0;
  // Bytes left behind a terminator do not count, so reused buffers with old contents still compare
  // equal.
  a.Code[5] = 'a';  // after the terminator
  EXPECT_EQ(ComparePKey(4, &a, &b, nullptr), 0);
}

TEST(ComparePKey, NoKeyOrNoId) {
  db::SYSTEM a{}, b{};
  // The records differ, so the 0 below comes from the missing key and not from equal contents.
  a.Num_Ord = 1;
  int32_t keySize = -1;
  EXPECT_EQ(ComparePKey(9, &a, &b, &keySize), 0);
  EXPECT_EQ(keySize, 0);
  for (int32_t id : {-1, 197, 255}) {
    // Set to -1 again on every pass, so a 0 afterwards proves that the call wrote it.
    keySize = -1;
    EXPECT_EQ(ComparePKey(id, &a, &b, &keySize), 0);
    EXPECT_EQ(keySize, 0);
  }
}

}  // namespace

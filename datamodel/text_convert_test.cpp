/*
 * Checks the conversions by writing records, reading the lines back and comparing bytes, first
 * with hand-made cases and then with random records of every table. Line and Read wrap the two
 * directions; RecordMaker fills a record with values its text form can hold, and Mask blanks the
 * fields that cannot come back equal. The memo registry is shared by the whole process, so the
 * tests that read with separator '5' free the handles they get. The last test runs the same path
 * on four threads at once.
 */
#include "datamodel/text_convert.h"

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/intl.h"
#include "datamodel/codes.h"
#include "datamodel/db_virtual.h"
#include "datamodel/field_converters.h"
#include "datamodel/memo_registry.h"
#include "datamodel/records.h"

namespace {

using Bytes = std::vector<unsigned char>;

class TextConvert : public IntlTest {
 protected:
  static std::string Line(int32_t table, const void* record, char separator) {
    std::string line;
    textconv::DataToLine(table, record, separator, line);
    return line;
  }
  // Reads `line` (a copy: the reading cuts it) into a zeroed record of `size`.
  static Bytes Read(int32_t id, std::string line, char separator) {
    // The 0xEE filling shows that reading clears the record: a byte it left alone would differ
    // from the zeros expected.
    Bytes record(SizeStruct(id, 0), 0xEE);
    DB_Str2Data(id, record.data(), line.data(), separator);
    return record;
  }
};

// One field of a table, by name.
const DbiField& Field(int32_t table, const char* name) {
  const DbiRecDesc& d = dbi_RecDesc[table];
  for (int i = 0; i < d.count; ++i)
    if (std::strcmp(d.fields[i].name, name) == 0) return d.fields[i];
  ADD_FAILURE() << name;
  return d.fields[0];
}

int32_t IndexOf(int32_t table, const char* name) {
  return static_cast<int32_t>(&Field(table, name) - dbi_RecDesc[table].fields);
}

// A test table of four fields: a text of 9 bytes, a name and its length, an amount.
const DbiField kSmallFields[] = {{0, 6, "Texte"}, {9, 52, "Nom"}, {69, 44, "Longueur"}, {71, 48, "Montant"}};
const DbiRecDesc kSmall{kSmallFields, 4};
// The amount starts at 71 and takes 8 bytes. RecordSize finds the same end, and the descriptor
// form zeroes that many bytes, so buffers must be at least this long.
constexpr std::size_t kSmallSize = 79;

TEST_F(TextConvert, EscapesInTexts) {
  DrProduit p{};
  std::memcpy(p.Nom, "a;b", 4);
  const std::string line = Line(0, &p, ';');
  // The literal is split because `\x1Db` would be read as one longer hex escape. CIP comes first
  // in the line, so the name follows the first ';'.
  EXPECT_EQ(line.substr(line.find(';') + 1, 4), "a\x1D" "b;");
  const Bytes back = Read(0, line, ';');
  EXPECT_STREQ(reinterpret_cast<const char*>(back.data() + offsetof(DrProduit, Nom)), "a;b");

  std::string small = "a\x1D" "b\x1E\x1F\t;ABC;DE;1234;";
  unsigned char read[kSmallSize];
  DB_Str2Data(kSmall, read, small.data(), ';');
  EXPECT_STREQ(reinterpret_cast<char*>(read), "a;b\n\r\t");
}

TEST_F(TextConvert, NamesInBothForms) {
  db::MEDECIN m{};
  const DbiField& name = Field(3, "Nom_Prenom");
  auto* field = reinterpret_cast<unsigned char*>(&m) + name.offset;
  textconv::NameToField(field, "ABC", "DE");
  const std::string withLength = Line(3, &m, '6');
  EXPECT_NE(withLength.find(";ABC DE;4;"), std::string::npos) << withLength;
  const std::string tokens = Line(3, &m, ';');
  EXPECT_NE(tokens.find(";ABC;DE;"), std::string::npos) << tokens;
  for (const auto& [line, separator] : {std::pair{withLength, '6'}, std::pair{tokens, ';'}}) {
    const Bytes back = Read(3, line, separator);
    // 62 bytes are the 60 of the name and the 2 of its length field, so the length must come back
    // too.
    EXPECT_EQ(std::memcmp(back.data() + name.offset, field, 62), 0) << line;
  }

  // A length that does not fall inside the token leaves it whole.
  std::string line = "t;ABC DE;9;1234;";
  unsigned char record[kSmallSize];
  // The token has 6 characters, so only 1 to 6 split it; 9 does not, nor do 0 and -3 below.
  DB_Str2Data(kSmall, record, line.data(), '6');
  EXPECT_STREQ(reinterpret_cast<char*>(record + 9), "ABC DE");
  EXPECT_STREQ(reinterpret_cast<char*>(record + 49), "");
  double amount;
  std::memcpy(&amount, record + 71, 8);
  // 1234 is read as hundredths. The value also shows that the amount took the token after the
  // name's two.
  EXPECT_EQ(amount, 12.34);
  line = "t;ABC DE;0;1;";
  DB_Str2Data(kSmall, record, line.data(), '6');
  EXPECT_STREQ(reinterpret_cast<char*>(record + 9), "ABC DE");
  line = "t;ABC DE;-3;1;";
  DB_Str2Data(kSmall, record, line.data(), '6');
  EXPECT_STREQ(reinterpret_cast<char*>(record + 9), "ABC DE");
  // Over-long parts are cut to 39 and 19 characters.
  line = "t;" + std::string(45, 'F') + ";" + std::string(25, 'S') + ";";
  DB_Str2Data(kSmall, record, line.data(), ';');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 9)), std::string(39, 'F'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 49)), std::string(19, 'S'));
  // The stored length comes from the cut first part, 39 + 1, not from the 45 characters given.
  EXPECT_EQ(record[69], 40);
}

TEST_F(TextConvert, HeaderAndShortLines) {
  const std::string header = Line(0, nullptr, ';');
  std::vector<std::string> names;
  ASSERT_EQ(DB_GetFieldNames(0, names), 67);
  std::string expected;
  for (const std::string& n : names) expected += n + ';';
  EXPECT_EQ(header, expected);
  EXPECT_EQ(header.back(), ';');
  EXPECT_EQ(Line(0, nullptr, '6'), expected);
  // Writing, only '6' stands for something else: '5' is itself.
  const std::string fives = Line(0, nullptr, '5');
  EXPECT_EQ(fives.find('\t'), std::string::npos);
  EXPECT_EQ(fives.back(), '5');
  // STVENTE lists `Points` last.
  EXPECT_EQ(Line(17, nullptr, '\t').substr(Line(17, nullptr, '\t').size() - 7), "Points\t");

  const Bytes record = Read(0, "3400935;Doliprane;", ';');
  int32_t cip;
  std::memcpy(&cip, record.data(), 4);
  EXPECT_EQ(cip, 3400935);
  EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + 4), "Doliprane");
  // The first 46 bytes are CIP (4) and the name (42). Everything behind them held 0xEE before the
  // call, so zeros there prove the record was cleared.
  for (std::size_t i = 4 + 42; i < record.size(); ++i) ASSERT_EQ(record[i], 0) << i;

  EXPECT_EQ(Line(110, nullptr, ';'), "");  // a line names a table, not an index
  // Eight bytes are enough because neither id may write anything. `text` serves both calls, as it
  // is not cut when the id is refused.
  Bytes untouched(8, 0xEE);
  std::string text = "1;2;";
  DB_Str2Data(230, untouched.data(), text.data(), ';');
  DB_Str2Data(-1, untouched.data(), text.data(), ';');
  EXPECT_EQ(untouched, Bytes(8, 0xEE));
  // An index reads its base table's record.
  EXPECT_EQ(Read(111, "3400935;Doliprane;", ';'), Read(0, "3400935;Doliprane;", ';'));
}

TEST_F(TextConvert, ExportedForms) {
  DrProduit p{};
  p.CIP = 3400935;
  std::memcpy(p.Nom, "Doliprane", 10);
  p.Prix_Public = 2.18;
  char text[4096];
  const int32_t length = DB_Data2Str(0, &p, text, '\t');
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), Line(0, &p, '\t'));
  EXPECT_EQ(text[length], 0);

  char field[textconv::kFieldTextSize];
  DB_ReadField(&p, field, 0, 1);
  EXPECT_STREQ(field, "Doliprane");
  DB_ReadField(&p, field, 0, 67);
  EXPECT_STREQ(field, "");
  DB_Virtual::ReadField(&p, field, 0, 0);
  EXPECT_STREQ(field, "3400935");

  const int32_t price = IndexOf(0, "Prix_Public");  // type 48, a plain number here
  DB_WriteField(&p, "12,34", 0, price, 0, 0);
  EXPECT_EQ(double{p.Prix_Public}, 12.34);
  DB_WriteField(&p, "7.5", 0, price, 0, 0);
  EXPECT_EQ(double{p.Prix_Public}, 7.5);
  DB_WriteField(&p, std::string(300, 'N').c_str(), 0, 1, 0, 0);
  // The name field has 42 bytes: 41 characters and the terminator.
  EXPECT_EQ(std::string(p.Nom), std::string(41, 'N'));
  // A shift moves the write: CIP (4 bytes at 0) lands on the name.
  DB_WriteField(&p, "258", 0, 0, 4, 0);
  EXPECT_EQ(int32_t{p.CIP}, 3400935);
  // 258 is 0x0102, stored low byte first as 02 01 00 00. The explicit length keeps the zeros in
  // the expected string.
  EXPECT_EQ(std::string(p.Nom, 4), std::string("\x02\x01\0\0", 4));

  const int32_t index = IndexOf(0, "Date_VerifStock");
  DB_WriteField(&p, "31/45/2024", 0, index, 0, 0);
  EXPECT_EQ(TPackedDate{p.Date_VerifStock}, 0u);
  // Without the flag, month 45 gave a zero date above. Starting from 13 lets the last check tell
  // that the relaxed call itself set 12.
  Intl_maxMonth = 13;
  DB_WriteField(&p, "31/45/2024", 0, index, 0, textconv::kWriteFieldRelaxedDates);
  EXPECT_EQ(TPackedDate{p.Date_VerifStock}, PackDate(2024, 45, 31));
  EXPECT_EQ(Intl_maxMonth, 12);  // left at 12 afterwards
}

TEST_F(TextConvert, MemoForm) {
  // Three tokens: a text, a memo with blanks on both sides, and a single blank, which trims to
  // nothing and gives handle 0.
  std::string line = "t\t  memo\x1Dtext  \t \t";
  const DbiField fields[] = {{0, 6, "Texte"}, {9, 60, "Memo"}, {13, 60, "Vide"}};
  unsigned char record[17];
  DB_Str2Data(DbiRecDesc{fields, 3}, record, line.data(), '5');
  uint32_t handle, empty;
  std::memcpy(&handle, record + 9, 4);
  std::memcpy(&empty, record + 13, 4);
  EXPECT_EQ(empty, 0u);
  ASSERT_NE(handle, 0u);
  char text[32];
  // Two blanks, "memo", a tab and "text" make 11; the two trailing blanks are gone and the escape
  // byte has become the tab.
  EXPECT_EQ(DB_ReadMemo(handle, text, sizeof text), 11);
  EXPECT_STREQ(text, "  memo\ttext");
  DB_FreeMemo(handle);
  EXPECT_EQ(DB_ReadMemo(handle, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(DB_ReadMemo(0x12345678, text, sizeof text), 0);

  // A descriptor whose name has no length field after it is refused.
  const DbiField broken[] = {{0, 52, "Nom"}, {60, 45, "Autre"}};
  std::string names = "A;B;1;";
  unsigned char big[64];
  // Offset 60 is right for the length field, so only type 45 instead of 44 makes IsSound refuse.
  // The filling shows that not even the zeroing ran.
  std::memset(big, 0xEE, sizeof big);
  DB_Str2Data(DbiRecDesc{broken, 2}, big, names.data(), ';');
  EXPECT_EQ(big[0], 0xEE);
}

TEST(MemoRegistry, HoldsAtMostItsBound) {
  // Memos left by earlier tests count too, so the filling starts from the current number rather
  // than from 0.
  const std::size_t before = memo::Count();
  std::vector<uint32_t> handles;
  for (std::size_t i = before; i < memo::kMaxMemos; ++i) handles.push_back(memo::Store("m"));
  EXPECT_EQ(memo::Store("one too many"), 0u);
  for (uint32_t h : handles) {
    ASSERT_NE(h, 0u);
    DB_FreeMemo(h);
  }
  // Compared before the last Store, which adds one memo and shows that freeing makes room again.
  EXPECT_EQ(memo::Count(), before);
  EXPECT_NE(memo::Store("again"), 0u);
}

// Random records within what each type's text form holds.
class RecordMaker {
 public:
  explicit RecordMaker(uint32_t seed) : random_(seed) {}

  // Starts from zeros, so the bytes behind a short text match those ReadLine leaves after its own
  // clearing.
  Bytes Make(int32_t table) {
    Bytes record(SizeStruct(table, 0), 0);
    const DbiRecDesc& d = dbi_RecDesc[table];
    for (int i = 0; i < d.count; ++i) {
      const DbiField& f = d.fields[i];
      Fill(dbi_FieldType[f.type], record.data() + f.offset);
      if (f.type == schema::kNameType) ++i;  // the length field is the name's
    }
    return record;
  }

 private:
  template <typename T>
  static void Put(unsigned char* field, T value) {
    // Offsets such as 71 are not aligned for a double, so the bytes are copied rather than
    // assigned through a pointer.
    std::memcpy(field, &value, sizeof value);
  }
  int64_t Uniform(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random_); }
  bool OneIn(int n) { return Uniform(0, n - 1) == 0; }
  // Texts: letters, blanks, Windows-1252 letters, the separators and line ends
  // (escaped), never the escape bytes.
  std::string Text(std::size_t maximum, bool separators) {
    static const std::string kPlain = "abcXYZ019 -'\x80\xE9\xE8\xFF";
    static const std::string kWithSeparators = kPlain + ";\t\n\r";
    // Names are drawn without separators, because DataToLine escapes only kText fields and a ';'
    // in a name would shift the later tokens.
    const std::string& chars = separators ? kWithSeparators : kPlain;
    std::string text(static_cast<std::size_t>(Uniform(0, static_cast<int64_t>(maximum))), ' ');
    for (char& c : text) c = chars[static_cast<std::size_t>(Uniform(0, static_cast<int64_t>(chars.size()) - 1))];
    return text;
  }
  std::string Digits(int count) {
    std::string digits;
    for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + Uniform(0, 9));
    return digits;
  }
  TPackedDate Date() {
    const auto year = static_cast<uint32_t>(Uniform(1900, 2099));
    const auto month = static_cast<uint32_t>(Uniform(1, 12));
    return PackDate(year, month, static_cast<uint32_t>(Uniform(1, MonthDayCount(static_cast<int32_t>(month),
                                                                                 static_cast<int32_t>(year)))));
  }

  // Cases draw only values whose text form gives back the same bytes, since the comparison is
  // exact for floating-point fields as well. A case that draws nothing leaves the zeros from Make.
  void Fill(const DbiFieldType& type, unsigned char* field) {
    using C = DbiConverter;
    switch (type.converter) {
      case C::kChar: field[0] = static_cast<unsigned char>(Uniform('A', 'Z')); break;
      case C::kCharZ: field[0] = OneIn(4) ? 0 : static_cast<unsigned char>(Uniform('a', 'z')); break;
      case C::kText: {
        const std::string text = Text(type.size - 1u, true);
        std::memcpy(field, text.data(), text.size());
        break;
      }
      case C::kU8: field[0] = static_cast<unsigned char>(Uniform(0, 255)); break;
      case C::kI16: Put(field, static_cast<int16_t>(Uniform(INT16_MIN, INT16_MAX))); break;
      case C::kI32: Put(field, static_cast<int32_t>(Uniform(INT32_MIN, INT32_MAX))); break;
      case C::kI24:
        for (int i = 0; i < 3; ++i) field[i] = static_cast<unsigned char>(Uniform(0, 255));
        break;
      case C::kDate:
      case C::kDateHighBit:
      case C::kBirthDate: Put(field, OneIn(8) ? TPackedDate{0} : Date()); break;
      case C::kDateTime: Put(field, OneIn(8) ? TDTime{0} : static_cast<TDTime>(Uniform(1, kLatestTime))); break;
      // Whole hundredths, since the line holds such an amount as an integer: 1234 for 12.34.
      case C::kHundredths: Put(field, static_cast<double>(Uniform(-99'999'999, 99'999'999)) / 100); break;
      case C::kDecimal: Put(field, static_cast<double>(Uniform(-100'000'000'000, 100'000'000'000)) / 1e6); break;
      case C::kSingle: Put(field, static_cast<float>(static_cast<double>(Uniform(-100'000, 100'000)) / 100)); break;
      case C::kName: textconv::NameToField(field, Text(39, false), Text(19, false)); break;
      case C::kUnitCode: break;  // read as two characters: not round-tripped
      case C::kCode12:
        if (!OneIn(4)) DB_ScanCode12(reinterpret_cast<char*>(field), Digits(8).c_str(), 0, 0);
        break;
      case C::kCode97: {
        if (OneIn(4)) break;
        std::string digits = Digits(13);
        if (OneIn(3)) digits.replace(5, 2, OneIn(2) ? "2A" : "2B");
        DB_ScanCode97(reinterpret_cast<char*>(field), digits.c_str());
        break;
      }
      case C::kRefundCode: Put(field, static_cast<int16_t>(Uniform(0, 7))); break;
      case C::kSuffixed:
        // The last two digits hold the letter's code, 65 to 90, or 0 for none: 5 with 'A' is 565.
        // The largest value, 2,000,000,090, still fits int32_t.
        Put(field, static_cast<int32_t>(Uniform(0, 20'000'000) * 100 + (OneIn(2) ? 0 : Uniform('A', 'Z'))));
        break;
    }
  }

  std::mt19937 random_;
};

// Zeroes the fields of the given type, which the comparison leaves out.
void Mask(int32_t table, Bytes& record, uint8_t type) {
  const DbiRecDesc& d = dbi_RecDesc[table];
  for (int i = 0; i < d.count; ++i)
    if (d.fields[i].type == type)
      std::memset(record.data() + d.fields[i].offset, 0, dbi_FieldType[type].size);
}

// Values come in record order, so index i means the same field for two records of one table. For a
// record from Make they are random numbers, not handles.
std::vector<uint32_t> Memos(int32_t table, const Bytes& record) {
  std::vector<uint32_t> handles;
  const DbiRecDesc& d = dbi_RecDesc[table];
  for (int i = 0; i < d.count; ++i) {
    if (d.fields[i].type != 60) continue;
    uint32_t handle;
    std::memcpy(&handle, record.data() + d.fields[i].offset, 4);
    handles.push_back(handle);
  }
  return handles;
}

// Every table's records come back byte for byte through each separator
// (type 53 left out), and a tab line reads back through '5' with its
// type-60 fields as memos of their texts.
TEST_F(TextConvert, RecordsRoundTrip) {
  RecordMaker maker(35);
  for (int32_t table = 0; table < schema::kTableCount; ++table) {
    for (int round = 0; round < 12; ++round) {
      Bytes record = maker.Make(table);
      for (char separator : {';', '\t', '6'}) {
        const std::string line = Line(table, record.data(), separator);
        Bytes back = Read(table, line, separator);
        // `record` needs no mask here, because Fill leaves the unit code at zero.
        Mask(table, back, 53);
        ASSERT_EQ(back, record) << "table " << table << " separator " << separator << "\n" << line;
      }
      const std::string tabs = Line(table, record.data(), '\t');
      Bytes back = Read(table, tabs, '5');
      Mask(table, back, 53);
      const std::vector<uint32_t> sent = Memos(table, record), memos = Memos(table, back);
      for (std::size_t i = 0; i < memos.size(); ++i) {
        // 16 bytes hold the longest text, "-2147483648", with its terminator.
        char text[16];
        DB_ReadMemo(memos[i], text, sizeof text);
        EXPECT_EQ(std::string(text), std::to_string(static_cast<int32_t>(sent[i])));
        // Without this, the rounds over all tables could fill the registry, and Store would then
        // return 0.
        DB_FreeMemo(memos[i]);
      }
      Mask(table, back, 60);
      // `record` can be changed now: the separator loop is over and the next round makes a new
      // one. Both sides are masked, since a handle is not the number it replaced.
      Mask(table, record, 60);
      ASSERT_EQ(back, record) << "table " << table << " through '5'\n" << tabs;
    }
  }
}

// Conversions read the settings and change none of them, and the memos are
// shared under a lock: lines convert on several threads at once.
class TextConvertRace : public TextConvert {};

TEST_F(TextConvertRace, LinesOnThreads) {
  // Records are made before the threads start, so one thread alone draws from the generator and
  // the records are only read afterwards.
  std::vector<Bytes> records;
  RecordMaker maker(7);
  for (int i = 0; i < 8; ++i) records.push_back(maker.Make(db::CLIENTS::kTableId));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&records, t] {
      for (int round = 0; round < 50; ++round) {
        // Threads work on different records in the same round: in round 6, thread 3 takes (6 + 3)
        // % 8, record 1.
        const Bytes& record = records[static_cast<std::size_t>(round + t) % records.size()];
        std::string line;
        textconv::DataToLine(db::CLIENTS::kTableId, record.data(), '\t', line);
        Bytes back(record.size());
        DB_Str2Data(db::CLIENTS::kTableId, back.data(), line.data(), '5');
        for (uint32_t handle : Memos(db::CLIENTS::kTableId, back)) DB_FreeMemo(handle);
        // No result is compared in the threads, so a race shows only as a crash or through a race
        // detector.
        DB_WriteField(back.data(), "31/12/2024", db::CLIENTS::kTableId, 0, 0, textconv::kWriteFieldRelaxedDates);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

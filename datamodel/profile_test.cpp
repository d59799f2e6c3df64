/*
 * Exercises the profile tables against a scripted server: each test sets the result and reply
 * bytes of the coming request, runs an operation, then checks the tables, the two site records,
 * the log and the requests that were sent. Replies are built from the row sizes of the live
 * tables, so the tables must exist before a reply is made. The read tests cover replies that end
 * early, carry partial rows or announce too much. The others pin each table's order, what the
 * lookups do when that order is broken, and the row changes.
 */
#include "datamodel/profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "datamodel/db_request.h"
#include "datamodel/testing/site.h"
#include "platform/text_literal.h"

namespace {

using testing_support::ProfileRow;
using namespace platform::literals;

class Profile : public testing_support::SiteTest {
 protected:
  Profile() {
    // Each record gets its own fill byte, so a test can tell one that was left alone from one that
    // was written, even in part.
    std::memset(&mbrAds, 0xAB, sizeof mbrAds);
    std::memset(&mbrMar, 0xCD, sizeof mbrMar);
  }
  ~Profile() override {
    // The records are process-wide, so the marks are cleared rather than left for the next test.
    std::memset(&mbrAds, 0, sizeof mbrAds);
    std::memset(&mbrMar, 0, sizeof mbrMar);
  }

  // A reply of `sections` sections of `rows` rows each (row i of a section
  // holds i + 1 in its id), then `tail` bytes.
  static std::vector<unsigned char> Reply(int sections, int rows, std::vector<unsigned char> tail = {}) {
    std::vector<unsigned char> reply;
    for (int s = 0; s < sections; ++s) {
      // The announced length follows the table's own row size: two rows of section 0 announce 2 *
      // 74 = 148 bytes.
      const uint32_t length = static_cast<uint32_t>(rows) * db_prf[s]->itemSize;
      Put(reply, length);
      for (int i = 0; i < rows; ++i) {
        // Every byte of a row holds the section number before the id overwrites the first four. A
        // row that lands in the wrong table shows by its contents.
        std::vector<unsigned char> row(db_prf[s]->itemSize, static_cast<unsigned char>(s));
        const uint32_t id = static_cast<uint32_t>(i + 1);
        std::memcpy(row.data(), &id, 4);
        reply.insert(reply.end(), row.begin(), row.end());
      }
    }
    reply.insert(reply.end(), tail.begin(), tail.end());
    return reply;
  }
  static void Put(std::vector<unsigned char>& bytes, uint32_t value) {
    // The count is written in the machine's byte order, the same way WalkProfile copies it out.
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    bytes.insert(bytes.end(), p, p + 4);
  }
  static std::vector<int> Counts() {
    std::vector<int> counts;
    // The slots are used without a null test, so all tables must have been created.
    for (DB_Profile* table : db_prf) counts.push_back(table->count);
    return counts;
  }
  static bool Filled(const void* record, size_t size, unsigned char fill) {
    const auto* bytes = static_cast<const unsigned char*>(record);
    for (size_t i = 0; i < size; ++i)
      if (bytes[i] != fill) return false;
    return true;
  }
  // Fills a table with a leftover row, which the read must drop.
  static void Leftover(int section) {
    // The row is put into the table directly, without a request, so it does not show up among the
    // recorded calls.
    ProfileRow row(section);
    Append(section, row);
  }
};

TEST_F(Profile, TablesKnowTheirSections) {
  for (int s = 0; s < DB_Profile::kSections; ++s) {
    ASSERT_NE(db_prf[s], nullptr);
    EXPECT_EQ(db_prf[s]->section, s);
  }
  // Samples from both ends of the section range show that the row size and growth step of each
  // class reach the collection.
  EXPECT_EQ(db_prf[5]->itemSize, 252u);
  EXPECT_EQ(db_prf[29]->itemSize, 135u);
  EXPECT_EQ(db_prf[0]->delta, 16u);
}

TEST_F(Profile, ReadEndingAfterSection12) {
  // Section 20 lies beyond the end of this reply, so its row can only disappear through the
  // emptying at the start of the read.
  Leftover(20);
  fake_.Script(0, Reply(13, 2));
  EXPECT_EQ(DB_ReadProfile(), 0);
  std::vector<int> expected(30, 0);
  // Sections 0 to 12 were sent with two rows each. The rest must be empty, and the read still
  // counts as a success.
  for (int s = 0; s <= 12; ++s) expected[s] = 2;
  EXPECT_EQ(Counts(), expected);
  EXPECT_TRUE(Filled(&mbrAds, sizeof mbrAds, 0xAB));
  EXPECT_TRUE(Filled(&mbrMar, sizeof mbrMar, 0xCD));
  uint32_t id;
  // The second row of the last section sent is checked at both ends, its id and its byte 29 of 30.
  // An error in stepping over the twelve earlier sections would show here.
  std::memcpy(&id, db_prf[12]->At(1), 4);
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(static_cast<unsigned char>(db_prf[12]->At(1)[29]), 12);

  const auto calls = fake_.Calls();
  // The whole profile must come from a single request without input.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 0xE0000u);
  EXPECT_TRUE(calls[0].input.empty());
  EXPECT_TRUE(log_.empty());
}

TEST_F(Profile, ReadFillsTheRecordsOnlyWhenWhole) {
  // A tail of 100 bytes is too short for the 248-byte record. Nothing of it may be copied, and the
  // result is still 0.
  fake_.Script(0, Reply(30, 1, std::vector<unsigned char>(100, 0x11)));
  EXPECT_EQ(DB_ReadProfile(), 0);
  EXPECT_EQ(Counts(), std::vector<int>(30, 1));
  EXPECT_TRUE(Filled(&mbrAds, sizeof mbrAds, 0xAB));
  EXPECT_TRUE(Filled(&mbrMar, sizeof mbrMar, 0xCD));

  std::vector<unsigned char> tail(248, 0x22);
  // The tail is now 248 + 65 bytes: the first record is complete and the second lacks one byte.
  // The different fills show where each record was read from.
  tail.resize(248 + 65, 0x33);
  fake_.Script(0, Reply(30, 0, tail));
  EXPECT_EQ(DB_ReadProfile(), 0);
  EXPECT_EQ(Counts(), std::vector<int>(30, 0));
  EXPECT_TRUE(Filled(&mbrAds, sizeof mbrAds, 0x22));
  EXPECT_TRUE(Filled(&mbrMar, sizeof mbrMar, 0xCD));

  // One more byte completes the second record, which pins the limit at exactly 66.
  tail.resize(248 + 66, 0x33);
  fake_.Script(0, Reply(30, 2, tail));
  EXPECT_EQ(DB_ReadProfile(), 0);
  EXPECT_TRUE(Filled(&mbrMar, sizeof mbrMar, 0x33));
}

TEST_F(Profile, ReadKeepsWholeRowsOnly) {
  // Section 0 carries two rows and 10 bytes; section 1 starts after them.
  std::vector<unsigned char> reply;
  // The announced 158 bytes are two rows of 74 and a remainder of 10 that makes no row.
  Put(reply, 2 * 74 + 10);
  reply.resize(reply.size() + 2 * 74 + 10, 7);
  Put(reply, 102);
  reply.resize(reply.size() + 102, 8);
  reply.resize(reply.size() + 3, 0);  // fewer than 4 bytes: the walk ends
  fake_.Script(0, reply);
  EXPECT_EQ(DB_ReadProfile(), 0);
  EXPECT_EQ(db_prf[0]->count, 2);
  // Section 1 is read correctly only if the walk stepped over the 10 odd bytes as well. Its first
  // byte is then 8, not the 7 of the section before.
  EXPECT_EQ(db_prf[1]->count, 1);
  EXPECT_EQ(db_prf[1]->At(0)[0], 8);
  EXPECT_EQ(db_prf[2]->count, 0);
}

TEST_F(Profile, ReadRefusesALengthBeyondTheReply) {
  std::vector<unsigned char> reply = Reply(5, 1);
  // The 262 bytes that follow hold one whole 252-byte row of section 5, so that table is expected
  // to keep one row.
  Put(reply, 1000);  // section 5 announces 1000 bytes; 252 + 10 follow
  reply.resize(reply.size() + 262, 9);
  // Section 7 comes after the bad length and is never reached, yet its old row must be gone too.
  Leftover(7);
  fake_.Script(0, reply);
  EXPECT_EQ(DB_ReadProfile(), 1792);
  std::vector<int> expected(30, 0);
  for (int s = 0; s <= 5; ++s) expected[s] = 1;
  EXPECT_EQ(Counts(), expected);
  EXPECT_TRUE(Filled(&mbrAds, sizeof mbrAds, 0xAB));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("section 5"), std::string::npos) << log_[0];

  // A huge length near the 32-bit end reads nothing past the reply either.
  reply = Reply(2, 1);
  // At this point 188 bytes have been read. Adding 0xFFFFFFF0 in 32 bits would wrap to 172, which
  // would look like a position inside the reply.
  Put(reply, 0xFFFFFFF0u);
  reply.resize(reply.size() + 20, 1);
  fake_.Script(0, reply);
  EXPECT_EQ(DB_ReadProfile(), 1792);
  // The 20 bytes left are fewer than one 136-byte row of section 2.
  EXPECT_EQ(db_prf[2]->count, 0);
}

TEST_F(Profile, ReadFailureEmptiesTheTables) {
  Leftover(3);
  // A negative result stands for a failed request. The old row of section 3 must be gone all the
  // same.
  fake_.Script(-4);
  EXPECT_EQ(DB_ReadProfile(), 1792);
  EXPECT_EQ(Counts(), std::vector<int>(30, 0));
  // A result of 0 with no bytes at all must not be mistaken for a failure.
  fake_.Script(0);
  EXPECT_EQ(DB_ReadProfile(), 0);  // an empty reply
}

TEST_F(Profile, ReadSetsTheMoneyTolerances) {
  Intl::moneyEps = 0.005f;
  // Cleared first, so the value checked below can only have been set during the read.
  Intl_MaxMoneyEps = 0;
  fake_.Script(0, Reply(30, 0));
  EXPECT_EQ(DB_ReadProfile(), 0);
  EXPECT_EQ(Intl_MaxMoneyEps, 0.005f * 6.55957f);
}

// Each class's order, as (a, b, sign of Compare (a, b)).
TEST_F(Profile, CompareOrders) {
  using Fill = std::function<void(ProfileRow&)>;
  struct Case {
    // `a` and `b` each fill a fresh row with just the fields that matter to the case, and `sign`
    // is the expected order of the two.
    int section;
    Fill a, b;
    int sign;
  };
  // The typed parameter of each helper fixes how many bytes are written. A bare literal would go
  // in as an int and spill into the next field.
  auto i16 = [](size_t at, int16_t v) { return [=](ProfileRow& r) { r.Put(at, v); }; };
  auto u16 = [](size_t at, uint16_t v) { return [=](ProfileRow& r) { r.Put(at, v); }; };
  auto u32 = [](size_t at, uint32_t v) { return [=](ProfileRow& r) { r.Put(at, v); }; };
  auto u8 = [](size_t at, uint8_t v) { return [=](ProfileRow& r) { r.Put(at, v); }; };
  auto s8 = [](size_t at, int8_t v) { return [=](ProfileRow& r) { r.Put(at, v); }; };
  auto f64 = [](size_t at, double v) { return [=](ProfileRow& r) { r.Put(at, v); }; };
  auto text = [](size_t at, std::string v) { return [=](ProfileRow& r) { r.Text(at, v); }; };
  // Combines two fills, applied left to right. It serves the cases where an earlier key is equal
  // and a later one must decide, or where a field must be shown to be ignored.
  auto both = [](Fill x, Fill y) { return [=](ProfileRow& r) { x(r); y(r); }; };
  std::vector<Case> cases = {
      {0, i16(4, -1), i16(4, 1), -1},
      {0, both(i16(4, 2), u32(70, 5)), both(i16(4, 2), u32(70, 0)), -1},  // 0 sorts last
      {0, both(i16(4, 2), u32(70, 0)), both(i16(4, 2), u32(70, 0)), 0},
      {0, both(i16(4, 2), u32(70, 0xFFFFFFFF)), both(i16(4, 2), u32(70, 1)), 1},
      {2, u32(4, 0x80000000), u32(4, 1), 1},
      {3, both(i16(4, 9), i16(79, -2)), i16(79, 3), -1},
      {5, text(4, "abc"), text(4, "ABC"), 0},
      {5, text(4, "Zèbre"_w1252), text(4, "zebre"), 1},
      {7, text(4, "b"), text(4, "A"), 1},
      {23, text(4, "ÉLAN"_w1252), text(4, "élan"_w1252), 0},
      {8, s8(4, -1), s8(4, 1), -1},
      {8, u8(5, 200), u8(5, 1), 1},
      {8, f64(26, 10.0), f64(26, 5.0), -1},  // larger amounts first
      {8, f64(26, 5.0), f64(26, 5.0005), 0},
      {10, text(34, "a"), text(34, "A"), -1},
      {10, both(i16(4, -5), text(34, "b")), text(34, "a"), 1},
      {11, both(text(60, "x"), text(4, "b")), both(text(60, "x"), text(4, "a")), 1},
      {11, both(text(60, "a"), text(4, "b")), both(text(60, "b"), text(4, "a")), -1},
      {13, both(i16(4, 1), i16(6, 2)), both(i16(4, 1), i16(6, 3)), -1},
      {13, both(i16(6, 2), u32(18, 0)), both(i16(6, 2), u32(18, 9)), 1},
      {13, both(u32(18, 9), i16(8, 1)), both(u32(18, 9), i16(8, 0)), 1},
      {17, both(text(4, "B"), i16(10, 1)), both(text(4, "a"), i16(10, 2)), 1},
      {18, both(text(4, "a"), i16(10, 1)), both(text(4, "a"), i16(10, 2)), -1},
      {19, both(u32(78, 1), i16(6, 1)), i16(6, 5), 1},  // deleted rows last
      {19, i16(6, 1), i16(6, 5), -1},
      {20, both(u32(70, 3), i16(6, 1)), both(u32(70, 1), i16(6, 5)), -1},
      {20, both(u32(70, 0), i16(6, 9)), both(u32(70, 1), i16(6, 5)), -1},
      {21, both(u8(4, 1), u8(8, 4)), both(u8(4, 1), u8(8, 5)), -1},
      {21, u8(5, 0x80), u8(5, 0x01), 1},
      {24, both(text(6, "ADMIN"), i16(4, 9)), both(text(6, "admin"), i16(4, 1)), 1},
      {24, both(text(6, "b"), i16(4, 1)), both(text(6, "a"), i16(4, 9)), 1},
      {25, u8(4, 200), u8(4, 100), 1},
      {26, u32(14, 0xF0000000), u32(14, 0x10000000), -1},  // a signed 32-bit difference
      {26, both(i16(4, -3), u32(14, 5)), u32(14, 3), 1},
      {27, both(i16(4, 9), i16(7, 1)), i16(7, 2), -1},
      {28, u8(4, 2), both(u8(4, 1), text(5, "z")), 1},
      {28, both(text(5, "a"), text(45, "B")), both(text(5, "a"), text(45, "b")), 1},
      {28, text(5, "A"), text(5, "a"), 1},
      {29, u16(4, 40000), u16(4, 1), 1},
  };
  // The tables ordered by the i16 at 4 alone.
  for (const int s : {1, 4, 6, 9, 12, 14, 15, 16, 22}) cases.push_back({s, i16(4, -5), i16(4, 3), -1});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "section " << c.section << " sign " << c.sign);
    ProfileRow a(c.section), b(c.section);
    c.a(a);
    c.b(b);
    const int compare = db_prf[c.section]->Compare(a.Data(), b.Data());
    // Compare promises only a sign. Some tables return a plain difference, so the value is reduced
    // to -1, 0 or 1 first.
    EXPECT_EQ((compare > 0) - (compare < 0), c.sign);
    // The swapped call must give the opposite sign, and 0 must stay 0. A Compare that looked at
    // just one of its rows would fail here.
    const int reverse = db_prf[c.section]->Compare(b.Data(), a.Data());
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
  }
}

// Early-stopping finds give up at the first greater key, so a table out of
// its order hides rows from them; full scans and backward scans do not.
TEST_F(Profile, FindsOnATableOutOfOrder) {
  // The lambdas bring finds with different key types to one signature, so a single loop can run
  // them all.
  struct Early {
    int section;
    std::function<int(int16_t)> find;
  } early[] = {
      {0, [](int16_t k) { return static_cast<DB_Navette*>(db_prf[0])->Find(k); }},
      {1, [](int16_t k) { return static_cast<DB_Empl*>(db_prf[1])->Find(k); }},
      {2, [](int16_t k) { return static_cast<DB_TypeFct*>(db_prf[2])->Find(static_cast<uint32_t>(k)); }},
      {6, [](int16_t k) { return static_cast<DB_CGestion*>(db_prf[6])->Find(k); }},
      {9, [](int16_t k) { return static_cast<DB_Sorties*>(db_prf[9])->Find(k); }},
      {22, [](int16_t k) { return static_cast<DB_CGTranches*>(db_prf[22])->Find(k); }},
      {29, [](int16_t k) { return static_cast<DB_MotifRetour*>(db_prf[29])->Find(static_cast<uint16_t>(k)); }},
      {4, [](int16_t k) { return static_cast<DB_MRemb*>(db_prf[4])->Find1(k, nullptr); }},
  };
  for (const Early& e : early) {
    SCOPED_TRACE(e.section);
    // The rows are appended as they come, not inserted in order, which leaves the 3 behind the 5.
    for (const int16_t key : {1, 5, 3}) {
      ProfileRow row(e.section);
      row.Put<int16_t>(4, key);
      Append(e.section, row);
    }
    EXPECT_EQ(e.find(1), 0);
    EXPECT_EQ(e.find(5), 1);
    EXPECT_EQ(e.find(3), -1);  // behind the 5
    // No row has the key 4. The search ends at the 5, the first greater key.
    EXPECT_EQ(e.find(4), -1);
  }
  struct Full {
    int section;
    std::function<int(int16_t)> find;
  } full[] = {
      {15, [](int16_t k) { return static_cast<DB_OrthoRubr*>(db_prf[15])->Find(k); }},
      {16, [](int16_t k) { return static_cast<DB_OrthoMesures*>(db_prf[16])->Find(k); }},
      {24, [](int16_t k) { return DB_EmplGroup::Find(static_cast<uint16_t>(k)); }},
  };
  for (const Full& f : full) {
    SCOPED_TRACE(f.section);
    // The same misplaced 3 is there twice: a full scan must reach it, and must give the first of
    // the two, at index 2.
    for (const int16_t key : {1, 5, 3, 3}) {
      ProfileRow row(f.section);
      row.Put<int16_t>(4, key);
      Append(f.section, row);
    }
    EXPECT_EQ(f.find(3), 2);
    EXPECT_EQ(f.find(4), -1);
  }
  // Texts, ignoring case.
  for (const char* name : {"b", "d", "c"}) {
    ProfileRow organisme(5), bank(7);
    organisme.Text(4, name);
    bank.Text(4, name);
    Append(5, organisme);
    Append(7, bank);
  }
  const auto* organismes = static_cast<DB_Organisme*>(db_prf[5]);
  const auto* banks = static_cast<DB_UseBank*>(db_prf[7]);
  // The key differs from the stored text in case only, and must match.
  EXPECT_EQ(organismes->Find("D"), 1);
  // The "c" row exists but stands behind "d", where an early-stopping search does not get to it.
  EXPECT_EQ(organismes->Find("c"), -1);
  EXPECT_EQ(organismes->Find(""), -1);
  EXPECT_EQ(banks->Find("B"), 0);
  EXPECT_EQ(banks->Find("c"), -1);

  // Backward: the last equal row.
  for (const int16_t index : {2, 2, 3}) {
    ProfileRow vat(26), reason(27);
    vat.Put<int16_t>(4, index);
    // The 99 at offset 4 is a decoy for a lookup that reads the code where most tables keep
    // theirs.
    reason.Put<int16_t>(4, 99).Put<uint16_t>(7, static_cast<uint16_t>(index));
    Append(26, vat);
    Append(27, reason);
  }
  // Index 2 is held by rows 0 and 1, and the search from the end must meet row 1 first.
  EXPECT_EQ(static_cast<DB_AncienTVA*>(db_prf[26])->Find(2), 1);
  EXPECT_EQ(static_cast<DB_AncienTVA*>(db_prf[26])->Find(4), -1);
  EXPECT_EQ(static_cast<DB_Motifs*>(db_prf[27])->Find(2), 1);
  EXPECT_EQ(static_cast<DB_Motifs*>(db_prf[27])->Find(99), -1);  // the code is at 7
}

TEST_F(Profile, FindsByCharacterAndName) {
  // Currencies: a deleted 'E' sorts last and is still found.
  const char letters[] = {'F', 'E'};
  for (int i = 0; i < 2; ++i) {
    ProfileRow row(20);
    // The second row, 'E', is the one marked deleted.
    row.Put(4, letters[i]).Put<uint32_t>(70, i == 1 ? 1 : 0);
    // Insert is used here so that the table's own order places the rows.
    ASSERT_GE(db_prf[20]->Insert(row.Data()), 0);
  }
  EXPECT_EQ(static_cast<DB_Devise*>(db_prf[20])->Find('E'), 1);
  EXPECT_EQ(static_cast<DB_Devise*>(db_prf[20])->Find('X'), -1);
  ProfileRow payment(19);
  payment.Put(4, 'C');
  Append(19, payment);
  EXPECT_EQ(static_cast<DB_NTypeRegle*>(db_prf[19])->Find('C'), 0);
  // Letters are compared exactly, without folding case.
  EXPECT_EQ(static_cast<DB_NTypeRegle*>(db_prf[19])->Find('c'), -1);

  // Coverage rates: the row in force.
  for (const int16_t ended : {1, 0}) {
    ProfileRow row(18);
    // Both rows have the code 7 and differ in the field at 74. Only the second, with 0 there, may
    // be returned.
    row.Put<int16_t>(10, 7).Put<int16_t>(74, ended);
    Append(18, row);
  }
  EXPECT_EQ(static_cast<DB_TauxCouvert*>(db_prf[18])->Find(7), 1);

  // Names: exact for the shuttles and employees.
  ProfileRow shuttle(0), employee(1);
  shuttle.Put<int16_t>(4, 9).Text(6, "Tournée"_w1252);
  employee.Put<int16_t>(4, 3).Text(6, "Martin");
  Append(0, shuttle);
  Append(1, employee);
  EXPECT_EQ(static_cast<DB_Navette*>(db_prf[0])->Find("Tournée"_w1252), 0);
  // One letter differs in case, which is enough for no match in a case-sensitive search.
  EXPECT_EQ(static_cast<DB_Navette*>(db_prf[0])->Find("tournée"_w1252), -1);
  const DsEmpl* found = static_cast<DB_Empl*>(db_prf[1])->TryFindByName("Martin");
  ASSERT_NE(found, nullptr);
  // The byte at 4 is the low byte of the number 3, read through the returned record to show that
  // it is the row itself.
  EXPECT_EQ(found->bytes[4], 3);
  EXPECT_EQ(static_cast<DB_Empl*>(db_prf[1])->TryFindByName("MARTIN"), nullptr);

  // Management centres: the name at 8.
  ProfileRow centre(6);
  centre.Put<int16_t>(4, 4).Text(8, "Caisse");
  Append(6, centre);
  EXPECT_EQ(static_cast<DB_CGestion*>(db_prf[6])->FindNom(4), "Caisse");
  EXPECT_EQ(static_cast<DB_CGestion*>(db_prf[6])->FindNom(5), "");

  // Short addresses by kind.
  ProfileRow address(11);
  // The three texts differ, so each result shows which offsets a kind looks at.
  address.Text(40, "quarant").Text(48, "qa").Text(100, "cent");
  Append(11, address);
  const auto* addresses = static_cast<DB_AdressShort*>(db_prf[11]);
  EXPECT_EQ(addresses->Find("QUARANT", 0), 0);
  EXPECT_EQ(addresses->Find("quarant", 3), 0);
  EXPECT_EQ(addresses->Find("QA", 1), 0);
  // Kind 1 must try the text at 100 when the one at 48 does not match.
  EXPECT_EQ(addresses->Find("cent", 1), 0);
  EXPECT_EQ(addresses->Find("cent", 2), 0);
  // The text at 48 belongs to kind 1 alone, so kind 2 must not find it.
  EXPECT_EQ(addresses->Find("qa", 2), -1);
  EXPECT_EQ(addresses->Find("quarant", 4), -1);
}

TEST_F(Profile, ReimbursementRatesAndActs) {
  auto* rembs = static_cast<DB_MRemb*>(db_prf[4]);
  // The nines mark elements that the call leaves untouched.
  double rates[7] = {9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(rembs->Find1(0, rates), -1);
  // A code below 1 gives -1 like an unknown one, but must not write the defaults.
  EXPECT_EQ(rates[0], 9.0);
  EXPECT_EQ(rembs->Find1(3, rates), -1);
  // The 9 at index 5 is the caller's own value, the one element for which there is no default.
  const double defaults[7] = {1, 1, 1, 0, 1, 9, 1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(rates[i], defaults[i]) << i;
  ProfileRow remb(4);
  remb.Put<int16_t>(4, 3);
  // The doubles go to offsets 26, 34 and so on up to 74. Each has a different value, so a shifted
  // copy would show.
  for (int i = 0; i < 7; ++i) remb.Put(26 + 8 * i, 0.5 + i);
  Append(4, remb);
  EXPECT_EQ(rembs->Find1(3, rates), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(rates[i], 0.5 + i);

  auto* acts = static_cast<DB_CodeActe*>(db_prf[10]);
  EXPECT_EQ(acts->GetMaxCode(), 0);
  // The largest code stands in the middle and a negative one comes first, so neither the first nor
  // the last row gives the right maximum by chance.
  for (const int16_t code : {-3, 7, 2}) {
    ProfileRow act(10);
    act.Put(4, code).Text(6, "Pharmacie").Text(34, "PH4").Text(115, "V" + std::to_string(code));
    Append(10, act);
  }
  EXPECT_EQ(acts->GetMaxCode(), 7);
  // Five bytes hold four characters and the terminator, which forces the name to be cut; the act
  // code fits whole.
  char name[5], code[8];
  EXPECT_EQ(acts->Find(2, name, code), 2);
  EXPECT_STREQ(name, "Phar");
  EXPECT_STREQ(code, "PH4");
  // The buffers still hold the texts of the previous call, so the empty strings below show that
  // they were cleared.
  EXPECT_EQ(acts->Find(5, name, code), -1);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(code, "");
  EXPECT_EQ(acts->GetActe(7, 1), "PH4");
  EXPECT_EQ(acts->GetActe(7, 0), "V7");
  EXPECT_EQ(acts->GetActe(8, 0), "");
}

TEST_F(Profile, RowChangesThroughTheServer) {
  auto* employees = db_prf[1];
  ProfileRow a(1), b(1);
  a.Put<int16_t>(4, 5);
  b.Put<int16_t>(4, 2);
  // InsertRow writes the new id into `a`, so the bytes that were sent have to be saved before the
  // call for the comparison at the end.
  const std::vector<unsigned char> sentA = a.Bytes();
  fake_.Script(41);
  EXPECT_EQ(employees->InsertRow(a.Data()), 0);
  EXPECT_EQ(a.Bytes()[0], 41);  // the new id, written into the caller's row
  fake_.Script(42);
  EXPECT_EQ(employees->InsertRow(b.Data()), 0);
  ASSERT_EQ(employees->count, 2);
  uint32_t id;
  std::memcpy(&id, employees->At(0), 4);
  // The row added second has the smaller number and must stand first.
  EXPECT_EQ(id, 42u);  // sorted: number 2 first
  fake_.Script(-1);
  EXPECT_EQ(employees->InsertRow(a.Data()), 1792);
  // A refused insert must leave the table as it was.
  EXPECT_EQ(employees->count, 2);

  // Update: unchanged, then a new number that moves the row.
  ProfileRow moved(1);
  moved.Put<int16_t>(4, 9);
  fake_.Script(0x7FFFFFFA);
  EXPECT_EQ(employees->UpdateRow(0, moved.Data()), 0);
  // The row still has its number 2: a reply of "unchanged" must not copy the new row in, nor take
  // the result for an id.
  EXPECT_EQ(employees->At(0)[4], 2);
  fake_.Script(43);
  EXPECT_EQ(employees->UpdateRow(0, moved.Data()), 0);
  // The changed row went from number 2 to 9, so the row with 5 moves up to index 0 and the changed
  // one ends at index 1.
  EXPECT_EQ(employees->At(0)[4], 5);
  EXPECT_EQ(employees->At(1)[4], 9);
  std::memcpy(&id, employees->At(1), 4);
  EXPECT_EQ(id, 43u);
  fake_.Script(-2);
  EXPECT_EQ(employees->UpdateRow(0, moved.Data()), 1792);

  fake_.Script(0);
  EXPECT_EQ(employees->DeleteRow(1), 0);
  EXPECT_EQ(employees->count, 1);
  fake_.Script(-3);
  EXPECT_EQ(employees->DeleteRow(0), 1792);
  // A refused delete keeps the local row, so the table still matches the server.
  EXPECT_EQ(employees->count, 1);

  // Indices outside the table send nothing.
  const size_t sent = fake_.Calls().size();
  EXPECT_EQ(employees->UpdateRow(1, moved.Data()), 1792);
  EXPECT_EQ(employees->UpdateRow(-1, moved.Data()), 1792);
  EXPECT_EQ(employees->DeleteRow(1), 1792);
  EXPECT_EQ(fake_.Calls().size(), sent);

  const auto calls = fake_.Calls();
  EXPECT_EQ(calls[0].code, 0xE0101u);
  EXPECT_EQ(calls[0].input, sentA);
  // Failed and unchanged requests are recorded too: calls 0 to 2 are the inserts, 3 to 5 the
  // updates, 6 and 7 the deletes. Call 4 is the update that moved the row.
  EXPECT_EQ(calls[4].code, 0xE0201u);
  ASSERT_EQ(calls[4].input.size(), 4u + 102);
  std::memcpy(&id, calls[4].input.data(), 4);
  EXPECT_EQ(id, 42u);  // the id of the row being changed
  EXPECT_EQ(calls[6].code, 0xE0301u);
  // A delete sends the four-byte id and not the row.
  EXPECT_EQ(calls[6].input.size(), 4u);
}

TEST_F(Profile, SiteRecordsGoWhole) {
  fake_.Script(0);
  EXPECT_EQ(DB_UpdateAddSystem(), 0);
  fake_.Script(-1);
  EXPECT_EQ(DB_UpdateMartCoeff(), 1792);
  const auto calls = fake_.Calls();
  EXPECT_EQ(calls[0].code, 0xE0400u);
  // The fill set by the fixture must come back over the full 248 bytes, which shows that the
  // record is sent whole and unchanged.
  EXPECT_EQ(calls[0].input, std::vector<unsigned char>(248, 0xAB));
  EXPECT_EQ(calls[1].code, 0xE0500u);
  EXPECT_EQ(calls[1].input, std::vector<unsigned char>(66, 0xCD));
}

TEST_F(Profile, RefreshReplacesTheTableOnlyOnSuccess) {
  Leftover(19);
  Leftover(20);
  // Three rows of 76 bytes, so the single old row is seen to be replaced and not added to.
  std::vector<unsigned char> rows(3 * 76, 0x44);
  fake_.Script(0, rows);
  Devise_RefreshDeleted();
  EXPECT_EQ(db_prf[20]->count, 3);
  // The last byte of the last row shows that the whole reply was taken.
  EXPECT_EQ(db_prf[20]->At(2)[75], 0x44);

  // The reply carries rows although the result is negative. The result alone must decide, so they
  // are not used.
  fake_.Script(-4, rows);
  NTypeRegle_RefreshDeleted();
  EXPECT_EQ(db_prf[19]->count, 1);  // kept
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("NTypeRegle_RefreshDeleted"), std::string::npos);
  fake_.Script(0);
  NTypeRegle_RefreshDeleted();
  // With a successful result, no rows is a valid answer and clears the table. This is what sets it
  // apart from the failure above.
  EXPECT_EQ(db_prf[19]->count, 0);

  const auto calls = fake_.Calls();
  EXPECT_EQ(calls[0].code, 0xF0054u);
  // The two refreshes share a request code, and the input tells them apart: one byte for
  // currencies, none for payment types.
  EXPECT_EQ(calls[0].input, std::vector<unsigned char>{1});
  EXPECT_TRUE(calls[1].input.empty());
}

}  // namespace

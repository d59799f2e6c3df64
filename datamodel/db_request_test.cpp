/*
 * Drives the DB_ row functions with a scripted network call in place of a server, and checks both
 * directions: the request code, input bytes and output size that go out, and the status, record
 * bytes and time stamps that come back. A FakeNetCall takes over the slot behind DbNetCall while
 * it exists. A test scripts a result first, then calls the row function, then reads the recorded
 * calls. The stamps in pTimeMod and the call slot are global, so tests reset or restore them. The
 * last two tests check the empty slot and the fake itself.
 */
#include "datamodel/db_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/client_log.h"
#include "base/collect.h"
#include "base/long_collect.h"
#include "datamodel/schema.h"
#include "datamodel/testing/fake_net_call.h"

namespace {

using testing_support::FakeNetCall;

constexpr int32_t kProduit = 0, kOrders = 6, kStProd = 32;

// Each test picks different fill values for its key, record and reply, so a comparison shows which
// source a byte came from.
std::vector<unsigned char> Bytes(size_t n, unsigned char fill) { return std::vector<unsigned char>(n, fill); }

// Shared setup for the row function tests: stamps start at zero, and a call without a scripted
// result fails the test when the fixture is destroyed.
class DbRequest : public ::testing::Test {
 protected:
  // pTimeMod is global and keeps what an earlier test stamped, so it is cleared before each test
  // body.
  DbRequest() { std::memset(pTimeMod, 0, sizeof pTimeMod); }
  ~DbRequest() override { EXPECT_EQ(fake_.Unscripted(), 0); }

  // Every stamp zero except, when `table` is given, [1][table] == value.
  static void ExpectStamps(int32_t table, uint32_t value) {
    // Walks the whole array rather than one cell, so a stamp written to the wrong table or the
    // wrong half fails too. With table -1 no cell matches and all must be zero.
    for (int half = 0; half < 2; ++half)
      for (int t = 0; t < 110; ++t)
        EXPECT_EQ(pTimeMod[half][t], half == 1 && t == table ? value : 0u) << half << " " << t;
  }

  // Constructed before the test body and destroyed after it, so the body's calls go to the fake
  // unless the slot is changed.
  FakeNetCall fake_;
};

// One row function against the fake: the request it sends and the status it
// makes of the scripted result.
TEST_F(DbRequest, RequestsAndStatuses) {
  // Three times 314 bytes, because the "insert three" case reads several records in a row: 882
  // bytes out of 942.
  std::vector<unsigned char> a = Bytes(3 * 314, 0x11), b = Bytes(3 * 314, 0x22);
  struct Case {
    const char* name;
    // Captures the buffers by reference and runs only inside the loop, after the result for its
    // case has been scripted.
    std::function<int32_t()> call;
    // What the fake returns from the network call; `status` is what the row function must make of
    // it.
    int32_t result;
    uint32_t code, inputSize, outputSize;
    int32_t status;
    int32_t stampTable;  // -1: no stamp
  };
  const uint32_t orders = SizeStruct(kOrders, 0), stprod = SizeStruct(kStProd, 0);
  // Id 130 has the record size of table 6 and table 6 as its base. The "delete on index 130" case
  // relies on both: it sends that size and expects the stamp under 6, not 130.
  ASSERT_EQ(SizeStruct(130, 0), orders);
  ASSERT_EQ(schema::BaseTable(130), kOrders);
  // The low byte of a code is the table id, and the mode bits sit above it: mode 0x600 on table 32
  // gives 0x40620. Results 0x7FFFFFFA, 0x7FFFFFFB and 0x7FFFFFFC become 1, 2 and 4. For a select,
  // other non-zero results become 1792, even a positive 5. An insert instead takes 0 to 0x7FFFFFF9
  // as success and stores the result as the stamp. In 0x03FF20 the count 3 sits above bit 16 and
  // moves down to give 0x160320. A temporary table request hands its result back untranslated.
  const Case cases[] = {
      {"select by key", [&] { return DB_Select(0x1000 | kProduit, a.data()); }, 0, 0x41000, 4, 314, 0, -1},
      {"select mode 0x300", [&] { return DB_Select(0x300, a.data()); }, 0, 0x40300, 0, 314, 0, -1},
      {"select mode 0x600", [&] { return DB_Select(0x600 | kStProd, a.data()); }, 0, 0x40620, 4, stprod, 0, -1},
      {"select on index 112", [&] { return DB_Select(0x470, a.data()); }, 0, 0x40470, 0, SizeStruct(112, 0), 0, -1},
      {"select mode 0 on 58", [&] { return DB_Select(58, a.data()); }, 0, 0x4003A, 0, SizeStruct(58, 0), 0, -1},
      {"select mode 0x500 on 165", [&] { return DB_Select(0x500 | 165, a.data()); }, 0, 0x405A5, 0,
       SizeStruct(165, 0), 0, -1},
      {"select bits 13-15 kept", [&] { return DB_Select(0xE700, a.data()); }, 0, 0x4E700, 4, 314, 0, -1},
      {"unchanged", [&] { return DB_Select(0x700, a.data()); }, 0x7FFFFFFA, 0x40700, 4, 314, 1, -1},
      {"no row", [&] { return DB_Select(0x800, a.data()); }, 0x7FFFFFFB, 0x40800, 4, 314, 2, -1},
      {"answer 4", [&] { return DB_Select(0x900, a.data()); }, 0x7FFFFFFC, 0x40900, 4, 314, 4, -1},
      {"other result", [&] { return DB_Select(0xA00, a.data()); }, 0x7FFFFFFD, 0x40A00, 4, 314, 1792, -1},
      {"positive result", [&] { return DB_Select(0xA00, a.data()); }, 5, 0x40A00, 4, 314, 1792, -1},
      {"server error", [&] { return DB_Select(0xA00, a.data()); }, -4, 0x40A00, 4, 314, 1792, -1},
      {"select by primary key", [&] { return DB_SelectPKey(kProduit, a.data(), b.data()); }, 0, 0x44700, 4, 314, 0, -1},
      {"find key", [&] { return DB_FindKey(kProduit, a.data()); }, 0x7FFFFFFB, 0x44700, 4, 314, 2, -1},
      {"update", [&] { return DB_UpdateRow(0x0107, a.data()); }, 0, 0x70107, SizeStruct(7, 0), SizeStruct(7, 0), 0, -1},
      {"insert one", [&] { return DB_InsertRow(kStProd, a.data()); }, 55, 0x60020, stprod, stprod, 0, kStProd},
      {"insert three", [&] { return DB_InsertRow(0x03FF20, a.data()); }, 0x7FFFFFFB, 0x160320, 882, 882, 2, -1},
      {"insert stamp 0", [&] { return DB_InsertRow(kStProd, a.data()); }, 0, 0x60020, stprod, stprod, 0, kStProd},
      {"insert last stamp", [&] { return DB_InsertRow(kStProd, a.data()); }, 0x7FFFFFF9, 0x60020, stprod, stprod, 0,
       kStProd},
      {"insert unchanged", [&] { return DB_InsertRow(kStProd, a.data()); }, 0x7FFFFFFA, 0x60020, stprod, stprod, 1, -1},
      {"insert fails", [&] { return DB_InsertRow(kStProd, a.data()); }, -3, 0x60020, stprod, stprod, 1792, -1},
      {"delete on index 130", [&] { return DB_DeleteRow(130, a.data()); }, 77, 0x80082, orders, 0, 0, kOrders},
      {"delete rows", [&] { return DB_DeleteRowsByKey(kOrders, a.data(), 1); }, 9, 0x8FE06, orders, 0, 0, kOrders},
      {"delete no rows", [&] { return DB_DeleteRowsByKey(kOrders, a.data(), 0); }, 9, 0x8FE06, 0, 0, 0, kOrders},
      {"temporary table", [&] { return DB_SelectTempTable(0x700, a.data(), 7); }, 0x7FFFFFFB, 0xF007B, 8 + 314, 314,
       0x7FFFFFFB, -1},
      {"temporary table 0", [&] { return DB_SelectTempTable(0x700, a.data(), 0); }, 0x7FFFFFFB, 0x40700, 4, 314, 2,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stamps left by the previous case would otherwise fail ExpectStamps in this one.
    std::memset(pTimeMod, 0, sizeof pTimeMod);
    // The fake keeps its calls across cases, so the test compares with the count before the call
    // and looks at the last entry.
    const size_t before = fake_.Calls().size();
    fake_.Script(c.result);
    EXPECT_EQ(c.call(), c.status);
    const auto calls = fake_.Calls();
    // An assertion that stops the test, since calls.back() below needs the new entry to exist.
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().code, c.code) << std::hex << calls.back().code;
    EXPECT_EQ(calls.back().input.size(), c.inputSize);
    EXPECT_EQ(calls.back().outputSize, c.outputSize);
    ExpectStamps(c.stampTable, c.stampTable < 0 ? 0 : static_cast<uint32_t>(c.result));
  }
}

// Bad table ids, modes and counts have to be turned down before the network call: the status is
// 1792, no request is recorded and no stamp changes.
TEST_F(DbRequest, RefusalsSendNothing) {
  std::vector<std::string> log;
  // The writer holds a reference to the local `log`, so the previous writer must be back in place
  // before this function ends.
  ClientLogWriter previous = SetClientLogWriter([&](const char* text, const char*, bool) { log.push_back(text); });
  std::vector<unsigned char> a = Bytes(2 * 314, 0x11);
  // Covers ids outside the tables (0xC5 and the low byte of 0x7C5 are both 197), modes that a
  // table does not accept, an insert count of 0 in 0x00FF20, a negative row count, and a count
  // whose byte size does not fit.
  const std::function<int32_t()> refused[] = {
      [&] { return DB_Select(0x400 | 60, a.data()); },
      [&] { return DB_Select(59, a.data()); },
      [&] { return DB_Select(0x500 | 109, a.data()); },
      [&] { return DB_Select(0x400 | 166, a.data()); },
      [&] { return DB_Select(0x700 | 197, a.data()); },
      [&] { return DB_Select(0xFF, a.data()); },
      [&] { return DB_SelectPKey(197, a.data(), a.data()); },
      [&] { return DB_FindKey(200, a.data()); },
      [&] { return DB_UpdateRow(197, a.data()); },
      [&] { return DB_UpdateWithPKey(0x7FF, a.data(), a.data()); },
      [&] { return DB_InsertRow(0xC5, a.data()); },
      [&] { return DB_InsertRow(0x00FF20, a.data()); },
      [&] { return DB_DeleteRow(197, a.data()); },
      [&] { return DB_DeleteRowsByKey(198, a.data(), 1); },
      [&] { return DB_DeleteRowsByKey(kOrders, a.data(), -1); },
      [&] { return DB_DeleteRowsByKey(kOrders, a.data(), INT32_MAX); },  // beyond 32 bits of bytes
      [&] { return DB_SelectTempTable(0x7C5, a.data(), 3); },
  };
  // The trace prints the position in the list, the only way to tell which of the unnamed lambdas
  // failed.
  for (size_t i = 0; i < std::size(refused); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(refused[i](), 1792);
  }
  // This function returns a number rather than a status, so its refusal is -1 and not 1792.
  EXPECT_EQ(DB_GetPercent(197, a.data()), -1);
  EXPECT_TRUE(fake_.Calls().empty());
  ExpectStamps(-1, 0);
  // Restored before the assertion below, which may leave the function early while the writer still
  // refers to `log`. Of the eighteen refused calls, four produce a line.
  SetClientLogWriter(std::move(previous));
  // The refused modes are logged, one line each.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "DB_Select: mode 0x400 refused on table 60");
}

// After a miss the record must hold the key followed by zeros, whether or not reply bytes arrived.
TEST_F(DbRequest, SelectPKeyMissKeepsOnlyTheKey) {
  const uint32_t size = SizeStruct(kProduit, 0), key = SizeStruct(kProduit, 1);
  // The two results differ in what the fake does: 0x7FFFFFFB is not negative, so the 0x77 reply is
  // delivered and has to be wiped again, while -1 delivers nothing.
  for (const int32_t result : {0x7FFFFFFB, -1}) {
    SCOPED_TRACE(result);
    // Two buffers: the record is zeroed and gets the key.
    std::vector<unsigned char> keyRecord = Bytes(size, 0x5A), record = Bytes(size, 0xAA);
    fake_.Script(result, Bytes(size, 0x77));
    EXPECT_EQ(DB_SelectPKey(kProduit, keyRecord.data(), record.data()), result < 0 ? 1792 : 2);
    // The key bytes come from keyRecord (0x5A); neither the old record bytes (0xAA) nor the reply
    // (0x77) may remain.
    std::vector<unsigned char> expected(size, 0);
    std::memset(expected.data(), 0x5A, key);
    EXPECT_EQ(record, expected);

    // One buffer: what follows the key is zeroed.
    std::vector<unsigned char> same = Bytes(size, 0x5A);
    // Key and record are the same memory here, so the key must still be there after a reply meant
    // for the whole record.
    fake_.Script(result, Bytes(size, 0x77));
    EXPECT_EQ(DB_SelectPKey(kProduit, same.data(), same.data()), result < 0 ? 1792 : 2);
    EXPECT_EQ(same, expected);
  }
  // A hit delivers the reply.
  std::vector<unsigned char> keyRecord = Bytes(size, 0x5A), record = Bytes(size, 0xAA);
  fake_.Script(0, Bytes(size, 0x77));
  EXPECT_EQ(DB_SelectPKey(kProduit, keyRecord.data(), record.data()), 0);
  EXPECT_EQ(record, Bytes(size, 0x77));
}

// The request always carries the new record. When the key bytes differ, the old key is appended
// and bit 0x8000 is added to the code: 0x71100 becomes 0x79100.
TEST_F(DbRequest, UpdateWithPKeySendsTheOldKeyOnlyWhenItChanged) {
  const uint32_t size = SizeStruct(kProduit, 0), key = SizeStruct(kProduit, 1);
  std::vector<unsigned char> oldRecord = Bytes(size, 1), newRecord = Bytes(size, 2);
  // Gives both records the same key bytes while the rest differs, which is the unchanged key case.
  std::memcpy(newRecord.data(), oldRecord.data(), key);
  fake_.Script(0, Bytes(size, 9));
  EXPECT_EQ(DB_UpdateWithPKey(0x0100 | kProduit, oldRecord.data(), newRecord.data()), 0);
  EXPECT_EQ(newRecord, Bytes(size, 9));

  // Refilled because the first reply overwrote it with 9. The key bytes are now 2 against 1 in the
  // old record, so the key counts as changed.
  newRecord = Bytes(size, 2);
  fake_.Script(0x7FFFFFFB);
  EXPECT_EQ(DB_UpdateWithPKey(0x0100 | kProduit, oldRecord.data(), newRecord.data()), 2);

  const auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].code, 0x71100u);
  // Built again from scratch, since newRecord no longer holds what the first call sent.
  std::vector<unsigned char> same = Bytes(size, 2);
  std::memcpy(same.data(), oldRecord.data(), key);
  EXPECT_EQ(calls[0].input, same);
  EXPECT_EQ(calls[1].code, 0x79100u);
  std::vector<unsigned char> changed = Bytes(size, 2);
  changed.insert(changed.end(), oldRecord.begin(), oldRecord.begin() + key);
  EXPECT_EQ(calls[1].input, changed);
}

// The argument is split: the low byte 0x20 goes into the request code, and the rest, 0x12345600,
// follows the record as four extra input bytes.
TEST_F(DbRequest, GetPercentSendsTheCodeAboveItsTableByte) {
  const uint32_t size = SizeStruct(kStProd, 0);
  std::vector<unsigned char> record = Bytes(size, 3);
  const uint32_t answer = 42;
  fake_.Script(0, &answer, sizeof answer);
  EXPECT_EQ(DB_GetPercent(0x12345620, record.data()), 42);
  // A negative result gives -1, although an answer of 42 was scripted with it.
  fake_.Script(-2, &answer, sizeof answer);
  EXPECT_EQ(DB_GetPercent(0x20, record.data()), -1);

  const auto calls = fake_.Calls();
  EXPECT_EQ(calls[0].code, 0x30020u);
  EXPECT_EQ(calls[0].outputSize, 4u);
  ASSERT_EQ(calls[0].input.size(), size + 4);
  uint32_t rest;
  std::memcpy(&rest, calls[0].input.data() + size, 4);
  EXPECT_EQ(rest, 0x12345600u);
}

// The input is the code in four bytes, the temporary table number in four bytes, then the record;
// the reply replaces the record.
TEST_F(DbRequest, TemporaryTableInput) {
  const uint32_t size = SizeStruct(kProduit, 0);
  std::vector<unsigned char> record = Bytes(size, 4);
  fake_.Script(0, Bytes(size, 8));
  EXPECT_EQ(DB_SelectTempTable(0x1000, record.data(), 0xABCD), 0);
  EXPECT_EQ(record, Bytes(size, 8));
  const auto input = fake_.Calls().at(0).input;
  // Copied out with memcpy because the input is a plain byte vector.
  uint32_t code, temp;
  std::memcpy(&code, input.data(), 4);
  std::memcpy(&temp, input.data() + 4, 4);
  EXPECT_EQ(code, 0x1000u);
  EXPECT_EQ(temp, 0xABCDu);
  EXPECT_EQ(std::vector<unsigned char>(input.begin() + 8, input.end()), Bytes(size, 4));
}

// With no function in the slot a call returns -1 and zeroes a plain output buffer, but leaves an
// output pointer as it was. Uses no fixture, because a fake would fill the slot.
TEST(DbNetCallSlot, EmptySlotBlocks) {
  const NetCallFunction previous = SetDbNetCall(nullptr);
  std::vector<unsigned char> buffer = Bytes(16, 0xEE);
  EXPECT_EQ(DbNetCall(0x40000, nullptr, 0, buffer.data(), 16), -1);
  EXPECT_EQ(buffer, Bytes(16, 0));
  // A made-up address that is only compared and never read through; it would show if the call
  // stored anything in the pointer.
  char* allocated = reinterpret_cast<char*>(0x1234);
  EXPECT_EQ(DbNetCall(0xE0000, nullptr, 0, &allocated, netcall::kOutputAllocated), -1);
  EXPECT_EQ(allocated, reinterpret_cast<char*>(0x1234));
  // A row function gets the failure status and its record is zeroed.
  std::vector<unsigned char> record = Bytes(314, 0xEE);
  EXPECT_EQ(DB_Select(0x300, record.data()), 1792);
  EXPECT_EQ(record, Bytes(314, 0));
  // The slot is shared by the whole process, so later tests need the earlier function back.
  SetDbNetCall(previous);
}

// The fake delivers replies by the output-size rules, and only for results
// of 0 or more.
TEST(FakeNetCall, OutputSizeRules) {
  // Seven reply bytes divide evenly by neither 2 nor 3, so both collection cases below end with an
  // incomplete record.
  FakeNetCall fake;
  const std::vector<unsigned char> reply = {1, 2, 3, 4, 5, 6, 7};

  fake.Script(0, reply);
  // An output size of 0 with a null buffer discards the reply but still returns the result.
  EXPECT_EQ(DbNetCall(1, nullptr, 0, nullptr, 0), 0);

  // The buffer is longer than the size passed, so the 0xEE bytes show that nothing is written
  // beyond four.
  std::vector<unsigned char> cut = Bytes(10, 0xEE);
  fake.Script(3, reply);
  EXPECT_EQ(DbNetCall(2, nullptr, 0, cut.data(), 4), 3);
  EXPECT_EQ(cut, (std::vector<unsigned char>{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  // In this mode the output argument is the address of a pointer. The block has one zero byte
  // after the reply, and the caller releases it with delete[].
  char* block = nullptr;
  fake.Script(0, reply);
  EXPECT_EQ(DbNetCall(3, nullptr, 0, &block, netcall::kOutputAllocated), 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, reply.data(), reply.size()), 0);
  EXPECT_EQ(block[reply.size()], 0);
  delete[] block;
  block = nullptr;
  // Without reply bytes there is no block, so the pointer stays null.
  fake.Script(0);
  EXPECT_EQ(DbNetCall(3, nullptr, 0, &block, netcall::kOutputAllocated), 0);
  EXPECT_EQ(block, nullptr);

  // The number added to kOutputCollect is the record size: 2 splits the reply into 1 2, 3 4 and 5
  // 6. The cast matters because the output parameter is untyped and must receive the address of
  // the TLCollect part.
  TCollect collect(2, 0, 0);
  fake.Script(0, reply);
  EXPECT_EQ(DbNetCall(4, nullptr, 0, static_cast<TLCollect*>(&collect), netcall::kOutputCollect + 2), 0);
  EXPECT_EQ(collect.count, 3);  // the seventh byte waits for its record
  EXPECT_EQ(collect.At(2)[1], 6);
  // With nothing added, the collection's own item size of 3 applies: 1 2 3, 4 5 6, and a last
  // record holding only 7.
  TLCollect chunks(3, 0, 0, 0);
  fake.Script(0, reply);
  EXPECT_EQ(DbNetCall(5, nullptr, 0, &chunks, netcall::kOutputCollect), 0);
  EXPECT_EQ(chunks.count, 3);  // records of its item size; the last one incomplete
  EXPECT_EQ(chunks.At(1)[0], 4);

  // `cut` still holds 1 2 3 4 from the second call, which makes a wrongly copied reply visible
  // from the fifth byte on.
  fake.Script(-7, reply);
  EXPECT_EQ(DbNetCall(6, nullptr, 0, cut.data(), 10), -7);
  EXPECT_EQ(cut[0], 1);  // not copied
  EXPECT_EQ(cut[4], 0xEE);

  const unsigned char input[] = {9, 8};
  // Nothing is scripted here: the fake answers -4 and counts the call as unscripted, yet still
  // records its input.
  EXPECT_EQ(DbNetCall(7, input, 2, nullptr, 0), -4);
  EXPECT_EQ(fake.Unscripted(), 1);
  const auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[7].input, (std::vector<unsigned char>{9, 8}));
  EXPECT_EQ(calls[1].outputSize, 4u);
}

}  // namespace

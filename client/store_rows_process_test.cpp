// The data model's row functions after a login, against trm_devserver in
// another process over "tcp" and "mem": reads by key and walks in the
// store's orders, inserts, updates and deletes with their statuses and
// stamps, profile rows and the site records, what the next login and a
// restarted server see, malformed requests that change nothing, two client
// processes inserting at once, and the demo host's report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/control_exports.h"
#include "client/library_state.h"
#include "client/login.h"
#include "client/net_work_client.h"
#include "client/netcall.h"
#include "client/testing/devserver_process.h"
#include "datamodel/db_request.h"
#include "datamodel/profile.h"
#include "datamodel/records.h"
#include "datamodel/schema.h"
#include "devserver/seed.h"
#include "devserver/store.h"
#include "platform/collation.h"
#include "platform/text.h"
#include "testing/child_program.h"

namespace {

// Ids that go into the low byte of a request code: two tables, then the by-name order of the first
// one.
constexpr int32_t kProduit = 0;
constexpr int32_t kStProd = 32;
constexpr int32_t kProduitByName = 110;
// An index into db_prf, not a table id.
constexpr int32_t kPaymentTypes = 19;

using Bytes = std::vector<uint8_t>;
// Fields of the packed records are read by value (+field): they may sit unaligned.

template <typename Record>
Bytes BytesOf(const Record& record) {
  // Takes the bytes as they lie in memory, so two records compare equal only if they match in
  // full, including what follows the end of a string.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  return Bytes(bytes, bytes + sizeof record);
}

// The stamp an insert or delete of `table` stored (pTimeMod at 110 + table).
uint32_t StoredStamp(int32_t table) { return pTimeMod[1][table]; }

// Runs the client library in the test process against a server in another one. The library's state
// is global (pTimeMod, db_prf, mbrAds, mbrMar), so tests clear it or log in again when they want
// to see what the server holds.
class StoreRowsProcess : public testing_support::DemoDevServerProcess {
 protected:
  void SetUp() override {
    DemoDevServerProcess::SetUp();
    // An ASSERT that fails in the base SetUp only leaves that function, so without this check the
    // login would be tried with no server behind it.
    if (HasFatalFailure()) return;
    Connect();
  }
  void TearDown() override {
    // The client leaves before the server stops. A test may end with the server running or already
    // stopped, because StopServerCleanly returns at once when there is none.
    NetCallQuit();
    StopServerCleanly();
    DemoDevServerProcess::TearDown();
  }

  // Ends the server, if running, and expects its exit code 0.
  void StopServerCleanly() {
    if (!server_) return;
    EXPECT_EQ(StopServer(), 0);
  }
  // Quits first, so it also serves as a fresh login in the middle of a test. A failed ASSERT here
  // ends only this function; the caller carries on.
  void Connect() {
    NetCallQuit();
    ASSERT_EQ(NetCallConnect(kConnectQuiet), kLoginOk) << GetNetWorkClient()->GetLastMessage();
  }
  void Restart() {
    NetCallQuit();
    StopServerCleanly();
    StartServer();
    Connect();
  }

  // Every row of every table, the stamps, the profile rows and the site
  // records of the stopped server's store.
  Bytes Digest() {
    std::string error;
    // Opens the database file directly, past the server, which is why callers stop the server
    // first.
    const auto store = devserver::Store::Open(server_folder_.Native("store.sqlite"), error);
    if (!store) {
      // ASSERT macros need a void function, so a failed open is recorded and an empty digest
      // returned.
      ADD_FAILURE() << error;
      return {};
    }
    Bytes all;
    const auto add = [&all](const Bytes& bytes) {
      all.insert(all.end(), bytes.begin(), bytes.end());
      // The marker keeps row boundaries visible: rows {1,2},{3} give 01 02 EE 03 EE, while
      // {1},{2,3} give 01 EE 02 03 EE.
      all.push_back(0xEE);
    };
    for (int32_t table = 0; table < schema::kTableCount; ++table) {
      // Starts at one end of the table and steps from the current row to its neighbour until there
      // is none. An empty table contributes its stamp alone.
      for (auto row = store->End(table, false); row; row = store->Beside(table, *row, false, false)) add(*row);
      add(BytesOf(store->Stamp(table)));
    }
    for (int32_t section = 0; section < DB_Profile::kSections; ++section)
      for (const Bytes& row : store->ProfileRows(section)) add(row);
    add(store->SiteRecord("mbrAds"));
    add(store->SiteRecord("mbrMar"));
    return all;
  }

  // The rows of `id` through DB_Select, forwards from the first or
  // backwards from the last; at most `limit`.
  template <typename Record>
  std::vector<Bytes> Walk(int32_t id, bool backwards, size_t limit = 100) {
    std::vector<Bytes> rows;
    Record record{};
    // The step sits in the bits above the id: 0x000 first, 0x100 next, 0x300 last, 0x200 previous.
    // By name and forwards, the codes are 0x06E and then 0x16E.
    const uint32_t first = backwards ? 0x300 : 0x000, then = backwards ? 0x200 : 0x100;
    int32_t status = DB_Select(first | id, &record);
    // The same record goes back in with each call, so it must not be altered between steps. The
    // limit stops a walk that would not end; it does not shorten one: if more rows remain, the
    // status is still kOk and the check below fails.
    for (; status == dbstatus::kOk && rows.size() < limit; status = DB_Select(then | id, &record))
      rows.push_back(BytesOf(record));
    EXPECT_EQ(status, dbstatus::kNoRow);
    return rows;
  }
  DrProduit Product(int32_t cip) {
    DrProduit product{};
    product.CIP = cip;
    // One object is both key and result, so only CIP has to be set beforehand. On a failure the
    // record is returned all the same, and the message names the key.
    EXPECT_EQ(DB_SelectPKey(kProduit, &product, &product), dbstatus::kOk) << cip;
    return product;
  }
  bool HasProduct(int32_t cip) {
    DrProduit key{};
    key.CIP = cip;
    // Any status other than kOk reads as absent, a failed call included, so a false result alone
    // does not prove that the row is gone.
    return DB_FindKey(kProduit, &key) == dbstatus::kOk;
  }
};

TEST_P(StoreRowsProcess, SelectPKeyOfASeededRowAndOfAMissingOne) {
  DrProduit product;
  // The 0xAB filling would show through wherever the call leaves a byte of the record unwritten.
  std::memset(&product, 0xAB, sizeof product);
  product.CIP = 3000002;
  ASSERT_EQ(DB_SelectPKey(kProduit, &product, &product), dbstatus::kOk);
  EXPECT_STREQ(product.Nom, "EFFERALGAN 500MG CPR 16");
  EXPECT_EQ(+product.Prix_Public, 1.95);

  std::memset(&product, 0xAB, sizeof product);
  product.CIP = 1234567;
  ASSERT_EQ(DB_SelectPKey(kProduit, &product, &product), dbstatus::kNoRow);
  DrProduit expected{};
  expected.CIP = 1234567;
  // For a missing row the whole record must have been zeroed apart from the key, so none of the
  // 0xAB bytes may survive.
  EXPECT_EQ(BytesOf(product), BytesOf(expected)) << "only the key kept";
}

TEST_P(StoreRowsProcess, WalksGoInKeyOrderBothWaysAndAlongAnIndex) {
  const std::vector<Bytes> forwards = Walk<DrProduit>(kProduit, false);
  ASSERT_EQ(forwards.size(), static_cast<size_t>(devserver::kSeedProducts)) << "a fresh folder holds the seed";
  // Strictly less, as primary keys are unique; the walk by name below allows equality, since two
  // products may share a name.
  for (size_t i = 1; i < forwards.size(); ++i)
    EXPECT_LT(ComparePKey(kProduit, forwards[i - 1].data(), forwards[i].data(), nullptr), 0) << i;
  std::vector<Bytes> backwards = Walk<DrProduit>(kProduit, true);
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(backwards, forwards);

  const std::vector<Bytes> byName = Walk<DrProduit>(kProduitByName, false);
  ASSERT_EQ(byName.size(), forwards.size());
  for (size_t i = 1; i < byName.size(); ++i) {
    const auto& a = *reinterpret_cast<const DrProduit*>(byName[i - 1].data());
    const auto& b = *reinterpret_cast<const DrProduit*>(byName[i].data());
    EXPECT_LE(platform::Collate(a.Nom, b.Nom), 0) << a.Nom << " / " << b.Nom;
  }
  const auto keys = [](const std::vector<Bytes>& rows) {
    std::set<int32_t> cips;
    for (const Bytes& row : rows) cips.insert(+reinterpret_cast<const DrProduit*>(row.data())->CIP);
    return cips;
  };
  // The sizes already match and the forward keys are distinct, so equal key sets mean that the
  // index neither drops nor repeats a row.
  EXPECT_EQ(keys(byName), keys(forwards)) << "the same rows";
}

TEST_P(StoreRowsProcess, InsertsOneAndThreeRecordsAndStoreTheirStamps) {
  const uint32_t before = StoredStamp(kStProd);
  DrStProduit one{};
  one.CIP = 5000001;
  ASSERT_EQ(DB_InsertRow(kStProd, &one), dbstatus::kOk);
  const uint32_t afterOne = StoredStamp(kStProd);
  EXPECT_GT(afterOne, before);

  DrStProduit three[3] = {};
  for (int i = 0; i < 3; ++i) three[i].CIP = 5000010 + i;
  // The count goes above the low 16 bits and the table into the low byte: 0xFF00 | 3 << 16 | 32 is
  // 0x3FF20.
  ASSERT_EQ(DB_InsertRow(0xFF00 | 3 << 16 | kStProd, three), dbstatus::kOk);
  EXPECT_EQ(StoredStamp(kStProd), afterOne + 1) << "raised once for the three";

  EXPECT_EQ(DB_InsertRow(kStProd, &one), dbstatus::kAnswer4) << "a key already there";
  // A refused insert must leave the stamp alone, or other clients would take the table for
  // changed.
  EXPECT_EQ(StoredStamp(kStProd), afterOne + 1);

  std::vector<int32_t> keys;
  for (const Bytes& row : Walk<DrStProduit>(kStProd, false))
    keys.push_back(+reinterpret_cast<const DrStProduit*>(row.data())->CIP);
  // Exactly the four inserted keys: the table starts empty, and the refused duplicate added
  // nothing.
  EXPECT_EQ(keys, (std::vector<int32_t>{5000001, 5000010, 5000011, 5000012}));

  // The next login's stamp pair for the table is the last write's.
  std::memset(pTimeMod, 0, sizeof pTimeMod);
  Connect();
  // The stamps were cleared before the login, so these values can only have come from the server.
  EXPECT_EQ(pTimeMod[0][kStProd], afterOne + 1);
  EXPECT_EQ(pTimeMod[1][kStProd], afterOne + 1);
}

TEST_P(StoreRowsProcess, UpdatesByRowAndByOldKey) {
  DrProduit product = Product(3000004);
  product.Prix_Public = 4.99;
  ASSERT_EQ(DB_UpdateRow(kProduit, &product), dbstatus::kOk);
  EXPECT_EQ(+Product(3000004).Prix_Public, 4.99);
  // Sending the same contents again is told apart from a missing row: kUnchanged here, kNoRow at
  // the end of the test.
  EXPECT_EQ(DB_UpdateRow(kProduit, &product), dbstatus::kUnchanged);

  const DrProduit old = Product(3000005);
  DrProduit changed = old;
  changed.En_stock = 99;
  ASSERT_EQ(DB_UpdateWithPKey(kProduit, &old, &changed), dbstatus::kOk) << "an equal key";
  EXPECT_EQ(+Product(3000005).En_stock, 99);
  EXPECT_EQ(DB_UpdateWithPKey(kProduit, &changed, &changed), dbstatus::kUnchanged);

  DrProduit moved = changed;
  moved.CIP = 3900005;
  // The old record says which row to change and the new one carries its new key, so the row moves:
  // 3000005 disappears and 3900005 has its name.
  ASSERT_EQ(DB_UpdateWithPKey(kProduit, &changed, &moved), dbstatus::kOk) << "a changed key";
  EXPECT_FALSE(HasProduct(3000005));
  EXPECT_STREQ(Product(3900005).Nom, old.Nom);

  DrProduit missing = moved;
  missing.CIP = 1234567;
  // An update does not create the row when its key is unknown.
  EXPECT_EQ(DB_UpdateRow(kProduit, &missing), dbstatus::kNoRow);
}

TEST_P(StoreRowsProcess, DeletesOneRowAndRowsByKey) {
  const uint32_t before = StoredStamp(kProduit);
  const DrProduit one = Product(3000006);
  ASSERT_EQ(DB_DeleteRow(kProduit, &one), dbstatus::kOk);
  EXPECT_GT(StoredStamp(kProduit), before);
  EXPECT_FALSE(HasProduct(3000006));
  EXPECT_EQ(DB_DeleteRow(kProduit, &one), dbstatus::kNoRow);

  const uint32_t afterOne = StoredStamp(kProduit);
  // Both rows are read before the delete, since the call takes their keys from these records.
  const DrProduit two[2] = {Product(3000007), Product(3000008)};
  ASSERT_EQ(DB_DeleteRowsByKey(kProduit, two, 2), dbstatus::kOk);
  EXPECT_EQ(StoredStamp(kProduit), afterOne + 1) << "raised once for both";
  EXPECT_FALSE(HasProduct(3000007));
  EXPECT_FALSE(HasProduct(3000008));
  // Three fewer than the seed: one deleted by row and two by key.
  EXPECT_EQ(Walk<DrProduit>(kProduit, false).size(), static_cast<size_t>(devserver::kSeedProducts - 3));

  std::memset(pTimeMod, 0, sizeof pTimeMod);
  Connect();
  EXPECT_EQ(pTimeMod[1][kProduit], afterOne + 1);
}

TEST_P(StoreRowsProcess, ProfileRowAndSiteRecordsReachTheNextLogin) {
  DB_Profile& payments = *db_prf[kPaymentTypes];
  ASSERT_EQ(payments.count, 3);
  // Zero-filled, so the text copied to byte 8 stays terminated without copying a null.
  std::vector<uint8_t> row(payments.itemSize, 0);
  row[4] = 'V';
  row[6] = 4;
  std::memcpy(row.data() + 8, "Virement", 8);
  ASSERT_EQ(payments.InsertRow(row.data()), dbstatus::kOk);
  ASSERT_EQ(payments.count, 4);
  int index = -1;
  // The insert returns a status and no position, so the new row is looked up by its code in byte
  // 4.
  for (int i = 0; i < payments.count; ++i)
    if (payments.At(i)[4] == 'V') index = i;
  ASSERT_GE(index, 0);

  std::memcpy(row.data() + 8, "Virement SEPA", 13);
  ASSERT_EQ(payments.UpdateRow(index, row.data()), dbstatus::kOk);
  // Two different fillings, so that records swapped on the way would be noticed.
  for (uint8_t& b : mbrAds.bytes) b = 0x5A;
  for (uint8_t& b : mbrMar.bytes) b = 0x33;
  ASSERT_EQ(DB_UpdateAddSystem(), dbstatus::kOk);
  ASSERT_EQ(DB_UpdateMartCoeff(), dbstatus::kOk);
  // Copies are kept because the globals are zeroed before the login; a match afterwards proves
  // that the server delivered them.
  const DsAddSystem ads = mbrAds;
  const DsMartCoeff mar = mbrMar;

  std::memset(&mbrAds, 0, sizeof mbrAds);
  std::memset(&mbrMar, 0, sizeof mbrMar);
  Connect();
  EXPECT_EQ(BytesOf(mbrAds), BytesOf(ads));
  EXPECT_EQ(BytesOf(mbrMar), BytesOf(mar));
  DB_Profile& again = *db_prf[kPaymentTypes];
  ASSERT_EQ(again.count, 4);
  index = -1;
  for (int i = 0; i < again.count; ++i)
    if (again.At(i)[4] == 'V') index = i;
  ASSERT_GE(index, 0);
  EXPECT_STREQ(again.At(index) + 8, "Virement SEPA");

  ASSERT_EQ(again.DeleteRow(index), dbstatus::kOk);
  Connect();
  EXPECT_EQ(db_prf[kPaymentTypes]->count, 3);
}

TEST_P(StoreRowsProcess, ARestartedServerAnswersTheSameRows) {
  DrStProduit one{};
  one.CIP = 5000001;
  ASSERT_EQ(DB_InsertRow(kStProd, &one), dbstatus::kOk);
  DrProduit product = Product(3000009);
  product.Prix_Public = 3.85;
  ASSERT_EQ(DB_UpdateRow(kProduit, &product), dbstatus::kOk);
  const std::vector<Bytes> products = Walk<DrProduit>(kProduit, false);
  const uint32_t stamp = StoredStamp(kStProd);

  // The order matters: the client quits, the server stops, and only then is the store file read
  // for the digest.
  NetCallQuit();
  StopServerCleanly();
  const Bytes before = Digest();
  StartServer();
  Connect();
  EXPECT_EQ(Walk<DrProduit>(kProduit, false), products);
  EXPECT_EQ(Walk<DrStProduit>(kStProd, false), std::vector<Bytes>{BytesOf(one)});
  EXPECT_EQ(pTimeMod[1][kStProd], stamp);
  NetCallQuit();
  StopServerCleanly();
  // Between the two digests the server started, took a login and answered walks, and none of that
  // may alter a row or a stamp.
  EXPECT_EQ(Digest(), before) << "a restart writes nothing";
  // Leaves a running server for TearDown to stop, whose exit code is then checked as well.
  StartServer();
}

TEST_P(StoreRowsProcess, MalformedRequestsGetTheFailureAnswerAndChangeNothing) {
  const uint32_t product = SizeStruct(kProduit, 0), stat = SizeStruct(kStProd, 0);
  const uint32_t key = SizeStruct(kProduit, schema::kSizeKey);
  struct Case {
    const char* what;
    uint32_t code;
    uint32_t size;
  };
  // The request kind sits above the low 16 bits, with 0x60000 for insert, 0x70000 for update and
  // 0x80000 for delete. The 0x160000 form carries a record count in the second byte, so three
  // records for table 32 give 0x160320. Sizes are one byte or one record off, which catches a
  // check that is merely approximate.
  const Case cases[] = {
      {"a short insert", 0x60000 | kProduit, product - 1},
      {"a long insert", 0x60000 | kProduit, product + 1},
      {"a short update", 0x70000 | kProduit, product - 1},
      {"a long delete", 0x80000 | kProduit, product + 1},
      {"a short key", 0x40700 | kProduit, key - 1},
      {"table 200", 0x40000 | 200, 0},
      {"an insert into table 200", 0x60000 | 200, product},
      {"mode 0x500", 0x40500 | kProduit, 0},
      {"mode 0xB00", 0x40B00 | kProduit, 0},
      {"three records announced, two sent", 0x160000 | 3 << 8 | kStProd, 2 * stat},
      {"two announced, three sent", 0x160000 | 2 << 8 | kStProd, 3 * stat},
  };
  NetCallQuit();
  StopServerCleanly();
  const Bytes before = Digest();
  StartServer();
  Connect();
  // Big enough for the largest size in the table, so a request announced as too long still reads
  // memory that belongs to the buffer.
  std::vector<uint8_t> input(3 * stat + product, 0);
  // With distinct keys, a refusal of the several-record inserts cannot be blamed on a duplicate.
  for (uint32_t i = 0; i < 3; ++i) input[i * stat] = static_cast<uint8_t>(i + 1);  // distinct keys
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char output[1024] = {};
    EXPECT_LT(NetCall(c.code, input.data(), c.size, output, sizeof output), 0);
  }
  // A refused request must not cost the client its connection, so a seeded row is looked up over
  // the same one.
  DrProduit still{};
  still.CIP = 3000001;
  EXPECT_EQ(DB_FindKey(kProduit, &still), dbstatus::kOk) << "the connection still serves";
  NetCallQuit();
  StopServerCleanly();
  EXPECT_EQ(Digest(), before);
  StartServer();
}

TEST_P(StoreRowsProcess, TwoClientProcessesInsertAThousandRowsEach) {
  constexpr int kEach = 1000;
  const std::string ini = client_folder_.Windows("HOST.INI");
  std::vector<std::unique_ptr<testing_support::ChildProgram>> clients;
  // The key ranges, 6000000 to 6000999 and 7000000 to 7000999, do not meet, so no insert can fail
  // on the other client's key.
  for (int first : {6000000, 7000000}) {
    clients.push_back(std::make_unique<testing_support::ChildProgram>(
        TRM_ROW_INSERT_CLIENT_PATH, std::vector<std::string>{ini, std::to_string(first), std::to_string(kEach)}));
    // Both clients must be logged in before either gets "go"; otherwise the first could finish
    // before the second begins.
    ASSERT_EQ(clients.back()->ReadLine(), "connected");
  }
  for (auto& client : clients) ASSERT_TRUE(client->Write("go"));
  std::set<uint32_t> stamps;
  for (auto& client : clients) {
    for (int i = 0; i < kEach; ++i) {
      const std::string line = client->ReadLine();
      ASSERT_EQ(line.rfind("stamp ", 0), 0u) << line;
      // The number starts after the six characters of "stamp ", so "stamp 41" gives 41.
      stamps.insert(static_cast<uint32_t>(std::stoul(line.substr(6))));
    }
    EXPECT_EQ(client->Wait(), 0);
  }
  // The set drops duplicates, so 2000 entries mean that no two inserts, even from different
  // processes, received the same stamp.
  EXPECT_EQ(stamps.size(), 2u * kEach);
  // The limit of 3000 lies above the 2000 rows expected, so surplus rows would show up in the
  // count.
  EXPECT_EQ(Walk<DrStProduit>(kStProd, false, 3 * kEach).size(), 2u * kEach);
}

// The demo host loads libTRMCall.so, whose start-up fills the request slots
// before the library's own initializers have all run. It writes the server's
// address into the ini beside itself: a copy of its own per test, so that
// tests running at once never read each other's.
TEST_P(StoreRowsProcess, TheDemoHostListsTheProducts) {
  std::filesystem::copy_file(TRM_DEMO_PATH, client_folder_.Native("trm_demo"));
  testing_support::ChildProgram demo(client_folder_.Native("trm_demo").c_str(), {url_});
  std::vector<std::string> lines;
  // Stops at the first empty line; the cap of 100 ends a demo that keeps printing. The seed must
  // stay small enough for the closing total to fall within it.
  for (std::string line = demo.ReadLine(); !line.empty() && lines.size() < 100; line = demo.ReadLine())
    lines.push_back(line);
  EXPECT_EQ(demo.Wait(), 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Serveur : version 8.1.78");
  EXPECT_EQ(lines[1], "Officine : Pharmacie des Tilleuls, 69003 LYON");
  EXPECT_EQ(lines.back(), std::to_string(devserver::kSeedProducts) + " produits");
  // Counts product lines by the price text in them, independently of the total that the demo
  // prints itself.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(" EUR  TVA ") != l.npos; }),
            devserver::kSeedProducts);
}

// Each TEST_P above runs once per value, with a fixture object of its own.
INSTANTIATE_TEST_SUITE_P(Transports, StoreRowsProcess, ::testing::Values("tcp", "mem"));

}  // namespace

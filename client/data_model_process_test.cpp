// The data model's requests through NetCall after NetCallConnect, against
// trm_devserver in another process, over "tcp" and "mem": supplier prices,
// free SQL, blobs, batches, the catalogue parameter and the site's command
// day, each checked on what the server stored (its trace, its SQL answers).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/packed_date.h"
#include "base/testing/intl.h"
#include "client/control_exports.h"
#include "client/library_state.h"
#include "client/login.h"
#include "client/net_work_client.h"
#include "client/netcall.h"
#include "client/testing/devserver_process.h"
#include "client/testing/french_intl.h"
#include "datamodel/batch.h"
#include "datamodel/blobs.h"
#include "datamodel/catalogue.h"
#include "datamodel/client_seams.h"
#include "datamodel/db_request.h"
#include "datamodel/domain_records.h"
#include "datamodel/records.h"
#include "datamodel/schema.h"
#include "datamodel/sql_query.h"
#include "platform/text.h"

namespace {

constexpr int32_t kStProd = 32;
constexpr const char* kCatalogueSection = "C?";
constexpr const char* kCatalogueParam = "GroupmentCtlg";

// A fresh server (the demo pharmacy) and the client logged in to it; the
// message boxes kept, none expected.
class DataModelProcess : public testing_support::DemoDevServerProcess {
 protected:
  void SetUp() override {
    DemoDevServerProcess::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(NetCallConnect(0), kLoginOk) << GetNetWorkClient()->GetLastMessage();
    DrProduit::ResetDisp();
  }
  void TearDown() override {
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    DrProduit::ResetDisp();
    DemoDevServerProcess::TearDown();
  }
  size_t Requests(const std::string& code) { return CountCode(Trace(), code); }
  // The rows of a query, each row's columns joined by ','.
  static std::vector<std::string> Rows(const char* sql) {
    TSQLQuery query;
    std::vector<std::string> rows;
    const int32_t result = query.Query(sql);
    EXPECT_TRUE(result == 0 || result == 2) << sql << ": " << result;
    while (query.FetchRow() == 0) {
      std::string row;
      for (int32_t i = 0; i < query.ColumnCount(); ++i) {
        if (i > 0) row += ',';
        row += query.GetColumn(i);
      }
      rows.push_back(row);
    }
    return rows;
  }
  static std::string Param(const char* name) {
    std::vector<char> value(70000);
    clientseam::GetParam(kCatalogueSection, name, value.data(), static_cast<int32_t>(value.size()));
    return value.data();
  }
  // The seeded products in the table's order.
  static std::vector<DrProduit> Products() {
    std::vector<DrProduit> products;
    DrProduit p{};
    for (uint32_t mode = 0x000; DB_Select(mode | DrProduit::kTableId, &p) == 0 && products.size() < 1000; mode = 0x100)
      products.push_back(p);
    return products;
  }
};

// PRODPRIX (83) rows: inserts 0x60053, updates by key 0x70753.
TEST_P(DataModelProcess, SupplierPricesLatestDefaultAndRecorded) {
  std::vector<DrProduit> products = Products();
  ASSERT_FALSE(products.empty());
  DrProduit& product = products.front();
  DrProdPrix row;
  EXPECT_EQ(row.GetLast(product.CIP, 0, 0), 1) << "no row yet";
  EXPECT_EQ(row.GetDefault(product.CIP, 0), 1);

  // The product's own supplier OWN1 (bit 0x20 of its priority set), and
  // GROS2 with the latest delivery.
  std::memset(product.Code_fourn, 0, sizeof product.Code_fourn);
  std::memcpy(product.Code_fourn, "OWN1", 4);
  ASSERT_EQ(DB_UpdateRow(0x700 | DrProduit::kTableId, &product), 0);
  const auto insert = [&](const char* supplier, double price, uint8_t priority, TPackedDate delivered) {
    DrProdPrix r;
    std::memset(&r, 0, sizeof r);
    r.CIP = product.CIP;
    std::memcpy(r.Code_Fourn, supplier, std::strlen(supplier));
    r.Prix_HT_DA_Tarif = price;
    r.Prioritet = priority;
    r.LastLivraison = delivered;
    EXPECT_GE(DB_InsertRow(DrProdPrix::kTableId, &r), 0) << supplier;
  };
  insert("OWN1", 5.0, 0x21, PackDate(2026, 1, 10));
  insert("GROS2", 8.0, 1, PackDate(2026, 3, 2));
  Trace();

  // An unknown supplier's price is inserted once, then the same price writes nothing.
  EXPECT_EQ(DrProduit::UpdateProdPrix(product.CIP, "GROS1", 6.5, 2, 1), 0);
  EXPECT_EQ(Requests("60053"), 1u);
  EXPECT_EQ(DrProduit::UpdateProdPrix(product.CIP, "GROS1", 6.5, 2, 1), 0);
  EXPECT_EQ(DrProduit::UpdateProdPrix(product.CIP, "OWN1", 5.0, 0, 1), 0);
  for (const std::string& line : Trace()) {
    EXPECT_NE(line.rfind("request 6", 0), 0u) << line;
    EXPECT_NE(line.rfind("request 7", 0), 0u) << line;
  }

  ASSERT_EQ(row.GetLast(product.CIP, 0, 0), 0);
  EXPECT_STREQ(row.Code_Fourn, "GROS2") << "the latest delivery";
  ASSERT_EQ(row.GetDefault(product.CIP, 0), 0);
  EXPECT_STREQ(row.Code_Fourn, "OWN1") << "the product's own supplier";
  EXPECT_EQ(+row.Prix_HT_DA_Tarif, 5.0);

  // A new price replaces the row and keeps bit 0x20.
  EXPECT_EQ(DrProduit::UpdateProdPrix(product.CIP, "OWN1", 5.5, 0, 1), 0);
  EXPECT_EQ(Requests("70753"), 1u);
  ASSERT_EQ(row.Get(product.CIP, "OWN1"), 0);
  EXPECT_EQ(+row.Prix_HT_DA_Tarif, 5.5);
  EXPECT_EQ(+row.Prioritet, 0x21);
  ASSERT_EQ(row.Get(product.CIP, "GROS1"), 0);
  EXPECT_EQ(+row.Prix_HT_DA_Tarif, 6.5);
  EXPECT_EQ(+row.Remise, 2);
  EXPECT_EQ(product.GetPrixFourn(2, "GROS1"), Intl::RoundMoney(6.5 * 0.98));
}

TEST_P(DataModelProcess, SqlCountsTheSeededProductsAndKeepsEachColumnInPlace) {
  const size_t products = Products().size();
  EXPECT_EQ(products, 24u) << "the demo pharmacy";
  TSQLQuery query;
  ASSERT_EQ(query.Query("SELECT COUNT(*) FROM PRODUIT"), 0);
  EXPECT_EQ(query.RowCount(), 1);
  ASSERT_EQ(query.FetchRow(), 0);
  EXPECT_EQ(query.GetColumn_AsLong(0), static_cast<int32_t>(products));
  EXPECT_EQ(query.FetchRow(), 2);
  query.flag = 1;
  EXPECT_EQ(Rows("SELECT 'a', NULL UNION ALL SELECT 'b', 'c'"), (std::vector<std::string>{"a,", "b,c"}));
  // A value holding a NUL (a record of the store's column `rec`) ends there:
  // the columns after it stay in their place.
  EXPECT_EQ(Rows("SELECT x'410042', 'z'"), std::vector<std::string>{"A,z"});
  ASSERT_EQ(query.Query("SELECT rec, 'end' FROM PRODUIT LIMIT 2"), 0);
  EXPECT_EQ(query.RowCount(), 2);
  while (query.FetchRow() == 0) EXPECT_STREQ(query.GetColumn(1), "end");
  EXPECT_EQ(query.Query("SELECT 1 WHERE 0"), 2);
  EXPECT_EQ(query.Query("DELETE FROM PRODUIT"), 1792) << "read-only";
  ASSERT_EQ(boxes_.size(), 1u) << "the server's failure text is shown";
  EXPECT_NE(boxes_[0].find("170014"), std::string::npos) << boxes_[0];
  boxes_.clear();
  EXPECT_EQ(Products().size(), products);
}

TEST_P(DataModelProcess, BlobWrittenSizedAndReadBackIntoABufferAndAFile) {
  const std::string data("blob\0data\x80\xFF", 11);
  const int32_t id = DB_WriteBlob(0, data.data(), static_cast<uint32_t>(data.size()), 1);
  ASSERT_GT(id, 0);
  EXPECT_EQ(DB_GetBlobSize(static_cast<uint32_t>(id)), 11);
  char buffer[16] = {};
  EXPECT_EQ(DB_ReadBlob(static_cast<uint32_t>(id), buffer, sizeof buffer, 0), 11);
  EXPECT_EQ(std::string(buffer, 11), data);
  char shortBuffer[8];
  std::memset(shortBuffer, '#', sizeof shortBuffer);
  EXPECT_EQ(DB_ReadBlob(static_cast<uint32_t>(id), shortBuffer, 4, 0), 11) << "the size, the head copied";
  EXPECT_EQ(std::string(shortBuffer, 8), std::string("blob####"));

  const std::string file = client_folder_.Windows("blob.bin");
  client_folder_.Write("blob.bin", "an older and longer content");
  EXPECT_EQ(DB_ReadBlob(static_cast<uint32_t>(id), const_cast<char*>(file.c_str()), blobs::kToFile, 1), 11);
  const auto content = [&] {
    std::ifstream in(client_folder_.Native("blob.bin"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(content(), data);

  // A larger blob from a file, then back into the same file.
  std::string large(blobs::kMaxFileSize - 1, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
  const std::string sent = client_folder_.Write("sent.bin", large);
  const int32_t fromFile = DB_WriteFileToBlob(0, sent.c_str(), 0);
  EXPECT_EQ(fromFile, id + 1);
  EXPECT_EQ(DB_GetBlobSize(static_cast<uint32_t>(fromFile)), static_cast<int32_t>(large.size()));
  EXPECT_EQ(DB_ReadBlob(static_cast<uint32_t>(fromFile), const_cast<char*>(file.c_str()), blobs::kToFile, 0),
            static_cast<int32_t>(large.size()));
  EXPECT_TRUE(content() == large);

  // A blob the server does not hold answers its status, which deletes the file.
  EXPECT_EQ(DB_GetBlobSize(999), dbstatus::kResultNoRow);
  EXPECT_EQ(DB_ReadBlob(999, const_cast<char*>(file.c_str()), blobs::kToFile, 0), dbstatus::kResultNoRow);
  EXPECT_FALSE(std::ifstream(client_folder_.Native("blob.bin")).good());
}

TEST_P(DataModelProcess, ThousandQueuedChangesAppliedInOneRequestAndReadBack) {
  TBatchUpdater inserts(kStProd), updates(kStProd);
  for (int32_t i = 1; i <= 1000; ++i) {
    DrStProduit row{};
    row.CIP = 600000 + i;
    row.V1 = 1;
    ASSERT_TRUE(inserts.Insert(&row));
    row.V1 = static_cast<int16_t>(i);
    ASSERT_TRUE(updates.Update(&row));
  }
  Trace();
  EXPECT_EQ(inserts.Execute(), 1);
  EXPECT_EQ(updates.Execute(), 1);
  EXPECT_EQ(Requests("F0100"), 2u);
  EXPECT_EQ(inserts.Count(), 0);
  for (int32_t i : {1, 2, 500, 999, 1000}) {
    DrStProduit row{};
    row.CIP = 600000 + i;
    ASSERT_EQ(row.TestLoadChain(), 0) << i;
    EXPECT_EQ(+row.V1, i);
  }
  char table[32] = {};
  ASSERT_GT(GetTableName(kStProd, table, sizeof table), 0);
  EXPECT_EQ(Rows(("SELECT COUNT(*) FROM " + std::string(table)).c_str()), std::vector<std::string>{"1000"});

  // A change the server cannot apply undoes the whole batch.
  TBatchUpdater failing(kStProd);
  DrStProduit row{};
  row.CIP = 600001;
  row.V1 = 77;
  ASSERT_TRUE(failing.Update(&row));
  row.CIP = 1;  // no such row
  ASSERT_TRUE(failing.Update(&row));
  EXPECT_EQ(failing.Execute(), 0);
  row.CIP = 600001;
  ASSERT_EQ(row.TestLoadChain(), 0);
  EXPECT_EQ(+row.V1, 1);
}

TEST_P(DataModelProcess, CatalogueListReadAndWrittenBack) {
  ASSERT_EQ(clientseam::SetParam(kCatalogueSection, kCatalogueParam,
                                 "N-xxxxxxxx-dnp,11,groupement_catalogue_A,21,R-xxxxxxxx-otc,31,"
                                 "GROUPEMENT_Catalogue_B,22"),
            0);
  GroupmCtlgCommon catalogue;
  catalogue.Read();
  EXPECT_TRUE(catalogue.Write(2));
  EXPECT_EQ(Param(kCatalogueParam), "N-XXXXXXXX-DNP,11,GROUPEMENT_CATALOGUE_B,22,R-XXXXXXXX-OTC,31")
      << "one prefix entry kept";
  EXPECT_EQ(Rows("SELECT type, number FROM catalogue_types ORDER BY type, number"),
            (std::vector<std::string>{"1,22", "64,11", "70,31"}));
}

// The client reads the parameter into its 2048 bytes: a text that fills them
// may have been cut and is not written back, neither the parameter nor the
// catalogue numbers.
TEST_P(DataModelProcess, CatalogueListThatFillsTheParameterIsNotWrittenBack) {
  const auto list = [](size_t size) {
    std::string text;
    while (text.size() + 40 < size) text += "N-abcdefgh-dnp,1,";
    text += "N-abcdefgh-dnp";
    return text + std::string(size - text.size() - 2, 'x') + ",1";
  };
  for (const size_t size : {size_t{3000}, size_t{2047}, size_t{2046}}) {  // the refused ones first
    SCOPED_TRACE(size);
    const std::string text = list(size);
    ASSERT_EQ(text.size(), size);
    ASSERT_EQ(clientseam::SetParam(kCatalogueSection, kCatalogueParam, text.c_str()), 0);
    GroupmCtlgCommon catalogue;
    catalogue.Read();
    EXPECT_GT(catalogue.list.count, 0);
    Trace();
    const bool written = size < 2047;
    EXPECT_EQ(catalogue.Write(0), written);
    const std::vector<std::string> lines = Trace();
    EXPECT_EQ(CountCode(lines, "20026"), written ? 1u : 0u);
    EXPECT_EQ(CountCode(lines, "F00C7"), written ? 1u : 0u);
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Param(kCatalogueParam), written ? upper : text);
    EXPECT_EQ(Rows("SELECT type, number FROM catalogue_types"),
              written ? std::vector<std::string>{"64,1"} : std::vector<std::string>{});
  }
}

TEST_P(DataModelProcess, CommandDayFromTheSiteParameter) {
  testing_support::FrenchIntl french;
  const auto now = [] {
    const TDTime before = SystemTime();
    const TDTime day = siteparams::GetCmdToDay();
    return before <= day && day <= SystemTime();
  };
  EXPECT_TRUE(now()) << "no parameter";
  ASSERT_EQ(clientseam::SetParam("C?", "PA_FalseToday", "01/02/2026 08:30"), 0);
  EXPECT_EQ(siteparams::GetCmdToDay(), At(2026, 2, 1, 8, 30));
  ASSERT_EQ(clientseam::SetParam("C?", "PA_FalseToday", "x01/02/2026"), 0);
  EXPECT_TRUE(now()) << "not a date";
}

INSTANTIATE_TEST_SUITE_P(Transports, DataModelProcess, ::testing::Values("tcp", "mem"));

}  // namespace

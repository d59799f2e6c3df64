// The data model's requests through NetCall after NetCallConnect, against
// trm_devserver in another process, over "tcp" and "mem": supplier prices,
// free SQL, blobs, batches, the catalogue parameter and the site's command
// day, each checked on what the server stored (its trace, its SQL answers).
// The checks of SQL, blobs, batches and the catalogue list are those the
// server's answers meet in process (client/testing/data_model_exchanges.h).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/packed_date.h"
#include "base/strprintf.h"
#include "base/testing/intl.h"
#include "client/control_exports.h"
#include "client/library_state.h"
#include "client/login.h"
#include "client/net_work_client.h"
#include "client/netcall.h"
#include "client/testing/data_model_exchanges.h"
#include "client/testing/devserver_process.h"
#include "client/testing/french_intl.h"
#include "datamodel/catalogue.h"
#include "datamodel/client_seams.h"
#include "datamodel/db_request.h"
#include "datamodel/domain_records.h"
#include "datamodel/records.h"
#include "datamodel/schema.h"
#include "platform/text.h"

namespace {

namespace exchanges = testing_support::exchanges;
using exchanges::kCatalogueParam;
using exchanges::kCatalogueSection;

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
  exchanges::CheckSqlAnswers(static_cast<int32_t>(products));
  ASSERT_EQ(boxes_.size(), 1u) << "the server's failure text is shown";
  EXPECT_NE(boxes_[0].find("170014"), std::string::npos) << boxes_[0];
  boxes_.clear();
  EXPECT_EQ(Products().size(), products);
}

TEST_P(DataModelProcess, BlobWrittenSizedAndReadBackIntoABufferAndAFile) { exchanges::CheckBlobs(client_folder_); }

TEST_P(DataModelProcess, ThousandQueuedChangesAppliedInOneRequestAndReadBack) {
  exchanges::CheckQueuedChanges([this](uint32_t code) { return Requests(StrPrintf("%X", code)); });
}

TEST_P(DataModelProcess, CatalogueListReadAndWrittenBack) { exchanges::CheckCatalogueList(); }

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
    EXPECT_EQ(exchanges::SqlRows("SELECT type, number FROM catalogue_types"),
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

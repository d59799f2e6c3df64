#pragma once
// The data model's exchanges with the development server, each checked on
// what the server answers afterwards (its SQL answers read its store): the
// same checks run against the server's answers in this process and against
// trm_devserver in another after a login. Every function runs within a
// test, through the data model's request slot as the caller set it up.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "datamodel/batch.h"
#include "datamodel/blobs.h"
#include "datamodel/catalogue.h"
#include "datamodel/client_seams.h"
#include "datamodel/db_request.h"
#include "datamodel/records.h"
#include "datamodel/schema.h"
#include "datamodel/sql_query.h"
#include "testing/temp_folder.h"

namespace testing_support::exchanges {

constexpr int32_t kStProd = 32;
constexpr uint32_t kBatchRequest = 0xF0100;
constexpr const char* kCatalogueSection = "C?";
constexpr const char* kCatalogueParam = "GroupmentCtlg";

// How many requests of `code` the server received since the last call.
using RequestCount = std::function<size_t(uint32_t code)>;

// The rows of a free SQL query, each row's columns joined by ','.
inline std::vector<std::string> SqlRows(const char* sql) {
  TSQLQuery query;
  std::vector<std::string> rows;
  const int32_t result = query.Query(sql);
  EXPECT_TRUE(result == 0 || result == 2) << sql << ": " << result;
  while (query.FetchRow() == 0 && rows.size() < 100000) {
    std::string row;
    for (int32_t i = 0; i < query.ColumnCount(); ++i) {
      if (i > 0) row += ',';
      row += query.GetColumn(i);
    }
    rows.push_back(row);
  }
  return rows;
}

// The seeded store holds `products` products. A refused write gives 1792
// (the caller checks the box it may bring).
inline void CheckSqlAnswers(int32_t products) {
  TSQLQuery query;
  ASSERT_EQ(query.Query("SELECT COUNT(*) FROM PRODUIT"), 0);
  EXPECT_EQ(query.RowCount(), 1);
  ASSERT_EQ(query.FetchRow(), 0);
  EXPECT_EQ(query.GetColumn_AsLong(0), products);
  EXPECT_EQ(query.FetchRow(), 2);
  query.flag = 1;  // the other request, the same answer
  ASSERT_EQ(query.Query("SELECT 'a', NULL UNION ALL SELECT 'b', 'c'"), 0);
  EXPECT_EQ(query.RowCount(), 2);
  ASSERT_EQ(query.FetchRow(), 0);
  ASSERT_EQ(query.FetchRow(), 0);
  EXPECT_STREQ(query.GetColumn(1), "c");
  EXPECT_EQ(SqlRows("SELECT 'a', NULL UNION ALL SELECT 'b', 'c'"), (std::vector<std::string>{"a,", "b,c"}));
  // A value holding a NUL (a record of the store's column `rec`) ends there:
  // the columns after it stay in their place.
  EXPECT_EQ(SqlRows("SELECT x'410042', 'z'"), std::vector<std::string>{"A,z"});
  ASSERT_EQ(query.Query("SELECT rec, 'end' FROM PRODUIT LIMIT 2"), 0);
  EXPECT_EQ(query.RowCount(), 2);
  while (query.FetchRow() == 0) EXPECT_STREQ(query.GetColumn(1), "end");
  EXPECT_EQ(query.Query("SELECT 1 WHERE 0"), 2);
  EXPECT_EQ(query.Query("DELETE FROM PRODUIT"), 1792) << "read-only";
  EXPECT_EQ(SqlRows("SELECT COUNT(*) FROM PRODUIT"), std::vector<std::string>{std::to_string(products)});
}

// Blobs written from memory and from a file of `folder`, sized, read back
// into a buffer, a short buffer and a file that held a longer content; a
// missing blob's status deletes the file.
inline void CheckBlobs(const TempFolder& folder) {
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

  const std::string file = folder.Windows("blob.bin");
  folder.Write("blob.bin", "an older and longer content");
  EXPECT_EQ(DB_ReadBlob(static_cast<uint32_t>(id), const_cast<char*>(file.c_str()), blobs::kToFile, 1), 11);
  const auto content = [&] {
    std::ifstream in(folder.Native("blob.bin"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(content(), data);

  // A larger blob from a file comes back under its new id, then into the same file.
  std::string large(blobs::kMaxFileSize - 1, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
  const std::string sent = folder.Write("sent.bin", large);
  const int32_t fromFile = DB_WriteFileToBlob(0, sent.c_str(), 0);
  EXPECT_EQ(fromFile, id + 1);
  EXPECT_EQ(DB_GetBlobSize(static_cast<uint32_t>(fromFile)), static_cast<int32_t>(large.size()));
  EXPECT_EQ(DB_ReadBlob(static_cast<uint32_t>(fromFile), const_cast<char*>(file.c_str()), blobs::kToFile, 0),
            static_cast<int32_t>(large.size()));
  EXPECT_TRUE(content() == large);

  EXPECT_EQ(DB_GetBlobSize(999), dbstatus::kResultNoRow);
  EXPECT_EQ(DB_ReadBlob(999, const_cast<char*>(file.c_str()), blobs::kToFile, 0), dbstatus::kResultNoRow);
  EXPECT_FALSE(std::ifstream(folder.Native("blob.bin")).good());
}

// 1,000 queued inserts and 1,000 updates of STPROD, one request each, read
// back; a batch with a change the server cannot apply changes nothing.
inline void CheckQueuedChanges(const RequestCount& requests) {
  TBatchUpdater inserts(kStProd), updates(kStProd);
  for (int32_t i = 1; i <= 1000; ++i) {
    DrStProduit row{};
    row.CIP = 600000 + i;
    row.V1 = 1;
    ASSERT_TRUE(inserts.Insert(&row));
    row.V1 = static_cast<int16_t>(i);
    ASSERT_TRUE(updates.Update(&row));
  }
  requests(kBatchRequest);
  EXPECT_EQ(inserts.Execute(), 1);
  EXPECT_EQ(updates.Execute(), 1);
  EXPECT_EQ(requests(kBatchRequest), 2u);
  EXPECT_EQ(inserts.Count(), 0);
  for (int32_t i : {1, 2, 500, 999, 1000}) {
    DrStProduit row{};
    row.CIP = 600000 + i;
    ASSERT_EQ(row.TestLoadChain(), 0) << i;
    EXPECT_EQ(+row.V1, i);
  }
  DrStProduit missing{};
  missing.CIP = 1;
  EXPECT_EQ(missing.TestLoadChain(), dbstatus::kResultNoRow);
  char table[32] = {};
  ASSERT_GT(GetTableName(kStProd, table, sizeof table), 0);
  EXPECT_EQ(SqlRows(("SELECT COUNT(*) FROM " + std::string(table)).c_str()), std::vector<std::string>{"1000"});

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

// The catalogue list of the site parameter read, written back upper-cased
// with one entry per prefix, its numbers stored by type; a type written
// with no catalogue keeps none.
inline void CheckCatalogueList() {
  ASSERT_EQ(clientseam::SetParam(kCatalogueSection, kCatalogueParam,
                                 "N-xxxxxxxx-dnp,11,groupement_catalogue_A,21,R-xxxxxxxx-otc,31,"
                                 "GROUPEMENT_Catalogue_B,22"),
            0);
  GroupmCtlgCommon catalogue;
  catalogue.Read();
  EXPECT_TRUE(catalogue.Write(2));
  std::vector<char> value(4096);
  clientseam::GetParam(kCatalogueSection, kCatalogueParam, value.data(), static_cast<int32_t>(value.size()));
  EXPECT_STREQ(value.data(), "N-XXXXXXXX-DNP,11,GROUPEMENT_CATALOGUE_B,22,R-XXXXXXXX-OTC,31") << "one prefix entry kept";
  const char* const pairs = "SELECT type, number FROM catalogue_types ORDER BY type, number";
  EXPECT_EQ(SqlRows(pairs), (std::vector<std::string>{"1,22", "64,11", "70,31"}));
  GroupmCtlgCommon empty;
  EXPECT_EQ(empty.WriteGroupment(64), 0);  // {0, 64} alone
  EXPECT_EQ(SqlRows(pairs), (std::vector<std::string>{"1,22", "70,31"}));
}

}  // namespace testing_support::exchanges

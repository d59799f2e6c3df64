// The data model's own requests answered in process by the development
// server's answers, so that what the client sends and what the server reads
// are checked against each other (the same exchanges between processes wait
// for the client's login).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error_sink.h"
#include "datamodel/batch.h"
#include "datamodel/blobs.h"
#include "datamodel/catalogue.h"
#include "datamodel/client_seams.h"
#include "datamodel/db_request.h"
#include "datamodel/records.h"
#include "datamodel/sql_query.h"
#include "datamodel/testing/fake_net_call.h"
#include "devserver/answers.h"
#include "devserver/seed.h"
#include "testing/temp_folder.h"

namespace devserver {
namespace {

constexpr int32_t kStProd = 32;

// A seeded store in memory whose answers sit behind the data model's
// request slot; error boxes and server parameters kept by the test.
class DataModelAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store_ = Store::Open(":memory:", error);
    ASSERT_TRUE(store_) << error;
    ASSERT_TRUE(SeedIfFresh(*store_));
    answers_ = std::make_unique<Answers>(*store_, nullptr);
    previousCall_ = SetDbNetCall([this](uint32_t code, const void* input, uint32_t inputSize, void* output,
                                        uint32_t outputSize) {
      const Reply reply = answers_->Answer(caller_, code, static_cast<const uint8_t*>(input), inputSize);
      if (reply.result >= 0) testing_support::FakeNetCall::Deliver(reply.data, output, outputSize);
      return reply.result;
    });
    previousSink_ = SetErrorMessageSink([this](const char* text) {
      errors_.push_back(text);
      return -1;
    });
    previousGet_ = clientseam::SetGetParam([this](const char* section, const char* name, char* value, int32_t size) {
      std::snprintf(value, static_cast<size_t>(size), "%s", params_[std::string(section) + "/" + name].c_str());
      return static_cast<int32_t>(std::strlen(value));
    });
    previousSet_ = clientseam::SetSetParam([this](const char* section, const char* name, const char* value) {
      params_[std::string(section) + "/" + name] = value;
      return 0;
    });
  }
  void TearDown() override {
    SetDbNetCall(std::move(previousCall_));
    SetErrorMessageSink(std::move(previousSink_));
    clientseam::SetGetParam(std::move(previousGet_));
    clientseam::SetSetParam(std::move(previousSet_));
    EXPECT_TRUE(errors_.empty());
  }

  std::unique_ptr<Store> store_;
  std::unique_ptr<Answers> answers_;
  const std::shared_ptr<const void> caller_ = std::make_shared<int>(1);
  std::vector<std::string> errors_;
  std::map<std::string, std::string> params_;
  NetCallFunction previousCall_;
  ErrorMessageSink previousSink_;
  clientseam::GetParamFunction previousGet_;
  clientseam::SetParamFunction previousSet_;
};

TEST_F(DataModelAnswers, SqlQueryCountsTheSeededProducts) {
  TSQLQuery query;
  ASSERT_EQ(query.Query("SELECT COUNT(*) FROM PRODUIT"), 0);
  ASSERT_EQ(query.FetchRow(), 0);
  EXPECT_EQ(query.GetColumn_AsLong(0), static_cast<int32_t>(store_->Count(0)));
  EXPECT_GT(query.GetColumn_AsLong(0), 0);
  EXPECT_EQ(query.FetchRow(), 2);
  query.flag = 1;  // the other request, the same answer
  ASSERT_EQ(query.Query("SELECT 'a', NULL UNION ALL SELECT 'b', 'c'"), 0);
  EXPECT_EQ(query.RowCount(), 2);
  ASSERT_EQ(query.FetchRow(), 0);
  ASSERT_EQ(query.FetchRow(), 0);
  EXPECT_STREQ(query.GetColumn(1), "c");
  EXPECT_EQ(query.Query("SELECT 1 WHERE 0"), 2);
  EXPECT_EQ(query.Query("DELETE FROM PRODUIT"), 1792);
  EXPECT_GT(store_->Count(0), 0u);
}

TEST_F(DataModelAnswers, BlobsWrittenSizedAndReadBack) {
  const std::string data("blob\0data\x80", 10);
  const int32_t id = DB_WriteBlob(0, data.data(), static_cast<uint32_t>(data.size()), 1);
  ASSERT_GT(id, 0);
  EXPECT_EQ(DB_GetBlobSize(static_cast<uint32_t>(id)), 10);
  char buffer[16] = {};
  EXPECT_EQ(DB_ReadBlob(static_cast<uint32_t>(id), buffer, sizeof buffer, 0), 10);
  EXPECT_EQ(std::string(buffer, 10), data);

  testing_support::TempFolder folder("devserver_blobs");
  const std::string file = folder.Windows("blob.bin");
  EXPECT_EQ(DB_ReadBlob(static_cast<uint32_t>(id), const_cast<char*>(file.c_str()), blobs::kToFile, 1), 10);
  std::ifstream in(folder.Native("blob.bin"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data);

  // A file sent whole comes back under its new id.
  const std::string sent = folder.Write("sent.bin", "from a file");
  const int32_t fromFile = DB_WriteFileToBlob(0, sent.c_str(), 0);
  EXPECT_EQ(fromFile, id + 1);
  EXPECT_EQ(DB_GetBlobSize(static_cast<uint32_t>(fromFile)), 11);
  // A blob the server does not hold answers its status, which deletes the file.
  EXPECT_EQ(DB_ReadBlob(999, const_cast<char*>(file.c_str()), blobs::kToFile, 0), dbstatus::kResultNoRow);
  EXPECT_FALSE(std::ifstream(folder.Native("blob.bin")).good());
}

TEST_F(DataModelAnswers, ThousandQueuedChangesAppliedAndReadBack) {
  TBatchUpdater inserts(kStProd), updates(kStProd);
  for (int32_t i = 1; i <= 1000; ++i) {
    DrStProduit row{};
    row.CIP = 600000 + i;
    row.V1 = 1;
    ASSERT_TRUE(inserts.Insert(&row));
    row.V1 = static_cast<int16_t>(i);
    ASSERT_TRUE(updates.Update(&row));
  }
  EXPECT_EQ(inserts.Execute(), 1);
  EXPECT_EQ(updates.Execute(), 1);
  for (int32_t i : {1, 500, 1000}) {
    DrStProduit row{};
    row.CIP = 600000 + i;
    ASSERT_EQ(row.TestLoadChain(), 0) << i;
    EXPECT_EQ(+row.V1, i);
  }
  DrStProduit missing{};
  missing.CIP = 1;
  EXPECT_EQ(missing.TestLoadChain(), dbstatus::kResultNoRow);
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

TEST_F(DataModelAnswers, CatalogueTypesReachTheStore) {
  params_["C?/GroupmentCtlg"] = "N-xxxxxxxx-dnp,11,groupement_catalogue_A,21,R-xxxxxxxx-otc,31";
  GroupmCtlgCommon catalogue;
  catalogue.Read();
  EXPECT_TRUE(catalogue.Write(2));
  EXPECT_EQ(params_["C?/GroupmentCtlg"], "N-XXXXXXXX-DNP,11,GROUPEMENT_CATALOGUE_A,21,R-XXXXXXXX-OTC,31");
  EXPECT_EQ(store_->Catalogues(), (std::vector<Store::CataloguePair>{{21, 1}, {11, 64}, {31, 70}}));
  GroupmCtlgCommon empty;
  EXPECT_EQ(empty.WriteGroupment(64), 0);  // {0, 64} alone: type 64 has no catalogue left
  EXPECT_EQ(store_->Catalogues(), (std::vector<Store::CataloguePair>{{21, 1}, {31, 70}}));
}

}  // namespace
}  // namespace devserver

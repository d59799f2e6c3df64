// The data model's own requests answered in process by the development
// server's answers, so that what the client sends and what the server reads
// are checked against each other without a login; the same checks run
// between processes after a login in client/data_model_process_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error_sink.h"
#include "client/testing/data_model_exchanges.h"
#include "datamodel/client_seams.h"
#include "datamodel/db_request.h"
#include "datamodel/testing/fake_net_call.h"
#include "devserver/answers.h"
#include "devserver/seed.h"
#include "testing/temp_folder.h"

namespace devserver {
namespace {

namespace exchanges = testing_support::exchanges;

// A seeded store in memory whose answers sit behind the data model's
// request slot; the request codes, error boxes and server parameters kept
// by the test.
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
      codes_.push_back(code);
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
  std::vector<uint32_t> codes_;  // the requests received
  std::vector<std::string> errors_;
  std::map<std::string, std::string> params_;
  NetCallFunction previousCall_;
  ErrorMessageSink previousSink_;
  clientseam::GetParamFunction previousGet_;
  clientseam::SetParamFunction previousSet_;
};

TEST_F(DataModelAnswers, SqlQueryCountsTheSeededProducts) {
  ASSERT_GT(store_->Count(0), 0u);
  exchanges::CheckSqlAnswers(static_cast<int32_t>(store_->Count(0)));
}

TEST_F(DataModelAnswers, BlobsWrittenSizedAndReadBack) {
  testing_support::TempFolder folder("devserver_blobs");
  exchanges::CheckBlobs(folder);
}

TEST_F(DataModelAnswers, ThousandQueuedChangesAppliedAndReadBack) {
  exchanges::CheckQueuedChanges([this](uint32_t code) { return std::erase(codes_, code); });
}

TEST_F(DataModelAnswers, CatalogueTypesReachTheStore) {
  exchanges::CheckCatalogueList();
  EXPECT_EQ(store_->Catalogues(), (std::vector<Store::CataloguePair>{{22, 1}, {31, 70}}));
}

}  // namespace
}  // namespace devserver

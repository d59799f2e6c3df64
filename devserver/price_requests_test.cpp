// The data model's price requests answered by the development server's
// answers, in process (a seeded store in memory, no login).
#include <gtest/gtest.h>

#include <cstring>

#include "base/testing/intl.h"
#include "datamodel/db_request.h"
#include "datamodel/records.h"
#include "devserver/answers.h"
#include "devserver/seed.h"

namespace devserver {
namespace {

class PriceRequests : public IntlTest {
 protected:
  void SetUp() override {
    std::string error;
    store_ = Store::Open(":memory:", error);
    ASSERT_TRUE(store_) << error;
    ASSERT_TRUE(SeedIfFresh(*store_));
    answers_ = std::make_unique<Answers>(*store_, nullptr);
    std::memcpy(&savedSystem_, &mbrSys, sizeof mbrSys);
    previous_ = SetDbNetCall([this](uint32_t code, const void* input, uint32_t size, void* output, uint32_t outSize) {
      ++requests_;
      const Reply reply = answers_->Answer(caller_, code, static_cast<const uint8_t*>(input), input ? size : 0);
      if (reply.result >= 0 && !reply.data.empty() && outSize > 0 && outSize < netcall::kOutputCollect)
        std::memcpy(output, reply.data.data(), std::min<size_t>(reply.data.size(), outSize));
      return reply.result;
    });
    ASSERT_EQ(DB_Select(0x300 | DrSystem::kTableId, &mbrSys), 0);
    DrProduit::ResetDisp();
  }
  void TearDown() override {
    DrProduit::ResetDisp();
    SetDbNetCall(std::move(previous_));
    std::memcpy(&mbrSys, &savedSystem_, sizeof mbrSys);
  }
  // A seeded product: the first in stock.
  DrProduit Stocked() {
    DrProduit p{};
    for (uint32_t code = 0x000; DB_Select(code | DrProduit::kTableId, &p) == 0; code = 0x100)
      if (p.En_stock > 0) return p;
    ADD_FAILURE() << "no product in stock";
    return p;
  }

  std::unique_ptr<Store> store_;
  std::unique_ptr<Answers> answers_;
  std::shared_ptr<const void> caller_ = std::make_shared<int>(0);
  NetCallFunction previous_;
  DrSystem savedSystem_;
  int requests_ = 0;
};

TEST_F(PriceRequests, RecordedPurchasePricesComeBackAsLatestAndDefault) {
  DrProduit product = Stocked();
  DrProdPrix row;
  EXPECT_EQ(row.GetLast(product.CIP, 0, 0), 1);  // none yet
  EXPECT_EQ(DrProduit::UpdateProdPrix(product.CIP, "GROS1", 6.5, 2, 1), 0);  // inserted
  EXPECT_EQ(row.GetLast(product.CIP, 0, 0), 0);
  EXPECT_STREQ(row.Code_Fourn, "GROS1");
  EXPECT_EQ(+row.Prix_HT_DA_Tarif, 6.5);
  EXPECT_EQ(+row.Remise, 2);
  EXPECT_EQ(+row.Prioritet, 1);  // the supplier is unknown
  EXPECT_EQ(row.GetDefault(product.CIP, 0), 0);
  EXPECT_STREQ(row.Code_Fourn, "GROS1");

  // The same price again writes nothing; another one is written.
  const uint32_t stamp = store_->Stamp(DrProdPrix::kTableId);
  requests_ = 0;
  EXPECT_EQ(DrProduit::UpdateProdPrix(product.CIP, "GROS1", 6.5, 2, 1), 0);
  EXPECT_EQ(requests_, 2);  // the supplier and the row, no write
  EXPECT_EQ(DrProduit::UpdateProdPrix(product.CIP, "GROS1", 7, 2, 1), 0);
  EXPECT_EQ(requests_, 5);
  EXPECT_EQ(store_->Stamp(DrProdPrix::kTableId), stamp);  // an update keeps the stamp
  DrProduit::ResetDisp();  // the cache keeps the row it read until emptied
  EXPECT_EQ(product.GetPrixFourn(2, "GROS1"), Intl::RoundMoney(7 * 0.98));
}

TEST_F(PriceRequests, AveragePriceAndSpecialLines) {
  DrProduit product = Stocked();
  EXPECT_EQ(product.CalcMoyenPrixAHT(), +product.db::PRODUIT::MoyenPrixAHT);
  EXPECT_EQ(DrProduit::PrixAchat(product.CIP), Intl::RoundMoney(product.db::PRODUIT::MoyenPrixAHT));
  EXPECT_DOUBLE_EQ(DrProduit::CalcMarge(-8, 1, 0), 4.70 / (1 + double{mbrSys.TVA_1}));
  EXPECT_DOUBLE_EQ(DrProduit::CalcMarge(-10, 1, 0), 0.50 / (1 + double{mbrSys.TVA_2}));
  EXPECT_GT(+mbrSys.TVA_1, 0);
}

}  // namespace
}  // namespace devserver

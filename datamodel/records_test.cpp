#include "datamodel/records.h"

#include <cstring>

#include <gtest/gtest.h>

#include "datamodel/schema.h"

namespace {

// A record as it comes off the wire, read into its class, gives its fields.
TEST(Records, WireBytesAreTheRecord) {
  unsigned char wire[314] = {};
  const int32_t cip = 3400935;
  const double price = 12.34;
  const TPackedDate checked = PackDate(2024, 1, 31);
  std::memcpy(wire, &cip, 4);
  std::memcpy(wire + 46, "3400934567891", 14);
  std::memcpy(wire + 62, &price, 8);
  std::memcpy(wire + 310, &checked, 4);
  DrProduit p;
  static_assert(sizeof p == sizeof wire);
  std::memcpy(&p, wire, sizeof wire);
  // Packed members are read by value, never bound to a reference.
  const int32_t gotCip = p.CIP;
  const double gotPrice = p.Prix_Public;
  const TPackedDate gotChecked = p.Date_VerifStock;
  EXPECT_EQ(gotCip, cip);
  EXPECT_STREQ(p.EAN13, "3400934567891");
  EXPECT_EQ(gotPrice, price);
  EXPECT_EQ(gotChecked, checked);
  EXPECT_EQ(sizeof p, SizeStruct(DrProduit::kTableId, 0));
}

TEST(Records, ClassesMatchTheSchema) {
  EXPECT_EQ(sizeof(DrSystem), SizeStruct(DrSystem::kTableId, 0));
  EXPECT_EQ(sizeof(DrOrder), SizeStruct(DrOrder::kTableId, 0));
  EXPECT_EQ(sizeof(DrMutCli), SizeStruct(DrMutCli::kTableId, 0));
  EXPECT_EQ(DrLPPHis::kTableId, 73);
  const double rate = mbrSys.TauxEuro;
  EXPECT_EQ(rate, 0.0);
}

}  // namespace

#pragma once
// The rows of table 6 (ORDERS) that the notices' invoice references read,
// made around the notice's time `now`, and the labels those references get.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/dtime.h"
#include "client/notice_labels.h"
#include "datamodel/records.h"

namespace testing_support {

// TI 10 an invoice (N 1234), TI 11 a plain sale, TI 12 created 61 s after `now`.
inline std::vector<db::ORDERS> InvoiceReferenceRows(TDTime now) {
  struct Row {
    int32_t ti, facture;
    TDTime created;
  } rows[] = {{10, 1234, now - 100}, {11, 0, now - 100}, {12, 0, now + 61}};
  std::vector<db::ORDERS> orders;
  for (const Row& r : rows) {
    db::ORDERS& row = orders.emplace_back();
    row.TI = r.ti;
    row.Facture = r.facture;
    row.Time_Create = r.created;
    row.Time_Modif = r.created;
  }
  return orders;
}

// The labels of notices at `now` on those rows, and on TI 99, no row.
inline void ExpectInvoiceReferenceLabels(TDTime now) {
  auto label = [&](uint32_t object, bool shortForm) {
    return DescribeNotice({0x00010000, object, 0}, now, shortForm).label;
  };
  EXPECT_EQ(label(10, false), "Facture N 1234");
  EXPECT_EQ(label(11, true), "Vente simple TI=11");
  EXPECT_EQ(label(12, false), "Facture (TI=12,SUPPR.)") << "created later than the notice";
  EXPECT_EQ(label(99, false), "Facture (TI=99,SUPPR.)") << "no such row";
}

}  // namespace testing_support

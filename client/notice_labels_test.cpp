/*
 * Checks the label and user texts for notices built from class, sub-kind and action. Classes from
 * 0x20 up need no data and are run from a plain table, while invoice classes get their row from a
 * fake server whose recorded calls are then checked. The last test covers the exported function
 * with its fixed buffers. Expected texts with accents go through the same Windows-1252 literal as
 * the labels, so they compare byte for byte.
 */
#include "client/notice_labels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/intl.h"
#include "datamodel/records.h"
#include "datamodel/testing/fake_net_call.h"
#include "platform/text_literal.h"

namespace {

using namespace platform::literals;
using testing_support::FakeNetCall;

// `kind` must stay at or below 0x7F, because a higher value would set bit 31, the cancel bit; the
// cancel cases add that bit by hand.
constexpr uint32_t Op(uint32_t kind, uint32_t subKind, uint32_t action) {
  return kind << 24 | subKind << 16 | action;
}

// Each case here has a class of 0x20 or more, or no operation at all, so no invoice is read and no
// fake server is needed. In the generic case the value 0x1002A appears in decimal, as 65578.
TEST(NoticeLabels, ByClassSubKindAndAction) {
  struct Case {
    uint32_t code, object, value;
    bool shortForm;
    std::string label;
    std::string user;
  } cases[] = {
      {Op(0x20, 0, 0), (1u << 28) | 5, 0, false, "Commande Directe N 5", ""},
      {Op(0x20, 0, 0), (1u << 29) | 5, 0, false, "Commande Directe N 5", ""},
      {Op(0x20, 0, 0), 0, 0, false, "Commande  indéfinie"_w1252, ""},
      {Op(0x20, 0, 0), 7, 0, false, "Commande  N 7", ""},
      {Op(0x22, 0, 4), 9, 42, false, "Commande Avoir N 9, Décharger le stock"_w1252, "42"},
      {Op(0x30, 6, 0), 3, 0, false, "ScanPal 2 RF 03", ""},
      {Op(0x30, 6, 0), 123, 0, false, "ScanPal 2 RF 123", ""},
      {Op(0x30, 3, 1), 1, 0, false, "Réapprov. inter-stocks, pointer Dlg"_w1252, ""},
      {Op(0x30, 3, 50), 0, 0, false, "Réapprov. inter-stocks, pointer directe"_w1252, ""},
      {Op(0x30, 1, 1), 2, 0, false, "Liste des produits, Modifier", ""},
      {Op(0x30, 1, 1), 4, 0, false, "Liste des produits", ""},  // nothing after ", "
      {Op(0x30, 9, 2), 0, 0, false, "", ""},                    // unknown sub-kind: empty, no suffix
      {Op(0x21, 0, 0), 50, 0, false, "Inventaire: Mise à zéro le stock"_w1252, ""},
      {Op(0x21, 0, 10), 12, 0, false, "Inventaire 12, Vérification du stock"_w1252, ""},
      {Op(0x21, 0, 0), 0, 0, false, "Inventaire indéfini"_w1252, ""},
      {Op(0x23, 0, 0), 0, 0, false, "Destruction stupéfiants"_w1252, ""},
      {Op(0x24, 0, 99), 0, 0, false, "Inventaire stupéfiants"_w1252, ""},  // unknown action
      {Op(0x40, 1, 7), 0, 0, false, "MAJ base de produits, par Internet, type 7, Réception automatique"_w1252, ""},
      {Op(0x40, 2, 3), 0, 0, false, "MAJ base de produits, par fichiers, type 3, Dialogue modif. produit", ""},
      {Op(0x48, 0, 0), 0, 0, false, "MAJ du retour PML ou GPNC", ""},
      {Op(0x50, 0, 51), 0, 0x1FFFE, false, "Automate, 'Lottage...'", "Adm"},
      {Op(0x79, 0, 0), 0, 0x1FFFF, false, "FusionVagrel", ""},
      {Op(0x7A, 0, 0), 0, 0x1002A, false, "VerifHisto", "42*"},
      {Op(0x7A, 0, 0), 0, 0xFFFE002A, false, "VerifHisto", "42"},  // the host's bits above 16
      {0x80000000u | Op(0x50, 0, 0), 0, 0, false, "Automate", ""},  // a cancel labels the same
      {Op(0x60, 1, 2), 5, 0x1002A, false, "opcode 60010002, 5 65578, modif. produit en ligne", ""},
      {0x80000000u, 0, 0, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const NsNotice notice{c.code, c.object, c.value};
    // The time is 0 because only invoice classes use it.
    const NoticeLabel described = DescribeNotice(notice, 0, c.shortForm);
    EXPECT_EQ(described.label, c.label);
    EXPECT_EQ(described.user, c.user);
  }
}

TEST(NoticeLabels, ActionFourByClass) {
  EXPECT_EQ(DescribeNotice({Op(0x20, 0, 4), 1, 0}, 0, false).label, "Commande  N 1, Décharger le stock"_w1252);
  FakeNetCall server;  // a class below 0x20 reads its invoice: none here
  // Any status other than success makes the invoice count as deleted, hence "SUPPR." in the label
  // below.
  server.Script(0x7FFFFFFB);
  EXPECT_EQ(DescribeNotice({Op(0x01, 0, 4), 1, 0}, 0, false).label,
            "Facture Rétrocession (TI=1,SUPPR.), Réintegrer dans le stock"_w1252);
}

// Each test gets a new fake server, so the calls recorded belong to that test alone.
class InvoiceReference : public ::testing::Test {
 protected:
  // The ORDERS row the server answers.
  void Answer(int32_t facture, TDTime created, TDTime modified) {
    db::ORDERS row{};
    // The same id as the object in Label, so the answer matches the row asked for.
    row.TI = 77;
    row.Facture = facture;
    row.Time_Create = created;
    row.Time_Modif = modified;
    server_.Script(0, &row, sizeof row);
  }
  // The default time is the moment the table's creation times are set against: 1000060 is exactly
  // 60 s later, 1000061 one too many.
  std::string Label(uint32_t kind, bool shortForm, TDTime time = 1000000) {
    return DescribeNotice({Op(kind, 1, 0), 77, 5}, time, shortForm).label;  // sub-kind 1: a code not 0
  }
  FakeNetCall server_;
};

TEST_F(InvoiceReference, FromTheOrdersRow) {
  const TDTime modified = 999000;
  char stamp[36];
  // The expected stamp is made with the same format call as the label, so the test does not depend
  // on how %t writes a date.
  Intl::Printf(stamp, sizeof stamp, "(TI=%ld, mdf %t)", 77, modified);
  struct Case {
    bool missing;
    int32_t facture;
    TDTime created;
    bool shortForm;
    uint32_t kind;
    std::string label;
  } cases[] = {
      {true, 0, 0, false, 0x00, "Facture (TI=77,SUPPR.)"},
      {true, 0, 0, true, 0x00, "Vente simple TI=77"},
      {false, 0, 1000061, false, 0x00, "Facture (TI=77,SUPPR.)"},  // created after time + 60
      {false, 0, 1000060, false, 0x00, "Facture " + std::string(stamp)},
      {false, 0, 1000060, true, 0x00, "Vente simple TI=77"},
      {false, 0, 1000060, true, 0x01, "Vente simple TI=77"},
      {false, 1234, 0, false, 0x00, "Facture N 1234"},
      {false, 1234, 0, true, 0x00, "Facture N 1234"},  // an invoice is no direct sale
      {false, 1234, 0, true, 0x01, "Facture Rétrocession N 1234"_w1252},
      {false, 1234, 0, false, 0x05, "opcode 5010000, 77 5"},  // read, yet a generic label
  };
  // Each turn scripts one answer and asks for one label, so the answers cannot slip from one case
  // to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.missing)
      server_.Script(0x7FFFFFFB);
    else
      Answer(c.facture, c.created, modified);
    EXPECT_EQ(Label(c.kind, c.shortForm), c.label);
  }
  const auto calls = server_.Calls();
  // One call for each case: even the short forms and the generic label read the row once. The
  // assertion stops the test here on a mismatch, before calls[0] is used.
  ASSERT_EQ(calls.size(), std::size(cases));
  EXPECT_EQ(calls[0].code, 0x44706u);
  int32_t key;
  // The key is the first four bytes sent; memcpy reads them without relying on the buffer's
  // alignment.
  std::memcpy(&key, calls[0].input.data(), 4);
  EXPECT_EQ(key, 77);
}

// Object 0 is answered before the read. The second notice differs only in its sub-kind, which
// makes its whole code 0 and its label empty.
TEST_F(InvoiceReference, NewInvoiceAsksNothing) {
  EXPECT_EQ(DescribeNotice({Op(0, 1, 0), 0, 0}, 0, false).label, "Facture <nouvelle>");
  EXPECT_EQ(DescribeNotice({Op(0, 0, 0), 0, 0}, 0, false).label, "");  // code 0: no label
  EXPECT_TRUE(server_.Calls().empty());
}

TEST(DescribeNsOperation, BoundedBuffers) {
  // Both buffers have one byte more than the function may use. Filled with '?', that last byte
  // shows a write past the end.
  char label[kNoticeLabelSize + 1];
  char user[kNoticeUserSize + 1];
  std::memset(label, '?', sizeof label);
  std::memset(user, '?', sizeof user);
  // 0x1FFFD is the highest value that is still a plain user: its low 16 bits are 65533 and bit 16
  // adds the star. The 6 characters and the NUL fit in the 8 bytes.
  const NsNotice notice{Op(0x7A, 0, 0), 0, 0x1FFFF - 2};  // "65533*"
  EXPECT_EQ(DescribeNsOperation(&notice, 0, label, user, 0), label);
  EXPECT_STREQ(label, "VerifHisto");
  EXPECT_STREQ(user, "65533*");
  EXPECT_EQ(label[kNoticeLabelSize], '?');
  EXPECT_EQ(user[kNoticeUserSize], '?');
  // The same buffers are used again, so an empty result proves that the earlier texts were
  // overwritten.
  EXPECT_STREQ(DescribeNsOperation(nullptr, 0, label, user, 0), "");
  EXPECT_STREQ(user, "");
}

}  // namespace

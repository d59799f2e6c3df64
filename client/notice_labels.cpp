/*
 * Turns a notice into the text shown for a running operation. The code is split into class,
 * sub-kind and action; the class picks the main label, the action adds a suffix after a comma, and
 * the value gives the user. Classes up to 0x1F first read the invoice's row, so describing them
 * can cost a server request. The exported function wraps this for callers with fixed buffers and
 * cuts the texts to fit.
 */
#include "client/notice_labels.h"

#include <cstring>

#include "base/intl.h"
#include "base/strprintf.h"
#include "datamodel/db_request.h"
#include "datamodel/records.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

constexpr uint32_t kOrdersTable = 6;
constexpr int32_t kCreatedLateSeconds = 60;
// Either bit marks a direct order. Both lie in the top four bits, which are masked off before the
// number is printed.
constexpr uint32_t kDirectOrder = (1u << 28) | (1u << 29);

struct Code {
  uint32_t operation;  // without the cancel bit
  uint32_t kind;       // bits 24-30
  uint32_t subKind;    // bits 16-23
  uint32_t action;     // bits 0-7
};

// Drops the cancel bit, so a cancel is labelled like the notice it cancels. 0x30030001 gives class
// 0x30, sub-kind 3, action 1; bits 8 to 15 remain only in `operation`.
Code Split(uint32_t code) {
  const uint32_t operation = code & 0x7FFFFFFF;
  return {operation, operation >> 24, (operation >> 16) & 0xFF, operation & 0xFF};
}

// The invoice's reference, and whether the notice counts as a direct sale.
std::string InvoiceReference(uint32_t object, TDTime time, bool shortForm, bool& directSale) {
  // Returns before the read and before directSale is set, so a new invoice keeps the caller's
  // false and is never called a simple sale.
  if (object == 0) return "<nouvelle>";
  const auto id = static_cast<int32_t>(object);
  db::ORDERS row{};
  row.TI = id;
  // The row is both key and result: only TI is set going in, and the answer overwrites it.
  const int32_t status = DB_SelectPKey(kOrdersTable, &row, &row);
  directSale = true;
  // The sum is made in 64 bits so that it cannot wrap. With time 1000000, a row created at 1000060
  // is accepted and one at 1000061 counts as deleted. directSale is already true here, so a
  // missing row still gives "Vente simple" in the short form.
  if (status != dbstatus::kOk || static_cast<int64_t>(row.Time_Create) > static_cast<int64_t>(time) + kCreatedLateSeconds)
    return StrPrintf(shortForm ? "TI=%d" : "(TI=%d,SUPPR.)", id);
  // An invoice number wins over both forms and is the one case that turns directSale off again.
  if (row.Facture != 0) {
    directSale = false;
    return StrPrintf("N %d", row.Facture);
  }
  if (shortForm) return StrPrintf("TI=%d", id);
  char text[36];
  Intl::Printf(text, sizeof text, "(TI=%ld, mdf %t)", id, row.Time_Modif);
  return text;
}

// An empty reference leaves two spaces in the text, as in "Commande  N 7", which the tests expect.
std::string OrderLabel(const char* reference, uint32_t number) {
  if (number == 0) return StrPrintf("Commande %s indéfinie"_w1252, reference);
  return StrPrintf("Commande %s N %d", reference, static_cast<int32_t>(number));
}

const char* PointingText(const Code& c, uint32_t object) {
  if (c.kind != 0x30) return "";
  if (c.subKind == 3) return object != 0 ? "pointer Dlg" : "pointer directe";
  static const char* const kRowActions[] = {"Ajouter", "Modifier", "Supprimer"};
  // Outside sub-kind 3 the object is a row action from 1 to 3; the range check keeps other values
  // out of the array.
  return object >= 1 && object <= 3 ? kRowActions[object - 1] : "";
}

// Returns an empty string, never null, when there is nothing to add, so the caller can test the
// first character directly.
const char* ActionText(const Code& c, uint32_t object) {
  struct Entry {
    uint32_t action;
    const char* text;
  };
  static constexpr Entry kTexts[] = {
      {2, "modif. produit en ligne"},
      {3, "Dialogue modif. produit"},
      {5, "Réc à nouveau"_w1252},
      {6, "Ajustement d'état"_w1252},
      {7, "Réception automatique"_w1252},
      {8, "insertion en ligne"},
      {9, "retour loc materiel"},
      {10, "Vérification du stock"_w1252},
      {11, "'alarm' correction"},
      {12, "'Remplacer...'"},
      {13, "Vérification des produits"_w1252},
      {15, "Pre-vérification des produits"_w1252},
      {32, "Réception automate"_w1252},
      {33, "Reassort l'automate (2)"},
      {48, "Appliquer les prix"},
      {49, "Modification du stock"},
      {51, "'Lottage...'"},
  };
  if (c.action == 1 || c.action == 50) return PointingText(c, object);
  // The same action reads differently by class: from 0x20 up it takes stock out, below that it
  // puts stock back.
  if (c.action == 4) return c.kind >= 0x20 ? "Décharger le stock"_w1252 : "Réintegrer dans le stock"_w1252;
  for (const Entry& entry : kTexts)
    if (entry.action == c.action) return entry.text;
  return "";
}

const char* ListKindLabel(uint32_t subKind) {
  static const char* const kLabels[] = {
      "Liste des produits",     "Liste des statistiques", "Réapprov. inter-stocks"_w1252,
      "Rapprochement bancaire", "Tarvex",                 nullptr,  // 6: ScanPal, numbered
      "Lecteur 2D",             "Drapeau manuel",
  };
  // Sub-kind 6 would return the null entry, which must not be assigned to a std::string;
  // DescribeNotice handles 6 before it calls this.
  return subKind >= 1 && subKind <= 8 ? kLabels[subKind - 1] : "";
}

std::string UserText(uint32_t value) {
  const uint32_t u = value & 0x1FFFF;
  // The special values are tested first, since 0x1FFFE would otherwise print as "65534*". An
  // ordinary value such as 0x1002A has 0x2A = 42 in its low 16 bits and bit 16 set, giving "42*".
  if (u == 0x1FFFE) return "Adm";
  if (u == 0 || u == 0x1FFFF) return "";
  return StrPrintf("%u", u & 0xFFFF) + ((u & 0x10000) ? "*" : "");
}

void CopyCut(char* out, size_t size, const std::string& text) {
  // `size` must be at least 1, because size - 1 would wrap at 0. With size 100, 99 characters fit
  // whole and 100 are cut to 99, leaving room for the NUL.
  const size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

NoticeLabel DescribeNotice(const NsNotice& notice, TDTime time, bool shortForm) {
  NoticeLabel result;
  const Code c = Split(notice.code);
  // A code of 0 or the cancel bit alone names no operation, so both texts stay empty, the user
  // included.
  if (c.operation == 0) return result;
  const uint32_t object = notice.object;
  const uint32_t number = object & 0x0FFFFFFF;
  bool directSale = false;
  std::string reference;
  // Every class up to 0x1F reads the row, though only 0 and 1 show the reference; the others end
  // in the generic label.
  if (c.kind <= 0x1F) reference = InvoiceReference(object, time, shortForm, directSale);
  bool generic = false;
  std::string& label = result.label;
  switch (c.kind) {
    case 0x00:
    case 0x01: {
      const char* format = shortForm && directSale ? "Vente simple %s"
                           : c.kind == 0               ? "Facture %s"
                                                       : "Facture Rétrocession %s"_w1252;
      label = StrPrintf(format, reference.c_str());
      break;
    }
    case 0x20: label = OrderLabel((object & kDirectOrder) ? "Directe" : "", number); break;
    case 0x21:
      // The whole object is compared with 50 before the number is looked at, so inventory 50
      // always gets the reset text.
      label = object == 50   ? std::string("Inventaire: Mise à zéro le stock"_w1252)
              : number != 0 ? StrPrintf("Inventaire %d", static_cast<int32_t>(number))
                            : std::string("Inventaire indéfini"_w1252);
      break;
    case 0x22: label = OrderLabel("Avoir", number); break;
    case 0x23: label = "Destruction stupéfiants"_w1252; break;
    case 0x24: label = "Inventaire stupéfiants"_w1252; break;
    case 0x30:
      label = c.subKind == 6 ? StrPrintf("ScanPal 2 RF %02d", static_cast<int32_t>(object)) : ListKindLabel(c.subKind);
      break;
    case 0x40:
      label = StrPrintf("MAJ base de produits, par %s, type %d", c.subKind == 1 ? "Internet" : "fichiers",
                        static_cast<int32_t>(c.action));
      break;
    case 0x48: label = "MAJ du retour PML ou GPNC"; break;
    case 0x50: label = "Automate"; break;
    case 0x79: label = "FusionVagrel"; break;
    case 0x7A: label = "VerifHisto"; break;
    default:
      generic = true;
      label = StrPrintf("opcode %X, %d %d", c.operation, static_cast<int32_t>(object),
                        static_cast<int32_t>(notice.value));
      break;
  }
  // The generic label already prints the raw value, so no user is taken from it.
  if (!generic) result.user = UserText(notice.value);
  // An unknown sub-kind has an empty label, which must not become a lone ", action".
  if (!label.empty()) {
    const char* action = ActionText(c, object);
    if (*action) label += std::string(", ") + action;
  }
  return result;
}

char* DescribeNsOperation(const NsNotice* record, TDTime time, char* label, char* user, int32_t shortForm) {
  NoticeLabel described;
  // A null record leaves `described` empty, so the buffers below still get a terminated empty
  // text.
  if (record) described = DescribeNotice(*record, time, shortForm != 0);
  if (user) CopyCut(user, kNoticeUserSize, described.user);
  if (label) CopyCut(label, kNoticeLabelSize, described.label);
  return label;
}

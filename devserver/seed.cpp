/*
 * Fills a new store with a small demonstration pharmacy: one system record, products, insurers,
 * customers, practitioners and a few profile rows. The builder functions start from zeroed records
 * or rows, write the fields that matter and return the raw bytes; SeedIfFresh then inserts them
 * all between Begin and Commit and rolls back if one insert fails. The system record doubles as
 * the mark of a filled store, so a second call changes nothing. The offsets and section numbers of
 * the profile rows must agree with the table in profile_order.cpp.
 */
#include "devserver/seed.h"

#include <algorithm>
#include <cstring>

#include "base/little_endian.h"
#include "datamodel/records.h"
#include "devserver/profile_order.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace devserver {
namespace {

constexpr int32_t kProduit = 0;
constexpr int32_t kClients = 1;
constexpr int32_t kMedecin = 3;
constexpr int32_t kMutuel = 5;
constexpr int32_t kSystem = 9;

// The text cut to the field, which keeps a NUL (the record starts zeroed).
template <size_t N>
void Put(char (&field)[N], const char* text) {
  std::memcpy(field, text, std::min(std::strlen(text), N - 1));
}

// A two-part name ("NAME First") and the length of its first part plus 1.
template <size_t N>
void PutName(char (&field)[N], int16_t& length, const char* last, const char* first) {
  const size_t lastLength = std::strlen(last);
  std::string name = std::string(last) + " " + first;
  Put(field, name.c_str());
  // The length takes in the space, so it is also where the second part begins: "DUPONT Marie"
  // gives 7.
  length = static_cast<int16_t>(lastLength + 1);
}

// Copies the object's memory as it stands, so a record must hold its data inline; a pointer in it
// would be stored as an address.
template <typename Record>
Bytes BytesOf(const Record& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  return Bytes(bytes, bytes + sizeof record);
}

struct Product {
  int32_t cip;
  const char* name;
  double price;
  int16_t vat;  // index of the SYSTEM record's rates, 1-4
  int16_t stock;
};

// The array has kSeedProducts entries whatever is listed: one too many does not compile, and one
// too few leaves a null name that Put would pass to strlen.
const Product kProducts[kSeedProducts] = {
    {3000001, "DOLIPRANE 1000MG CPR 8", 2.18, 3, 40},
    {3000002, "EFFERALGAN 500MG CPR 16", 1.95, 3, 32},
    {3000003, "SPASFON LYOC 80MG 10", 3.40, 3, 12},
    {3000004, "SMECTA 3G SACHET 30", 4.36, 3, 18},
    {3000005, "GAVISCON SUSP BUV 24 SACH", 5.20, 3, 9},
    {3000006, "VOLTARENE EMULGEL 1% 100G", 6.95, 1, 14},
    {3000007, "MAALOX CPR A CROQUER 40", 4.10, 3, 7},
    {3000008, "IMODIUM 2MG GELULE 20", 4.75, 3, 11},
    {3000009, "ADVIL 200MG CPR 20", 3.80, 3, 25},
    {3000010, "HUMEX RHUME CPR 16", 5.90, 1, 6},
    {3000011, "STREPSILS MIEL CITRON 24", 5.45, 1, 20},
    {3000012, "BIAFINE EMULSION 93G", 4.95, 3, 10},
    {3000013, "DAFALGAN 1G CPR EFF 8", 2.18, 3, 30},
    {3000014, "AMOXICILLINE 1G CPR 6", 3.29, 4, 15},
    {3000015, "LEVOTHYROX 75MCG CPR 30", 2.34, 4, 22},
    {3000016, "KARDEGIC 75MG SACHET 30", 2.60, 4, 16},
    {3000017, "SERUM PHYSIOLOGIQUE 40X5ML", 3.10, 1, 50},
    {3000018, "COTON HYDROPHILE 100G", 1.90, 1, 35},
    {3000019, "CREME HYDRATANTE 50ML", 12.50, 1, 8},
    {3000020, "THERMOMETRE DIGITAL", 8.90, 1, 5},
    {3000021, "VITAMINE C 500MG CPR 24", 4.20, 2, 19},
    {3000022, "MAGNESIUM B6 CPR 60", 7.30, 2, 13},
    {3000023, "PANSEMENTS ASSORTIS 20", 3.65, 1, 27},
    {3000024, "GEL HYDROALCOOLIQUE 100ML", 2.50, 1, 44},
};

DrSystem SystemRecord() {
  DrSystem system{};
  Put(system.Pharmacie1, "Pharmacie des Tilleuls");
  Put(system.Pharmacie2, "SELARL des Tilleuls");
  Put(system.PharmacieID, "0123456789");
  Put(system.Adresse1, "12 place de l'Église"_w1252);
  Put(system.Code_Postal, "69003");
  Put(system.Ville, "LYON");
  Put(system.Telephone, "0400000000");
  // Rates are fractions, and a product's vat picks one by number: 3 means TVA_3, which is 5.5%.
  system.TVA_1 = 0.2;
  system.TVA_2 = 0.1;
  system.TVA_3 = 0.055;
  system.TVA_4 = 0.021;
  return system;
}

std::vector<Bytes> Products() {
  std::vector<Bytes> rows;
  for (const Product& p : kProducts) {
    DrProduit product{};
    product.CIP = p.cip;
    Put(product.Nom, p.name);
    // Six digits and the seven of the CIP make the 13: 3000001 becomes 3400933000001.
    Put(product.EAN13, ("340093" + std::to_string(p.cip)).c_str());
    product.Prix_Public = p.price;
    // Derived as 70% of the public price, so 2.18 gives 1.526.
    product.db::PRODUIT::MoyenPrixAHT = p.price * 0.7;
    product.TVA = p.vat;
    product.En_stock = p.stock;
    product.Stock_max = static_cast<int16_t>(p.stock * 2);
    rows.push_back(BytesOf(product));
  }
  return rows;
}

// The code MUT001 has to stay in this list, because every seeded customer refers to it.
std::vector<Bytes> Insurers() {
  const char* names[][3] = {{"01691", "CPAM DU RHONE", "LYON"},
                            {"MUT001", "MUTUELLE DES TILLEULS", "LYON"},
                            {"MUT002", "HARMONIE SANTE", "VILLEURBANNE"},
                            {"MUT003", "MUTUELLE GENERALE", "PARIS"}};
  std::vector<Bytes> rows;
  for (const auto& n : names) {
    DrMutuel insurer{};
    Put(insurer.Code, n[0]);
    Put(insurer.Nom, n[1]);
    Put(insurer.Ville, n[2]);
    rows.push_back(BytesOf(insurer));
  }
  return rows;
}

std::vector<Bytes> Customers() {
  const char* names[][2] = {{"DUPONT", "Marie"}, {"MARTIN", "Paul"}, {"LEFÈVRE"_w1252, "Anne"},
                            {"BERNARD", "Luc"}, {"PETIT", "Chloé"_w1252}};
  std::vector<Bytes> rows;
  // Numbers run from 1 in the order of the list, so moving a name changes its customer's number.
  int32_t ti = 1;
  for (const auto& n : names) {
    db::CLIENTS customer{};
    customer.TI = ti++;
    PutName(customer.Nom_Prenom, customer.Nom_Len, n[0], n[1]);
    Put(customer.Ville, "LYON");
    Put(customer.Code_Mutu, "MUT001");
    rows.push_back(BytesOf(customer));
  }
  return rows;
}

std::vector<Bytes> Practitioners() {
  const char* names[][3] = {{"GIRARD", "Jean", "691234567"}, {"ROUX", "Claire", "697654321"},
                            {"FAURE", "Michel", "690000001"}};
  std::vector<Bytes> rows;
  int32_t code = 1;
  for (const auto& n : names) {
    db::MEDECIN practitioner{};
    practitioner.Code = code++;
    PutName(practitioner.Nom_Prenom, practitioner.Nom_Len, n[0], n[1]);
    Put(practitioner.No_Ident, n[2]);
    Put(practitioner.Ville, "LYON");
    rows.push_back(BytesOf(practitioner));
  }
  return rows;
}

// A profile row of `section` with its fields written by `fill`.
template <typename Fill>
Bytes ProfileRow(int32_t section, Fill fill) {
  // The size comes from the section table and all bytes start at 0, so fill writes only what
  // differs. Bytes 0-3 stay free for the row id, which SeedIfFresh puts in.
  Bytes row(ProfileRowSize(section), 0);
  fill(row.data());
  return row;
}

// Unlike Put, this neither cuts the text nor knows the field's size. The caller picks a text that
// fits, and the row's zeros supply the NUL: "Carte bancaire" at 8 ends before 22.
void PutText(uint8_t* row, size_t offset, const char* text) { std::memcpy(row + offset, text, std::strlen(text)); }

std::vector<std::pair<int32_t, Bytes>> ProfileRows() {
  // These are positions in kSections, with rows of 102, 40, 82 and 76 bytes.
  constexpr int32_t kEmployees = 1, kBanks = 7, kPaymentTypes = 19, kCurrencies = 20;
  std::vector<std::pair<int32_t, Bytes>> rows;
  const char* employees[] = {"Titulaire", "Adjoint", "Préparatrice"_w1252};
  for (int16_t i = 0; i < 3; ++i)
    rows.emplace_back(kEmployees, ProfileRow(kEmployees, [&](uint8_t* r) {
                        // Offset 4 holds the 16-bit number by which this section is sorted, so the
                        // three come out as listed.
                        StoreLittle<uint16_t>(r + 4, static_cast<uint16_t>(i + 1));
                        PutText(r, 6, employees[i]);
                      }));
  rows.emplace_back(kBanks, ProfileRow(kBanks, [](uint8_t* r) { PutText(r, 4, "Banque du Rhône"_w1252); }));
  const std::pair<char, const char*> payments[] = {{'E', "Espèces"_w1252}, {'C', "Chèque"_w1252}, {'B', "Carte bancaire"}};
  int16_t order = 1;
  for (const auto& payment : payments)
    rows.emplace_back(kPaymentTypes, ProfileRow(kPaymentTypes, [&](uint8_t* r) {
                        r[4] = static_cast<uint8_t>(payment.first);
                        // The sort number of this section. The flag at 78, which would send a row
                        // to the end, stays 0, so the order is E, C, B.
                        StoreLittle<uint16_t>(r + 6, static_cast<uint16_t>(order++));
                        PutText(r, 8, payment.second);
                      }));
  rows.emplace_back(kCurrencies, ProfileRow(kCurrencies, [](uint8_t* r) {
                      r[4] = r[5] = 'E';
                      StoreLittle<uint16_t>(r + 6, 1);
                      StoreLittle<uint16_t>(r + 8, 2);
                      PutText(r, 10, "Euro");
                      const double rate = 1.0;
                      // Bytes 58-65, where a double is not aligned, hence the copy.
                      std::memcpy(r + 58, &rate, sizeof rate);
                      StoreLittle<uint16_t>(r + 74, 978);
                    }));
  return rows;
}

}  // namespace

bool SeedIfFresh(Store& store) {
  // A store that has its system record counts as success and is left untouched.
  if (store.Count(kSystem) != 0) return true;
  if (!store.Begin()) return false;
  bool ok = store.Insert(kSystem, BytesOf(SystemRecord()));
  const std::pair<int32_t, std::vector<Bytes>> tables[] = {
      {kProduit, Products()}, {kMutuel, Insurers()}, {kClients, Customers()}, {kMedecin, Practitioners()}};
  for (const auto& [table, rows] : tables)
    for (const Bytes& row : rows) ok = ok && store.Insert(table, row);
  for (const auto& [section, row] : ProfileRows()) {
    Bytes stored = row;
    // Asked again for each row, after the previous one is stored, because several rows can belong
    // to one section, as the three employees do.
    const uint32_t rowId = store.LastProfileRowId(section) + 1;
    // The row id is a u32 and fills bytes 0-3 of the copy, just before the first field at 4.
    StoreLittle(stored.data(), rowId);
    ok = ok && store.PutProfileRow(section, rowId, stored);
  }
  if (!ok) {
    // Takes back the system record too, so a later call finds none and can try again.
    store.Rollback();
    return false;
  }
  return store.Commit();
}

}  // namespace devserver

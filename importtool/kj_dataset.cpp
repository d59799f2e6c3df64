/*
 * Copies a query's whole result into its bound client dataset, gathering the rows first and
 * filling the dataset once the query is closed.
 */
#include "importtool/kj_dataset.h"

#include "importtool/errors.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace importtool {

TKJConnexion::~TKJConnexion() = default;
TKJRequete::~TKJRequete() = default;

void TKJRequete::CopierVersDataSet() {
  // Checked before opening, so this failure leaves the query untouched.
  if (!dataset_) throw EDatabaseError("Aucun dataset client lié à la requête"_w1252);
  if (Ouvert()) Fermer();
  Ouvrir();
  std::vector<std::string> noms;
  for (const auto& champ : champs_.Elements()) noms.push_back(champ.Nom);
  std::vector<std::vector<Valeur>> lignes;
  // The loop relies on Ouvrir already standing on the first record.
  for (; !Eof(); Suivant()) {
    std::vector<Valeur> ligne;
    ligne.reserve(champs_.Count());
    for (const auto& champ : champs_.Elements()) ligne.push_back(champ.valeur);
    lignes.push_back(std::move(ligne));
  }
  Fermer();
  dataset_->Remplir(std::move(noms), std::move(lignes));
}

}  // namespace importtool

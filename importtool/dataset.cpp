/*
 * Keeps rows in memory and reads them forward; filling replaces the content and closes, opening
 * rewinds to the first row.
 */
#include "importtool/dataset.h"

#include "importtool/errors.h"

namespace importtool {

TDataSet::~TDataSet() = default;

void TClientDataSet::Remplir(std::vector<std::string> noms, std::vector<std::vector<Valeur>> lignes) {
  Close();
  noms_ = std::move(noms);
  lignes_ = std::move(lignes);
}

void TClientDataSet::Open() {
  actif_ = true;
  courante_ = 0;
}

void TClientDataSet::Next() {
  if (!Eof()) ++courante_;
}

const Valeur& TClientDataSet::Field(int index) const {
  if (Eof()) throw EDatabaseError("Aucun enregistrement courant");
  // `at` throws std::out_of_range for a bad column index, not EDatabaseError.
  return lignes_[courante_].at(index);
}

}  // namespace importtool

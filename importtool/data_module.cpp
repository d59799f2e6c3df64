/*
 * Counts and records the calls made for imported rows, and lists a folder's files as dataset rows.
 * ExecuterPS advances NombreAppelsPS, and DePreparerCreationDonnees stores that count with its
 * argument, so after three calls it adds (3, succes). The connection methods throw unless a
 * derived class overrides them.
 */
#include "importtool/data_module.h"

#include <algorithm>
#include <filesystem>

#include "importtool/errors.h"
#include "platform/paths.h"

namespace importtool {

TdmPHA::~TdmPHA() = default;

void TdmPHA::ConnexionBD() { throw EAbstractError("Erreur abstraite"); }
std::string TdmPHA::RenvoyerChaineConnexion() { throw EAbstractError("Erreur abstraite"); }
void TdmPHA::DeconnexionBD() { throw EAbstractError("Erreur abstraite"); }

void TdmPHA::DePreparerCreationDonnees(bool succes) {
  AppelsDePreparer.emplace_back(NombreAppelsPS, succes);
}

TResultatCreationDonnees TdmPHA::ExecuterPS(const std::string& fichier, const std::string& procedure,
                                            const std::vector<Valeur>& valeurs, bool option,
                                            TEndTransactionMode mode) {
  ++NombreAppelsPS;
  // With no recording and no callback nothing reads the arguments, so the call is counted but not
  // copied.
  if (!GarderAppels && !ReponsePS) return rcdImporte;
  // Without recording, dernier_ is overwritten by each call, so memory does not grow with the
  // number of rows.
  AppelPS& appel = GarderAppels ? AppelsPS.emplace_back() : dernier_;
  appel.Fichier = fichier;
  appel.Procedure = procedure;
  appel.Valeurs = valeurs;
  appel.Option = option;
  appel.Mode = mode;
  return ReponsePS ? ReponsePS(NombreAppelsPS, appel) : rcdImporte;
}

void TFichiersManquants::Open() {
  std::vector<std::vector<Valeur>> lignes;
  std::error_code erreur;
  const std::string repertoire = Params.Value("AREPERTOIRE");
  if (!repertoire.empty()) {
    // A folder that cannot be opened sets erreur and yields no entries, so the dataset gets no
    // rows.
    for (const auto& entree : std::filesystem::directory_iterator(platform::ToNativePath(repertoire), erreur))
      if (entree.is_regular_file(erreur))
        lignes.push_back({platform::FromNativePath(entree.path().filename().string())});
  }
  std::sort(lignes.begin(), lignes.end());
  Remplir({"AFICHIER"}, std::move(lignes));
  TClientDataSet::Open();
}

}  // namespace importtool

#pragma once
// The tool's data modules. TdmPHA receives the imported rows: `ExecuterPS`
// calls the creation procedure of a file with one row's values. In this
// stand-in it answers 0 (or what `ReponsePS` says) and records each call
// (unless GarderAppels is false, for long runs), and records each
// `DePreparerCreationDonnees`. TdmVarnelPHA adds the missing-files dataset:
// the files of the folder in its parameter AREPERTOIRE, one row each, in the
// text field AFICHIER, sorted by name; reopening re-reads the folder.
//
// The connection operations are abstract here (EAbstractError); a
// connector's data module gives them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/export.h"
#include "importtool/dataset.h"
#include "importtool/string_list.h"
#include "importtool/valeur.h"

namespace importtool {

class TModule;
class TKJRequete;

enum TResultatCreationDonnees : int32_t {
  rcdImporte = 0, rcdTransfere = 1, rcdAvertissement = 2, rcdRejete = 3, rcdErreur = 4, rcdErreurSysteme = 5
};
enum class TEndTransactionMode { etmCommit, etmRollback, etmStayIn };

struct TRM_EXPORT AppelPS {
  std::string Fichier, Procedure;
  std::vector<Valeur> Valeurs;
  bool Option = false;
  TEndTransactionMode Mode = TEndTransactionMode::etmStayIn;
};

class TRM_EXPORT TdmPHA {
 public:
  TdmPHA(void* owner, TModule* module) : Owner(owner), FModule(module) {}
  virtual ~TdmPHA();
  TdmPHA(const TdmPHA&) = delete;
  TdmPHA& operator=(const TdmPHA&) = delete;

  // The form's creation event; the factory runs it once the object is built.
  virtual void DataModuleCreate() {}

  virtual void ConnexionBD();
  virtual std::string RenvoyerChaineConnexion();
  virtual void DeconnexionBD();
  virtual void DePreparerCreationDonnees(bool succes);
  virtual TResultatCreationDonnees ExecuterPS(const std::string& fichier, const std::string& procedure,
                                              const std::vector<Valeur>& valeurs, bool option,
                                              TEndTransactionMode mode);
  // The query a data module publishes as "qryKJ", or null.
  virtual TKJRequete* qryKJ() { return nullptr; }

  void* Owner;
  TModule* FModule;
  TStringList ParametresConnexion;

  // Stand-in: the answer per call (the call's number from 1 and the call), 0 without it.
  std::function<TResultatCreationDonnees(int64_t numero, const AppelPS&)> ReponsePS;
  bool GarderAppels = true;
  std::vector<AppelPS> AppelsPS;
  int64_t NombreAppelsPS = 0;
  // (number of ExecuterPS calls before it, its argument) per DePreparerCreationDonnees.
  std::vector<std::pair<int64_t, bool>> AppelsDePreparer;

 private:
  AppelPS dernier_;
};

class TRM_EXPORT TFichiersManquants : public TClientDataSet {
 public:
  TStringList Params;   // AREPERTOIRE: a folder ending in a path separator
  void Open() override;
};

class TRM_EXPORT TdmVarnelPHA : public TdmPHA {
 public:
  using TdmPHA::TdmPHA;
  void DataModuleCreate() override {}
  TFichiersManquants FichiersManquants;
};

}  // namespace importtool

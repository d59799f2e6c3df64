#pragma once
// The tool's wizard frames. Invented where the tool's description is silent:
// - `Connecter` asks FSurAvantConnecter (when set) and, when allowed, runs
//   the data module's ConnexionBD and sets FConnecte; a refusal leaves
//   FConnecte unset and an error of ConnexionBD propagates.
// - `Deconnecter` runs DeconnexionBD and clears FConnecte.
// - The parameters action shows the dialog of FInterfaceConnexion on the
//   data module's parameter list and stores the parameters after OK.
// - `TraiterDonnee` (treatment, dataset) opens the dataset when closed and
//   sends each row to ExecuterPS, counting as the generic route does (0
//   success, 2 warning, 3 rejected, 4 error, anything else ends the
//   treatment with the silent abort); an error puts "<Fichier> : <message>"
//   on the console; the treatment is done when nothing failed.
// - TfrVarnel's `TraiterDonnee` (treatment) is the import of the tool's own
//   files: here it lists the treatment in TraitementsVarnel and marks it done.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "importtool/data_module.h"
#include "importtool/dataset.h"
#include "importtool/forms.h"
#include "importtool/projet.h"

namespace importtool {

enum TModeConnexion : int { mcDirect = 0, mcBaseSQL = 1, mcServeurSQL = 2 };

class TfrModule;
using TSurAvantConnecter = std::function<void(TfrModule* Sender, bool& Autorise)>;
// The class of a connection dialog: builds one for a module.
using TInterfaceConnexion = std::function<std::unique_ptr<TfrmConnexionServeur>(TModule*)>;

struct TRM_EXPORT TAction {
  bool Enabled = true, Visible = true;
};
// An item of an action bar: an action, or a caption of its own (no action).
struct TRM_EXPORT TElementBarre {
  TAction* Action = nullptr;
  std::string Caption;
  bool Enabled = true;
};
struct TRM_EXPORT TBarreActions {
  bool Visible = false;
  std::vector<TElementBarre> Items;
};
// A page of the wizard (practitioners, insurers, customers, products, pending items).
struct TRM_EXPORT TPageAssistant {
  std::string Titre, SousTitre;
  bool SousTitreVisible = false;
};

class TRM_EXPORT TfrModule {
 public:
  TfrModule(void* owner, TModule* module);
  virtual ~TfrModule();
  TfrModule(const TfrModule&) = delete;
  TfrModule& operator=(const TfrModule&) = delete;

  virtual void actAccesBDParametresExecute(void* Sender);
  virtual void RenvoyerParametresConnexion();   // abstract
  virtual void StockerParametresConnexion();    // abstract
  virtual void TraiterDonnee(TTraitementBD* traitement);
  virtual void Connecter();
  virtual void Deconnecter();

  void SetTraitementEnCours(TTraitementBD* traitement) { FTraitement = traitement; }
  void TraiterDonnee(TTraitementBD* traitement, TDataSet& dataset);

  // Adds one to the treatment's counter for `resultat`; EAbort for a result without one.
  static void CompterResultat(TTraitement& traitement, TResultatCreationDonnees resultat);

  void* Owner;
  TModule* FModule;
  TdmPHA* FPHA;
  bool FAnnulation = false, FConnecte = false;
  TResultatCreationDonnees FResultat = rcdImporte;
  TTraitementBD* FTraitement = nullptr;
  TSurAvantConnecter FSurAvantConnecter;
  TModeConnexion FModeConnexion = mcDirect;
  TInterfaceConnexion FInterfaceConnexion;
  TAction actAccesBDConnexion, actAccesBDDeconnexion, actAccesBDParametres;
  TBarreActions xpbAccesBD;
  std::vector<TPageAssistant> Pages{{"Praticiens", ""}, {"Organismes", ""}, {"Clients", ""}, {"Produits", ""}, {"En-cours", ""}};
};

class TRM_EXPORT TfrVarnel : public TfrModule {
 public:
  TfrVarnel(void* owner, TModule* module) : TfrModule(owner, module) {}
  using TfrModule::TraiterDonnee;
  void TraiterDonnee(TTraitementBD* traitement) override;
  std::vector<std::string> TraitementsVarnel;
};

// The answer of the tool's question about an open transaction: 1 keep its
// changes, 3 undo them, other leave it open. Asked of the installed
// handler; without one the answer is 2.
using TActionTransaction = std::function<int(const std::string& description)>;
TRM_EXPORT int ActionTransaction(const std::string& description);
TRM_EXPORT TActionTransaction SetActionTransaction(TActionTransaction handler);

}  // namespace importtool

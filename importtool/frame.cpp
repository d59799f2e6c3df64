/*
 * Drives a module's database work: parameters, connection, then treatments. A treatment given with
 * a dataset is read row by row, and each row goes to the data module, whose answer picks the
 * counter to raise. The frame takes its data module from the module once, at construction, so the
 * module must be linked to it beforehand. A separate process-wide handler answers the question
 * about open transactions.
 */
#include "importtool/frame.h"

#include "importtool/errors.h"
#include "platform/hook_slot.h"

namespace importtool {

TfrModule::TfrModule(void* owner, TModule* module)
    : Owner(owner), FModule(module), FPHA(module ? module->DataModule : nullptr) {}

TfrModule::~TfrModule() = default;

void TfrModule::actAccesBDParametresExecute(void*) {
  if (!FInterfaceConnexion || !FPHA) return;
  std::unique_ptr<TfrmConnexionServeur> dialogue = FInterfaceConnexion(FModule);
  // The dialog writes its edits back into the list even on Cancel; OK decides only whether they
  // are stored.
  if (dialogue->ShowModal(FPHA->ParametresConnexion) == mrOk) StockerParametresConnexion();
}

void TfrModule::RenvoyerParametresConnexion() { throw EAbstractError("Erreur abstraite"); }
void TfrModule::StockerParametresConnexion() { throw EAbstractError("Erreur abstraite"); }

void TfrModule::TraiterDonnee(TTraitementBD* traitement) {
  SetTraitementEnCours(traitement);
  if (traitement) traitement->SetFait(true);
}

void TfrModule::Connecter() {
  bool autorise = true;
  if (FSurAvantConnecter) FSurAvantConnecter(this, autorise);
  if (!autorise || !FPHA) return;
  FPHA->ConnexionBD();
  FConnecte = true;
}

void TfrModule::Deconnecter() {
  if (FPHA) FPHA->DeconnexionBD();
  FConnecte = false;
}

void TfrModule::CompterResultat(TTraitement& traitement, TResultatCreationDonnees resultat) {
  switch (resultat) {
    case rcdImporte: traitement.SetSucces(traitement.Succes() + 1); break;
    case rcdAvertissement: traitement.SetAvertissements(traitement.Avertissements() + 1); break;
    case rcdRejete: traitement.SetRejets(traitement.Rejets() + 1); break;
    case rcdErreur: traitement.SetErreurs(traitement.Erreurs() + 1); break;
    default: throw EAbort();
  }
}

void TfrModule::TraiterDonnee(TTraitementBD* traitement, TDataSet& dataset) {
  SetTraitementEnCours(traitement);
  traitement->SetFait(false);
  // Starting from success lets an empty dataset end as done.
  FResultat = rcdImporte;
  std::vector<Valeur> valeurs;
  try {
    if (!dataset.Active()) dataset.Open();
    for (int64_t n = 1; !dataset.Eof() && !FAnnulation; ++n) {
      // The vector is reused from row to row, so its storage is allocated once for a fixed column
      // count.
      valeurs.resize(dataset.FieldCount());
      for (int i = 0; i < dataset.FieldCount(); ++i) valeurs[i] = dataset.Field(i);
      FResultat = FPHA->ExecuterPS(traitement->Fichier, traitement->ProcedureCreation, valeurs, false,
                                   TEndTransactionMode::etmStayIn);
      CompterResultat(*traitement, FResultat);
      // With 45000 rows this runs after rows 20000 and 40000, and the call after the loop covers
      // the rest.
      if (n % 20000 == 0) FPHA->DePreparerCreationDonnees(true);
      dataset.Next();
    }
  } catch (const std::exception& e) {
    // The EAbort thrown by CompterResultat ends here too, so the caller sees a console line and an
    // undone treatment, not an exception.
    FModule->Projet->Console.AjouterLigne(traitement->Fichier + " : " + e.what());
    FResultat = rcdErreurSysteme;
  }
  // Reached after success, failure and cancellation alike. A cancelled run still passes true
  // unless its last result was a system error, but is not marked done.
  FPHA->DePreparerCreationDonnees(FResultat != rcdErreurSysteme);
  traitement->SetFait(FResultat != rcdErreurSysteme && !FAnnulation);
}

void TfrVarnel::TraiterDonnee(TTraitementBD* traitement) {
  TraitementsVarnel.push_back(traitement->Fichier);
  TfrModule::TraiterDonnee(traitement);
}

namespace {
platform::HookSlot<TActionTransaction>& Gestionnaire() {
  static platform::HookSlot<TActionTransaction> slot;
  return slot;
}
}  // namespace

int ActionTransaction(const std::string& description) {
  TActionTransaction handler = Gestionnaire().Get();
  return handler ? handler(description) : 2;
}

TActionTransaction SetActionTransaction(TActionTransaction handler) {
  return Gestionnaire().Set(std::move(handler));
}

}  // namespace importtool

/*
 * Wires the tool's query objects to a client dataset, and runs the row-by-row import from the main
 * query. RenvoyerDataSet has to come before ChargerDataSet, since it creates the working query
 * that ChargerDataSet fills the dataset from; LibererDataSet ends that cycle. The import frame has
 * no link to the data module of its own: it reaches the main query through the global pointer,
 * which DataModuleCreate sets.
 */
#include "connectors/kj.h"

#include "importtool/errors.h"
#include "platform/text_literal.h"

namespace dabrel {
using namespace importtool;
using namespace platform::literals;

TdmMIKJPHA* dmMIKJPHA = nullptr;

TdmMIKJPHA::~TdmMIKJPHA() {
  // Fqry is declared before FdbKJ, so implicit destruction would free it after the connection it
  // was given.
  LibererRequetes();
  FdbKJ.reset();
  // A module created later may have taken over the global, which must then stay as it is.
  if (dmMIKJPHA == this) dmMIKJPHA = nullptr;
}

void TdmMIKJPHA::LibererRequetes() {
  Fqry.reset();
  FqryKJ.reset();
}

void TdmMIKJPHA::DataModuleCreate() {
  TdmVarnelPHA::DataModuleCreate();
  dmMIKJPHA = this;
}

TDataSet* TdmMIKJPHA::RenvoyerDataSet() {
  if (!FqryKJ) throw EDatabaseError("Pas de connexion");
  // A separate query of the same type leaves FqryKJ free for the import loop.
  Fqry = FqryKJ->NouvelleDuMemeType();
  Fqry->SetKJConnexion(FdbKJ.get());
  Fqry->SetDataSet(&dataset);
  return &dataset;
}

std::unique_ptr<TStringList> TdmMIKJPHA::RenvoyerTables() {
  if (!FdbKJ) throw EDatabaseError("Pas de connexion");
  return std::make_unique<TStringList>(FdbKJ->Tables());
}

void TdmMIKJPHA::ChargerDataSet(TDataSet*, const std::string& sql) {
  if (!Fqry) throw EDatabaseError("Pas de requête : RenvoyerDataSet n'a pas été appelé"_w1252);
  Fqry->SQL().SetText(sql);
  Fqry->CopierVersDataSet();
  dataset.Open();
}

int32_t TdmMIKJPHA::RenvoyerLignesAffectees(TDataSet*) { return -1; }

void TdmMIKJPHA::ExecuterScript(const TStringList&) { throw EAbstractError("Fonctionnalité non-supporté !"_w1252); }
void TdmMIKJPHA::Commit() { throw EAbstractError("Fonctionnalité non-supporté !"_w1252); }
void TdmMIKJPHA::Rollback() { throw EAbstractError("Fonctionnalité non-supporté !"_w1252); }

std::exception_ptr TdmMIKJPHA::GererExceptionDataSet(std::exception_ptr erreur) { return erreur; }

bool TdmMIKJPHA::LibererDataSet(TDataSet*) {
  if (Fqry) {
    Fqry->Fermer();
    Fqry.reset();
  }
  dataset.Close();
  return false;
}

void TfrMIKJ::TraiterDonnee(TTraitementBD* traitement) {
  if (FAnnulation || !FConnecte || traitement->RequeteSelection.empty()) {
    TfrVarnel::TraiterDonnee(traitement);
    return;
  }
  SetTraitementEnCours(traitement);
  FTraitement->SetFait(false);
  TKJRequete* q = dmMIKJPHA ? dmMIKJPHA->qryKJ() : nullptr;
  // A selection without rows never enters the loop and so ends as a success.
  FResultat = rcdImporte;
  try {
    if (!q) throw EDatabaseError("Pas de connexion");
    q->Ouvrir();
    while (!q->Eof() && !FAnnulation) {
      FResultat = FaireTraitementDonnees(q->Champs());
      CompterResultat(*FTraitement, FResultat);
      if (q->EnregNo() % 20000 == 0) FPHA->DePreparerCreationDonnees(true);
      q->Suivant();
    }
  } catch (const std::exception& e) {
    FModule->Projet->Console.AjouterLigne(FTraitement->Fichier + " : " + e.what());
    FResultat = rcdErreurSysteme;
  }
  FPHA->DePreparerCreationDonnees(FResultat != rcdErreurSysteme);
  if (q && q->Ouvert()) q->Fermer();
  // A cancelled run stays not done, even when the rows it handled raised no error.
  if (FTraitement) FTraitement->SetFait(FResultat != rcdErreurSysteme && !FAnnulation);
}

TResultatCreationDonnees TfrMIKJ::FaireTraitementDonnees(const TKJChamps& champs) {
  valeurs_.resize(champs.Count());
  for (int i = 0; i < champs.Count(); ++i) valeurs_[i] = champs[i].Valeur();
  return FPHA->ExecuterPS(FTraitement->Fichier, FTraitement->ProcedureCreation, valeurs_, false,
                          TEndTransactionMode::etmStayIn);
}

}  // namespace dabrel

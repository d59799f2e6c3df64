/*
 * Runs a project from the command line, one import module after another, and reports on the given
 * stream. The data module gets an answering function that prints the row and reports it as
 * imported, so no real procedure runs here. Parameters come from the frame or, when it has no such
 * operations, straight from the document. The exit code gathers refused connections and undone
 * treatments over all modules.
 */
#include "importtool/host.h"

#include "importtool/errors.h"
#include "importtool/kj_dataset.h"
#include "platform/text.h"

namespace importtool {
namespace {

std::string Utf8(const std::string& w1252) { return platform::W1252ToUtf8(w1252); }

// pugixml gives a null node for a missing step of the path, and its attribute range is empty, so a
// document without acces_base leaves the list unchanged.
void CopierAccesBase(TProjet& projet, TStringList& liste) {
  pugi::xml_node acces = projet.FichierProjet.DocumentElement().child("modules").child("import").child("acces_base");
  for (pugi::xml_attribute a : acces.attributes()) liste.SetValue(a.name(), LireAttribut(acces, a.name()));
}

}  // namespace

int ExecuterProjet(TProjet& projet, const TPaquet& paquet, std::ostream& sortie) {
  bool tousFaits = true;
  bool stocke = false;
  for (auto& module : projet.Modules) {
    projet.ModuleEnCours = module.get();
    std::unique_ptr<TdmPHA> dm = paquet.CreerDataModule(module->ClasseDataModule, nullptr, module.get());
    // Must precede the frame's creation, because the frame's constructor copies this pointer.
    module->DataModule = dm.get();
    std::unique_ptr<TfrModule> frame = paquet.CreerFrame(module->ClasseFrame, nullptr, module.get());
    dm->GarderAppels = false;
    dm->ReponsePS = [&sortie](int64_t, const AppelPS& appel) {
      sortie << "ExecuterPS " << Utf8(appel.Fichier) << " " << Utf8(appel.Procedure) << " :";
      for (size_t i = 0; i < appel.Valeurs.size(); ++i)
        sortie << (i ? " | " : " ") << Utf8(TexteValeur(appel.Valeurs[i]));
      sortie << "\n";
      return rcdImporte;
    };
    bool avecParametres = true;
    try {
      frame->RenvoyerParametresConnexion();
    } catch (const EAbstractError&) {
      // Also skips the store step after the treatments.
      avecParametres = false;
      CopierAccesBase(projet, dm->ParametresConnexion);
    }
    frame->Connecter();
    // A refusal does not stop the module: its treatments still run, but the result will be 1.
    if (!frame->FConnecte) {
      sortie << "Connexion refusée : paramètres incomplets\n";   // UTF-8, as all the output
      tousFaits = false;
    }
    for (auto& traitement : module->Traitements) {
      if (TKJRequete* requete = dm->qryKJ(); requete && !traitement->RequeteSelection.empty())
        requete->SQL().LoadFromFile(module->RepertoireRessources + "\\" + traitement->RequeteSelection);
      frame->TraiterDonnee(traitement.get());
      sortie << Utf8(traitement->Fichier) << " : succes=" << traitement->Succes()
             << " avertissements=" << traitement->Avertissements() << " rejets=" << traitement->Rejets()
             << " erreurs=" << traitement->Erreurs() << " fait=" << (traitement->Fait() ? 1 : 0) << "\n";
      tousFaits = tousFaits && traitement->Fait();
    }
    if (frame->FConnecte) frame->Deconnecter();
    if (avecParametres) {
      frame->StockerParametresConnexion();
      stocke = true;
    }
    // The frame holds a pointer to the data module, so it goes first; `dm` is freed at the end of
    // the iteration.
    frame.reset();
    module->DataModule = nullptr;
  }
  for (const auto& ligne : projet.Console.Lignes()) sortie << Utf8(ligne) << "\n";
  // One write after the last module covers what the frames stored.
  if (stocke) projet.FichierProjet.Enregistrer();
  return tousFaits ? 0 : 1;
}

}  // namespace importtool

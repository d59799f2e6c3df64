// The PostgreSQL frame's own operations (its constructor and parameter
// table are with the other frames).
#include "connectors/frames.h"
#include "connectors/postgres.h"
#include "importtool/errors.h"
#include "platform/msgbox.h"
#include "platform/text_literal.h"

namespace dabrel {
using namespace importtool;
using namespace platform::literals;

// The base frame's action runs only once ProcessusAdministrateur has answered yes; otherwise a
// message is shown and nothing opens.
void TfrMIPostgreSQL::actAccesBDParametresExecute(void* Sender) {
  if (!ProcessusAdministrateur()) {
    platform::ShowMessageBox(
        "Relavo", "Vous devez démarrer relavo en mode 'Administrateur' pour avoir accès aux paramètres"_w1252,
        platform::kMbOk);
    return;
  }
  TfrAvecParametres::actAccesBDParametresExecute(Sender);
}

void TfrMIPostgreSQL::TraiterDonnee(TTraitementBD* traitement) {
  // No selection script: the base class does the work without the PostgreSQL query.
  if (traitement->RequeteSelection.empty()) return TfrAvecParametres::TraiterDonnee(traitement);
  if (!dmMIPostgreSQLPHA) throw EDatabaseError("Pas de module de données PostgreSQL"_w1252);
  TStringList script;
  // RequeteSelection is a file name under the module's resource folder, not SQL; the file's text
  // goes into the data module's query, which is then handed to the base class.
  script.LoadFromFile(FModule->RepertoireRessources + "\\" + traitement->RequeteSelection);
  TPgRequete& requete = dmMIPostgreSQLPHA->qryPostgreSQL;
  requete.SetSQL(script.Text());
  TfrAvecParametres::TraiterDonnee(traitement, requete);
}

}  // namespace dabrel

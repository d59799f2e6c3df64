/*
 * Connects to SQL Server through the inherited OLE DB connection and query, choosing the provider
 * and security from ParametresConnexion. ChercherFichierData looks for a data file and stores it
 * in the current module through SetFichierData; this has to happen before ConnexionBD, which reads
 * the path to decide on detaching and attaching. The detach uses the same connection object on
 * master, and closes it before the final string is set.
 */
#include "connectors/sqlserveur.h"

#include <sys/stat.h>

#include "connectors/oledb_chaine.h"
#include "connectors/systeme.h"
#include "importtool/errors.h"
#include "importtool/projet.h"
#include "platform/paths.h"
#include "platform/text_literal.h"

namespace dabrel {
using namespace importtool;
using namespace platform::literals;

TdmMISQLServeurPHA* dmMISQLServeurPHA = nullptr;

// The limit applies to the name before doubling, so "a]b" passes as three characters and gives
// "[a]]b]".
std::string QuoteName(const std::string& nom) {
  if (nom.size() > 128) throw EDatabaseError("Nom de base de plus de 128 caractères"_w1252);
  std::string resultat = "[";
  for (char c : nom) {
    resultat += c;
    if (c == ']') resultat += ']';
  }
  return resultat + "]";
}

TdmMISQLServeurPHA::~TdmMISQLServeurPHA() {
  // A module created later may have taken the global pointer, so only its current holder clears
  // it.
  if (dmMISQLServeurPHA == this) dmMISQLServeurPHA = nullptr;
}

void TdmMISQLServeurPHA::DataModuleCreate() {
  TdmMIOLEDBPHA::DataModuleCreate();
  dmMISQLServeurPHA = this;
  // In ADO zero means no time limit for commands on the connection; the query object keeps a limit
  // of 120 seconds.
  dbOLEDB.CommandTimeout = 0;
  qryOLEDB.CommandTimeout = 120;
}

void TdmMISQLServeurPHA::SetFichierData(const std::string& chemin) {
  struct stat s {};
  // A folder is refused as well as a missing path, and either one clears any path kept earlier.
  bool existe = !chemin.empty() && ::stat(platform::ToNativePath(chemin).c_str(), &s) == 0 && S_ISREG(s.st_mode);
  fichierData_ = existe ? chemin : std::string();
}

std::string TdmMISQLServeurPHA::RenvoyerChaineConnexion() {
  const TStringList& p = ParametresConnexion;
  if (p.Value("authentification_windows") == "0")
    return p.Value("utilisateur") + "@" + p.Value("serveur") + ":" + p.Value("bd");
  return p.Value("serveur") + ":" + p.Value("bd");
}

void TdmMISQLServeurPHA::DeconnexionBD() {
  adoDataset.Close();
  qryOLEDB.Close();
  dbOLEDB.Close();
}

// `securite` and `fichier` are inserted as they come, so each must be empty or a complete entry
// ending in ";", its value already quoted. The other arguments are quoted here.
std::string TdmMISQLServeurPHA::ChaineConnexion(const std::string& securite, const std::string& utilisateur,
                                                const std::string& motDePasse, const std::string& catalogue,
                                                const std::string& fichier, const std::string& source) const {
  const std::string fournisseur = ParametresConnexion.Value("connexion_locale") == "0" ? "SQLOLEDB" : "SQLNCLI";
  return "Provider=" + fournisseur + ".1;" + securite + "Persist Security Info=False;User ID=" +
         ValeurOLEDB(utilisateur) + ";Password=" + ValeurOLEDB(motDePasse) + ";Initial Catalog=" +
         ValeurOLEDB(catalogue) + ";" + fichier + "Data Source=" + ValeurOLEDB(source);
}

// Needs Windows authentication, since the string it builds carries no user or password.
void TdmMISQLServeurPHA::DetacherBase() {
  const std::string bd = ParametresConnexion.Value("bd");
  dbOLEDB.ConnectionString =
      ChaineConnexion("Integrated Security=SSPI;", "", "", "master", "", ParametresConnexion.Value("serveur"));
  dbOLEDB.Open();
  qryOLEDB.SetSQL("select count(*) from sys.databases where name = ?");
  qryOLEDB.Parameters = {bd};
  qryOLEDB.Open();
  const int64_t nombre = qryOLEDB.Eof() ? 0 : EnEntier(qryOLEDB.Field(0));
  qryOLEDB.Close();
  // The name bound for the count must not stay attached to the query's next use.
  qryOLEDB.Parameters.clear();
  // When the server does not know the database there is nothing to detach, and the final
  // connection can proceed directly.
  if (nombre == 1) {
    // An identifier cannot be a bound parameter in this statement, so the name is quoted; the
    // procedure below takes it as a value.
    dbOLEDB.Execute("alter database " + QuoteName(bd) + " set offline");
    dbOLEDB.Execute("exec sys.sp_detach_db ?, true", {bd});
  }
  dbOLEDB.Close();
}

void ChercherFichierData(TfrModule& frame) {
  if (!dmMISQLServeurPHA) return;
  TFichiersManquants& fichiers = dmMISQLServeurPHA->FichiersManquants;
  std::string chemin;
  while (chemin.empty() && !fichiers.Eof()) {
    const Valeur& champ = fichiers.Field(0);
    const std::string* nom = std::get_if<std::string>(&champ);
    // Separators are searched along with the dot, so in "v1.mdf/notes" the last hit is the slash
    // and no extension is seen. The comparison is case-sensitive: "BASE.MDF" is passed over.
    size_t point = nom ? nom->find_last_of(".\\/:") : std::string::npos;
    if (point != std::string::npos && (*nom)[point] == '.' && nom->compare(point, std::string::npos, ".mdf") == 0)
      chemin = frame.FModule->Projet->RepertoireProjet + *nom;
    else
      fichiers.Next();
  }
  // With no match the path is empty, which clears the file of an earlier search.
  dmMISQLServeurPHA->SetFichierData(chemin);
}

void TdmMISQLServeurPHA::ConnexionBD() {
  if (dbOLEDB.Connected()) DeconnexionBD();
  const TStringList& p = ParametresConnexion;
  const bool windows = p.Value("authentification_windows") == "1";
  // All three conditions matter: without a file to attach, detaching would just take the database
  // away from the server.
  if (ProcessusEnCours("sqlservr.exe") && windows && !fichierData_.empty()) DetacherBase();
  const std::string fichier =
      !fichierData_.empty() && windows ? "Initial File Name=" + ValeurOLEDB(fichierData_) + ";" : std::string();
  dbOLEDB.ConnectionString = ChaineConnexion(windows ? "Integrated Security=SSPI;" : "", p.Value("utilisateur"),
                                             p.Value("mot_de_passe"), p.Value("bd"), fichier, p.Value("serveur"));
  dbOLEDB.Open();
}

}  // namespace dabrel

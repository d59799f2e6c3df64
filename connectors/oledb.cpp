/*
 * Imports through OLE DB by layering an ADO connection, dbOLEDB, over the inherited ODBC module,
 * with two queries bound to it: adoDataset for reads by the generic route and qryOLEDB for the
 * script of a treatment. DataModuleCreate publishes the instance in a global pointer, ConnexionBD
 * builds the connection string and opens it, and the destructors withdraw the pointer. The frame
 * reaches the module through dmMIOLEDBPHA, so DataModuleCreate has to run before TraiterDonnee can
 * use the OLE DB query. The HyperFile and SQL Anywhere variants replace the connection step and
 * inherit reading, transactions and error conversion.
 */
#include "connectors/oledb.h"

#include <sys/stat.h>

#include <cstdlib>

#include "connectors/oledb_chaine.h"
#include "connectors/settings.h"
#include "connectors/systeme.h"
#include "importtool/errors.h"
#include "importtool/projet.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text_literal.h"

namespace dabrel {
using namespace importtool;
using namespace platform::literals;

// Non-owning pointers. A derived module fills dmMIOLEDBPHA as well as its own global, because its
// DataModuleCreate calls the parent's first.
TdmMIOLEDBPHA* dmMIOLEDBPHA = nullptr;
TdmMIHyperFilePHA* dmMIHyperFilePHA = nullptr;
TdmMIASAPHA* dmMIASAPHA = nullptr;

namespace {

// Clears the global only while it still designates this instance: if a second module has
// registered since, destroying the first must not erase the second.
template <class T>
void Oublier(T*& global, T* instance) {
  if (global == instance) global = nullptr;
}

// The path may use Windows separators, hence the conversion before stat. A plain file of that name
// does not count.
bool DossierExiste(const std::string& chemin) {
  struct stat s {};
  return ::stat(platform::ToNativePath(chemin).c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

}  // namespace

std::string DossierProgrammeTrouve(std::initializer_list<const char*> sousDossiers, bool& defini) {
  defini = false;
  for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)"}) {
    const char* valeur = std::getenv(variable);
    if (!valeur) continue;
    // Set before the folders are tested, so an empty result with defini true means "variable set,
    // nothing found". TdmMIHyperFilePHA falls back on the ODBC driver only when defini is false.
    defini = true;
    for (const char* sous : sousDossiers) {
      std::string chemin = std::string(valeur) + sous;
      if (DossierExiste(chemin)) return chemin;
    }
  }
  return {};
}

// TdmMIOLEDBPHA.
TdmMIOLEDBPHA::~TdmMIOLEDBPHA() {
  adoDataset.Close();
  qryOLEDB.Close();
  Oublier(dmMIOLEDBPHA, this);
}

void TdmMIOLEDBPHA::DataModuleCreate() {
  TdmMIODBCPHA::DataModuleCreate();
  dmMIOLEDBPHA = this;
}

void TdmMIOLEDBPHA::ConnexionBD() {
  TdmMIODBCPHA::ConnexionBD();
  // The tool's OLE DB string: here the parameter bd.
  if (!dbOLEDB.Connected()) {
    dbOLEDB.ConnectionString = ParametresConnexion.Value("bd");
    dbOLEDB.Open();
  }
}

void TdmMIOLEDBPHA::DeconnexionBD() {
  if (dbOLEDB.Connected()) {
    // Both queries work on dbOLEDB, so they are closed before it.
    adoDataset.Close();
    qryOLEDB.Close();
    dbOLEDB.Close();
  }
}

// The same object on each call, owned by the module. ChargerDataSet and LibererDataSet act on it
// and ignore their dataset argument.
TDataSet* TdmMIOLEDBPHA::RenvoyerDataSet() { return &adoDataset; }

std::unique_ptr<TStringList> TdmMIOLEDBPHA::RenvoyerTables() {
  return std::make_unique<TStringList>(dbOLEDB.Tables());
}

void TdmMIOLEDBPHA::ChargerDataSet(TDataSet*, const std::string& sql) {
  adoDataset.SetSQL(sql);
  adoDataset.Open();
}

// -1 stands for a count that is not available.
int32_t TdmMIOLEDBPHA::RenvoyerLignesAffectees(TDataSet*) { return -1; }

void TdmMIOLEDBPHA::ExecuterScript(const TStringList&) {
  throw EAbstractError("Fonctionnalité non-prise en charge"_w1252);
}

void TdmMIOLEDBPHA::Commit() { dbOLEDB.CommitTrans(); }
void TdmMIOLEDBPHA::Rollback() { dbOLEDB.RollbackTrans(); }

std::exception_ptr TdmMIOLEDBPHA::GererExceptionDataSet(std::exception_ptr erreur) { return NouvelleErreurBD(erreur); }

std::exception_ptr NouvelleErreurBD(std::exception_ptr erreur) {
  std::string message;
  // An exception_ptr can only be read by rethrowing it, and must not be null. Something thrown
  // that is not a std::exception gives an empty message.
  try {
    std::rethrow_exception(erreur);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  return std::make_exception_ptr(EDatabaseError(message));
}

bool TdmMIOLEDBPHA::LibererDataSet(TDataSet*) {
  bool resultat = true;
  // Answer 1 commits, 3 rolls back; any other answer returns false and leaves both the transaction
  // and adoDataset open. Without a transaction nothing is asked and the dataset is simply closed.
  if (dbOLEDB.InTransaction()) {
    switch (ActionTransaction(ParametresConnexion.Value("bd"))) {
      case 1: Commit(); break;
      case 3: Rollback(); break;
      default: resultat = false;
    }
  }
  if (resultat && adoDataset.Active()) adoDataset.Close();
  return resultat;
}

void TfrMIOLEDB::TraiterDonnee(TTraitementBD* traitement) {
  // With no selection file, or no OLE DB module registered, the inherited treatment does the work.
  if (traitement->RequeteSelection.empty() || !dmMIOLEDBPHA) {
    TfrVarnel::TraiterDonnee(traitement);
    return;
  }
  TStringList script;
  script.LoadFromFile(FModule->RepertoireRessources + "\\" + traitement->RequeteSelection);
  dmMIOLEDBPHA->qryOLEDB.SetSQL(script.Text());
  TfrVarnel::TraiterDonnee(traitement, dmMIOLEDBPHA->qryOLEDB);
}

// TdmMIHyperFilePHA.
TdmMIHyperFilePHA::~TdmMIHyperFilePHA() { Oublier(dmMIHyperFilePHA, this); }

void TdmMIHyperFilePHA::DataModuleCreate() {
  TdmMIOLEDBPHA::DataModuleCreate();
  dmMIHyperFilePHA = this;
  bool defini = false;
  // The English folder name is tried before the French one, under each variable in turn.
  bool trouve = !DossierProgrammeTrouve({"\\Common Files\\PC SOFT\\20.0\\OLEDB", "\\Fichiers communs\\PC SOFT\\20.0\\OLEDB"},
                                        defini).empty();
  // Outside Windows' folders: the provider's ODBC driver is registered.
  if (!defini) trouve = PiloteODBCInstalle(Reglage("PiloteHFSQL", "HFSQL"));
  if (!trouve)
    throw EProjet("Attention : le répertoire des drivers OLEDB n'a pas été trouvé, pour lancer l'import il faut "
                  "d'abord les installer, consultez l'aide du module "_w1252);
}

void TdmMIHyperFilePHA::ConnexionBD() {
  TdmMIODBCPHA::ConnexionBD();
  const std::string bd = ParametresConnexion.Value("bd");
  ParametresConnexion.Value("utilisateur");   // read and not used
  ParametresConnexion.Value("mot_de_passe");
  // Only bd needs quoting: C:\a;b becomes "C:\a;b", so its semicolon does not end the Initial
  // Catalog pair.
  dbOLEDB.ConnectionString = "Provider=PCSoft.HFSQL;Initial Catalog=" + ValeurOLEDB(bd) +
                             ";Extended Properties=\"Language=UTF-8\"";
  dbOLEDB.Open();
}

std::string TdmMIHyperFilePHA::RenvoyerChaineConnexion() {
  return "Connecté sur le repértoire : "_w1252 + ParametresConnexion.Value("bd");
}

// TdmMIASAPHA.
TdmMIASAPHA::~TdmMIASAPHA() { Oublier(dmMIASAPHA, this); }

void TdmMIASAPHA::DataModuleCreate() {
  TdmMIOLEDBPHA::DataModuleCreate();
  dmMIASAPHA = this;
}

void TdmMIASAPHA::ConnexionBD() {
  // The engine may be ended below, so an open connection is dropped first.
  if (dbOLEDB.Connected()) DeconnexionBD();
  constexpr platform::RegistryRoot kRacine = platform::RegistryRoot::kLocalMachine;
  constexpr const char* kCle = "Software\\Sybase\\SQL Anywhere\\Sybase SQL Anywhere 5.0";
  if (!platform::RegistryKeyExists(kRacine, kCle)) {
    platform::ShowMessageBox("Erreur", "SQL Anywhere 5.0 n'est pas installé ! Installez le avant de faire une reprise ASA"_w1252,
                             platform::kMbOk | platform::kMbIconStop);
    return;
  }
  const auto location = platform::RegistryGetValue(kRacine, kCle, "Location");
  const std::string dossier =
      (location ? platform::AsText(*location).value_or("") : std::string()) + "\\win32\\";
  const std::string pilote = dossier + "WOD50T.dll";
  // The driver is registered as asa, the name that Driver=ASA refers to in the connection string
  // below.
  Ouvrir(FModule->Projet->RepertoireApplication + "\\Outils\\install_odbc.exe",
         {"-install", "nom=asa", "driver=" + pilote, "setup=" + pilote});
  if (ProcessusEnCours("dbeng50.exe")) {
    if (std::optional<pid_t> pid = IdProcessus("dbeng50.exe")) {
      TerminerProcessus(*pid);
      // Waits only when an engine was really ended, before another is started on the file.
      Attendre(2000);
    }
  }
  Ouvrir(dossier + "dbeng50.exe", {FichierBD, "-c", "128M", "-gb", "high"});
  Attendre(5000);
  // Two levels of quoting: ValeurODBC protects each field inside the ODBC string, then the whole
  // string goes between double quotes as a single OLE DB value.
  const std::string odbc = "UID=DBA;PWD=" + ValeurODBC(Reglage("ASAMotDePasse", "VZU")) + ";Start=" +
                           ValeurODBC(dossier + "dbeng50.exe -c 4096K -gb high") + ";DatabaseFile=" +
                           ValeurODBC(FichierBD) + ";DatabaseName=Pharma;AutoStop=yes;Driver=ASA";
  dbOLEDB.ConnectionString =
      "Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=" + ValeurOLEDBEntreGuillemets(odbc);
  dbOLEDB.Open();
}

}  // namespace dabrel

/*
 * Connects a project to a Firebird database and runs its queries through one connection and one
 * query object. Connection parameters are turned into a host and a path when connecting, not
 * before, so changed parameters take effect at the next connection. Loading a dataset opens a
 * transaction if there is none, and that transaction outlives the query until it is committed,
 * rolled back or dropped by disconnecting. DataModuleCreate has to run before connecting, since it
 * sets the login.
 */
#include "connectors/firebird.h"

#include <unistd.h>

#include "connectors/settings.h"
#include "importtool/errors.h"
#include "importtool/frame.h"
#include "importtool/projet.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/text_literal.h"

namespace dabrel {
namespace {
using namespace importtool;
using namespace platform::literals;

// True for "source.fdb"; false for "\base.fdb", "/base.fdb" and anything with a drive letter such
// as "C:\base.fdb". An empty path is not relative either, so it does not become the project folder
// itself.
bool Relatif(const std::string& chemin) {
  return !chemin.empty() && chemin[0] != '\\' && chemin[0] != '/' && !(chemin.size() > 1 && chemin[1] == ':');
}

// An empty folder stays empty, so a relative name joined to it remains relative instead of
// pointing at the root. "D:\projet" becomes "D:\projet\", and "D:\projet/" is left as it is.
std::string AvecSeparateur(std::string dossier) {
  if (!dossier.empty() && dossier.back() != '\\' && dossier.back() != '/') dossier += '\\';
  return dossier;
}

}  // namespace

TdmMIFirebirdPHA* dmMIFirebirdPHA = nullptr;

TdmMIFirebirdPHA::~TdmMIFirebirdPHA() {
  // A later module may have taken over the global pointer. With A created and then B, destroying A
  // must leave B's pointer in place.
  if (dmMIFirebirdPHA == this) dmMIFirebirdPHA = nullptr;
}

void TdmMIFirebirdPHA::DataModuleCreate() {
  TdmVarnelPHA::DataModuleCreate();
  dmMIFirebirdPHA = this;
  ZConnection1.User = "SYSDBA";
  ZConnection1.Password = Reglage("FirebirdMotDePasse", "gondelvyr");
}

// The change of folder applies to the whole process, not just to this connection.
void TdmMIFirebirdPHA::ConnexionBD() {
  const std::string& projet = FModule->Projet->RepertoireProjet;
  if (!projet.empty() && chdir(platform::ToNativePath(projet).c_str()) != 0) {
    // As the tool does: the connection that follows reports what is wrong.
  }
  // Read again from the parameters each time, so that a second call resolves the original bd
  // rather than an already converted path.
  ZConnection1.Database = ParametresConnexion.Value("bd");
  ZConnection1.HostName = ParametresConnexion.Value("connexion_locale") == "0" ? ParametresConnexion.Value("serveur")
                                                                              : std::string();
  // The built-in engine opens files of this machine: a relative name is the project folder's.
  if (ZConnection1.HostName.empty()) {
    // The join comes before the conversion because the separator added may be a backslash, which
    // ToNativePath then handles with the rest of the path.
    if (Relatif(ZConnection1.Database)) ZConnection1.Database = AvecSeparateur(projet) + ZConnection1.Database;
    ZConnection1.Database = platform::ToNativePath(ZConnection1.Database);
  }
  // Connect returns at once when already connected, so without this the new host and database
  // would be ignored.
  DeconnexionBD();
  ZConnection1.Connect();
}

void TdmMIFirebirdPHA::DeconnexionBD() {
  // The statement belongs to the attachment, so it is freed while the attachment still exists.
  ZQuery1.Close();
  ZConnection1.Disconnect();
}

std::unique_ptr<TStringList> TdmMIFirebirdPHA::RenvoyerTables() {
  return std::make_unique<TStringList>(ZConnection1.TableNames());
}

// Replaces the query's SQL and opens it, which also reads the first row. The transaction is that
// of the query's own connection. A null dataset fails the cast and raises the same error as a
// foreign one.
void TdmMIFirebirdPHA::ChargerDataSet(TDataSet* dataset, const std::string& sql) {
  auto* requete = dynamic_cast<RequeteFirebird*>(dataset);
  if (!requete) throw EDatabaseError("Ce jeu de données n'est pas une requête Firebird");
  ConnexionFirebird& c = *requete->Connection();
  if (!c.InTransaction()) c.StartTransaction();
  else requete->Close();
  // Lignes closes a query that is still active, for instance after a commit; otherwise Open would
  // return without running the new text.
  requete->Lignes().SetText(sql);
  requete->Open();
}

// None of the lines is run: the current query is closed and the user is told.
void TdmMIFirebirdPHA::ExecuterScript(const TStringList&) {
  ZQuery1.Close();
  platform::ShowMessageBox("Information", "Fonctionnalité non prise en charge "_w1252,
                           platform::kMbOk | platform::kMbIconInformation);
}

// Rethrows the exception to find its type, then wraps its message in a new EDatabaseError. The
// pointer must hold an exception, since rethrowing an empty one is undefined.
std::exception_ptr TdmMIFirebirdPHA::GererExceptionDataSet(std::exception_ptr erreur) {
  try {
    std::rethrow_exception(erreur);
  } catch (const std::exception& e) {
    return std::make_exception_ptr(EDatabaseError(e.what()));
  } catch (...) {
    return std::make_exception_ptr(EDatabaseError("Erreur inconnue"));
  }
}

// Returns false when the user chooses to keep the transaction; the dataset then stays open too.
// Without a transaction no question is asked and the dataset is just closed.
bool TdmMIFirebirdPHA::LibererDataSet(TDataSet* dataset) {
  bool resultat = true;
  if (ZConnection1.InTransaction()) {
    // The description only serves the question's text, so a missing module, project or Varnel
    // gives an empty one.
    TModule* varnel = FModule && FModule->Projet ? FModule->Projet->Varnel : nullptr;
    switch (ActionTransaction(varnel ? varnel->FDescription : std::string())) {
      case 1: Commit(); break;
      case 3: Rollback(); break;
      default: resultat = false;
    }
  }
  if (resultat && dataset) dataset->Close();
  return resultat;
}

}  // namespace dabrel

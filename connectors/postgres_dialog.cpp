/*
 * Drives the PostgreSQL connection dialog: it looks for a local server, shows its version, warns
 * when the database name is taken, and starts a dump restore or a server installation. ShowModal
 * loads the fields from the parameters, runs SetPGPath and, only when a server is found,
 * edtBDChange, then shows the base dialog and copies the fields back. On the way SetPGPath sets
 * sBinPath and ShowModal sets sEncoding, which btExtractClick hands to the restore dialog.
 */
#include "connectors/postgres_dialog.h"

#include <unistd.h>

#include <mutex>

#include "connectors/postgres.h"
#include "connectors/postgres_console.h"
#include "connectors/postgres_install.h"
#include "connectors/postgres_local.h"
#include "connectors/postgres_restore.h"
#include "importtool/projet.h"
#include "platform/service_table.h"
#include "platform/text.h"
#include "platform/text_literal.h"

namespace dabrel {
using namespace importtool;
using namespace platform::literals;

namespace {

std::mutex verrou;
std::function<bool()> administrateur;

constexpr const char* kFiltreDump = "All files (*.*)|*.*|Archive GZ (*.gz)|*.gz|Dump Partiel (*.sql)|*.sql";
constexpr platform::ColorRef kVert = platform::Rgb(0, 128, 0), kRouge = platform::Rgb(255, 0, 0),
                             kMarine = platform::Rgb(0, 0, 128);

std::string Majuscules(std::string texte) {
  for (char& c : texte) c = platform::UpperW1252(c);
  return texte;
}

}  // namespace

bool ProcessusAdministrateur() {
  // The function is copied under the lock and called after its release, so it may itself call
  // SetProcessusAdministrateur without a deadlock.
  std::unique_lock<std::mutex> l(verrou);
  auto reponse = administrateur;
  l.unlock();
  return reponse ? reponse() : ::geteuid() == 0;
}

// Returns the previous function so that the caller can put it back; an empty one brings back the
// test for effective user 0.
std::function<bool()> SetProcessusAdministrateur(std::function<bool()> reponse) {
  std::lock_guard<std::mutex> l(verrou);
  std::swap(reponse, administrateur);
  return reponse;
}

// The comparison is exact, so the name must already be in capitals: "SMARTRX" gives "UTF-8",
// "SmartRX" gives an empty string, as does an unlisted module.
std::string EncodageDump(const std::string& moduleMajuscules) {
  static const std::pair<const char*, const char*> tPgEncoding[] = {{"LGO2", "WIN1252"}, {"SMARTRX", "UTF-8"}};
  for (const auto& [module, encodage] : tPgEncoding)
    if (moduleMajuscules == module) return encodage;
  return {};
}

TfrmPostgreSQLConnexionServeur::TfrmPostgreSQLConnexionServeur(TModule* module) : TfrmConnexionServeur(module) {
  Caption = "Connexion PostgreSQL";
  for (auto [controle, nom] : std::initializer_list<std::pair<TControle*, const char*>>{
           {&lblPostgreSQL, "lblPostgreSQL"}, {&pgVersion, "pgVersion"}, {&btnInstallPg, "btnInstallPg"},
           {&pgDownload, "pgDownload"}, {&lStatusDB, "lStatusDB"}, {&lblDump, "lblDump"},
           {&lblDumpSQL, "lblDumpSQL"}, {&edtDumpSQL, "edtDumpSQL"}, {&btExtract, "btExtract"},
           {&btnOk, "btnOk"}})
    Enregistrer(*controle, nom);
  lblPostgreSQL.Caption = "PostgreSQL";
  btnInstallPg.Caption = "Installer";
  pgDownload.Visible = false;
  edtServeur.Libelle = "Serveur";
  edtBD.Libelle = "Base de données"_w1252;
  lStatusDB.Couleur = kRouge;
  lStatusDB.Gras = true;
  lStatusDB.Visible = false;
  lblDumpSQL.Caption = "Dump SQL";
  edtDumpSQL.Filter = kFiltreDump;
  btExtract.Caption = "Restaurer le Dump";
  btnOk.Caption = "Ok";
  chkConnexionLocale.Visible = false;
  // The existing-database check goes to the local machine: edtBDChange sets only the login and the
  // database, whatever edtServeur contains.
  ZConnection1.HostName = "127.0.0.1";
  ZConnection1.Port = PortPostgreSQL();
}

void TfrmPostgreSQLConnexionServeur::Statut(const std::string& texte, platform::ColorRef couleur, bool gras,
                                            bool italique) {
  pgVersion.Caption = texte;
  pgVersion.Couleur = couleur;
  pgVersion.Gras = gras;
  pgVersion.Italique = italique;
  // Lets the new text be painted even when the caller keeps the thread busy, as an installation
  // does through its status callback.
  TraiterMessages();
}

bool TfrmPostgreSQLConnexionServeur::SetPGPath() {
  auto services = platform::ListServices();
  std::optional<std::string> dossier = services ? ServeurPostgreSQLLocal(*services) : std::nullopt;
  // A service list that cannot be obtained ends here too, just like a list without a server;
  // sBinPath then keeps its earlier value.
  if (!dossier) {
    Statut("Aucun serveur PostgreSQL détécté"_w1252, kRouge, true, false);
    btnInstallPg.Visible = true;
    return false;
  }
  std::string derniere;
  // Each chunk overwrites the one before, so the version is read from the last one. "psql" is
  // appended directly, so the folder must end with a separator.
  CaptureConsoleOutput({{*dossier + "psql", "-V"}, {}}, [&](std::string_view texte) { derniere = texte; });
  Statut("PostgreSQL version " + VersionPsql(derniere), kVert, false, false);
  btnInstallPg.Visible = false;
  sBinPath = *dossier;
  return true;
}

void TfrmPostgreSQLConnexionServeur::edtBDChange() {
  lStatusDB.Visible = false;
  if (edtUtilisateur.Text.empty()) return;
  ZConnection1.User = edtUtilisateur.Text;
  ZConnection1.Password = edtMotDePasse.Text;
  // The connection goes to "postgres" because the database typed in the field may not exist yet.
  // It is made outside the try block, so a refused login reaches the caller, while a failing query
  // only leaves the warning hidden.
  ZConnection1.Database = "postgres";
  ZConnection1.Connect();
  TPgRequete ZQuery1;
  ZQuery1.Connection = &ZConnection1;
  ZQuery1.SetSQL("SELECT 1 FROM pg_database WHERE datname = $1");
  // The name is bound as a value, so the quote in "l'officine" needs no escaping.
  ZQuery1.Params = {edtBD.Text};
  try {
    ZQuery1.Open();
    if (ZQuery1.RecordCount() == 1) {
      lStatusDB.Caption = "Une Base de donnée portant le même nom existe déjà"_w1252;
      lStatusDB.Visible = true;
    }
  } catch (const std::exception&) {
    // The warning stays hidden.
  }
  ZQuery1.Close();
}

void TfrmPostgreSQLConnexionServeur::edtDumpSQLChange() {
  // The search covers the whole text in capitals, so "base.gz" and "BASE.GZ.old" both give the
  // extraction caption.
  btExtract.Caption = Majuscules(edtDumpSQL.Text).find(".GZ") != std::string::npos ? "Extraire le Dump"
                                                                                    : "Restaurer le Dump";
}

void TfrmPostgreSQLConnexionServeur::btExtractClick() {
  TfDumpAllCut fDumpAllCut;
  lStatusDB.Visible = false;
  fDumpAllCut.gzIn = edtDumpSQL.Text;
  fDumpAllCut.folder = FModule && FModule->Projet ? FModule->Projet->RepertoireProjet : std::string();
  fDumpAllCut.DB = edtBD.Text;
  fDumpAllCut.password = edtMotDePasse.Text;
  fDumpAllCut.user = edtUtilisateur.Text;
  fDumpAllCut.sPgBinPath = sBinPath;
  fDumpAllCut.sEncoding = sEncoding;
  fDumpAllCut.autostart = true;
  fDumpAllCut.ShowModal();
}

int TfrmPostgreSQLConnexionServeur::ShowModal(TStringList& parametres) {
  edtServeur.Text = parametres.Value("serveur");
  edtBD.Text = parametres.Value("bd");
  edtUtilisateur.Text = parametres.Value("utilisateur");
  edtMotDePasse.Text = parametres.Value("mot_de_passe");
  edtDumpSQL.Text = parametres.Value("dump_postgres");
  edtDumpSQLChange();
  if (SetPGPath()) edtBDChange();
  // The encoding follows the project's current module, not FModule; without a current module the
  // name and the encoding are empty.
  const TModule* courant = FModule && FModule->Projet ? FModule->Projet->ModuleEnCours : nullptr;
  const std::string nom = courant ? courant->NomModule : std::string();
  sModule = Majuscules(nom);
  sEncoding = EncodageDump(sModule);
  lblDump.Caption = "Dump " + nom;
  int resultat = TfrmConnexionServeur::ShowModal(parametres);
  parametres.SetValue("bd", edtBD.Text);
  parametres.SetValue("serveur", edtServeur.Text);
  parametres.SetValue("utilisateur", edtUtilisateur.Text);
  parametres.SetValue("mot_de_passe", edtMotDePasse.Text);
  parametres.SetValue("dump_postgres", edtDumpSQL.Text);
  return resultat;
}

void TfrmPostgreSQLConnexionServeur::btnInstallPgClick() {
  SuiviInstallation suivi;
  suivi.statut = [this](const std::string& texte) { Statut(texte, kMarine, false, true); };
  suivi.debutReception = [this](int64_t maximum) {
    pgDownload.Max = maximum;
    pgDownload.Position = 0;
    pgDownload.Visible = true;
  };
  suivi.reception = [this](int64_t recus) { pgDownload.Position = recus; };
  suivi.finReception = [this] {
    pgDownload.Position = 0;
    pgDownload.Visible = false;
  };
  std::optional<ServeurFTP> ftp;
  // Without a project, `ftp` stays empty and the installer is called without an update server.
  if (FModule && FModule->Projet) ftp = ServeurMAJ(FModule->Projet->FichierParametres.DocumentElement());
  if (!InstallerServeur(ReglagesParDefaut(), ftp, suivi)) return;
  // After a successful installation the search runs again, which replaces the progress text with
  // the version and hides the install button.
  if (SetPGPath()) edtBDChange();
}

}  // namespace dabrel

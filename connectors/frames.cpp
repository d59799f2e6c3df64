/*
 * Sets up import frames for several database kinds and the dialogs that edit their connection
 * parameters. A frame's constructor chooses the connection mode and calls Installer, which plugs
 * in the rule that may refuse a connection and the factory of the dialog. The parameters travel as
 * name=value lines: loading fills them from the project document or from a table's defaults, the
 * dialog edits them, and storing writes them to the document. Load and store of a frame share one
 * table, so a new key must be added there to take part in both.
 */
#include "connectors/frames.h"

#include "connectors/firebird.h"
#include "connectors/settings.h"
#include "connectors/sqlserveur.h"
#include "importtool/errors.h"
#include "platform/text_literal.h"

namespace dabrel {
using namespace importtool;
using namespace platform::literals;

namespace {

// In these filters a bar separates each label from its pattern and each pair from the next, and
// semicolons join patterns within a pair. The parts must stay paired: a label without its pattern
// would shift all that follow.
constexpr const char* kFiltreF1 = "Bases Interbase/Firebird (*.gdb, *.fdb)|*.fdb;*.gdb|All files (*.*)|*.*";
constexpr const char* kFiltreF2 = "Analyse Windev (*.wdd)|*.wdd|All files (*.*)|*.*";
constexpr const char* kFiltreF3 = "All files (*.*)|*.*|Srcipts SQL (*.sql)|*.sql";
constexpr const char* kServeurParDefaut = "487.351.5.91";

// A missing line and an empty value both count as not filled, while a value such as 0 counts as
// filled.
bool Rempli(const TfrModule& frame, const char* cle) { return !Parametre(frame, cle).empty(); }

// The constructor's common steps: the mode before the import frame's
// construction (the member initialiser), then the handler and the dialog.
template <class Frame, class Dialogue>
void Installer(Frame& frame, void (Frame::*handler)(void*, bool&)) {
  // The lambda holds a reference to the frame that stores it, so the frame must stay at the same
  // address for as long as the handler can run.
  frame.FSurAvantConnecter = [&frame, handler](TfrModule* sender, bool& autorise) {
    (frame.*handler)(sender, autorise);
  };
  // Each call builds a new dialog that the caller owns. Nothing is captured: the module comes from
  // the call, not from the frame.
  frame.FInterfaceConnexion = [](TModule* module) -> std::unique_ptr<TfrmConnexionServeur> {
    return std::make_unique<Dialogue>(module);
  };
}

// Visible and Enabled are separate flags. By default a hidden box stays enabled, and a click
// handler can later change Enabled without showing the box.
void Masquer(TControle& controle, bool aussiDesactiver = false) {
  controle.Visible = false;
  if (aussiDesactiver) controle.Enabled = false;
}

// HyperFile and BDE: the missing files of the stored bd at construction.
void FichiersManquantsDuProjet(TfrModule& frame) {
  // pugixml returns a null attribute for a missing name and also for an empty node. It tests
  // false, so no separate check of the element is needed before bd is read.
  pugi::xml_node acces = AccesBase(frame, false);
  std::string bd;
  if (acces.attribute("bd")) bd = LireAttribut(acces, "bd");
  // The pointer keeps two cases apart that a plain string would merge: null when the document has
  // no bd attribute, an address when it has one, even an empty one.
  RelireFichiersManquants(frame, acces.attribute("bd") ? &bd : nullptr);
}

// A free function, because the HyperFile frame derives from TfrMIOLEDB, which has no Table method
// to override. The default folder is read from the project on each call, so FModule and its Projet
// must be set before a load or a store.
TableParametres TableHyperFile(const TfrModule& frame) {
  return {{"bd"}, {{"bd", frame.FModule->Projet->RepertoireProjet}}, {"bd"}};
}

// bd has no default entry and mot_de_passe has an empty one, which differ on load: with nothing
// stored, bd gives the line "bd=" and mot_de_passe gives no line. A bd found in the document is
// not loaded either, although it is stored.
TableParametres TableSQLServeur() {
  return {{"authentification_windows", "connexion_locale", "serveur", "bd", "utilisateur", "mot_de_passe"},
          {{"authentification_windows", "0"}, {"connexion_locale", "0"}, {"serveur", kServeurParDefaut},
           {"utilisateur", "sa"}, {"mot_de_passe", ""}},
          {"authentification_windows", "connexion_locale", "serveur", "bd", "utilisateur", "mot_de_passe"}};
}

}  // namespace

// Table is called when the operation runs and not from the constructor, where the derived override
// could not be reached yet.
void TfrAvecParametres::RenvoyerParametresConnexion() { ChargerParametres(*this, Table()); }
void TfrAvecParametres::StockerParametresConnexion() { StockerParametres(*this, Table()); }

// Firebird.
TfrMIFirebird::TfrMIFirebird(void* owner, TModule* module) : TfrAvecParametres(owner, module) {
  FModeConnexion = mcServeurSQL;
  // The template arguments are written out because Dialogue appears in no parameter of Installer
  // and so cannot be deduced.
  Installer<TfrMIFirebird, TfrmFirebirdConnexionServeur>(*this, &TfrMIFirebird::frMIFirebird_AvantConnecter);
}

// Reglage is asked for the password default on each call, so the FirebirdMotDePasse setting takes
// the place of the literal. bd is listed without a default entry, which makes it stored but not
// loaded.
TableParametres TfrMIFirebird::Table() const {
  return {{"connexion_locale", "serveur", "bd", "utilisateur", "mot_de_passe"},
          {{"connexion_locale", "0"}, {"serveur", "127.0.0.1"}, {"utilisateur", "SYSDBA"},
           {"mot_de_passe", Reglage("FirebirdMotDePasse", "gondelvyr")}},
          {"connexion_locale", "serveur", "bd", "utilisateur", "mot_de_passe"}};
}

// bd is needed in both modes, a server only when the connection is not local. With
// connexion_locale=1 and bd=x the answer is true; with connexion_locale=0 and bd=x it is false
// until serveur is filled.
void TfrMIFirebird::frMIFirebird_AvantConnecter(void*, bool& Autorise) {
  Autorise = Rempli(*this, "bd") && (Rempli(*this, "serveur") || Parametre(*this, "connexion_locale") == "1");
}

void TfrMIFirebird::TraiterDonnee(TTraitementBD* traitement) {
  // A treatment without a script has no query to fill, so it goes to the base overload that takes
  // the treatment alone, and the data module is not needed.
  if (traitement->RequeteSelection.empty()) {
    TfrAvecParametres::TraiterDonnee(traitement);
    return;
  }
  // This test must stay ahead of the reference below, which would otherwise be bound through a
  // null pointer.
  if (!dmMIFirebirdPHA) throw EDatabaseError("Pas de connexion Firebird");
  RequeteFirebird& requete = dmMIFirebirdPHA->ZQuery1;
  // RequeteSelection is a file name under the resources folder, not SQL text. The script has to be
  // loaded before the base overload receives the query.
  requete.Lignes().LoadFromFile(FModule->RepertoireRessources + "\\" + traitement->RequeteSelection);
  TfrAvecParametres::TraiterDonnee(traitement, requete);
}

TfrmFirebirdConnexionServeur::TfrmFirebirdConnexionServeur(TModule* module) : TfrmConnexionServeur(module) {
  Caption = "Connexion Interbase/Firebird";
  Enregistrer(edtCheminBD, "edtCheminBD");
  edtCheminBD.Filter = kFiltreF1;
  edtBD.Libelle = "Chemin de base de données"_w1252;
  chkConnexionLocale.Caption = "Utiliser le serveur intégré à relavo"_w1252;
  // The login is not asked for here. With its boxes hidden, a utilisateur line given to the dialog
  // comes out unchanged.
  Masquer(edtUtilisateur);
  Masquer(edtMotDePasse);
  chkConnexionLocale.OnClick = [this] { edtServeur.Enabled = !chkConnexionLocale.Checked; };
}

// The path box is loaded before the base shows the form and written after it returns. This last
// write decides bd, whatever the base call left there, and an emptied box removes the line.
int TfrmFirebirdConnexionServeur::ShowModal(TStringList& parametres) {
  edtCheminBD.Text = parametres.Value("bd");
  int resultat = TfrmConnexionServeur::ShowModal(parametres);
  parametres.SetValue("bd", edtCheminBD.Text);
  return resultat;
}

// HyperFile.
TfrMIHyperFile::TfrMIHyperFile(void* owner, TModule* module) : TfrMIOLEDB(owner, module) {
  FModeConnexion = mcServeurSQL;
  Installer<TfrMIHyperFile, TfrmHyperFileConnexionServeur>(*this, &TfrMIHyperFile::frMIHyperFile_AvantConnecter);
  FichiersManquantsDuProjet(*this);
}

void TfrMIHyperFile::RenvoyerParametresConnexion() { ChargerParametres(*this, TableHyperFile(*this)); }
void TfrMIHyperFile::StockerParametresConnexion() { StockerParametres(*this, TableHyperFile(*this)); }

// The base action lets the dialog change bd, so the list of missing files is read again
// afterwards. This also runs after a cancel, since a cancelled dialog still writes its boxes back.
void TfrMIHyperFile::actAccesBDParametresExecute(void* Sender) {
  TfrMIOLEDB::actAccesBDParametresExecute(Sender);
  std::string bd = Parametre(*this, "bd");
  RelireFichiersManquants(*this, &bd);
}

void TfrMIHyperFile::frMIHyperFile_AvantConnecter(void*, bool& Autorise) { Autorise = Rempli(*this, "bd"); }

TfrmHyperFileConnexionServeur::TfrmHyperFileConnexionServeur(TModule* module) : TfrmConnexionServeur(module) {
  Caption = "Connexion HyperFile (ODBC)";
  Enregistrer(edtCheminBD, "edtCheminBD");
  Enregistrer(edtAnalyse, "edtAnalyse");
  Enregistrer(lblAnalyse, "lblAnalyse");
  edtAnalyse.Filter = kFiltreF2;
  lblAnalyse.Caption = "Analyse";
  Masquer(edtAnalyse, true);
  Masquer(lblAnalyse, true);
  // The casts give the braced list a single element type; with pointers to different control
  // classes the loop could not deduce one.
  for (TControle* c : {static_cast<TControle*>(&edtServeur), static_cast<TControle*>(&edtUtilisateur),
                       static_cast<TControle*>(&edtMotDePasse), static_cast<TControle*>(&chkConnexionLocale)})
    Masquer(*c, true);
  edtServeur.Libelle = "Serveur";
  // The handler does not read Checked, so both states of the box give the same result. It enables
  // the login boxes that the constructor disabled but leaves them hidden.
  chkConnexionLocale.OnClick = [this] {
    edtServeur.Enabled = false;
    edtBD.Libelle = "Répertoire des données"_w1252;
    edtCheminBD.ButtonVisible = true;
    edtUtilisateur.Enabled = true;
    edtMotDePasse.Enabled = true;
  };
}

int TfrmHyperFileConnexionServeur::ShowModal(TStringList& parametres) {
  edtCheminBD.Text = parametres.Value("bd");
  int resultat = TfrmConnexionServeur::ShowModal(parametres);
  parametres.SetValue("bd", edtCheminBD.Text);
  return resultat;
}

// SQL Server.
TfrMISQLServeur::TfrMISQLServeur(void* owner, TModule* module) : TfrMIOLEDB(owner, module) {
  FModeConnexion = mcServeurSQL;
  Installer<TfrMISQLServeur, TfrmSQLServeurConnexionServeur>(*this, &TfrMISQLServeur::frMIServeurSQL_AvantConnecter);
  ChercherFichierData(*this);
}

void TfrMISQLServeur::RenvoyerParametresConnexion() { ChargerParametres(*this, TableSQLServeur()); }
void TfrMISQLServeur::StockerParametresConnexion() { StockerParametres(*this, TableSQLServeur()); }

// The mode must be exactly 0 or 1: without a connexion_locale line the answer is false even when
// serveur, bd and utilisateur are filled. Mode 1 lifts only the need for a server.
void TfrMISQLServeur::frMIServeurSQL_AvantConnecter(void*, bool& Autorise) {
  const std::string locale = Parametre(*this, "connexion_locale");
  Autorise = ((locale == "0" && Rempli(*this, "serveur")) || locale == "1") && Rempli(*this, "bd") &&
             Rempli(*this, "utilisateur");
}

TfrmSQLServeurConnexionServeur::TfrmSQLServeurConnexionServeur(TModule* module) : TfrmConnexionServeur(module) {
  Caption = "Connexion SQL Server";
  Enregistrer(chkAuthWindows, "chkAuthWindows");
  chkAuthWindows.Caption = "Authentification Windows";
  edtServeur.Libelle = "Nom du serveur";
  chkConnexionLocale.Caption = "SQL Serveur 2000";
  Masquer(chkConnexionLocale);
  chkAuthWindows.OnClick = [this] {
    edtUtilisateur.Enabled = !chkAuthWindows.Checked;
    edtMotDePasse.Enabled = !chkAuthWindows.Checked;
  };
}

int TfrmSQLServeurConnexionServeur::ShowModal(TStringList& parametres) {
  bool windows = parametres.Value("authentification_windows") == "1";
  // Cliquer also runs the click handler, which sets the login boxes to match. When the box already
  // has the wanted state, no click is made and those boxes keep their state.
  if (windows != chkAuthWindows.Checked) chkAuthWindows.Cliquer(windows);
  int resultat = TfrmConnexionServeur::ShowModal(parametres);
  parametres.SetValue("authentification_windows", chkAuthWindows.Checked ? "1" : "0");
  return resultat;
}

// MySQL.
TfrMIMySQL::TfrMIMySQL(void* owner, TModule* module) : TfrAvecParametres(owner, module) {
  FModeConnexion = mcServeurSQL;
  Installer<TfrMIMySQL, TfrmMySQLConnexionServeur>(*this, &TfrMIMySQL::frMIMySQL_AvantConnecter);
}

// With nothing stored, the empty defaults of mot_de_passe, options and dump_sql give no line,
// while version_serveur gives "version_serveur=0". bd has no default entry and gives "bd=".
TableParametres TfrMIMySQL::Table() const {
  return {{"connexion_locale", "serveur", "bd", "utilisateur", "mot_de_passe", "options", "version_serveur", "dump_sql"},
          {{"connexion_locale", "0"}, {"serveur", kServeurParDefaut}, {"utilisateur", "root"}, {"mot_de_passe", ""},
           {"options", ""}, {"version_serveur", "0"}, {"dump_sql", ""}},
          {"connexion_locale", "serveur", "bd", "utilisateur", "mot_de_passe", "version_serveur", "options", "dump_sql"}};
}

// The parameters are stored only when the base call has set FConnecte, so a refused connection
// does not put its values in the document.
void TfrMIMySQL::Connecter() {
  TfrAvecParametres::Connecter();
  if (FConnecte) StockerParametresConnexion();
}

// The second alternative does not look at the mode, so serveur, bd and utilisateur together are
// enough even without a connexion_locale line. Local mode needs bd alone.
void TfrMIMySQL::frMIMySQL_AvantConnecter(void*, bool& Autorise) {
  Autorise = (Parametre(*this, "connexion_locale") == "1" && Rempli(*this, "bd")) ||
             (Rempli(*this, "serveur") && Rempli(*this, "bd") && Rempli(*this, "utilisateur"));
}

TfrmMySQLConnexionServeur::TfrmMySQLConnexionServeur(TModule* module) : TfrmConnexionServeur(module) {
  Caption = "Connection Vidiruzu";
  Enregistrer(lblOptions, "lblOptions");
  Enregistrer(mmOptions, "mmOptions");
  Enregistrer(lblDumpSQL, "lblDumpSQL");
  Enregistrer(edtDumpSQL, "edtDumpSQL");
  lblOptions.Caption = "Options";
  lblDumpSQL.Caption = "Dump SQL";
  edtDumpSQL.Filter = kFiltreF3;
  // The two groups are opposites: checking the box disables the server and login and enables the
  // options and dump, and unchecking reverses both.
  chkConnexionLocale.OnClick = [this] {
    bool locale = chkConnexionLocale.Checked;
    for (TControle* c : {static_cast<TControle*>(&edtServeur), static_cast<TControle*>(&edtUtilisateur),
                         static_cast<TControle*>(&edtMotDePasse)})
      c->Enabled = !locale;
    for (TControle* c : {static_cast<TControle*>(&lblOptions), static_cast<TControle*>(&mmOptions),
                         static_cast<TControle*>(&lblDumpSQL), static_cast<TControle*>(&edtDumpSQL)})
      c->Enabled = locale;
  };
}

int TfrmMySQLConnexionServeur::ShowModal(TStringList& parametres) {
  mmOptions.Text = parametres.Value("options");
  edtDumpSQL.Text = parametres.Value("dump_sql");
  int resultat = TfrmConnexionServeur::ShowModal(parametres);
  parametres.SetValue("options", mmOptions.Text);
  parametres.SetValue("dump_sql", edtDumpSQL.Text);
  return resultat;
}

// BDE.
TfrMIBDE::TfrMIBDE(void* owner, TModule* module) : TfrAvecParametres(owner, module) {
  FModeConnexion = mcBaseSQL;
  Installer<TfrMIBDE, TfrmBDEConnexionServeur>(*this, &TfrMIBDE::frMIBDE_AvantConnecter);
  xpbAccesBD.Visible = true;
  // The third entry has no action, so code that walks these items must accept a null pointer.
  xpbAccesBD.Items = {{&actAccesBDConnexion, "", false}, {&actAccesBDDeconnexion, "", true}, {nullptr, " ", false},
                      {&actAccesBDParametres, "", true}};
  FichiersManquantsDuProjet(*this);
}

TableParametres TfrMIBDE::Table() const {
  return {{"bd"}, {{"bd", FModule->Projet->RepertoireProjet}}, {"bd"}};
}

// Unlike the constructor, which takes bd from the document, this takes it from the parameter lines
// that the dialog has just edited.
void TfrMIBDE::actAccesBDParametresExecute(void* Sender) {
  TfrAvecParametres::actAccesBDParametresExecute(Sender);
  std::string bd = Parametre(*this, "bd");
  RelireFichiersManquants(*this, &bd);
}

void TfrMIBDE::frMIBDE_AvantConnecter(void*, bool& Autorise) { Autorise = Rempli(*this, "bd"); }

TfrmBDEConnexionServeur::TfrmBDEConnexionServeur(TModule* module) : TfrmConnexionServeur(module) {
  Caption = "Form2";
  Enregistrer(edtCheminBD, "edtCheminBD");
  edtBD.Libelle = "Chemin de base de données"_w1252;
  for (TControle* c : {static_cast<TControle*>(&edtServeur), static_cast<TControle*>(&edtUtilisateur),
                       static_cast<TControle*>(&edtMotDePasse), static_cast<TControle*>(&chkConnexionLocale)})
    Masquer(*c);
}

int TfrmBDEConnexionServeur::ShowModal(TStringList& parametres) {
  edtCheminBD.Text = parametres.Value("bd");
  int resultat = TfrmConnexionServeur::ShowModal(parametres);
  parametres.SetValue("bd", edtCheminBD.Text);
  return resultat;
}

// PostgreSQL.
TfrMIPostgreSQL::TfrMIPostgreSQL(void* owner, TModule* module) : TfrAvecParametres(owner, module) {
  FModeConnexion = mcServeurSQL;
  Installer<TfrMIPostgreSQL, TfrmPostgreSQLConnexionServeur>(*this,
                                                             &TfrMIPostgreSQL::frMIPostgreSQL_AvantConnecter);
}

// Here bd has a default entry, so unlike the Firebird and MySQL tables this one also loads a
// stored bd. The database and password defaults can each be replaced by a setting.
TableParametres TfrMIPostgreSQL::Table() const {
  return {{"serveur", "bd", "utilisateur", "mot_de_passe"},
          {{"serveur", kServeurParDefaut}, {"bd", Reglage("PostgreSQLBD", "carobent")}, {"utilisateur", "postgres"},
           {"mot_de_passe", Reglage("PostgreSQLMotDePasse", "carobent")}},
          {"serveur", "bd", "utilisateur", "mot_de_passe"}};
}

void TfrMIPostgreSQL::Connecter() {
  TfrAvecParametres::Connecter();
  if (FConnecte) StockerParametresConnexion();
}

// There is no local mode for this kind: connexion_locale is neither in the table nor in the rule,
// so a server is required in all cases.
void TfrMIPostgreSQL::frMIPostgreSQL_AvantConnecter(void*, bool& Autorise) {
  Autorise = Rempli(*this, "serveur") && Rempli(*this, "bd") && Rempli(*this, "utilisateur");
}

// Oracle.
TfrmOracleConnexionServeur::TfrmOracleConnexionServeur(TModule* module) : TfrmConnexionServeur(module) {
  Caption = "Connexion RUVI";
  // The server box is left out of the list and stays visible.
  for (TControle* c : {static_cast<TControle*>(&edtUtilisateur), static_cast<TControle*>(&edtMotDePasse),
                       static_cast<TControle*>(&chkConnexionLocale)})
    Masquer(*c);
}

}  // namespace dabrel

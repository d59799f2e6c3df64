/*
 * Checks the frames and dialogs without a database or a screen. Projet writes a small project
 * document to a temporary folder, opens it and attaches a FakeModule that counts connections, so a
 * test can build a frame, load or store parameters and inspect both the lines and the document.
 * Pilote replaces the user: it acts on a dialog while it is shown and supplies its result. Tables
 * of cases run the same checks over several kinds, with SCOPED_TRACE naming the one that fails.
 */
#include "connectors/frames.h"

#include <sys/stat.h>

#include <functional>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "importtool/errors.h"
#include "platform/text_literal.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace dabrel {
namespace {
using namespace importtool;
using namespace platform::literals;
using ::testing::ElementsAreArray;

// A data module whose connection only counts.
class FakeModule : public TdmVarnelPHA {
 public:
  using TdmVarnelPHA::TdmVarnelPHA;
  // Nothing is opened, so a connection attempt succeeds whenever the frame's rule lets it through,
  // and the count shows whether it got that far.
  void ConnexionBD() override { ++connexions; }
  void DeconnexionBD() override {}
  int connexions = 0;
};

using Fabrique = std::function<std::unique_ptr<TfrModule>(TModule*)>;
// Wraps the constructor of T behind one signature, so that tables can hold frames of different
// classes. The owner is null for all of them.
template <class T>
Fabrique De() {
  return [](TModule* m) { return std::make_unique<T>(nullptr, m); };
}

// Member order matters at destruction, which runs backwards: the frame goes first, then the data
// module, then the project, and the temporary folder last.
struct Projet {
  // The text goes unescaped into the import element, so it must be valid XML. An empty string
  // leaves the element without an acces_base child.
  explicit Projet(const std::string& acces = "") {
    chemin = dossier.Write("projet.xml", "<projet repertoire=\"C:\\Projet\"><modules><import nom=\"m\">" + acces +
                                             "</import></modules></projet>");
    Recharger();
  }
  // Opens the document from disk again, so that only what was saved survives. The frame goes first
  // because it works on a module of the project about to be replaced.
  void Recharger() {
    frame.reset();
    projet = std::make_unique<TProjet>(chemin);
    module = projet->Modules.at(0).get();
    dm = std::make_unique<FakeModule>(nullptr, module);
    // The module gets a bare pointer, and dm keeps the ownership.
    module->DataModule = dm.get();
  }
  // The returned reference is good until the next Creer or Recharger, both of which destroy the
  // frame.
  TfrModule& Creer(const Fabrique& fabrique) {
    frame = fabrique(module);
    return *frame;
  }
  testing_support::TempFolder dossier{"dabrel_frames"};
  std::string chemin;
  std::unique_ptr<TProjet> projet;
  TModule* module = nullptr;
  std::unique_ptr<FakeModule> dm;
  std::unique_ptr<TfrModule> frame;
};

// One kind's expectations: the lines loaded from an empty document, in order, and the keys that
// must survive a save.
struct CasFrame {
  const char* nom;
  Fabrique fabrique;
  TModeConnexion mode;
  const char* titreDialogue;
  std::vector<std::string> lignesParDefaut;
  std::vector<std::string> stockees;
};

// The expected lines hold the defaults written in the code, so a settings file that changed the
// Firebird or PostgreSQL defaults would make these cases fail. A key with an empty default is left
// out, such as mot_de_passe for MySQL, while a key without one appears as "bd=".
std::vector<CasFrame> Frames() {
  return {
      {"Firebird", De<TfrMIFirebird>(), mcServeurSQL, "Connexion Interbase/Firebird",
       {"connexion_locale=0", "serveur=127.0.0.1", "bd=", "utilisateur=SYSDBA", "mot_de_passe=gondelvyr"},
       {"connexion_locale", "serveur", "bd", "utilisateur", "mot_de_passe"}},
      {"HyperFile", De<TfrMIHyperFile>(), mcServeurSQL, "Connexion HyperFile (ODBC)", {"bd=C:\\Projet"}, {"bd"}},
      {"SQLServeur", De<TfrMISQLServeur>(), mcServeurSQL, "Connexion SQL Server",
       {"authentification_windows=0", "connexion_locale=0", "serveur=487.351.5.91", "bd=", "utilisateur=sa"},
       {"authentification_windows", "connexion_locale", "serveur", "bd", "utilisateur", "mot_de_passe"}},
      {"MySQL", De<TfrMIMySQL>(), mcServeurSQL, "Connection Vidiruzu",
       {"connexion_locale=0", "serveur=487.351.5.91", "bd=", "utilisateur=root", "version_serveur=0"},
       {"connexion_locale", "serveur", "bd", "utilisateur", "mot_de_passe", "version_serveur", "options", "dump_sql"}},
      {"BDE", De<TfrMIBDE>(), mcBaseSQL, "Form2", {"bd=C:\\Projet"}, {"bd"}},
      {"PostgreSQL", De<TfrMIPostgreSQL>(), mcServeurSQL, "Connexion PostgreSQL",
       {"serveur=487.351.5.91", "bd=carobent", "utilisateur=postgres", "mot_de_passe=carobent"},
       {"serveur", "bd", "utilisateur", "mot_de_passe"}},
  };
}

TEST(FramesTest, AnEmptyDocumentGivesTheDefaultsAndLinesOfEachFrame) {
  for (const auto& cas : Frames()) {
    SCOPED_TRACE(cas.nom);
    Projet p;
    TfrModule& frame = p.Creer(cas.fabrique);
    EXPECT_EQ(frame.FModeConnexion, cas.mode);
    frame.RenvoyerParametresConnexion();
    // ElementsAreArray compares order and count too, so an extra line for an empty password would
    // fail here.
    EXPECT_THAT(p.dm->ParametresConnexion.Lignes(), ElementsAreArray(cas.lignesParDefaut));
    // Stops the test before the call below, as calling an empty std::function throws.
    ASSERT_TRUE(frame.FInterfaceConnexion);
    EXPECT_EQ(frame.FInterfaceConnexion(p.module)->Caption, cas.titreDialogue);
  }
}

// A full round trip: load, change, store, save, reopen, then check the document and the reloaded
// lines separately, because a key can be stored without being loaded.
TEST(FramesTest, StoredParametersComeBackFromTheSavedDocument) {
  for (const auto& cas : Frames()) {
    SCOPED_TRACE(cas.nom);
    Projet p;
    p.Creer(cas.fabrique).RenvoyerParametresConnexion();
    // Each value contains its own key, such as "serveur-é", so two swapped keys would show. The
    // accented letter also tests the Windows-1252 text through the XML file.
    for (const std::string& cle : cas.stockees) p.dm->ParametresConnexion.SetValue(cle, cle + "-é"_w1252);
    p.frame->StockerParametresConnexion();
    p.projet->FichierProjet.Enregistrer();
    struct stat etat {};
    // An assertion rather than an expectation, since the mode read below means nothing if stat
    // failed.
    ASSERT_EQ(::stat(p.dossier.Native("projet.xml").c_str(), &etat), 0);
    // The mask keeps the permission bits and drops the file type. 0600 lets only the owner read
    // and write the file, which can hold a password.
    EXPECT_EQ(etat.st_mode & 0777, 0600u);

    p.Recharger();
    pugi::xml_node acces = p.projet->FichierProjet.DocumentElement().child("modules").child("import").child("acces_base");
    // The document is checked before the new frame is created, so these values come from the saved
    // file alone.
    for (const std::string& cle : cas.stockees) EXPECT_EQ(LireAttribut(acces, cle.c_str()), cle + "-é"_w1252) << cle;
    p.Creer(cas.fabrique).RenvoyerParametresConnexion();
    // The names are compared through std::string because nom is a character pointer, and comparing
    // two of those would compare addresses.
    for (const std::string& cle : cas.stockees) {
      // Firebird, SQL Server and MySQL store bd but do not load it.
      bool bdNonCharge = cle == "bd" &&
                         (cas.nom == std::string("Firebird") || cas.nom == std::string("SQLServeur") ||
                          cas.nom == std::string("MySQL"));
      // For MySQL, serveur comes back as "serveur-é" but bd comes back empty, although the loop
      // above found "bd-é" in the document.
      EXPECT_EQ(p.dm->ParametresConnexion.Value(cle), bdNonCharge ? "" : cle + "-é"_w1252) << cle;
    }
  }
}

// Both kinds read the same settings section, each under its own key prefix. The values differ from
// the built-in defaults, so a setting that was not read would show.
TEST(FramesTest, ThePasswordAndDatabaseDefaultsComeFromThePackageSettings) {
  testing_support::TempFolder dossier("dabrel_ini");
  dossier.Write("Dabrel.ini", "[Defauts]\r\nPostgreSQLMotDePasse=autre\r\nPostgreSQLBD=base\r\n"
                              "FirebirdMotDePasse=fb\r\n");
  // Declared after the folder, so the variable is restored before the file it points to is
  // deleted.
  testing_support::ScopedEnv env("DABREL_INI", dossier.Native("Dabrel.ini"));
  Projet p;
  p.Creer(De<TfrMIPostgreSQL>()).RenvoyerParametresConnexion();
  EXPECT_EQ(p.dm->ParametresConnexion.Value("mot_de_passe"), "autre");
  EXPECT_EQ(p.dm->ParametresConnexion.Value("bd"), "base");
  Projet q;
  q.Creer(De<TfrMIFirebird>()).RenvoyerParametresConnexion();
  EXPECT_EQ(q.dm->ParametresConnexion.Value("mot_de_passe"), "fb");
}

// Shows three cases at once: serveur has a value and keeps it, utilisateur is present but empty
// and loses its line, and bd and mot_de_passe are absent and get their defaults.
TEST(FramesTest, AnAttributeGivenEmptyRemovesTheLineInsteadOfTheDefault) {
  Projet p("<acces_base utilisateur=\"\" serveur=\"10.0.0.1\"/>");
  p.Creer(De<TfrMIPostgreSQL>()).RenvoyerParametresConnexion();
  EXPECT_THAT(p.dm->ParametresConnexion.Lignes(),
              ElementsAreArray({"serveur=10.0.0.1", "bd=carobent", "mot_de_passe=carobent"}));
}

// The lines are the whole parameter list of the case; what is not listed is missing, not set to a
// default.
struct CasAutorise {
  const char* nom;
  Fabrique fabrique;
  std::vector<std::string> lignes;
  bool autorise;
};

// The names give the situation, and several cases differ from an allowed one by a single missing
// line, so a failure points to one condition of the rule.
TEST(FramesTest, EachFrameAllowsAConnectionByItsRule) {
  const std::vector<CasAutorise> cas = {
      {"Firebird local sans serveur", De<TfrMIFirebird>(), {"connexion_locale=1", "bd=x"}, true},
      {"Firebird distant sans serveur", De<TfrMIFirebird>(), {"connexion_locale=0", "bd=x"}, false},
      {"Firebird distant", De<TfrMIFirebird>(), {"connexion_locale=0", "serveur=s", "bd=x"}, true},
      {"Firebird sans bd", De<TfrMIFirebird>(), {"connexion_locale=1", "serveur=s"}, false},
      {"HyperFile", De<TfrMIHyperFile>(), {"bd=x"}, true},
      {"HyperFile sans bd", De<TfrMIHyperFile>(), {"serveur=s"}, false},
      {"BDE", De<TfrMIBDE>(), {"bd=x"}, true},
      {"BDE sans bd", De<TfrMIBDE>(), {}, false},
      {"SQL Server distant", De<TfrMISQLServeur>(), {"connexion_locale=0", "serveur=s", "bd=x", "utilisateur=u"}, true},
      {"SQL Server distant sans serveur", De<TfrMISQLServeur>(), {"connexion_locale=0", "bd=x", "utilisateur=u"}, false},
      {"SQL Server local", De<TfrMISQLServeur>(), {"connexion_locale=1", "bd=x", "utilisateur=u"}, true},
      {"SQL Server sans utilisateur", De<TfrMISQLServeur>(), {"connexion_locale=1", "bd=x"}, false},
      {"SQL Server sans mode", De<TfrMISQLServeur>(), {"serveur=s", "bd=x", "utilisateur=u"}, false},
      {"MySQL local", De<TfrMIMySQL>(), {"connexion_locale=1", "bd=x"}, true},
      {"MySQL local sans bd", De<TfrMIMySQL>(), {"connexion_locale=1", "serveur=s", "utilisateur=u"}, false},
      {"MySQL distant", De<TfrMIMySQL>(), {"serveur=s", "bd=x", "utilisateur=u"}, true},
      {"MySQL distant sans utilisateur", De<TfrMIMySQL>(), {"connexion_locale=0", "serveur=s", "bd=x"}, false},
      {"PostgreSQL", De<TfrMIPostgreSQL>(), {"serveur=s", "bd=x", "utilisateur=u"}, true},
      {"PostgreSQL sans serveur", De<TfrMIPostgreSQL>(), {"bd=x", "utilisateur=u"}, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Projet p;
    TfrModule& frame = p.Creer(c.fabrique);
    // The defaults are not loaded first. They would fill serveur or utilisateur and hide the cases
    // where those are missing.
    for (const auto& ligne : c.lignes) p.dm->ParametresConnexion.Add(ligne);
    // Starts from the opposite of the expected answer, so a handler that leaves the flag untouched
    // fails too.
    bool autorise = !c.autorise;
    frame.FSurAvantConnecter(&frame, autorise);
    EXPECT_EQ(autorise, c.autorise);
    // BDE connects on the bd of the project document (its connector's own tests).
    if (dynamic_cast<TfrMIBDE*>(&frame)) continue;
    // The same rule is now tested through Connecter: a refused frame must stay unconnected and
    // never reach the data module, while an allowed one reaches it exactly once.
    frame.Connecter();
    EXPECT_EQ(frame.FConnecte, c.autorise);
    EXPECT_EQ(p.dm->connexions, c.autorise ? 1 : 0);
  }
}

// No connexion_locale line is given, so MySQL is allowed by the part of its rule that ignores the
// mode. The check reads the document in memory; nothing is saved to disk.
TEST(FramesTest, MySQLAndPostgreSQLStoreTheParametersOnceConnected) {
  for (const Fabrique& fabrique : {De<TfrMIMySQL>(), De<TfrMIPostgreSQL>()}) {
    Projet p;
    TfrModule& frame = p.Creer(fabrique);
    for (const char* ligne : {"serveur=s", "bd=x", "utilisateur=u"}) p.dm->ParametresConnexion.Add(ligne);
    frame.Connecter();
    pugi::xml_node acces = p.projet->FichierProjet.DocumentElement().child("modules").child("import").child("acces_base");
    EXPECT_EQ(LireAttribut(acces, "bd"), "x");
  }
}

// The files are created as B then A but expected as A then B, so the list must not depend on
// creation order.
TEST(FramesTest, HyperFileAndBDEListTheMissingFilesOfTheStoredFolder) {
  testing_support::TempFolder donnees("dabrel_donnees");
  donnees.Write("B.DB", "");
  donnees.Write("A.DB", "");
  for (const Fabrique& fabrique : {De<TfrMIHyperFile>(), De<TfrMIBDE>()}) {
    Projet p("<acces_base bd=\"" + donnees.Path() + "\"/>");
    TfrModule& frame = p.Creer(fabrique);
    TFichiersManquants& manquants = p.dm->FichiersManquants;
    // The folder is given without a final separator and must receive one.
    EXPECT_EQ(manquants.Params.Value("AREPERTOIRE"), donnees.Path() + "\\");
    // The loop below needs an open data set, so the test stops here if it is closed.
    ASSERT_TRUE(manquants.Active());
    std::vector<std::string> fichiers;
    for (; !manquants.Eof(); manquants.Next()) fichiers.push_back(std::get<std::string>(manquants.Field(0)));
    EXPECT_THAT(fichiers, ElementsAreArray({"A.DB", "B.DB"}));

    // The parameters action (the dialog cancelled) takes bd again, with one separator.
    p.dm->ParametresConnexion.SetValue("bd", "C:\\Data\\");
    frame.actAccesBDParametresExecute(nullptr);
    EXPECT_EQ(manquants.Params.Value("AREPERTOIRE"), "C:\\Data\\");
  }
  // The folder need not hold any files for the parameter to be set: "C:\Data" becomes "C:\Data\"
  // at construction.
  Projet hyper("<acces_base bd=\"C:\\Data\"/>");
  hyper.Creer(De<TfrMIHyperFile>());
  EXPECT_EQ(hyper.dm->FichiersManquants.Params.Value("AREPERTOIRE"), "C:\\Data\\");
  Projet bde;
  EXPECT_TRUE(bde.Creer(De<TfrMIBDE>()).xpbAccesBD.Visible);
}

// The MySQL frame does not override TraiterDonnee, so a treatment with a script must be handled by
// the inherited version.
TEST(FramesTest, AMySQLTreatmentWithAScriptGoesToTheImportFrame) {
  Projet p;
  auto& frame = static_cast<TfrVarnel&>(p.Creer(De<TfrMIMySQL>()));
  // Set by hand to skip Connecter, which would also apply the connection rule and store the
  // parameters.
  frame.FConnecte = true;
  TTraitementBD traitement("Clients", "clients.sql", "PS_CLIENTS");
  frame.TraiterDonnee(&traitement);
  EXPECT_THAT(frame.TraitementsVarnel, ElementsAreArray({"Clients"}));
  EXPECT_TRUE(traitement.Fait());
}

// TfrMIOLEDB overrides neither operation and does not go through Installer, so both calls throw
// and the dialog factory stays empty.
TEST(FramesTest, OLEDBAndTheGenericRouteHaveNoParameterOperations) {
  Projet p;
  EXPECT_THROW(p.Creer(De<TfrMIOLEDB>()).RenvoyerParametresConnexion(), EAbstractError);
  EXPECT_THROW(p.frame->StockerParametresConnexion(), EAbstractError);
  EXPECT_FALSE(p.frame->FInterfaceConnexion);
}

// The modal driver for one test: runs `f` on the form and answers `resultat`.
struct Pilote {
  // The new driver is installed and the previous one kept in a single step. The lambda copies f,
  // so a temporary passed by the test may end before the dialog is shown.
  Pilote(std::function<void(TForm&)> f, int resultat)
      : precedent(SetPiloteModal([f, resultat](TForm& form) {
          f(form);
          return resultat;
        })) {}
  // Restores the earlier driver, so the effect ends with the scope even when an assertion returns
  // early.
  ~Pilote() { SetPiloteModal(precedent); }
  TPiloteModal precedent;
};

// A null module is enough because these dialogs are only built, not shown.
TEST(DialogsTest, CaptionsAndControlsOfEachDialog) {
  TfrmFirebirdConnexionServeur firebird(nullptr);
  EXPECT_EQ(firebird.edtBD.Libelle, "Chemin de base de données"_w1252);
  EXPECT_EQ(firebird.chkConnexionLocale.Caption, "Utiliser le serveur intégré à relavo"_w1252);
  EXPECT_EQ(firebird.edtCheminBD.Filter, "Bases Interbase/Firebird (*.gdb, *.fdb)|*.fdb;*.gdb|All files (*.*)|*.*");
  EXPECT_FALSE(firebird.edtUtilisateur.Visible);
  EXPECT_FALSE(firebird.edtMotDePasse.Visible);

  TfrmHyperFileConnexionServeur hyper(nullptr);
  EXPECT_EQ(hyper.lblAnalyse.Caption, "Analyse");
  EXPECT_EQ(hyper.edtAnalyse.Filter, "Analyse Windev (*.wdd)|*.wdd|All files (*.*)|*.*");
  for (TControle* c : std::initializer_list<TControle*>{&hyper.edtAnalyse, &hyper.lblAnalyse, &hyper.edtServeur,
                                                        &hyper.edtUtilisateur, &hyper.edtMotDePasse,
                                                        &hyper.chkConnexionLocale}) {
    EXPECT_FALSE(c->Visible) << c->Nom;
    EXPECT_FALSE(c->Enabled) << c->Nom;
  }

  TfrmSQLServeurConnexionServeur sql(nullptr);
  EXPECT_EQ(sql.chkAuthWindows.Caption, "Authentification Windows");
  EXPECT_EQ(sql.edtServeur.Libelle, "Nom du serveur");
  EXPECT_EQ(sql.chkConnexionLocale.Caption, "SQL Serveur 2000");
  EXPECT_FALSE(sql.chkConnexionLocale.Visible);

  TfrmMySQLConnexionServeur mysql(nullptr);
  EXPECT_EQ(mysql.lblOptions.Caption, "Options");
  EXPECT_EQ(mysql.lblDumpSQL.Caption, "Dump SQL");
  EXPECT_EQ(mysql.edtDumpSQL.Filter, "All files (*.*)|*.*|Srcipts SQL (*.sql)|*.sql");

  TfrmBDEConnexionServeur bde(nullptr);
  EXPECT_EQ(bde.edtBD.Libelle, "Chemin de base de données"_w1252);
  for (TControle* c : std::initializer_list<TControle*>{&bde.edtServeur, &bde.edtUtilisateur, &bde.edtMotDePasse,
                                                        &bde.chkConnexionLocale})
    EXPECT_FALSE(c->Visible) << c->Nom;

  TfrmOracleConnexionServeur oracle(nullptr);
  EXPECT_EQ(oracle.Caption, "Connexion RUVI");
  EXPECT_FALSE(oracle.edtUtilisateur.Visible);
  EXPECT_FALSE(oracle.chkConnexionLocale.Visible);
  // The one input box that this dialog leaves on view.
  EXPECT_TRUE(oracle.edtServeur.Visible);
}

// Each box is clicked on and then off, so the checks cover the way back as well as the first
// change. Cliquer sets the state and runs the handler without showing the form.
TEST(DialogsTest, CheckBoxRules) {
  TfrmFirebirdConnexionServeur firebird(nullptr);
  firebird.chkConnexionLocale.Cliquer(true);
  EXPECT_FALSE(firebird.edtServeur.Enabled);
  firebird.chkConnexionLocale.Cliquer(false);
  EXPECT_TRUE(firebird.edtServeur.Enabled);

  TfrmSQLServeurConnexionServeur sql(nullptr);
  sql.chkAuthWindows.Cliquer(true);
  EXPECT_FALSE(sql.edtUtilisateur.Enabled);
  EXPECT_FALSE(sql.edtMotDePasse.Enabled);
  sql.chkAuthWindows.Cliquer(false);
  EXPECT_TRUE(sql.edtUtilisateur.Enabled);
  EXPECT_TRUE(sql.edtMotDePasse.Enabled);

  TfrmMySQLConnexionServeur mysql(nullptr);
  for (bool locale : {true, false}) {
    mysql.chkConnexionLocale.Cliquer(locale);
    for (TControle* c : std::initializer_list<TControle*>{&mysql.edtServeur, &mysql.edtUtilisateur, &mysql.edtMotDePasse})
      EXPECT_EQ(c->Enabled, !locale) << c->Nom;
    for (TControle* c : std::initializer_list<TControle*>{&mysql.lblOptions, &mysql.mmOptions, &mysql.lblDumpSQL,
                                                          &mysql.edtDumpSQL})
      EXPECT_EQ(c->Enabled, locale) << c->Nom;
  }

  // This box is hidden from the user, so its handler is tried directly. Visibility is not checked
  // here, as the handler does not change it.
  TfrmHyperFileConnexionServeur hyper(nullptr);
  hyper.chkConnexionLocale.Cliquer(true);
  EXPECT_FALSE(hyper.edtServeur.Enabled);
  EXPECT_EQ(hyper.edtBD.Libelle, "Répertoire des données"_w1252);
  EXPECT_TRUE(hyper.edtCheminBD.ButtonVisible);
  EXPECT_TRUE(hyper.edtUtilisateur.Enabled);
  EXPECT_TRUE(hyper.edtMotDePasse.Enabled);
}

// Every block has its own list and dialog. Where a Pilote is used it is declared after the dialog,
// so it is removed before the dialog is destroyed.
TEST(DialogsTest, ShowModalWritesTheControlsBackOnCancelToo) {
  {
    TStringList p{"connexion_locale=0", "serveur=s", "bd=ancien", "utilisateur=u"};
    TfrmFirebirdConnexionServeur d(nullptr);
    Pilote pilote([](TForm& f) {
      auto& d = static_cast<TfrmFirebirdConnexionServeur&>(f);
      EXPECT_EQ(d.edtCheminBD.Text, "ancien");
      d.edtCheminBD.Text = "C:\\base.fdb";
      d.chkConnexionLocale.Cliquer(true);
      d.edtServeur.Text = "";
    }, mrCancel);
    EXPECT_EQ(d.ShowModal(p), mrCancel);
    // serveur was emptied, so its line is gone instead of reading "serveur=". utilisateur keeps
    // its value because its box is hidden.
    EXPECT_THAT(p.Lignes(), ElementsAreArray({"connexion_locale=1", "bd=C:\\base.fdb", "utilisateur=u"}));
  }
  {
    TStringList p{"authentification_windows=1", "serveur=s"};
    TfrmSQLServeurConnexionServeur d(nullptr);
    Pilote pilote([](TForm& f) {
      auto& d = static_cast<TfrmSQLServeurConnexionServeur&>(f);
      // The stored 1 must have been applied before the form is shown, including the click handler
      // that disables the user box.
      EXPECT_TRUE(d.chkAuthWindows.Checked);
      EXPECT_FALSE(d.edtUtilisateur.Enabled);
      d.chkAuthWindows.Cliquer(false);
    }, mrCancel);
    d.ShowModal(p);
    EXPECT_EQ(p.Value("authentification_windows"), "0");
    EXPECT_EQ(p.IndexOfName("connexion_locale"), -1);   // its box is hidden
  }
  {
    TStringList p{"options=--a", "dump_sql=/d.sql"};
    TfrmMySQLConnexionServeur d(nullptr);
    Pilote pilote([](TForm& f) {
      auto& d = static_cast<TfrmMySQLConnexionServeur&>(f);
      EXPECT_EQ(d.mmOptions.Text, "--a");
      d.mmOptions.Text = "--b";
      d.edtDumpSQL.Text = "";
      // Finds a control by its registered name. The result is a base pointer, so the cast must
      // match the real class of the box.
      static_cast<TEdit*>(d.Controle("edtMotDePasse"))->Text = "secret";
    }, mrOk);
    EXPECT_EQ(d.ShowModal(p), mrOk);
    EXPECT_EQ(p.Value("options"), "--b");
    EXPECT_EQ(p.IndexOfName("dump_sql"), -1);
    EXPECT_EQ(p.Value("mot_de_passe"), "secret");
  }
  {
    // Without a driver the dialog answers Cancel and the list keeps its values.
    TStringList p{"bd=C:\\Data"};
    TfrmBDEConnexionServeur d(nullptr);
    EXPECT_EQ(d.ShowModal(p), mrCancel);
    EXPECT_EQ(p.Value("bd"), "C:\\Data");
  }
}

// Separates the two places where a value lives: the parameter lines change with either answer, but
// the document changes only after mrOk.
TEST(DialogsTest, TheParametersActionStoresOnlyAfterOk) {
  for (int resultat : {mrCancel, mrOk}) {
    Projet p;
    TfrModule& frame = p.Creer(De<TfrMIPostgreSQL>());
    frame.RenvoyerParametresConnexion();
    Pilote pilote([](TForm& f) { static_cast<TfrmConnexionServeur&>(f).edtBD.Text = "nouvelle"; }, resultat);
    frame.actAccesBDParametresExecute(nullptr);
    EXPECT_EQ(p.dm->ParametresConnexion.Value("bd"), "nouvelle");
    pugi::xml_node acces = AccesBase(frame, false);
    // After a cancel there is no stored bd, and LireAttribut gives an empty string for it.
    EXPECT_EQ(LireAttribut(acces, "bd"), resultat == mrOk ? "nouvelle" : "");
  }
}

}  // namespace
}  // namespace dabrel

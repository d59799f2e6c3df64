// The OLE DB family without an engine: connection strings, the control flow
// of SQL Server's detach and of SQL Anywhere's start-up, checked at the
// ODBC layer on a recording driver with scripted answers.
#include "connectors/oledb.h"

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/oledb_chaine.h"
#include "connectors/sqlserveur.h"
#include "connectors/systeme.h"
#include "importtool/errors.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "platform/text_literal.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace dabrel {
namespace {
using namespace importtool;
using namespace platform::literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// What the recording driver saw, and the rows it answers to a query.
struct Journal {
  // One line for each driver call, in order; the tests compare the whole list, so an unexpected
  // call fails them as well.
  std::vector<std::string> evenements;
  // May be left unset, in which case queries return no rows.
  std::function<std::vector<std::vector<Valeur>>(const std::string& sql)> lignes;
};

// A query that runs nowhere: opening it writes its text, parameters and time limit to the journal,
// then serves the scripted rows.
class RequeteEnregistree : public TKJRequete {
 public:
  RequeteEnregistree(Journal& j, std::string sql, std::vector<Valeur> valeurs, unsigned delai)
      : j_(j), texte_(std::move(sql)), valeurs_(std::move(valeurs)), delai_(delai) {}
  std::unique_ptr<TKJRequete> NouvelleDuMemeType() const override { return nullptr; }
  void Ouvrir() override {
    // Gives for example "sql select ... <it's]x> (120 s)", with each parameter between angle
    // brackets.
    std::string e = "sql " + texte_;
    for (const Valeur& v : valeurs_) e += " <" + TexteValeur(v) + ">";
    j_.evenements.push_back(e + " (" + std::to_string(delai_) + " s)");
    // The rows are asked for at opening, so a test can set or change journal.lignes after building
    // the module.
    lignes_ = j_.lignes ? j_.lignes(texte_) : std::vector<std::vector<Valeur>>{};
    ouvert_ = true;
    courante_ = 0;
    Remplir();
  }
  void Suivant() override {
    ++courante_;
    Remplir();
  }
  void Fermer() override { ouvert_ = false; }
  bool Ouvert() const override { return ouvert_; }
  // Purely a matter of position: with no rows, the query is at its end as soon as it opens.
  bool Eof() const override { return courante_ >= lignes_.size(); }

 private:
  // Copies the current row into the fields the reader looks at. Past the last row the fields keep
  // their old contents, so Eof must be tested before reading.
  void Remplir() {
    if (Eof()) return;
    auto& champs = champs_.Elements();
    champs.assign(lignes_[courante_].size(), TKJChamp{});
    for (size_t i = 0; i < champs.size(); ++i) champs[i].valeur = lignes_[courante_][i];
  }
  Journal& j_;
  std::string texte_;
  std::vector<Valeur> valeurs_;
  unsigned delai_;
  std::vector<std::vector<Valeur>> lignes_;
  size_t courante_ = 0;
  bool ouvert_ = false;
};

// Stands in for the ODBC layer under dbOLEDB. It records the string already converted from OLE DB,
// which lets the tests check the conversion too.
class PiloteEnregistre : public PiloteSQL {
 public:
  explicit PiloteEnregistre(Journal& j) : j_(j) {}
  void Connecter(const std::string& chaine) override { j_.evenements.push_back("connecter " + chaine); }
  void Deconnecter() override { j_.evenements.push_back("deconnecter"); }
  void SetAutoCommit(bool actif) override { j_.evenements.push_back(actif ? "autocommit on" : "autocommit off"); }
  void FinTransaction(bool valider) override { j_.evenements.push_back(valider ? "commit" : "rollback"); }
  TStringList Tables() override { return {"t"}; }
  std::unique_ptr<TKJRequete> Requete(const std::string& sql, const std::vector<Valeur>& valeurs,
                                      unsigned delai) override {
    // The query keeps a reference to the journal, which must outlive it.
    return std::make_unique<RequeteEnregistree>(j_, sql, valeurs, delai);
  }

 private:
  Journal& j_;
};

// A project in a temporary folder; the data module of class T on a recording driver.
template <class T>
struct Banc {
  Banc() {
    chemin = dossier.Write("projet.xml", "<projet repertoire=\"" + dossier.Path() +
                                             "/\"><modules><import nom=\"m\"/></modules></projet>");
    projet = std::make_unique<TProjet>(chemin);
    projet->RepertoireApplication = dossier.Path();
    module = projet->Modules.at(0).get();
    dm = std::make_unique<T>(nullptr, module);
    // Registers the module in its globals and, for HyperFile, may throw; the members built so far
    // are then destroyed.
    dm->DataModuleCreate();
    module->DataModule = dm.get();
    // Replaced before any connection, so nothing reaches a real driver.
    dm->dbOLEDB.Pilote = std::make_unique<PiloteEnregistre>(journal);
  }
  testing_support::TempFolder dossier{"dabrel_oledb"};
  std::string chemin;
  std::unique_ptr<TProjet> projet;
  TModule* module = nullptr;
  // Declared before dm: the driver inside the module refers to the journal, so the module has to
  // be destroyed first.
  Journal journal;
  std::unique_ptr<T> dm;
};

// Checks both quoting rules side by side, then reads each OLE DB value back. The brace matters
// only to ODBC and the double quote only to OLE DB, while a semicolon or blanks at the ends call
// for quoting in both.
TEST(ChaineOLEDBTest, ValuesAreQuotedByEachStringsRule) {
  struct Cas {
    std::string valeur, oledb, odbc;
  } cas[] = {
      {"simple", "simple", "simple"},
      {"a;b", "\"a;b\"", "{a;b}"},
      {"dit \"non\"", "\"dit \"\"non\"\"\"", "dit \"non\""},
      {"x}y{", "x}y{", "{x}}y{}"},
      {" bords ", "\" bords \"", "{ bords }"},
      {"'guillemet", "\"'guillemet\"", "'guillemet"},
      {"", "", ""},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.valeur);
    EXPECT_EQ(ValeurOLEDB(c.valeur), c.oledb);
    EXPECT_EQ(ValeurODBC(c.valeur), c.odbc);
    // What is quoted reads back as it was.
    EXPECT_EQ(ValeurDe(LireChaineOLEDB("Provider=X;Password=" + ValeurOLEDB(c.valeur) + ";a=b"), "password"),
              c.valeur);
  }
  // The semicolon inside the single quotes belongs to the value, and the lookups ignore the case
  // of the key.
  EXPECT_EQ(ValeurDe(LireChaineOLEDB("A='it''s;';B = 2 "), "a"), "it's;");
  // Blanks around an unquoted key and value are dropped.
  EXPECT_EQ(ValeurDe(LireChaineOLEDB("A='it''s;';B = 2 "), "B"), "2");
  // In order: a quote never closed, text after a closing quote, a value without a key, a key
  // without a value.
  for (const char* casse : {"A=\"ouvert", "A=\"x\"y;B=1", "=1", "cle seule"}) {
    SCOPED_TRACE(casse);
    EXPECT_THROW(LireChaineOLEDB(casse), EDatabaseError);
  }
}

// Covers each provider branch: the bridge string passed through, SQL Server with a port and a
// password needing braces, SSPI with a data file, and HyperFile with its extended properties
// appended.
TEST(ChaineOLEDBTest, EachProviderMapsToItsODBCString) {
  // Points the settings at a file that does not exist, so the default driver names FreeTDS and
  // HFSQL are used.
  testing_support::ScopedEnv ini("DABREL_INI", "/nonexistent/Dabrel.ini");
  struct Cas {
    const char* oledb;
    const char* odbc;
  } cas[] = {
      {"Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"DRIVER={SQLite3};Database=/x.db\"",
       "DRIVER={SQLite3};Database=/x.db"},
      {"Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Password=\"p;w\";Initial Catalog=base;"
       "Data Source=127.0.0.1,1433",
       "DRIVER=FreeTDS;Server=127.0.0.1;Port=1433;Database=base;UID=sa;PWD={p;w}"},
      {"Provider=SQLNCLI.1;Integrated Security=SSPI;Persist Security Info=False;User ID=;Password=;"
       "Initial Catalog=base;Initial File Name=/d/BASE.mdf;Data Source=srv",
       "DRIVER=FreeTDS;Server=srv;Database=base;Trusted_Connection=Yes;AttachDbFilename=/d/BASE.mdf"},
      {"Provider=PCSoft.HFSQL;Initial Catalog=\"C:\\a;b\";Extended Properties=\"Language=UTF-8\"",
       "DRIVER=HFSQL;Database={C:\\a;b};Language=UTF-8"},
  };
  for (const Cas& c : cas) EXPECT_EQ(ChaineODBCPourOLEDB(c.oledb), c.odbc) << c.oledb;
  try {
    // The message is compared in full: it names the provider without its version suffix, and none
    // of the other values.
    ChaineODBCPourOLEDB("Provider=Inconnu.2;Password=secret");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Fournisseur OLE DB non pris en charge : Inconnu");
  }
}

// Runs the three possible answers to an open transaction, then the operations this family refuses
// or reduces to a fixed result.
TEST(OLEDBTest, TransactionsAndTheQuestionOnBd) {
  Banc<TdmMIOLEDBPHA> b;
  // One module fills both globals, because DataModuleCreate calls the ODBC parent before
  // registering itself.
  EXPECT_EQ(dmMIOLEDBPHA, b.dm.get());
  EXPECT_EQ(dmMIODBCPHA, b.dm.get());
  b.dm->ParametresConnexion.SetValue("bd", "Provider=MSDASQL;Extended Properties=\"DSN=x\"");
  b.dm->ConnexionBD();
  b.journal.lignes = [](const std::string&) { return std::vector<std::vector<Valeur>>{{int64_t{7}}}; };
  std::vector<std::string> questions;
  auto precedent = SetActionTransaction([&](const std::string& d) {
    questions.push_back(d);
    // Answers by the number of questions so far: 1 on the first, 3 on the second, 2 on the third.
    return static_cast<int>(questions.size() == 1 ? 1 : questions.size() == 2 ? 3 : 2);
  });
  TDataSet* ds = b.dm->RenvoyerDataSet();
  EXPECT_EQ(ds, &b.dm->adoDataset);
  // Answers 1, 3 and 2: commit, roll back, leave open.
  const std::vector<std::string> fins[] = {{"commit", "autocommit on"}, {"rollback", "autocommit on"}, {}};
  const bool resultats[] = {true, true, false};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    b.dm->dbOLEDB.BeginTrans();
    b.dm->ChargerDataSet(nullptr, "SELECT 1");
    // Forgets the events of BeginTrans and of the query, leaving only what LibererDataSet causes.
    // Closing the dataset adds nothing, since Fermer records no event.
    b.journal.evenements.clear();
    EXPECT_EQ(b.dm->LibererDataSet(ds), resultats[i]);
    EXPECT_EQ(b.journal.evenements, fins[i]);
    // A refused release leaves the dataset readable as well as the transaction open.
    EXPECT_EQ(ds->Active(), !resultats[i]);
    EXPECT_EQ(b.dm->dbOLEDB.InTransaction(), !resultats[i]);
  }
  EXPECT_THAT(questions, ElementsAre(b.dm->ParametresConnexion.Value("bd"), b.dm->ParametresConnexion.Value("bd"),
                                     b.dm->ParametresConnexion.Value("bd")));
  // Without a transaction nothing is asked.
  b.dm->Rollback();
  b.dm->ChargerDataSet(nullptr, "SELECT 1");
  EXPECT_TRUE(b.dm->LibererDataSet(ds));
  // Still three: the rollback ended the transaction left by answer 2, so this release had nothing
  // to ask.
  EXPECT_EQ(questions.size(), 3u);
  SetActionTransaction(precedent);

  try {
    b.dm->ExecuterScript(TStringList{"x"});
    ADD_FAILURE();
  } catch (const EAbstractError& e) {
    EXPECT_EQ(e.Message(), "Fonctionnalité non-prise en charge"_w1252);
  }
  EXPECT_EQ(b.dm->RenvoyerLignesAffectees(ds), -1);
  // The original is a plain runtime_error; the returned one must be a different exception, of the
  // database type, with the same message.
  std::exception_ptr erreur = std::make_exception_ptr(std::runtime_error("pilote"));
  std::exception_ptr rendue = b.dm->GererExceptionDataSet(erreur);
  EXPECT_NE(rendue, erreur);
  try {
    std::rethrow_exception(rendue);
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "pilote");
  }
  b.journal.evenements.clear();
  b.dm->DeconnexionBD();
  EXPECT_THAT(b.journal.evenements, ElementsAre("deconnecter"));
}

// SQL Server.
struct CasSQLServeur {
  // The value of authentification_windows, "1" for Windows authentication.
  const char* windows;
  const char* locale;
  // Whether a data file is given to the module; it shows in the string only with Windows
  // authentication.
  bool fichier;
  // The expected OLE DB string, where @BASE.mdf marks the place of the temporary file's path.
  const char* chaine;
};

// The local setting selects SQLNCLI instead of SQLOLEDB, Windows authentication adds Integrated
// Security, and a data file adds Initial File Name only along with the latter.
TEST(SQLServeurTest, ConnectionStringsOverAuthenticationLocalAndDataFile) {
  const CasSQLServeur cas[] = {
      {"0", "0", false, "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Password=\"p;\"\"w\";"
                        "Initial Catalog=base;Data Source=srv"},
      {"0", "1", false, "Provider=SQLNCLI.1;Persist Security Info=False;User ID=sa;Password=\"p;\"\"w\";"
                        "Initial Catalog=base;Data Source=srv"},
      {"0", "0", true, "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Password=\"p;\"\"w\";"
                       "Initial Catalog=base;Data Source=srv"},
      {"1", "0", false, "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;User ID=sa;"
                        "Password=\"p;\"\"w\";Initial Catalog=base;Data Source=srv"},
      {"1", "1", true, "Provider=SQLNCLI.1;Integrated Security=SSPI;Persist Security Info=False;User ID=sa;"
                       "Password=\"p;\"\"w\";Initial Catalog=base;Initial File Name=@BASE.mdf;Data Source=srv"},
      {"1", "0", true, "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;User ID=sa;"
                       "Password=\"p;\"\"w\";Initial Catalog=base;Initial File Name=@BASE.mdf;Data Source=srv"},
  };
  for (const CasSQLServeur& c : cas) {
    SCOPED_TRACE(std::string(c.windows) + c.locale + (c.fichier ? "f" : ""));
    Banc<TdmMISQLServeurPHA> b;
    EXPECT_EQ(dmMISQLServeurPHA, b.dm.get());
    EXPECT_EQ(dmMIOLEDBPHA, b.dm.get());
    TStringList& p = b.dm->ParametresConnexion;
    p.SetValue("authentification_windows", c.windows);
    p.SetValue("connexion_locale", c.locale);
    p.SetValue("serveur", "srv");
    p.SetValue("bd", "base");
    p.SetValue("utilisateur", "sa");
    // Holds a semicolon and a double quote, so the expected string shows it quoted with the inner
    // quote doubled.
    p.SetValue("mot_de_passe", "p;\"w");
    std::string fichier = b.dossier.Write("BASE.mdf", "");
    if (c.fichier) b.dm->SetFichierData(fichier);
    b.dm->ConnexionBD();
    std::string attendu = c.chaine;
    // Nine characters are replaced: the @ and the eight of BASE.mdf.
    if (size_t at = attendu.find('@'); at != std::string::npos) attendu.replace(at, 9, fichier);
    EXPECT_EQ(b.dm->dbOLEDB.ConnectionString, attendu);
    // The final connection (a server process of another test may cause a detach before it).
    ASSERT_FALSE(b.journal.evenements.empty());
    EXPECT_EQ(b.journal.evenements.back(), "connecter " + ChaineODBCPourOLEDB(attendu));
    // Without Windows authentication or without a file no detach is attempted, so the final
    // connection must be the only event.
    if (std::string(c.windows) == "0" || !c.fichier) {
      EXPECT_EQ(b.journal.evenements.size(), 1u);
    }
    EXPECT_EQ(b.dm->RenvoyerChaineConnexion(), std::string(c.windows) == "0" ? "sa@srv:base" : "srv:base");
  }
  // A data file that does not exist is not kept.
  Banc<TdmMISQLServeurPHA> b;
  b.dm->SetFichierData(b.dossier.Windows("absent.mdf"));
  EXPECT_EQ(b.dm->FichierData(), "");
}

// A process of a given name for the duration of a test.
struct Processus {
  Processus(const testing_support::TempFolder& dossier, const std::string& nom) {
    chemin = dossier.Native(nom);
    // An existing copy is reused, since several cases start the same program from one folder.
    std::filesystem::copy_file(TRM_RECORDING_PROGRAM_PATH, chemin, std::filesystem::copy_options::skip_existing);
    std::filesystem::permissions(chemin, std::filesystem::perms::owner_all);
    EXPECT_TRUE(Ouvrir(chemin, {"--rester"}));
    // Starting does not wait for the process to be visible, so its name is polled for at most 200
    // times 10 ms, about two seconds.
    for (int i = 0; i < 200 && !IdProcessus(nom); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid = IdProcessus(nom).value_or(0);
    EXPECT_NE(pid, 0);
  }
  ~Processus() {
    // A pid of 0 means the process was never found, so there is nothing to end.
    if (pid > 0) TerminerProcessus(pid);
    // Collects ended children without blocking. The loop stops when none is ready or none is left.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  std::string chemin;
  pid_t pid = 0;
};

// Takes one full case, then removes one condition at a time. The database is detached only when
// the engine runs, Windows authentication is on, a file is given and the count query finds the
// database.
TEST(SQLServeurTest, DetachesOnlyWithTheEngineWindowsAuthenticationAndADataFile) {
  testing_support::TempFolder programmes("dabrel_sqlservr");
  struct Cas {
    bool moteur;
    const char* windows;
    bool fichier;
    int64_t nombre;
    bool detache;
  } cas[] = {
      {true, "1", true, 1, true},  {true, "1", true, 0, false}, {false, "1", true, 1, false},
      {true, "0", true, 1, false}, {true, "1", false, 1, false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(::testing::Message() << c.moteur << c.windows << c.fichier << c.nombre);
    std::unique_ptr<Processus> moteur;
    if (c.moteur) moteur = std::make_unique<Processus>(programmes, "sqlservr.exe");
    Banc<TdmMISQLServeurPHA> b;
    // The quote and the bracket show the two ways the name is passed: as a parameter it stays
    // it's]x, and as an identifier it becomes [it's]]x].
    const std::string bd = "it's]x";
    TStringList& p = b.dm->ParametresConnexion;
    p.SetValue("authentification_windows", c.windows);
    p.SetValue("connexion_locale", "1");
    p.SetValue("serveur", "srv");
    p.SetValue("bd", bd);
    p.SetValue("utilisateur", "sa");
    if (c.fichier) b.dm->SetFichierData(b.dossier.Write("BASE.mdf", ""));
    // Serves as the answer to the count on sys.databases: 1 when the database is attached, 0 when
    // it is not.
    b.journal.lignes = [&](const std::string&) { return std::vector<std::vector<Valeur>>{{c.nombre}}; };
    b.dm->ConnexionBD();
    std::vector<std::string> attendus;
    // The check itself needs a connection to master, so it is expected even where the count is 0;
    // only the two detach statements are then missing.
    if (c.moteur && std::string(c.windows) == "1" && c.fichier) {
      attendus.push_back("connecter DRIVER=FreeTDS;Server=srv;Database=master;Trusted_Connection=Yes");
      attendus.push_back("sql select count(*) from sys.databases where name = ? <it's]x> (120 s)");
      if (c.detache) {
        attendus.push_back("sql alter database [it's]]x] set offline (0 s)");
        attendus.push_back("sql exec sys.sp_detach_db ?, true <it's]x> (0 s)");
      }
      attendus.push_back("deconnecter");
    }
    ASSERT_FALSE(b.journal.evenements.empty());
    // Removed so that the rest can be compared with the detach sequence alone, which may be empty.
    b.journal.evenements.pop_back();   // the final connection, checked above
    EXPECT_EQ(b.journal.evenements, attendus);
  }
}

// The extension is matched with its case: BASE.MDF is passed over and donnees.mdf is taken before
// z.mdf. With no match the data file stays empty.
TEST(SQLServeurTest, TheFrameTakesTheFirstDataFileWithExactlyMdf) {
  struct Cas {
    std::vector<std::string> fichiers;
    std::string attendu;
  } cas[] = {{{"BASE.MDF", "a.txt"}, ""}, {{"BASE.MDF", "donnees.mdf", "z.mdf"}, "donnees.mdf"}, {{}, ""}};
  for (const Cas& c : cas) {
    Banc<TdmMISQLServeurPHA> b;
    testing_support::TempFolder fichiers("dabrel_mdf");
    for (const auto& f : c.fichiers) b.dossier.Write(f, "");
    b.dm->FichiersManquants.Params.SetValue("AREPERTOIRE", b.dossier.Path() + "/");
    // Opened before the frame is built, because the check on FichierData directly follows its
    // construction.
    b.dm->FichiersManquants.Open();
    TfrMISQLServeur frame(nullptr, b.module);
    EXPECT_EQ(b.dm->FichierData(), c.attendu.empty() ? "" : b.dossier.Path() + "/" + c.attendu);
  }
}

// HyperFile and the folder checks.
TEST(HyperFileTest, ConnectionStringWithABdHoldingSemicolonAndQuote) {
  testing_support::TempFolder pf("dabrel_pf");
  // Needed before the bench is built: its constructor calls DataModuleCreate, which refuses the
  // module when no provider folder is found.
  std::filesystem::create_directories(pf.Native("Common Files/PC SOFT/20.0/OLEDB"));
  testing_support::ScopedEnv env("ProgramFiles", pf.Path());
  testing_support::ScopedEnv env86("ProgramFiles(x86)", nullptr);
  testing_support::ScopedEnv ini("DABREL_INI", "/nonexistent/Dabrel.ini");
  Banc<TdmMIHyperFilePHA> b;
  EXPECT_EQ(dmMIHyperFilePHA, b.dm.get());
  b.dm->ParametresConnexion.SetValue("bd", "C:\\Données;\"x\""_w1252);
  b.dm->ConnexionBD();
  EXPECT_EQ(b.dm->dbOLEDB.ConnectionString,
            "Provider=PCSoft.HFSQL;Initial Catalog=\"C:\\Données;\"\"x\"\"\";Extended Properties=\"Language=UTF-8\""_w1252);
  EXPECT_THAT(b.journal.evenements, ElementsAre("connecter DRIVER=HFSQL;Database={C:\\Données;\"x\"};Language=UTF-8"_w1252));
  EXPECT_EQ(b.dm->RenvoyerChaineConnexion(), "Connecté sur le repértoire : C:\\Données;\"x\""_w1252);
}

// Checks the precedence: both sub-folders under the first variable come before those under the
// second, so a French folder in ProgramFiles wins over an English one in ProgramFiles(x86).
// Another version's folder, 19.0, does not count.
TEST(HyperFileTest, TheProviderFolderIsLookedForInOrder) {
  const std::string message =
      "Attention : le répertoire des drivers OLEDB n'a pas été trouvé, pour lancer l'import il faut d'abord les "
      "installer, consultez l'aide du module "_w1252;
  struct Cas {
    std::vector<std::string> dossiers;   // created; "86/" under ProgramFiles(x86)
    std::string trouve;                  // empty: the module is refused
  } cas[] = {
      {{"Common Files/PC SOFT/20.0/OLEDB", "Fichiers communs/PC SOFT/20.0/OLEDB"}, "Common Files/PC SOFT/20.0/OLEDB"},
      {{"Fichiers communs/PC SOFT/20.0/OLEDB", "86/Common Files/PC SOFT/20.0/OLEDB"},
       "Fichiers communs/PC SOFT/20.0/OLEDB"},
      {{"86/Common Files/PC SOFT/20.0/OLEDB", "86/Fichiers communs/PC SOFT/20.0/OLEDB"},
       "86/Common Files/PC SOFT/20.0/OLEDB"},
      {{"86/Fichiers communs/PC SOFT/20.0/OLEDB"}, "86/Fichiers communs/PC SOFT/20.0/OLEDB"},
      {{"Common Files/PC SOFT/19.0/OLEDB"}, ""},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.trouve);
    testing_support::TempFolder pf("dabrel_pf");
    for (const auto& d : c.dossiers) std::filesystem::create_directories(pf.Native(d));
    std::filesystem::create_directories(pf.Native("86"));
    testing_support::ScopedEnv env("ProgramFiles", pf.Path());
    testing_support::ScopedEnv env86("ProgramFiles(x86)", pf.Native("86"));
    bool defini = false;
    std::string trouve = DossierProgrammeTrouve(
        {"\\Common Files\\PC SOFT\\20.0\\OLEDB", "\\Fichiers communs\\PC SOFT\\20.0\\OLEDB"}, defini);
    // True even in the last case, where nothing is found: the variables are set, so the fallback
    // on the ODBC driver does not apply.
    EXPECT_TRUE(defini);
    // The result joins the variable's value to a sub-folder written with backslashes, so
    // separators are unified before comparing.
    std::replace(trouve.begin(), trouve.end(), '\\', '/');
    EXPECT_EQ(trouve, c.trouve.empty() ? "" : pf.Native(c.trouve));
    if (c.trouve.empty()) {
      try {
        Banc<TdmMIHyperFilePHA> b;
        ADD_FAILURE();
      } catch (const EProjet& e) {
        EXPECT_EQ(e.Message(), message);
      }
      // The module registers itself before it throws; the bench then destroys it while unwinding,
      // and its destructor clears the global.
      EXPECT_EQ(dmMIHyperFilePHA, nullptr);
    } else {
      // Building the bench is the check: an exception here would fail the test.
      Banc<TdmMIHyperFilePHA> b;
    }
  }
}

// SQL Anywhere: the registry key, the programs it starts and the waits.
struct BancASA : Banc<TdmMIASAPHA> {
  BancASA() {
    std::filesystem::create_directories(dossier.Native("asa/win32"));
    std::filesystem::create_directories(dossier.Native("Outils"));
    for (const char* p : {"Outils/install_odbc.exe", "asa/win32/dbeng50.exe"}) {
      // Both programs are copies of the recorder, which writes its name and arguments to the file
      // named by TRM_RECORD_FILE.
      std::filesystem::copy_file(TRM_RECORDING_PROGRAM_PATH, dossier.Native(p));
      std::filesystem::permissions(dossier.Native(p), std::filesystem::perms::owner_all);
    }
    // Records the waits instead of sleeping, so the 2000 and 5000 ms pauses cost the tests
    // nothing.
    precedent = SetAttente([this](int ms) { attentes.push_back(ms); });
    // Takes the place of the message box: keeps its text, checks that it offers only OK, and
    // answers OK.
    boites = platform::SetMessageBoxSink([this](std::string_view, std::string_view texte, uint32_t flags) {
      messages.emplace_back(texte);
      EXPECT_EQ(flags & platform::kMbButtonsMask, platform::kMbOk);
      return platform::kIdOk;
    });
  }
  ~BancASA() {
    // Both replacements capture this bench, so they must be withdrawn before it disappears.
    SetAttente(precedent);
    platform::SetMessageBoxSink(boites);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  // Writes the Location value, which also creates the key that ConnexionBD looks for. Without this
  // call the engine counts as not installed.
  void Installer() {
    ASSERT_TRUE(platform::RegistrySetValue(platform::RegistryRoot::kLocalMachine,
                                           "Software\\Sybase\\SQL Anywhere\\Sybase SQL Anywhere 5.0", "Location",
                                           platform::TextValue(dossier.Path() + "/asa")));
  }
  // The lines the started programs wrote, once there are `n` (bounded wait).
  std::vector<std::string> Lancements(size_t n) {
    std::vector<std::string> lignes;
    for (int i = 0; i < 500; ++i) {
      // The file is read again from the start on each try, so earlier lines must not be counted
      // twice. After 500 tries, about five seconds, whatever is there is returned and the
      // comparison shows what is missing.
      lignes.clear();
      std::ifstream f(enregistrement);
      for (std::string l; std::getline(f, l);) lignes.push_back(l);
      if (lignes.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lignes;
  }
  // Declared before the variable that uses it, since members are initialised in order of
  // declaration.
  std::string enregistrement = dossier.Native("lancements.txt");
  testing_support::ScopedEnv registre{"TRM_REGISTRY", dossier.Native("registry.ini")};
  testing_support::ScopedEnv fichier{"TRM_RECORD_FILE", enregistrement};
  testing_support::ScopedEnv ini{"DABREL_INI", "/nonexistent/Dabrel.ini"};
  TAttente precedent;
  platform::MessageBoxSink boites;
  std::vector<int> attentes;
  std::vector<std::string> messages;
};

// The missing key must stop everything after the box: no driver installation, no wait, no engine
// and no connection.
TEST(ASATest, WithoutTheRegistryKeyOnlyTheBoxShows) {
  BancASA b;
  b.dm->ConnexionBD();
  EXPECT_THAT(b.messages, ElementsAre("SQL Anywhere 5.0 n'est pas installé ! Installez le avant de faire une reprise ASA"_w1252));
  EXPECT_THAT(b.journal.evenements, IsEmpty());
  EXPECT_FALSE(b.dm->dbOLEDB.Connected());
  EXPECT_THAT(b.attentes, IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(b.enregistrement));
}

// Runs the start-up with and without an engine already present. The first case adds the ending of
// the old process and its 2000 ms wait; the programs launched and the final connection are the
// same.
TEST(ASATest, ARunningEngineIsEndedThenTheEngineStartsOnTheFile) {
  for (bool enCours : {true, false}) {
    SCOPED_TRACE(enCours);
    BancASA b;
    b.Installer();
    std::unique_ptr<Processus> moteur;
    // Started from the root of the folder, not from asa/win32: the running engine is recognised by
    // its process name alone.
    if (enCours) moteur = std::make_unique<Processus>(b.dossier, "dbeng50.exe");
    // The blank in the path checks that the file reaches the engine as a single argument.
    b.dm->FichierBD = b.dossier.Path() + "/Ma base/pharma.db";
    b.dm->ConnexionBD();
    EXPECT_THAT(b.messages, IsEmpty());
    // The engine that ran was ended (and reaped by the wait).
    if (enCours) {
      // An ended process keeps its /proc entry until it is reaped, so a missing entry proves both.
      EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(moteur->pid)));
    }
    const std::vector<int> attentes = enCours ? std::vector<int>{2000, 5000} : std::vector<int>{5000};
    EXPECT_EQ(b.attentes, attentes);
    const std::string win32 = b.dossier.Path() + "/asa\\win32\\";
    std::vector<std::string> attendus = {
        "install_odbc.exe|-install|nom=asa|driver=" + win32 + "WOD50T.dll|setup=" + win32 + "WOD50T.dll",
        "dbeng50.exe|" + b.dm->FichierBD + "|-c|128M|-gb|high"};
    // The process started by the test records its own launch too.
    if (enCours) attendus.insert(attendus.begin(), "dbeng50.exe|--rester");
    std::vector<std::string> lancements = b.Lancements(attendus.size());
    // The programs run side by side and may write in any order, so both lists are sorted before
    // comparing.
    std::sort(lancements.begin(), lancements.end());
    std::sort(attendus.begin(), attendus.end());
    EXPECT_EQ(lancements, attendus);
    // No braces appear because blanks inside a value do not call for them; only blanks at its
    // ends, semicolons and braces do.
    const std::string odbc = "UID=DBA;PWD=VZU;Start=" + win32 + "dbeng50.exe -c 4096K -gb high;DatabaseFile=" +
                             b.dm->FichierBD + ";DatabaseName=Pharma;AutoStop=yes;Driver=ASA";
    EXPECT_EQ(b.dm->dbOLEDB.ConnectionString,
              "Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"" + odbc + "\"");
    // A single event: the connection was not open beforehand, so nothing is disconnected first.
    EXPECT_THAT(b.journal.evenements, ElementsAre("connecter " + odbc));
  }
}

}  // namespace
}  // namespace dabrel

// The MySQL connector on real MariaDB servers: the local server it starts
// from the tool's folder (with the dump restore), and a server of its own
// on a loopback port. Every program the connector starts is recorded.
#include <iconv.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/frames.h"
#include "connectors/mysql.h"
#include "connectors/processus.h"
#include "importtool/errors.h"
#include "platform/text_literal.h"
#include "testing/mariadb_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace dabrel {
namespace {
using namespace importtool;
using namespace platform::literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::ScopedEnv;

// UTF-8 text in code page 850, as the source application stored it.
std::string Oem850(const std::string& utf8) {
  iconv_t cd = iconv_open("CP850", "UTF-8");
  // Code page 850 takes one byte per character, so the UTF-8 length is enough room: "Zoë" is 4
  // bytes in and 3 out, and the final resize drops the byte left over.
  std::string sortie(utf8.size(), '\0');
  char* in = const_cast<char*>(utf8.data());
  char* out = sortie.data();
  size_t reste = utf8.size(), libre = sortie.size();
  iconv(cd, &in, &reste, &out, &libre);
  iconv_close(cd);
  sortie.resize(sortie.size() - libre);
  return sortie;
}

// The rows set a full record against NULLs and against empty strings, so that NULL and '' are told
// apart. The accents go in as code page 850 bytes under a latin1 declaration: é is 0x82 there but
// 0xE9 in Windows-1252, so a read without translation gives other letters.
std::string Table() {
  return "CREATE TABLE clients (id INT, nom VARCHAR(40), solde DECIMAL(10,2), naissance DATE, vu DATETIME,"
         " note VARCHAR(20)) DEFAULT CHARSET latin1;\n"
         "INSERT INTO clients VALUES (1, '" + Oem850("Hélène Évêque") + "', 12.50, '1980-02-29',"
         " '2024-03-31 02:30:15', '" + Oem850("ça va") + "');\n"
         "INSERT INTO clients VALUES (2, '" + Oem850("Zoë") + "', NULL, NULL, NULL, NULL);\n"
         "INSERT INTO clients VALUES (3, '', -0.25, '2024-12-31', '2000-01-01 00:00:00', '');\n";
}
// The order by id is what lets the rows be checked by position.
constexpr const char* kRequete = "SELECT id, nom, solde, naissance, vu, note FROM clients ORDER BY id";

// The fatal check on the count leaves this function before an index could run past the list, but
// the calling test goes on. A NULL is expected as an empty Valeur, an empty text as a Valeur
// holding an empty string, and a midnight DATETIME as a date with no time given.
void AttendreLignes(const std::vector<AppelPS>& appels) {
  ASSERT_EQ(appels.size(), 3u);
  EXPECT_THAT(appels[0].Valeurs,
              ElementsAre(Valeur(int64_t{1}), Valeur(std::string("Hélène Évêque"_w1252)), Valeur(12.5),
                          Valeur(DateHeure{1980, 2, 29}), Valeur(DateHeure{2024, 3, 31, 2, 30, 15}),
                          Valeur(std::string("ça va"_w1252))));
  EXPECT_THAT(appels[1].Valeurs, ElementsAre(Valeur(int64_t{2}), Valeur(std::string("Zoë"_w1252)), Valeur(),
                                             Valeur(), Valeur(), Valeur()));
  EXPECT_THAT(appels[2].Valeurs,
              ElementsAre(Valeur(int64_t{3}), Valeur(std::string()), Valeur(-0.25), Valeur(DateHeure{2024, 12, 31}),
                          Valeur(DateHeure{2000, 1, 1}), Valeur(std::string())));
}

// Records the programs the connector starts.
struct Lancements {
  // The observer captures this, so the object must stay where it was built. The observer it
  // replaces is kept and put back by the destructor.
  Lancements() {
    avant = SetObservateurLancements([this](const Lancement& l) {
      std::lock_guard<std::mutex> garde(verrou);
      liste.push_back(l);
    });
  }
  ~Lancements() { SetObservateurLancements(avant); }
  // Hands over what was recorded since the last call and empties the list, so that each phase of a
  // test checks its own programs.
  std::vector<Lancement> Prendre() {
    std::lock_guard<std::mutex> garde(verrou);
    return std::exchange(liste, {});
  }
  std::mutex verrou;
  std::vector<Lancement> liste;
  ObservateurLancements avant;
};

// The processes started from `dossier`'s programs.
std::vector<pid_t> ServeursDe(const std::string& dossier) {
  std::vector<pid_t> pids;
  // With an error code, a /proc that cannot be opened gives an empty list instead of an exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream f(e.path() / "cmdline");
    std::string premier;
    // The arguments in cmdline are separated by NUL bytes, so reading up to the first one gives
    // argv[0]. An entry that has no such file gives an empty text, which matches no folder.
    std::getline(f, premier, '\0');
    // A search from the end limited to position 0 is a prefix test. The folder must not be empty:
    // it would match entries whose name is no number, on which stoi throws.
    if (premier.rfind(dossier, 0) == 0) pids.push_back(std::stoi(e.path().filename()));
  }
  return pids;
}

bool AttendreFin(const std::string& dossier) {
  // Polls up to 600 times, 50 ms apart, so it waits about 30 seconds before giving up. The last
  // look at /proc decides the answer.
  for (int i = 0; i < 600 && !ServeursDe(dossier).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ServeursDe(dossier).empty();
}

// A project folder beside the tool's folder, the package's settings for the local server.
struct ProjetMySQL {
  ProjetMySQL() {
    // MySQLCompte below makes the local server run as nobody, and its data and socket are in this
    // folder.
    testing_support::GiveToUnprivileged(dossier.Path());
    // The member ini has already pointed DABREL_INI here; the file is written before the project
    // and its module are built. The port is one found free, so that the test does not meet another
    // server of the machine.
    dossier.Write("Dabrel.ini", "[Defauts]\r\nMySQLMotDePasse=" + motDePasse + "\r\nMySQLSocket=" +
                                    dossier.Native("mysql.sock") + "\r\nMySQLPort=" +
                                    std::to_string(testing_support::FreeLoopbackPort()) +
                                    "\r\nMySQLCompte=nobody\r\n");
    dossier.Write("projet.xml", "<projet repertoire=\"" + dossier.Path() +
                                    "\"><modules><import nom=\"MY\" frame=\"TfrMIMySQL\" data_module=\"TdmMIMySQLPHA\">"
                                    "<traitement fichier=\"Clients\" requete=\"\" procedure=\"PS_CLIENTS\"/>"
                                    "</import></modules></projet>");
    projet = std::make_unique<TProjet>(dossier.Windows("projet.xml"));
    projet->RepertoireApplication = outil.Application();
    module = projet->Modules.at(0).get();
    dm = std::make_unique<TdmMIMySQLPHA>(nullptr, module);
    dm->DataModuleCreate();
    // Pauses are recorded instead of slept, which keeps the tests quick and lets them check the
    // lengths asked for.
    dm->Pause = [this](int32_t ms) { pauses.push_back(ms); };
    module->DataModule = dm.get();
    frame = std::make_unique<TfrMIMySQL>(nullptr, module);
    frame->RenvoyerParametresConnexion();
  }
  ~ProjetMySQL() {
    // A test that stops at a failed assertion can leave the frame connected. This body runs before
    // the members are destroyed, so the frame, the module and the tool's folder are still there to
    // disconnect and to look for servers.
    if (frame->FConnecte) frame->Deconnecter();
    EXPECT_TRUE(AttendreFin(outil.Application()));
    // Whatever a failed test left running.
    for (pid_t pid : ServeursDe(outil.Application())) ::kill(pid, SIGKILL);
  }
  void Parametres(const std::vector<std::pair<const char*, std::string>>& valeurs) {
    for (const auto& [cle, valeur] : valeurs) dm->ParametresConnexion.SetValue(cle, valeur);
  }
  // The rows of kRequete through the tool's import of the access interface's dataset.
  std::vector<AppelPS> Importer() {
    IAccesBD& acces = *dm;
    acces.ChargerDataSet(nullptr, kRequete);
    TTraitementBD& traitement = *module->Traitements.at(0);
    // A test may import twice on one module; without this the second list would also hold the rows
    // of the first.
    dm->AppelsPS.clear();
    frame->TraiterDonnee(&traitement, *acces.RenvoyerDataSet());
    EXPECT_THAT(projet->Console.Lignes(), ElementsAre());
    return dm->AppelsPS;
  }
  std::string StockeDansLeProjet(const char* cle) {
    // With pugixml, child() on a missing node gives a null node, so the chain needs no check at
    // each level.
    pugi::xml_node acces = projet->FichierProjet.DocumentElement().child("modules").child("import").child("acces_base");
    return LireAttribut(acces, cle);
  }
  // The order of the members counts. The password and the folder come first because ini and outil
  // are built from them; destruction goes backwards, so the frame goes before the data module, and
  // both before the project that owns their module.
  std::string motDePasse = testing_support::RandomHexPassword();
  testing_support::TempFolder dossier{"dabrel_my"};
  ScopedEnv ini{"DABREL_INI", dossier.Native("Dabrel.ini")};
  testing_support::MySQL51Folder outil{motDePasse};
  std::unique_ptr<TProjet> projet;
  TModule* module = nullptr;
  std::unique_ptr<TdmMIMySQLPHA> dm;
  std::unique_ptr<TfrMIMySQL> frame;
  std::vector<int32_t> pauses;
};

// A program's arguments show in the system's process list, so the password has to travel by the
// environment, in MYSQL_PWD.
void SansMotDePasseDansLesArguments(const std::vector<Lancement>& lancements, const std::string& motDePasse) {
  for (const Lancement& l : lancements)
    for (const std::string& a : l.argv) EXPECT_THAT(a, ::testing::Not(HasSubstr(motDePasse))) << l.argv[0];
}

// Blanks, quotes and the shell's metacharacters in the dump's path and the database's name.
constexpr const char* kBase = "base `d'essai`; $(x) & y";

// Connects twice on one project. The first time starts the server and feeds it the dump; the
// second only starts the server, because the restore has cleared dump_sql.
TEST(MySQLLocalTest, RestoresTheDumpOnceThenImports) {
  ProjetMySQL p;
  Lancements lancements;
  std::filesystem::create_directories(p.dossier.Native("mes dumps"));
  const std::string dump = p.dossier.Write("mes dumps/dump $(touch x); `y` & z.sql", Table());
  p.Parametres({{"connexion_locale", "1"}, {"bd", kBase}, {"dump_sql", dump}});
  p.frame->Connecter();
  ASSERT_TRUE(p.frame->FConnecte);
  AttendreLignes(p.Importer());
  EXPECT_EQ(p.dm->RenvoyerChaineConnexion(), std::string("root@localhost:") + kBase);
  // A restore that succeeds empties dump_sql both in memory and in the project, while the
  // database's name is kept for the next connection.
  EXPECT_EQ(p.dm->ParametresConnexion.Value("dump_sql"), "");
  EXPECT_EQ(p.StockeDansLeProjet("dump_sql"), "");
  EXPECT_EQ(p.StockeDansLeProjet("bd"), kBase);
  EXPECT_THAT(p.pauses, ElementsAre(3000));

  std::vector<Lancement> premiers = lancements.Prendre();
  // Exactly two programs, in this order: the server, then the client that restores the dump into
  // it.
  ASSERT_EQ(premiers.size(), 2u);
  const std::string bin = p.outil.Application() + "/MySQL51/Bin/";
  EXPECT_EQ(premiers[0].argv.at(0), bin + "mysqld");
  EXPECT_THAT(premiers[0].argv, ::testing::Contains("--bind-address=127.0.0.1"));
  EXPECT_THAT(premiers[0].argv, ::testing::Contains("--user=nobody"));
  // The whole list is compared in order: MySQL's programs accept --no-defaults only as the first
  // option. The database's name, blanks and quotes included, must arrive as a single argument.
  EXPECT_THAT(premiers[1].argv, ElementsAre(bin + "mysql", "--no-defaults", "--socket=" + p.dossier.Native("mysql.sock"),
                                            "--default-character-set=latin1", "-u", "root",
                                            std::string("--database=") + kBase));
  // The dump is the program's input and does not appear among its arguments.
  EXPECT_EQ(premiers[1].entree, p.dossier.Native("mes dumps/dump $(touch x); `y` & z.sql"));
  EXPECT_THAT(premiers[1].environnement, ElementsAre("MYSQL_PWD=" + p.motDePasse));
  EXPECT_FALSE(std::filesystem::exists(p.dossier.Native("mes dumps/x")));
  SansMotDePasseDansLesArguments(premiers, p.motDePasse);

  // A second connection: the server again, on the data as they are, no restore.
  p.frame->Deconnecter();
  std::vector<Lancement> arret = lancements.Prendre();
  // Disconnecting runs one program, the one that asks the server to stop.
  ASSERT_EQ(arret.size(), 1u);
  EXPECT_EQ(arret[0].argv.at(0), bin + "mysqladmin");
  EXPECT_THAT(arret[0].environnement, ElementsAre("MYSQL_PWD=" + p.motDePasse));
  // The next server uses the same data folder and socket, so the first must have ended before it
  // starts.
  ASSERT_TRUE(AttendreFin(p.outil.Application()));
  p.frame->Connecter();
  ASSERT_TRUE(p.frame->FConnecte);
  AttendreLignes(p.Importer());
  std::vector<Lancement> seconds = lancements.Prendre();
  // No restore, as dump_sql is now empty, and no stop, as no server was left running.
  ASSERT_EQ(seconds.size(), 1u);
  EXPECT_EQ(seconds[0].argv.at(0), bin + "mysqld");
  SansMotDePasseDansLesArguments(arret, p.motDePasse);
  SansMotDePasseDansLesArguments(seconds, p.motDePasse);
  p.frame->Deconnecter();
  SansMotDePasseDansLesArguments(lancements.Prendre(), p.motDePasse);
}

TEST(MySQLLocalTest, AServerOfTheSameFolderIsStoppedFirst) {
  ProjetMySQL p;
  // The same folder under another spelling: a link with its name in lower case.
  std::string application = p.outil.Application();
  std::string minuscules = application;
  // tolower is undefined for a negative char, hence the passage through unsigned char.
  for (char& c : minuscules) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Without a capital in the path the two spellings would be one, and the test would prove
  // nothing.
  ASSERT_NE(minuscules, application);
  // The whole path is lowered, so the link can be made only if the folders above it exist under
  // their lower case names.
  std::filesystem::create_symlink(application, minuscules);
  struct Lien {
    // Removes the link itself and leaves the folder it leads to. Declared after the project, it
    // goes first.
    ~Lien() { std::filesystem::remove(chemin); }
    std::string chemin;
  } lien{minuscules};
  // The mysql database comes with the server, so no dump is needed.
  p.Parametres({{"connexion_locale", "1"}, {"bd", "mysql"}});
  p.frame->Connecter();
  ASSERT_TRUE(p.frame->FConnecte);
  // Closes the client's connection only; the server goes on running.
  p.dm->dbMySQL.Disconnect();
  // Our own server on the project's data, started through the other spelling.
  std::vector<pid_t> avant = ServeursDe(application);
  ASSERT_EQ(avant.size(), 1u);
  p.dm->ParametresConnexion.SetValue("connexion_locale", "0");   // so that the frame leaves it running
  p.frame->Deconnecter();
  p.dm->ParametresConnexion.SetValue("connexion_locale", "1");
  // The same process as before: with connexion_locale at 0 the frame did not stop it.
  ASSERT_EQ(ServeursDe(application), avant);
  ::kill(avant[0], SIGTERM);
  // Two servers cannot work on one data folder, so the first must be gone before the other is
  // started on it.
  ASSERT_TRUE(AttendreFin(application));
  // The server is started through the link, so its command line carries the lower case path:
  // ServeursDe finds it under that spelling and not under the tool's own.
  std::vector<std::string> argv = {minuscules + "/MySQL51/Bin/mysqld", "--no-defaults",
                                   "--datadir=" + p.dossier.Native("data"), "--socket=" + p.dossier.Native("mysql.sock"),
                                   "--skip-networking", "--user=nobody"};
  testing_support::ForegroundServer autre(argv, p.dossier.Native("inutile"), p.dossier.Native("autre.log"));
  std::vector<pid_t> autres;
  for (int i = 0; i < 600 && autres.empty(); ++i) {
    autres = ServeursDe(minuscules);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(autres.size(), 1u);
  for (int i = 0; i < 600 && !std::filesystem::exists(p.dossier.Native("mysql.sock")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The socket's file shows that it was created, not that the server answers yet, hence half a
  // second more.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // Recording begins here, so the programs of the first connection are not counted.
  Lancements lancements;
  p.frame->Connecter();
  ASSERT_TRUE(p.frame->FConnecte);
  EXPECT_TRUE(ServeursDe(minuscules).empty());   // stopped and waited for
  std::vector<Lancement> l = lancements.Prendre();
  // The stop comes first, then the start, both run from the tool's own spelling of the folder
  // although the running server was started under the other.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].argv.at(0), application + "/MySQL51/Bin/mysqladmin");
  EXPECT_EQ(l[1].argv.at(0), application + "/MySQL51/Bin/mysqld");
}

TEST(MySQLLocalTest, AFailingDumpRaisesKeepsItAndLeavesNoDatabase) {
  ProjetMySQL p;
  // The first statement is valid and the second is not, so the restore fails with a table already
  // created and there is a half-filled database to remove.
  const std::string dump = p.dossier.Write("casse.sql", "CREATE TABLE t (x INT);\nCECI N'EST PAS DU SQL;\n");
  p.Parametres({{"connexion_locale", "1"}, {"bd", kBase}, {"dump_sql", dump}});
  try {
    p.frame->Connecter();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    // 1064 is MySQL's number for a syntax error.
    EXPECT_THAT(e.Message(), HasSubstr("ERROR 1064"));
  }
  EXPECT_FALSE(p.frame->FConnecte);
  // Unlike after a success, the dump stays set.
  EXPECT_EQ(p.dm->ParametresConnexion.Value("dump_sql"), dump);
  ASSERT_TRUE(p.dm->dbMySQL.Connected());
  // The connection outlives the failed restore, and serves here to check that the database was
  // dropped.
  EXPECT_THAT(p.dm->dbMySQL.Colonne("show databases"), ::testing::Not(::testing::Contains(kBase)));
  // FConnecte is false, so the fixture's destructor will not disconnect. Without this call the
  // local server would be left running and its check would fail.
  p.dm->DeconnexionBD();
}

// The remote server, and the access interface over it.
TEST(MySQLRemoteTest, TheFramesLoginNoLocalServerNoRestore) {
  testing_support::MariaDbServer serveur;
  const std::string motDePasse = testing_support::RandomHexPassword();
  serveur.Sql("CREATE DATABASE source; CREATE USER 'lecteur'@'127.0.0.1' IDENTIFIED BY '" + motDePasse +
              "'; GRANT ALL ON source.* TO 'lecteur'@'127.0.0.1';");
  serveur.Sql(Table(), "source");
  // The frame's parameters hold no port. The client reads this variable at each connection, so it
  // must be set before Connecter.
  ScopedEnv port("MYSQL_TCP_PORT", std::to_string(serveur.Port()));
  ProjetMySQL p;
  Lancements lancements;
  // The dump named here does not exist: a restore would fail on it, and the parameter must come
  // out unchanged.
  p.Parametres({{"connexion_locale", "0"}, {"serveur", "127.0.0.1"}, {"utilisateur", "lecteur"},
                {"mot_de_passe", motDePasse}, {"bd", "source"}, {"dump_sql", "/absent.sql"}});
  p.frame->Connecter();
  ASSERT_TRUE(p.frame->FConnecte);
  EXPECT_EQ(p.dm->RenvoyerChaineConnexion(), "lecteur@127.0.0.1:source");
  AttendreLignes(p.Importer());
  EXPECT_EQ(p.dm->ParametresConnexion.Value("dump_sql"), "/absent.sql");
  EXPECT_TRUE(p.pauses.empty());

  IAccesBD& acces = *p.dm;
  TClientDataSet autre;
  // The dataset passed in is left alone; the rows arrive in the data module's own.
  acces.ChargerDataSet(&autre, "SELECT nom FROM clients WHERE id = 2");
  EXPECT_FALSE(autre.Active());
  ASSERT_TRUE(p.dm->dataset.Active());
  EXPECT_EQ(p.dm->dataset.Field(0), Valeur(std::string("Zoë"_w1252)));
  acces.ExecuterScript(TStringList{"CREATE TABLE autre (x INT);", "INSERT INTO autre VALUES (1), (2);"});
  EXPECT_FALSE(p.dm->dataset.Active());   // it was still reading
  acces.ChargerDataSet(nullptr, "UPDATE autre SET x = x + 1");
  // MySQL counts the rows an update changes, not those it matches. Here 1 and 2 become 2 and 3, so
  // both count.
  EXPECT_EQ(acces.RenvoyerLignesAffectees(nullptr), 2);
  EXPECT_THAT(acces.RenvoyerTables()->Lignes(), ElementsAre("autre", "clients"));
  for (auto operation : {&IAccesBD::Commit, &IAccesBD::Rollback}) {
    try {
      (acces.*operation)();
      ADD_FAILURE() << "no error";
    } catch (const EAbstractError& e) {
      EXPECT_EQ(e.Message(), "Fonctionnalité non prise en charge !"_w1252);
    }
  }
  std::exception_ptr erreur = std::make_exception_ptr(EDatabaseError("x"));
  // Two exception pointers are equal when they refer to the same exception object: it comes back
  // as it was given.
  EXPECT_EQ(acces.GererExceptionDataSet(erreur), erreur);
  acces.ChargerDataSet(nullptr, kRequete);
  // The answer is false, yet the dataset is closed.
  EXPECT_FALSE(acces.LibererDataSet(&p.dm->dataset));
  EXPECT_FALSE(p.dm->dataset.Active());
  EXPECT_THROW(acces.ChargerDataSet(nullptr, "SELECT * FROM absente"), EDatabaseError);
  // A value is bounded in size.
  try {
    // The bound itself is allowed: 16777217 bytes raise the error, and 16777216 come whole below.
    acces.ChargerDataSet(nullptr, "SELECT REPEAT('x', " + std::to_string(kTailleMaxChampMySQL + 1) + ")");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Champ trop long"));
  }
  acces.ChargerDataSet(nullptr, "SELECT REPEAT('x', " + std::to_string(kTailleMaxChampMySQL) + ")");
  EXPECT_EQ(std::get<std::string>(p.dm->dataset.Field(0)).size(), kTailleMaxChampMySQL);

  p.frame->Deconnecter();
  // Nothing was started from the connection to the disconnection: a remote server is neither
  // launched nor stopped.
  EXPECT_TRUE(lancements.Prendre().empty());
}

}  // namespace
}  // namespace dabrel

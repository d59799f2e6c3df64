// The generic route over real ODBC drivers: a SQLite file (libsqliteodbc)
// and a private PostgreSQL server (odbc-postgresql), through the package's
// classes and through the package loaded as the tool loads it.
#include <sys/stat.h>

#include <memory>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/odbc.h"
#include "importtool/errors.h"
#include "importtool/host.h"
#include "platform/text_literal.h"
#include "testing/mariadb_server.h"
#include "testing/odbc_drivers.h"
#include "testing/postgres_server.h"
#include "testing/temp_folder.h"

namespace dabrel {
namespace {
using namespace importtool;
using namespace platform::literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing_support::RunProgram;

// The seeded source: accents, a character outside Windows-1252, NULLs, a numeric, a date.
constexpr const char* kSchema =
    "CREATE TABLE clients (id INTEGER, nom VARCHAR(40), solde NUMERIC(10,2), naissance DATE, note VARCHAR(20));"
    "INSERT INTO clients VALUES (1, 'Hélène Œuvre', 12.50, '1980-02-29', 'ça € va');"
    "INSERT INTO clients VALUES (2, 'Zoë', NULL, NULL, '日本');"
    "INSERT INTO clients VALUES (3, '', -0.25, '2024-12-31', NULL);";
// The order by id fixes the position of each row for the checks.
constexpr const char* kRequete = "SELECT id, nom, solde, naissance, note FROM clients ORDER BY id";
// A text far longer than the size its column declares: "é" then 5000 "x".
constexpr const char* kLongSQLite =
    "CREATE TABLE longs (t VARCHAR); INSERT INTO longs VALUES ('é' || replace(hex(zeroblob(2500)), '0', 'x'));";
// The same text as in SQLite, which has hex write the 2500 zero bytes as 5000 digits "0" and turns
// each into an x.
constexpr const char* kLongPostgreSQL =
    "CREATE TABLE longs (t VARCHAR); INSERT INTO longs VALUES ('é' || repeat('x', 5000));";

// MariaDB wants a length on VARCHAR, so the column is a TEXT.
constexpr const char* kLongMariaDB =
    "CREATE TABLE longs (t TEXT); INSERT INTO longs VALUES (CONCAT('é', REPEAT('x', 5000)));";

// Checks the three seeded rows as they reach the stored procedure. Œ and € exist in Windows-1252
// but not in ISO Latin-1, so they show which of the two is really used.
void AttendreLignesSeedees(const std::vector<AppelPS>& appels) {
  ASSERT_EQ(appels.size(), 3u);
  for (const auto& a : appels) {
    EXPECT_EQ(a.Fichier, "Clients");
    EXPECT_EQ(a.Procedure, "PS_CLIENTS");
    EXPECT_FALSE(a.Option);
    EXPECT_EQ(a.Mode, TEndTransactionMode::etmStayIn);
  }
  EXPECT_THAT(appels[0].Valeurs, ElementsAre(Valeur(int64_t{1}), Valeur(std::string("Hélène Œuvre"_w1252)),
                                             Valeur(12.5), Valeur(DateHeure{1980, 2, 29}),
                                             Valeur(std::string("ça € va"_w1252))));
  // The two Japanese characters have no place in Windows-1252 and each becomes a question mark,
  // while the NULLs stay empty values.
  EXPECT_THAT(appels[1].Valeurs, ElementsAre(Valeur(int64_t{2}), Valeur(std::string("Zoë"_w1252)), Valeur(),
                                             Valeur(), Valeur(std::string("??"))));
  EXPECT_THAT(appels[2].Valeurs, ElementsAre(Valeur(int64_t{3}), Valeur(std::string()), Valeur(-0.25),
                                             Valeur(DateHeure{2024, 12, 31}), Valeur()));
}

// The database file is in a temporary folder that goes with this object, so a test declares the
// source before the route that reads it.
struct SourceSQLite {
  SourceSQLite() {
    testing_support::OdbcFolder();
    fichier = dossier.Native("source.db");
    // The sqlite3 program creates the file and fills it; what it prints is shown if it fails.
    auto r = RunProgram({"/usr/bin/sqlite3", fichier, std::string(kSchema) + kLongSQLite});
    EXPECT_EQ(r.status, 0) << r.output;
  }
  std::string Chaine() const { return "DRIVER={SQLite3};Database=" + fichier; }
  testing_support::TempFolder dossier{"dabrel_sqlite"};
  std::string fichier;
};

// Reached by a data source name, so the connection string holds neither address nor login: these
// are in the entry registered for the driver.
struct SourcePostgreSQL {
  SourcePostgreSQL() {
    testing_support::OdbcFolder();
    serveur.Psql("CREATE DATABASE source");
    serveur.Psql(std::string(kSchema) + kLongPostgreSQL, "source");
    testing_support::AddOdbcDataSource(
        dsn, "Driver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" + std::to_string(serveur.Port()) +
                 "\nDatabase=source\nUsername=" + serveur.User() + "\nPassword=" + serveur.Password() + "\n");
  }
  std::string Chaine() const { return "DSN=" + dsn; }
  testing_support::PostgresServer serveur;
  // Declared after the server because it takes the server's port, which also keeps the names of
  // two running servers apart.
  std::string dsn = "pgsource" + std::to_string(serveur.Port());
};

// The database, the session that fills it and the ODBC connection all use utf8mb4, so the seeded
// characters arrive intact and the only loss is in the passage to Windows-1252.
struct SourceMariaDB {
  SourceMariaDB() {
    testing_support::OdbcFolder();
    serveur.Sql("CREATE DATABASE source CHARACTER SET utf8mb4; CREATE USER 'lecteur'@'127.0.0.1' IDENTIFIED BY '" +
                motDePasse + "'; GRANT ALL ON source.* TO 'lecteur'@'127.0.0.1';");
    serveur.Sql(std::string(kSchema) + kLongMariaDB, "source", "utf8mb4");
  }
  std::string Chaine() const {
    return "DRIVER={MariaDB};SERVER=127.0.0.1;PORT=" + std::to_string(serveur.Port()) +
           ";DATABASE=source;UID=lecteur;PWD=" + motDePasse + ";CHARSET=utf8mb4";
  }
  testing_support::MariaDbServer serveur;
  std::string motDePasse = testing_support::RandomHexPassword();
};

// A project with one ODBC module on `chaine` and one treatment reading `requete`.
struct ProjetODBC {
  // The query goes to a file that the treatment names, and the connection string goes as it is
  // into a quoted XML attribute: it must hold no double quote, ampersand or "<".
  ProjetODBC(const std::string& chaine, const std::string& requete) {
    dossier.Write("lecture.sql", requete);
    chemin = dossier.Write(
        "projet.xml", "<projet repertoire=\"" + dossier.Path() + "\"><modules><import nom=\"ODBC\" ressources=\"" +
                          dossier.Path() + "\" frame=\"TfrMIKJ\" data_module=\"TdmMIODBCPHA\"><acces_base bd=\"" +
                          chaine + "\"/><traitement fichier=\"Clients\" requete=\"lecture.sql\" "
                          "procedure=\"PS_CLIENTS\"/></import></modules></projet>");
    projet = std::make_unique<TProjet>(chemin);
    // Owned by the project; the pointer is good as long as the project is.
    module = projet->Modules.at(0).get();
  }
  testing_support::TempFolder dossier{"dabrel_projet"};
  std::string chemin;
  std::unique_ptr<TProjet> projet;
  TModule* module = nullptr;
};

// The package's classes, connected on `chaine`, with the main query's SQL.
struct Route {
  Route(const std::string& chaine, const std::string& requete) : p(chaine, requete) {
    dm = std::make_unique<TdmMIODBCPHA>(nullptr, p.module);
    dm->DataModuleCreate();
    p.module->DataModule = dm.get();
    frame = std::make_unique<TfrMIKJ>(nullptr, p.module);
    // ConnexionBD reads bd when it builds the connection, so the value comes before Connecter.
    dm->ParametresConnexion.SetValue("bd", chaine);
    frame->Connecter();
    // Set after connecting, because ConnexionBD makes a new main query and a text given to the old
    // one would be lost.
    dm->qryKJ()->SQL().SetText(requete);
  }
  TTraitementBD& Traitement() { return *p.module->Traitements.at(0); }
  void Traiter() { frame->TraiterDonnee(&Traitement()); }
  // Declared first, so the project and its module outlive the data module and the frame that were
  // given them.
  ProjetODBC p;
  std::unique_ptr<TdmMIODBCPHA> dm;
  std::unique_ptr<TfrMIKJ> frame;
};

// Gives n rows from 1 to n, for n of at least 1. With 3, the query starts at 1, adds 2 and 3, and
// stops as 3 is not below 3.
std::string Compteur(int n) {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(n) +
         ") SELECT x, 'ligne' FROM c";
}

TEST(GenericRouteTest, ReleasesThePreparationEvery20000RecordsAndAtTheEnd) {
  SourceSQLite source;
  Route route(source.Chaine(), Compteur(45000));
  // The calls are counted but not kept, as there are 45000 of them.
  route.dm->GarderAppels = false;
  route.Traiter();
  // Each pair is the number of records so far and the flag passed with it. 45000 rows give two
  // full lots of 20000, then a last release for the remaining 5000.
  EXPECT_THAT(route.dm->AppelsDePreparer,
              ElementsAre(std::pair<int64_t, bool>{20000, true}, std::pair<int64_t, bool>{40000, true},
                          std::pair<int64_t, bool>{45000, true}));
  EXPECT_EQ(route.Traitement().Succes(), 45000);
  EXPECT_TRUE(route.Traitement().Fait());
  EXPECT_FALSE(route.dm->qryKJ()->Ouvert());
}

TEST(GenericRouteTest, EachAnswerCountsAndATransferredRowEndsTheTreatment) {
  SourceSQLite source;
  Route route(source.Chaine(), Compteur(10));
  // One answer per row. The query has ten rows, but the sixth answer ends the treatment, so six
  // answers are enough.
  const TResultatCreationDonnees reponses[] = {rcdImporte, rcdAvertissement, rcdRejete, rcdErreur, rcdImporte,
                                               rcdTransfere};
  // Calls are numbered from 1, hence the shift. A treatment that went on past the sixth row would
  // read beyond the array.
  route.dm->ReponsePS = [&](int64_t n, const AppelPS&) { return reponses[n - 1]; };
  route.Traiter();
  const TTraitement& t = route.Traitement();
  // The first and fifth answers are the two successes; the transferred row adds to no counter,
  // though its call is counted below.
  EXPECT_EQ(t.Succes(), 2);
  EXPECT_EQ(t.Avertissements(), 1);
  EXPECT_EQ(t.Rejets(), 1);
  EXPECT_EQ(t.Erreurs(), 1);
  EXPECT_EQ(route.dm->NombreAppelsPS, 6);
  EXPECT_FALSE(t.Fait());
  EXPECT_EQ(route.frame->FResultat, rcdErreurSysteme);
  // One release, at the sixth record, with false: the treatment was aborted, not brought to its
  // end.
  EXPECT_THAT(route.dm->AppelsDePreparer, ElementsAre(std::pair<int64_t, bool>{6, false}));
  EXPECT_THAT(route.p.projet->Console.Lignes(), ElementsAre("Clients : Operation aborted"));
  EXPECT_FALSE(route.dm->qryKJ()->Ouvert());
}

TEST(GenericRouteTest, NoRowsIsDoneAndCancellingIsNot) {
  SourceSQLite source;
  {
    Route route(source.Chaine(), "SELECT id FROM clients WHERE id > 100");
    EXPECT_EQ(dmMIKJPHA, route.dm.get());
    EXPECT_EQ(dmMIODBCPHA, route.dm.get());
    route.Traiter();
    // With no rows there is still one release at the end, for 0 records, and the treatment counts
    // as done.
    EXPECT_THAT(route.dm->AppelsDePreparer, ElementsAre(std::pair<int64_t, bool>{0, true}));
    EXPECT_TRUE(route.Traitement().Fait());
  }
  // The route has gone out of scope, and its data module has cleared both globals, the one of its
  // base class and its own.
  EXPECT_EQ(dmMIKJPHA, nullptr);
  EXPECT_EQ(dmMIODBCPHA, nullptr);
  {
    Route route(source.Chaine(), Compteur(100));
    route.dm->ReponsePS = [&](int64_t n, const AppelPS&) {
      // The cancellation is asked for during the tenth answer: that row is still counted, and the
      // loop stops before the eleventh.
      if (n == 10) route.frame->FAnnulation = true;
      return rcdImporte;
    };
    route.Traiter();
    EXPECT_EQ(route.Traitement().Succes(), 10);
    // A cancelled treatment is released with true, as a normal end is, but is not marked as done.
    EXPECT_THAT(route.dm->AppelsDePreparer, ElementsAre(std::pair<int64_t, bool>{10, true}));
    EXPECT_FALSE(route.Traitement().Fait());
  }
}

TEST(GenericRouteTest, ADriverErrorGoesToTheConsoleAndAnUnconnectedFrameToTheImportFrame) {
  SourceSQLite source;
  {
    Route route(source.Chaine(), "SELECT * FROM absente");
    route.Traiter();
    ASSERT_EQ(route.p.projet->Console.Lignes().size(), 1u);
    EXPECT_THAT(route.p.projet->Console.Lignes()[0], HasSubstr("Clients : Erreur SQL"));
    EXPECT_THAT(route.p.projet->Console.Lignes()[0], HasSubstr("absente"));
    EXPECT_FALSE(route.Traitement().Fait());
  }
  {
    // Connecting does not fail on the unknown driver, since the connection opens on first use: the
    // error comes out when the treatment runs.
    Route route("DRIVER={Absent};Database=x", kRequete);
    route.Traiter();
    ASSERT_EQ(route.p.projet->Console.Lignes().size(), 1u);
    EXPECT_THAT(route.p.projet->Console.Lignes()[0], HasSubstr("Clients : Connexion ODBC impossible"));
  }
  {
    // A field is bounded in size (here 18 MB of text).
    Route route(source.Chaine(), "SELECT replace(hex(zeroblob(9000000)), '0', 'x')");
    route.Traiter();
    ASSERT_EQ(route.p.projet->Console.Lignes().size(), 1u);
    EXPECT_THAT(route.p.projet->Console.Lignes()[0], HasSubstr("Clients : Champ trop long"));
    // The error came while the first row was read, before any call.
    EXPECT_EQ(route.dm->NombreAppelsPS, 0);
  }
  {
    Route route(source.Chaine(), kRequete);
    // A frame that is not connected hands the treatment to the import frame's own processing and
    // makes no call itself.
    route.frame->FConnecte = false;
    route.Traiter();
    EXPECT_THAT(route.frame->TraitementsVarnel, ElementsAre("Clients"));
    EXPECT_EQ(route.dm->NombreAppelsPS, 0);
  }
}

// The access interface, the same over each kind of source.
void VerifierAccesBD(const std::string& chaine) {
  Route route(chaine, kRequete);
  IAccesBD& acces = *route.dm;
  EXPECT_THROW(acces.ChargerDataSet(nullptr, kRequete), EDatabaseError);   // no query built yet

  TClientDataSet autre;
  // This call builds the second query, so it has to come before ChargerDataSet; what it returns is
  // the data module's own dataset.
  TDataSet* dataset = acces.RenvoyerDataSet();
  ASSERT_EQ(dataset, &route.dm->dataset);
  // As with the MySQL connector, the dataset passed in stays closed and the rows go to the
  // module's.
  acces.ChargerDataSet(&autre, kRequete);
  EXPECT_FALSE(autre.Active());
  ASSERT_TRUE(dataset->Active());
  ASSERT_EQ(dataset->FieldCount(), 5);
  EXPECT_EQ(dataset->FieldName(1), "nom");
  EXPECT_EQ(dataset->Field(1), Valeur(std::string("Hélène Œuvre"_w1252)));
  int lignes = 0;
  for (; !dataset->Eof(); dataset->Next()) ++lignes;
  EXPECT_EQ(lignes, 3);
  // A query that reads rows has no count of affected rows, given as -1.
  EXPECT_EQ(acces.RenvoyerLignesAffectees(dataset), -1);

  // The generic route only reads: the script, the commit and the rollback all raise the same
  // error.
  for (const auto& operation : std::vector<std::function<void()>>{
           [&] { acces.ExecuterScript(TStringList{"DELETE FROM clients"}); }, [&] { acces.Commit(); },
           [&] { acces.Rollback(); }}) {
    try {
      operation();
      ADD_FAILURE() << "no error";
    } catch (const EAbstractError& e) {
      EXPECT_EQ(e.Message(), "Fonctionnalité non-supporté !"_w1252);
    }
  }
  std::exception_ptr erreur = std::make_exception_ptr(EDatabaseError("x"));
  // The same exception object comes back, neither replaced nor wrapped.
  EXPECT_EQ(acces.GererExceptionDataSet(erreur), erreur);

  // The first release closes the dataset and destroys the query built for it, and still answers
  // false.
  EXPECT_FALSE(acces.LibererDataSet(dataset));
  EXPECT_FALSE(dataset->Active());
  EXPECT_EQ(route.dm->Fqry, nullptr);
  EXPECT_FALSE(acces.LibererDataSet(dataset));   // only closes the dataset

  std::unique_ptr<TStringList> premiere = acces.RenvoyerTables();
  std::unique_ptr<TStringList> seconde = acces.RenvoyerTables();
  // Each call makes a new list that belongs to the caller, so freeing the first leaves the second
  // whole.
  EXPECT_NE(premiere.get(), seconde.get());
  EXPECT_THAT(premiere->Lignes(), ElementsAre("clients", "longs"));
  premiere.reset();
  EXPECT_THAT(seconde->Lignes(), ElementsAre("clients", "longs"));
  EXPECT_THAT(acces.RenvoyerTables()->Lignes(), ElementsAre("clients", "longs"));

  // Setting the SQL of the open main query closes it first.
  TKJRequete& q = *route.dm->qryKJ();
  q.Ouvrir();
  // Opening already places the query on its first record.
  EXPECT_EQ(q.EnregNo(), 1);
  q.SQL().SetText("SELECT 1");
  EXPECT_FALSE(q.Ouvert());
  q.Ouvrir();
  EXPECT_EQ(std::get<int64_t>(q.Champs()[0].Valeur()), 1);

  // A text longer than its column's declared size comes whole.
  q.SQL().SetText("SELECT t, t FROM longs");
  q.Ouvrir();
  ASSERT_FALSE(q.Eof());
  // One byte for é in Windows-1252 and 5000 for the x: 5001 in all.
  EXPECT_EQ(q.Champs()[0].Valeur(), Valeur("é"_w1252 + std::string(5000, 'x')));
  // The column is asked for twice so that a second long text in the same row is checked as well.
  EXPECT_EQ(q.Champs()[1].Valeur(), q.Champs()[0].Valeur());
  q.Suivant();
  EXPECT_TRUE(q.Eof());

  route.dm->DeconnexionBD();
  // Disconnecting closes the connection and its queries without destroying them, so q can still be
  // used here.
  EXPECT_FALSE(route.dm->dbKJ()->Connected());
  EXPECT_FALSE(q.Ouvert());
}

TEST(AccesBDTest, TheOperationsOverEachKind) {
  {
    // The checks are shared, so the trace tells which source a failure belongs to.
    SCOPED_TRACE("odbc-sqlite");
    SourceSQLite source;
    VerifierAccesBD(source.Chaine());
  }
  {
    SCOPED_TRACE("odbc-postgresql");
    SourcePostgreSQL source;
    VerifierAccesBD(source.Chaine());
  }
}

// Through the package loaded with dlopen, as the tool runs it.
void ImporterParLePaquet(const std::string& chaine) {
  ProjetODBC p(chaine, kRequete);
  // Declared before the module and the frame, so it is destroyed after them: the code of their
  // destructors is in the library it loaded.
  TPaquet paquet(TRM_DABREL_PATH);
  std::unique_ptr<TdmPHA> dm = paquet.CreerDataModule("TdmMIODBCPHA", nullptr, p.module);
  p.module->DataModule = dm.get();
  std::unique_ptr<TfrModule> frame = paquet.CreerFrame("TfrMIKJ", nullptr, p.module);
  // The interface must be recognised across the library's border, which needs the test and the
  // package to agree on its type.
  EXPECT_NE(dynamic_cast<IAccesBD*>(dm.get()), nullptr);
  // An unknown class name raises an exception inside the package that the test can catch by its
  // type.
  EXPECT_THROW(paquet.CreerFrame("TfrInconnu", nullptr, p.module), EProjet);
  dm->ParametresConnexion.SetValue("bd", chaine);
  frame->Connecter();
  ASSERT_TRUE(frame->FConnecte);
  TTraitementBD& traitement = *p.module->Traitements.at(0);
  dm->qryKJ()->SQL().LoadFromFile(p.module->RepertoireRessources + "\\" + traitement.RequeteSelection);
  frame->TraiterDonnee(&traitement);
  AttendreLignesSeedees(dm->AppelsPS);
  EXPECT_EQ(traitement.Succes(), 3);
  EXPECT_TRUE(traitement.Fait());
  // The frame goes first, then the data module it works on, while the project and the package are
  // still there.
  frame.reset();
  dm.reset();
}

// The command-line host on the same project: what it prints, and the project it leaves.
void ImporterParLHote(const std::string& chaine) {
  ProjetODBC p(chaine, kRequete);
  auto r = RunProgram({TRM_RELAVO_HOST_PATH, TRM_DABREL_PATH, p.dossier.Native("projet.xml")});
  EXPECT_EQ(r.status, 0) << r.output;
  // The whole output is compared, so any other line fails the test. The texts are expected in
  // UTF-8, and an empty text prints as nothing where a missing value prints as NULL.
  EXPECT_EQ(r.output,
            "ExecuterPS Clients PS_CLIENTS : 1 | Hélène Œuvre | 12.5 | 1980-02-29 00:00:00 | ça € va\n"
            "ExecuterPS Clients PS_CLIENTS : 2 | Zoë | NULL | NULL | ??\n"
            "ExecuterPS Clients PS_CLIENTS : 3 |  | -0.25 | 2024-12-31 00:00:00 | NULL\n"
            "Clients : succes=3 avertissements=0 rejets=0 erreurs=0 fait=1\n");
}

// Each source goes through both ways in: the package loaded in this process, then the host program
// with a fresh project.
TEST(ImportTest, ASQLiteFileThroughTheTool) {
  SourceSQLite source;
  ImporterParLePaquet(source.Chaine());
  ImporterParLHote(source.Chaine());
}

TEST(ImportTest, APostgreSQLDatabaseThroughTheTool) {
  SourcePostgreSQL source;
  ImporterParLePaquet(source.Chaine());
  ImporterParLHote(source.Chaine());
}

TEST(ImportTest, AMariaDBDatabaseThroughTheTool) {
  SourceMariaDB source;
  ImporterParLePaquet(source.Chaine());
  ImporterParLHote(source.Chaine());
}

TEST(ImportTest, AProjectThatDoesNotParseIsReportedAndLeftAsItIs) {
  testing_support::TempFolder dossier("dabrel_casse");
  // The import element is still open when modules is closed, so the XML is not well formed.
  const std::string contenu = "<projet><modules><import></modules>";
  dossier.Write("projet.xml", contenu);
  auto r = RunProgram({TRM_RELAVO_HOST_PATH, TRM_DABREL_PATH, dossier.Native("projet.xml")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.output, HasSubstr("est illisible"));
  std::ifstream fichier(dossier.Native("projet.xml"));
  // The file must hold the same bytes after the failed run: a project that could not be read is
  // not written back.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fichier), {}), contenu);
}

}  // namespace
}  // namespace dabrel

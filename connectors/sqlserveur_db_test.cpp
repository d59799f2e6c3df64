// SQL Server through FreeTDS's ODBC driver against the protocol-level fake
// server on 127.0.0.1 (SQL login): a seeded source imported through the SQL
// Server frame, and ADO transactions ended by the tool's answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/sqlserveur.h"
#include "importtool/errors.h"
#include "platform/text_literal.h"
#include "testing/odbc_drivers.h"
#include "testing/postgres_server.h"
#include "testing/scoped_env.h"
#include "testing/tds_fake_server.h"
#include "testing/temp_folder.h"

namespace dabrel {
namespace {
using namespace importtool;
using namespace platform::literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::RunProgram;

// Covers accented text, a row of nulls, a leap day and a negative fraction, the values most easily
// damaged on the way through the driver.
constexpr const char* kSource =
    "CREATE TABLE patients (id INTEGER, nom VARCHAR(40), solde NUMERIC(10,2), naissance DATE);"
    "INSERT INTO patients VALUES (1, 'Hélène Lefèvre', 12.5, '1980-02-29');"
    "INSERT INTO patients VALUES (2, NULL, NULL, NULL);"
    "INSERT INTO patients VALUES (3, 'Zoë', -0.25, '2024-12-31');";

// Builds the whole chain for one test: a SQLite file as the data, the fake server over it, a
// project read from XML, then the module and its frame.
struct BancTDS {
  BancTDS() {
    testing_support::OdbcFolder();
    auto r = RunProgram({"/usr/bin/sqlite3", dossier.Native("source.db"), kSource});
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(r.status, 0) << r.output;
    // The double quote in the password makes the login depend on correct quoting, both in the
    // project's XML and in the connection string.
    serveur = std::make_unique<testing_support::TdsFakeServer>(dossier.Native("source.db"), "relavo", "se\"cret",
                                                               "pharma");
    dossier.Write("patients.sql", "SELECT id, nom, solde, naissance FROM patients ORDER BY id");
    projet = std::make_unique<TProjet>(dossier.Write(
        "projet.xml", "<projet repertoire=\"" + dossier.Path() + "/\"><modules><import nom=\"SQLServeur\" "
                          "ressources=\"" + dossier.Path() + "\"><acces_base serveur=\"127.0.0.1," +
                          std::to_string(serveur->Port()) +
                          "\" bd=\"pharma\" utilisateur=\"relavo\" mot_de_passe=\"se&quot;cret\"/>"
                          "<traitement fichier=\"Patients\" requete=\"patients.sql\" procedure=\"PS_PATIENTS\"/>"
                          "</import></modules></projet>"));
    module = projet->Modules.at(0).get();
    dm = std::make_unique<TdmMISQLServeurPHA>(nullptr, module);
    dm->DataModuleCreate();
    // The module gets a plain pointer; `dm` keeps ownership.
    module->DataModule = dm.get();
    frame = std::make_unique<TfrMISQLServeur>(nullptr, module);
    frame->RenvoyerParametresConnexion();
    dm->ParametresConnexion.SetValue("bd", "pharma");   // stored, not loaded
  }
  // Declaration order matters. The folder comes first because the configuration file is written
  // into it during member initialization, and members are destroyed in reverse, so the frame and
  // data module go before the project and server they use.
  testing_support::TempFolder dossier{"dabrel_tds"};
  testing_support::ScopedEnv freetds{"FREETDSCONF", dossier.Write("freetds.conf", "[global]\n")};
  // A path that does not exist keeps a settings file on the machine from changing the defaults
  // under test.
  testing_support::ScopedEnv ini{"DABREL_INI", "/nonexistent/Dabrel.ini"};
  std::unique_ptr<testing_support::TdsFakeServer> serveur;
  std::unique_ptr<TProjet> projet;
  // Points into `projet`, which owns the module.
  TModule* module = nullptr;
  std::unique_ptr<TdmMISQLServeurPHA> dm;
  std::unique_ptr<TfrMISQLServeur> frame;
};

TEST(SQLServeurImportTest, ASeededSourceThroughFreeTDSAndTheFrame) {
  BancTDS b;
  b.frame->Connecter();
  ASSERT_TRUE(b.frame->FConnecte);
  EXPECT_EQ(b.dm->RenvoyerChaineConnexion(), "relavo@127.0.0.1," + std::to_string(b.serveur->Port()) + ":pharma");
  TTraitementBD& traitement = *b.module->Traitements.at(0);
  b.frame->TraiterDonnee(&traitement);
  // An empty console shows that the import reported nothing, so a row refused with a message would
  // fail here.
  EXPECT_THAT(b.projet->Console.Lignes(), ElementsAre());
  ASSERT_EQ(b.dm->AppelsPS.size(), 3u);
  // The seed is UTF-8 while the expected text is Windows-1252, so this also checks the character
  // conversion. The date arrives as a date value, not as text.
  EXPECT_THAT(b.dm->AppelsPS[0].Valeurs, ElementsAre(Valeur(int64_t{1}), Valeur(std::string("Hélène Lefèvre"_w1252)),
                                                     Valeur(12.5), Valeur(DateHeure{1980, 2, 29})));
  // A SQL NULL must arrive as an empty Valeur, not as an empty string or zero.
  EXPECT_THAT(b.dm->AppelsPS[1].Valeurs, ElementsAre(Valeur(int64_t{2}), Valeur(), Valeur(), Valeur()));
  EXPECT_THAT(b.dm->AppelsPS[2].Valeurs, ElementsAre(Valeur(int64_t{3}), Valeur(std::string("Zoë"_w1252)),
                                                     Valeur(-0.25), Valeur(DateHeure{2024, 12, 31})));
  EXPECT_TRUE(traitement.Fait());
  b.frame->Deconnecter();
  EXPECT_FALSE(b.dm->dbOLEDB.Connected());
  EXPECT_EQ(b.serveur->FailedLogins(), 0);
}

// The server's own message may name the user, but the password that was tried must not appear in
// it.
TEST(SQLServeurImportTest, AWrongPasswordIsRefusedWithoutNamingIt) {
  BancTDS b;
  b.dm->ParametresConnexion.SetValue("mot_de_passe", "faux");
  try {
    b.frame->Connecter();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Login failed for user 'relavo'"));
    EXPECT_THAT(e.Message(), ::testing::Not(HasSubstr("faux")));
  }
  EXPECT_FALSE(b.frame->FConnecte);
  // Exactly one failure means the connector did not try the login again.
  EXPECT_EQ(b.serveur->FailedLogins(), 1);
}

TEST(SQLServeurImportTest, LibererDataSetEndsTheTransactionAsTheToolAnswers) {
  BancTDS b;
  b.frame->Connecter();
  ASSERT_TRUE(b.frame->FConnecte);
  std::vector<std::string> questions;
  int reponse = 0;
  // The lambda holds references to `questions` and `reponse`, so the previous action is put back
  // before they go out of scope.
  auto precedent = SetActionTransaction([&](const std::string& d) {
    questions.push_back(d);
    return reponse;
  });
  TDataSet* ds = b.dm->RenvoyerDataSet();
  // A separate sqlite3 process sees committed rows only, which tells a kept row from a pending
  // one. Its output ends with a newline, hence "4\n".
  auto lignes = [&] {
    auto r = RunProgram({"/usr/bin/sqlite3", b.dossier.Native("source.db"), "SELECT count(*) FROM patients"});
    return r.output;
  };
  // 1 keeps the row, 3 undoes it, 2 leaves it pending (not seen from outside).
  const std::pair<int, const char*> cas[] = {{1, "4\n"}, {3, "4\n"}, {2, "4\n"}};
  // Answer 2 has to come last: it leaves the transaction open, and another BeginTrans would then
  // meet one already in progress.
  for (auto [r, apres] : cas) {
    SCOPED_TRACE(r);
    reponse = r;
    b.dm->dbOLEDB.BeginTrans();
    b.dm->dbOLEDB.Execute("INSERT INTO patients (id) VALUES (" + std::to_string(10 + r) + ")");
    b.dm->ChargerDataSet(nullptr, "SELECT count(*) AS n FROM patients");
    ASSERT_FALSE(ds->Eof());
    // Inside the transaction the new row counts: 3 + 1 = 4 at first, then 4 + 1 = 5 both times,
    // since the row of answer 3 is undone before the last round.
    EXPECT_EQ(ds->Field(0), Valeur(int64_t{r == 1 ? 4 : 5}));
    // False means the release was declined: the transaction and the dataset both stay open for
    // answer 2.
    EXPECT_EQ(b.dm->LibererDataSet(ds), r != 2);
    EXPECT_EQ(b.dm->dbOLEDB.InTransaction(), r == 2);
    EXPECT_EQ(ds->Active(), r == 2);
    EXPECT_EQ(lignes(), apres);
  }
  // The action is asked once per release and receives the database name.
  EXPECT_THAT(questions, ElementsAre("pharma", "pharma", "pharma"));
  // Committing the row left pending by answer 2 makes it visible outside, taking the count from 4
  // to 5.
  b.dm->Commit();
  EXPECT_EQ(lignes(), "5\n");
  SetActionTransaction(precedent);
}

}  // namespace
}  // namespace dabrel

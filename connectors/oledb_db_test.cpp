// The OLE DB family over a real ODBC driver: a SQLite file through the ODBC
// bridge provider (MSDASQL over libsqliteodbc), imported through the OLE DB
// frame, and ADO transactions ended by the tool's answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/oledb.h"
#include "importtool/errors.h"
#include "platform/text_literal.h"
#include "testing/postgres_server.h"
#include "testing/odbc_drivers.h"
#include "testing/temp_folder.h"

namespace dabrel {
namespace {
using namespace importtool;
using namespace platform::literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing_support::RunProgram;

// The second product is NULL everywhere but its id, to check that empty fields stay empty. The
// table journal starts without rows and serves the transaction test.
constexpr const char* kSource =
    "CREATE TABLE produits (id INTEGER, libelle VARCHAR(40), prix NUMERIC(10,2), peremption DATE);"
    "INSERT INTO produits VALUES (1, 'Crème hydratante été', 9.95, '2027-03-31');"
    "INSERT INTO produits VALUES (2, NULL, NULL, NULL);"
    "CREATE TABLE journal (n INTEGER);";

// Members are destroyed in reverse order, so the data module goes before the project it was built
// on, and the folder holding the database goes last.
struct BancSQLite {
  BancSQLite() {
    testing_support::OdbcFolder();
    auto r = RunProgram({"/usr/bin/sqlite3", dossier.Native("source.db"), kSource});
    EXPECT_EQ(r.status, 0) << r.output;
    // ORDER BY makes the order of the recorded calls predictable.
    dossier.Write("produits.sql", "SELECT id, libelle, prix, peremption\r\nFROM produits ORDER BY id");
    projet = std::make_unique<TProjet>(dossier.Write(
        "projet.xml", "<projet repertoire=\"" + dossier.Path() + "\"><modules><import nom=\"OLEDB\" ressources=\"" +
                          dossier.Path() + "\"><traitement fichier=\"Produits\" requete=\"produits.sql\" "
                          "procedure=\"PS_PRODUITS\"/></import></modules></projet>"));
    module = projet->Modules.at(0).get();
    dm = std::make_unique<TdmMIOLEDBPHA>(nullptr, module);
    dm->DataModuleCreate();
    module->DataModule = dm.get();
    // The inner ODBC string contains a semicolon, so it must sit between double quotes to stay one
    // Extended Properties value.
    bd = "Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"DRIVER={SQLite3};Database=" +
         dossier.Native("source.db") + "\"";
    dm->ParametresConnexion.SetValue("bd", bd);
  }
  // Runs a separate sqlite3 process, which therefore sees only what has been committed to the
  // file.
  std::string Requete(const std::string& sql) {
    auto r = RunProgram({"/usr/bin/sqlite3", dossier.Native("source.db"), sql});
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }
  testing_support::TempFolder dossier{"dabrel_oledb"};
  std::unique_ptr<TProjet> projet;
  TModule* module = nullptr;
  std::unique_ptr<TdmMIOLEDBPHA> dm;
  std::string bd;
};

// Follows one treatment from connection to disconnection: the frame reads produits.sql, selects
// through qryOLEDB and issues one procedure call per row.
TEST(OLEDBImportTest, ASQLiteSourceThroughTheOLEDBFrame) {
  BancSQLite b;
  TfrMIOLEDB frame(nullptr, b.module);
  frame.Connecter();
  ASSERT_TRUE(frame.FConnecte);
  TTraitementBD& traitement = *b.module->Traitements.at(0);
  frame.TraiterDonnee(&traitement);
  EXPECT_THAT(b.projet->Console.Lignes(), ElementsAre());
  ASSERT_EQ(b.dm->AppelsPS.size(), 2u);
  EXPECT_EQ(b.dm->AppelsPS[0].Procedure, "PS_PRODUITS");
  // The label is expected in its _w1252 form, whereas the table was filled from a plain literal.
  EXPECT_THAT(b.dm->AppelsPS[0].Valeurs,
              ElementsAre(Valeur(int64_t{1}), Valeur(std::string("Crème hydratante été"_w1252)), Valeur(9.95),
                          Valeur(DateHeure{2027, 3, 31})));
  EXPECT_THAT(b.dm->AppelsPS[1].Valeurs, ElementsAre(Valeur(int64_t{2}), Valeur(), Valeur(), Valeur()));
  EXPECT_EQ(traitement.Succes(), 2);
  EXPECT_TRUE(traitement.Fait());
  EXPECT_THAT(b.dm->RenvoyerTables()->Lignes(), UnorderedElementsAre("journal", "produits"));
  frame.Deconnecter();
  EXPECT_FALSE(b.dm->dbOLEDB.Connected());
}

// Each round inserts a row, counts it inside the transaction, then ends the dataset with another
// answer. Answer 1 commits the first row, 3 undoes the second, and 2 leaves the third pending, so
// the file shows one row after each round.
TEST(OLEDBImportTest, LibererDataSetEndsTheTransactionAsTheToolAnswers) {
  BancSQLite b;
  b.dm->ConnexionBD();
  std::vector<std::string> questions;
  // Captured by reference: each round sets it before LibererDataSet asks the question.
  int reponse = 0;
  auto precedent = SetActionTransaction([&](const std::string& d) {
    questions.push_back(d);
    return reponse;
  });
  TDataSet* ds = b.dm->RenvoyerDataSet();
  struct Cas {
    int reponse;
    bool resultat;
    const char* lignes;   // in the file, seen from another connection, afterwards
  } cas[] = {{1, true, "1\n"}, {3, true, "1\n"}, {2, false, "1\n"}};
  int n = 0;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.reponse);
    reponse = c.reponse;
    b.dm->dbOLEDB.BeginTrans();
    b.dm->dbOLEDB.Execute("INSERT INTO journal VALUES (?)", {int64_t{++n}});
    b.dm->ChargerDataSet(nullptr, "SELECT count(*) FROM journal");
    ASSERT_FALSE(ds->Eof());
    // Round 1 sees its own row. Rounds 2 and 3 see the committed row plus their own, hence 2.
    EXPECT_EQ(ds->Field(0), Valeur(int64_t{n == 1 ? 1 : 2}));
    EXPECT_EQ(b.dm->LibererDataSet(ds), c.resultat);
    EXPECT_EQ(ds->Active(), !c.resultat);
    EXPECT_EQ(b.dm->dbOLEDB.InTransaction(), !c.resultat);
    EXPECT_EQ(b.Requete("SELECT count(*) FROM journal"), c.lignes);
  }
  // Left open by the answer 2: the tool's Rollback undoes it.
  b.dm->Rollback();
  // Only n = 1 was committed; rows 2 and 3 were rolled back.
  EXPECT_EQ(b.Requete("SELECT group_concat(n) FROM journal"), "1\n");
  EXPECT_THAT(questions, ElementsAre(b.bd, b.bd, b.bd));
  // The answering function is shared beyond this test, so the previous one is put back.
  SetActionTransaction(precedent);
}

}  // namespace
}  // namespace dabrel

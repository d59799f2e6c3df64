// The PostgreSQL connector against a private server: the local server
// found through the service table, the dialog's existing-database warning,
// dumps restored into new databases with the server's own programs, and
// the restored rows imported through the PostgreSQL frame.
#include <zlib.h>

#include <fstream>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/frames.h"
#include "connectors/postgres.h"
#include "connectors/postgres_dump.h"
#include "connectors/postgres_restore.h"
#include "importtool/errors.h"
#include "platform/drives.h"
#include "platform/msgbox.h"
#include "platform/service_table.h"
#include "platform/text_literal.h"
#include "testing/postgres_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace dabrel {
namespace {
using namespace importtool;
using namespace platform::literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing_support::PostgresServer;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

// The rows cover an accented text, a NULL text and date, a negative amount and a leap day;
// AttendreClients expects exactly these values, so both must change together.
constexpr const char* kDonnees =
    "CREATE TABLE clients (id INTEGER, nom VARCHAR(40), solde NUMERIC(10,2), naissance DATE);\n"
    "INSERT INTO clients VALUES (1, 'Hélène', 12.50, '1980-02-29');\n"
    "INSERT INTO clients VALUES (2, NULL, -0.25, NULL);\n";

// What comes before the marker in the vendor's dumps: not SQL, so that restoring it would fail.
std::string Dump(size_t positionMarque) {
  // The filler is cut to the exact byte, so the marker starts at `positionMarque`: for 300, 24
  // lines of 13 bytes make 312, cut to 300. With 0 the marker comes first.
  std::string avant;
  while (avant.size() < positionMarque) avant += "pas du SQL !\n";
  avant.resize(positionMarque);
  return avant + kMarqueDump + "\n" + kDonnees;
}

// One server serves the whole suite, while each test gets its own folder, ini file, service table
// and message box answers. Databases outlive the test that made them, so each test must use names
// of its own.
class PostgreSQLTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { serveur_ = new PostgresServer(); }
  static void TearDownTestSuite() {
    delete serveur_;
    serveur_ = nullptr;
  }

  // The initialisers depend on the declaration order: `dossier_` must be built before `ini_` and
  // `table_`, which put their files in it.
  PostgreSQLTest()
      : ini_("DABREL_INI", Ecrire("Dabrel.ini", "[Defauts]\r\nPostgreSQLPort=" + std::to_string(S().Port()) + "\r\n")
                               .c_str()),
        table_("TRM_SERVICE_TABLE", dossier_.Native("services").c_str()) {
    // The service is registered in the body, once `table_` has pointed TRM_SERVICE_TABLE at this
    // test's folder.
    platform::RegisterService({"pgtest", "postgresql-15",
                               "\"" + PostgresServer::BinDir() + "/pg_ctl\" runservice -N pgtest -D \"" +
                                   S().DataDir() + "\""});
    // The dumps' folder is a drive with room.
    precedentDisques_ = platform::SetDriveProvider(
        {[this] { return std::vector<std::string>{dossier_.Path() + "/"}; },
         [](const std::string&) { return std::optional<platform::DriveSpace>({int64_t{1} << 40, int64_t{1} << 39}); }});
    // The answer is read at the time of the call, so a test can change `reponse_` between two
    // restores.
    precedentBoites_ = platform::SetMessageBoxSink([this](std::string_view, std::string_view t, uint32_t) {
      boites_.emplace_back(t);
      return reponse_;
    });
  }
  // Both replacements capture `this`, so they must be taken out before the fixture goes away.
  ~PostgreSQLTest() override {
    platform::SetDriveProvider(precedentDisques_);
    platform::SetMessageBoxSink(precedentBoites_);
  }

  static PostgresServer& S() { return *serveur_; }
  std::string Ecrire(const std::string& nom, const std::string& octets) {
    // The temporary stream closes at the end of this statement, so the file is complete when its
    // path is returned.
    std::ofstream(dossier_.Native(nom), std::ios::binary).write(octets.data(), static_cast<std::streamsize>(octets.size()));
    return dossier_.Native(nom);
  }
  std::string EcrireGzip(const std::string& nom, const std::string& octets) {
    gzFile f = gzopen(dossier_.Native(nom).c_str(), "wb");
    gzwrite(f, octets.data(), static_cast<unsigned>(octets.size()));
    gzclose(f);
    return dossier_.Native(nom);
  }

  // Restores `dump` into `base` as the restore dialog does when the PostgreSQL dialog starts it.
  std::unique_ptr<TfDumpAllCut> Restaurer(const std::string& dump, const std::string& base,
                                          const std::string& encodage = "UTF-8") {
    // The form is returned rather than a plain result, so that tests can look at its memo,
    // progress and output path afterwards.
    auto f = std::make_unique<TfDumpAllCut>();
    f->gzIn = dump;
    f->folder = dossier_.Path();
    f->DB = base;
    f->user = S().User();
    f->password = S().Password();
    f->sPgBinPath = PostgresServer::BinDir() + "/";
    f->sEncoding = encodage;
    f->ShowModal();
    return f;
  }

  bool BaseExiste(const std::string& base) {
    // `base` goes into the SQL text as it stands, so it must not contain a quote.
    return S().Psql("SELECT count(*) FROM pg_database WHERE datname = '" + base + "'").find('1') != std::string::npos;
  }

  // The rows of `base` imported through the frame and its data module.
  std::vector<AppelPS> Importer(const std::string& base) {
    // The ORDER BY fixes the row order, on which AttendreClients relies.
    Ecrire("lecture.sql", "SELECT id, nom, solde, naissance FROM clients ORDER BY id");
    const std::string projetXml = Ecrire(
        "projet.xml", "<projet repertoire=\"" + dossier_.Path() + "\"><modules><import nom=\"SmartRX\" ressources=\"" +
                          dossier_.Path() + "\"><acces_base serveur=\"127.0.0.1\" bd=\"" + base +
                          "\" utilisateur=\"" + S().User() + "\" mot_de_passe=\"" + S().Password() +
                          "\"/><traitement fichier=\"Clients\" requete=\"lecture.sql\" procedure=\"PS_CLIENTS\"/>"
                          "</import></modules></projet>");
    TProjet projet(projetXml);
    TModule* module = projet.Modules.at(0).get();
    TdmMIPostgreSQLPHA dm(nullptr, module);
    dm.DataModuleCreate();
    // The module must know its data module before the frame connects and treats the data: the rows
    // are read back from this same `dm`.
    module->DataModule = &dm;
    TfrMIPostgreSQL frame(nullptr, module);
    frame.RenvoyerParametresConnexion();
    frame.Connecter();
    EXPECT_TRUE(frame.FConnecte);
    EXPECT_EQ(dm.RenvoyerChaineConnexion(), S().User() + "@127.0.0.1:" + base);
    frame.TraiterDonnee(module->Traitements.at(0).get());
    EXPECT_TRUE(module->Traitements.at(0)->Fait());
    // The import is observed through the recorded procedure calls, one for each row; they are
    // copied out before `dm` is destroyed.
    return dm.AppelsPS;
  }

  static void AttendreClients(const std::vector<AppelPS>& appels) {
    // A wrong count leaves this helper at once, before the two elements are indexed.
    ASSERT_EQ(appels.size(), 2u);
    EXPECT_EQ(appels[0].Procedure, "PS_CLIENTS");
    // Texts are compared as Windows-1252, and NUMERIC arrives as a double; 12.5 and -0.25 have
    // exact binary forms, so plain equality works.
    EXPECT_THAT(appels[0].Valeurs, ElementsAre(Valeur(int64_t{1}), Valeur(std::string("Hélène"_w1252)), Valeur(12.5),
                                               Valeur(DateHeure{1980, 2, 29})));
    EXPECT_THAT(appels[1].Valeurs, ElementsAre(Valeur(int64_t{2}), Valeur(), Valeur(-0.25), Valeur()));
  }

  static PostgresServer* serveur_;
  // Must stay ahead of `ini_` and `table_`, whose values are paths inside this folder.
  TempFolder dossier_{"dabrel_pg"};
  ScopedEnv ini_, table_;
  platform::DriveProvider precedentDisques_;
  platform::MessageBoxSink precedentBoites_;
  std::vector<std::string> boites_;
  int32_t reponse_ = platform::kIdOk;
};

PostgresServer* PostgreSQLTest::serveur_ = nullptr;

TEST_F(PostgreSQLTest, TheLocalServerIsFoundAndAnExistingDatabaseWarns) {
  // A name with a quote shows that the check treats the field's text as data.
  S().Psql("CREATE DATABASE \"l'officine\"");
  TfrmPostgreSQLConnexionServeur d(nullptr);
  ASSERT_TRUE(d.SetPGPath());
  EXPECT_THAT(d.pgVersion.Caption, StartsWith("PostgreSQL version 15."));
  EXPECT_EQ(d.pgVersion.Couleur, platform::Rgb(0, 128, 0));
  EXPECT_FALSE(d.btnInstallPg.Visible);
  EXPECT_EQ(d.sBinPath, PostgresServer::BinDir() + "/");

  d.edtUtilisateur.Text = S().User();
  d.edtMotDePasse.Text = S().Password();
  d.edtBD.Text = "l'officine";
  d.edtBDChange();
  EXPECT_TRUE(d.lStatusDB.Visible);
  EXPECT_EQ(d.lStatusDB.Caption, "Une Base de donnée portant le même nom existe déjà"_w1252);
  // The entire string is compared as one database name, and no database is called that, so the
  // warning has to go away.
  d.edtBD.Text = "absente' OR '1'='1";
  d.edtBDChange();
  EXPECT_FALSE(d.lStatusDB.Visible);

  // Each check connects again with the current fields, so the wrong password is noticed even after
  // a successful connection.
  d.edtMotDePasse.Text = "faux";
  EXPECT_THROW(d.edtBDChange(), EDatabaseError);
}

TEST_F(PostgreSQLTest, AGzipDumpIsRestoredAndImported) {
  // At offset 300 the marker follows text that is not SQL, so the restore succeeds only if that
  // text is left out.
  auto f = Restaurer(EcrireGzip("officine.sql.gz", Dump(300)), "restauree_gz");
  EXPECT_TRUE(f->Restauree) << f->Memo1.Text;
  EXPECT_THAT(f->Memo1.Text, HasSubstr("Fin : "));
  // The memo shows the output of the run to the user, so the password must not appear in it.
  EXPECT_THAT(f->Memo1.Text, Not(HasSubstr(S().Password())));
  EXPECT_EQ(f->sqlOut, dossier_.Path() + "/restauree_gz.dump.sql");
  EXPECT_EQ(f->pb1.Progress, 100);
  AttendreClients(Importer("restauree_gz"));
  // The three roles of the vendor's dumps.
  EXPECT_THAT(S().Psql("SELECT string_agg(rolname, ',' ORDER BY rolname) FROM pg_roles WHERE rolname IN "
                       "('postgres', 'bcb', 'alliance')"),
              HasSubstr("alliance,bcb,postgres"));
}

TEST_F(PostgreSQLTest, APlainDumpWithTheMarkerAcrossTwoBlocksIsRestored) {
  // The marker starts 7 bytes before the end of a block, so a search that looked at each block
  // alone would miss it.
  auto f = Restaurer(Ecrire("officine.sql", Dump(kBlocDump - 7)), "restauree_sql", "");
  EXPECT_TRUE(f->Restauree) << f->Memo1.Text;
  EXPECT_THAT(f->Memo1.Text, Not(HasSubstr("-E")));   // an empty encoding leaves it to the server
  AttendreClients(Importer("restauree_sql"));
}

TEST_F(PostgreSQLTest, CancelOnTheExistingDatabaseLeavesTheServerUntouched) {
  S().Psql("CREATE DATABASE gardee");
  // The row tells an untouched database from one that was dropped and created again under the same
  // name.
  S().Psql("CREATE TABLE temoin (x INTEGER); INSERT INTO temoin VALUES (7);", "gardee");
  reponse_ = platform::kIdCancel;
  auto f = Restaurer(Ecrire("autre.sql", Dump(0)), "gardee");
  ASSERT_EQ(boites_.size(), 1u);
  EXPECT_EQ(boites_[0], "Une DB gardee est déjà présente sur le serveur.\rVoulez-vous la supprimer ?"_w1252);
  EXPECT_FALSE(f->Restauree);
  EXPECT_THAT(S().Psql("SELECT x FROM temoin", "gardee"), HasSubstr("7"));
  // After a cancel no extracted script may be left behind either.
  EXPECT_FALSE(std::filesystem::exists(dossier_.Native("gardee.dump.sql")));

  // OK drops it and restores the dump in its place.
  reponse_ = platform::kIdOk;
  f = Restaurer(Ecrire("autre.sql", Dump(0)), "gardee");
  EXPECT_TRUE(f->Restauree) << f->Memo1.Text;
  // The clients table was not in the first "gardee", so finding its rows proves that the dump took
  // its place.
  AttendreClients(Importer("gardee"));
}

TEST_F(PostgreSQLTest, AFailedRestoreIsShownAndDropsTheDatabaseItCreated) {
  // createdb fails: an unknown encoding.
  auto f = Restaurer(Ecrire("a.sql", Dump(10)), "mauvais_encodage", "PAS-UN-ENCODAGE");
  EXPECT_FALSE(f->Restauree);
  EXPECT_THAT(f->Memo1.Text, Not(HasSubstr("Fin : ")));
  // The failure must give exactly one message, and it must name the database.
  ASSERT_EQ(boites_.size(), 1u);
  EXPECT_THAT(boites_[0], HasSubstr("mauvais_encodage"));
  EXPECT_FALSE(BaseExiste("mauvais_encodage"));

  // psql cannot read its file: the database this run created goes.
  boites_.clear();
  f = std::make_unique<TfDumpAllCut>();
  f->DB = "sans_fichier";
  f->user = S().User();
  f->password = S().Password();
  f->sPgBinPath = PostgresServer::BinDir() + "/";
  // Restaurer is called directly with a script path that does not exist, which bypasses the dump
  // reading and isolates the psql step.
  f->sqlOut = dossier_.Native("absent.sql");
  EXPECT_FALSE(f->Restaurer());
  EXPECT_EQ(boites_.size(), 1u);
  EXPECT_FALSE(BaseExiste("sans_fichier"));

  // SQL errors: restored, but the end line says so.
  boites_.clear();
  // The failing SELECT stands between the marker and the good statements: the clients rows must
  // still arrive, although Restauree stays false.
  f = Restaurer(Ecrire("erreurs.sql", std::string(kMarqueDump) + "\nSELECT * FROM absente;\n" + kDonnees), "avec_erreurs");
  EXPECT_FALSE(f->Restauree);
  EXPECT_THAT(f->Memo1.Text, HasSubstr("ERROR:"));
  EXPECT_THAT(f->Memo1.Text, HasSubstr("Fin : "));
  EXPECT_THAT(f->Memo1.Text, HasSubstr("la restauration a eu des erreurs"));
  AttendreClients(Importer("avec_erreurs"));
}

TEST_F(PostgreSQLTest, TheAccessInterfaceOperations) {
  S().Psql("CREATE DATABASE acces");
  S().Psql(kDonnees, "acces");
  TdmMIPostgreSQLPHA dm(nullptr, nullptr);
  dm.DataModuleCreate();
  // Creating the data module also publishes it through the global pointer.
  EXPECT_EQ(dmMIPostgreSQLPHA, &dm);
  for (auto [cle, valeur] : {std::pair{"serveur", "127.0.0.1"}, {"bd", "acces"}})
    dm.ParametresConnexion.SetValue(cle, valeur);
  dm.ParametresConnexion.SetValue("utilisateur", S().User());
  dm.ParametresConnexion.SetValue("mot_de_passe", S().Password());
  dm.ConnexionBD();
  IAccesBD& acces = dm;
  EXPECT_THAT(acces.RenvoyerTables()->Lignes(), ElementsAre("clients"));
  // The semicolons inside the quotes and the comment must not split a statement, and the
  // dollar-quoted text must pass through unchanged.
  acces.ExecuterScript(TStringList{"CREATE TABLE t (x TEXT);", "INSERT INTO t VALUES ('a;b');",
                                   "INSERT INTO t VALUES ($$c$$); -- un commentaire ; sans instruction"});
  // This row goes in through psql because its characters do not exist in Windows-1252, the
  // encoding of the connector's texts.
  S().Psql("INSERT INTO t VALUES ('日本')", "acces");
  TClientDataSet autre;
  acces.ChargerDataSet(&autre, "UPDATE t SET x = x || '!'");
  // Two rows come from the script and one from psql, which makes the 3 updated rows.
  EXPECT_EQ(acces.RenvoyerLignesAffectees(&autre), 3);
  // The lengths are 4 for "a;b!", 3 for the Japanese text with its "!" and 2 for "c!", so the
  // order is certain.
  acces.ChargerDataSet(&autre, "SELECT x FROM t ORDER BY length(x) DESC");
  // The dataset passed in stays closed; the rows are read from the one that RenvoyerDataSet
  // returns.
  EXPECT_FALSE(autre.Active());
  TDataSet* ds = acces.RenvoyerDataSet();
  ASSERT_TRUE(ds->Active());
  EXPECT_EQ(std::get<std::string>(ds->Field(0)), "a;b!");
  ds->Next();
  EXPECT_EQ(std::get<std::string>(ds->Field(0)), "?\?!");   // outside Windows-1252
  // The result is false even though the dataset is closed, as the next line checks.
  EXPECT_FALSE(acces.LibererDataSet(ds));
  EXPECT_FALSE(ds->Active());
  EXPECT_THROW(acces.Commit(), EAbstractError);
  // No dataset is passed here, and the server's error must still reach the caller.
  EXPECT_THROW(acces.ChargerDataSet(nullptr, "SELECT * FROM absente"), EDatabaseError);
  dm.DeconnexionBD();
  EXPECT_FALSE(dm.dbPostgreSQL.Connected());
}

}  // namespace
}  // namespace dabrel

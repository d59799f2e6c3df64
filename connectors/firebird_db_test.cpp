// The Firebird connector on a real database: the built-in engine on a file
// of the project folder, and Debian's server on a loopback port.
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/firebird.h"
#include "connectors/frames.h"
#include "importtool/errors.h"
#include "importtool/package.h"
#include "platform/msgbox.h"
#include "platform/text_literal.h"
#include "testing/firebird_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace dabrel {
namespace {
using namespace importtool;
using namespace platform::literals;
using ::testing::ElementsAre;
using testing_support::ScopedEnv;

// Accents in a NONE column (Windows-1252 bytes) and in a WIN1252 one, a
// character outside Windows-1252 in a UTF8 one, NULLs, a numeric, a date, a timestamp.
std::string Schema(const std::string& cible, const std::string& motDePasse) {
  return "SET NAMES NONE;\nCREATE DATABASE '" + cible + "' USER 'SYSDBA' PASSWORD '" + motDePasse +
         "' DEFAULT CHARACTER SET NONE;\n"
         "CREATE TABLE clients (id INTEGER, nom VARCHAR(40), solde NUMERIC(10,2), naissance DATE,"
         " vu TIMESTAMP, note VARCHAR(20) CHARACTER SET WIN1252, autre VARCHAR(10) CHARACTER SET UTF8);\n"
         "INSERT INTO clients VALUES (1, '" + "Hélène Œuvre"_w1252 + "', 12.50, '1980-02-29',"
         " '2024-03-31 02:30:15', '" + "ça € va"_w1252 + "', 'x');\n"
         "INSERT INTO clients VALUES (2, '" + "Zoë"_w1252 + "', NULL, NULL, NULL, NULL, '日本');\n"
         "INSERT INTO clients VALUES (3, '', -0.25, '2024-12-31', '2000-01-01 00:00:00', '', NULL);\n"
         "CREATE TABLE vide (x INTEGER);\nCOMMIT;\n";
}
constexpr const char* kRequete = "SELECT id, nom, solde, naissance, vu, note, autre FROM clients ORDER BY id";

void AttendreLignes(const std::vector<AppelPS>& appels) {
  ASSERT_EQ(appels.size(), 3u);
  EXPECT_EQ(appels[0].Fichier, "Clients");
  EXPECT_EQ(appels[0].Procedure, "PS_CLIENTS");
  EXPECT_THAT(appels[0].Valeurs,
              ElementsAre(Valeur(int64_t{1}), Valeur(std::string("Hélène Œuvre"_w1252)), Valeur(12.5),
                          Valeur(DateHeure{1980, 2, 29}), Valeur(DateHeure{2024, 3, 31, 2, 30, 15}),
                          Valeur(std::string("ça € va"_w1252)), Valeur(std::string("x"))));
  EXPECT_THAT(appels[1].Valeurs, ElementsAre(Valeur(int64_t{2}), Valeur(std::string("Zoë"_w1252)), Valeur(),
                                             Valeur(), Valeur(), Valeur(), Valeur(std::string("??"))));
  EXPECT_THAT(appels[2].Valeurs,
              ElementsAre(Valeur(int64_t{3}), Valeur(std::string()), Valeur(-0.25), Valeur(DateHeure{2024, 12, 31}),
                          Valeur(DateHeure{2000, 1, 1}), Valeur(std::string()), Valeur()));
}

// A project folder with one Firebird module, one treatment reading kRequete,
// and the package's settings (the Firebird password).
struct ProjetFirebird {
  explicit ProjetFirebird(const std::string& motDePasse = "gondelvyr") {
    testing_support::UseFirebirdFolder();
    dossier.Write("lecture.sql", kRequete);
    dossier.Write("Dabrel.ini", "[Defauts]\r\nFirebirdMotDePasse=" + motDePasse + "\r\n");
    dossier.Write("projet.xml",
                  "<projet repertoire=\"" + dossier.Path() + "\"><modules><import nom=\"FB\" ressources=\"" +
                      dossier.Path() + "\" frame=\"TfrMIFirebird\" data_module=\"TdmMIFirebirdPHA\">"
                      "<traitement fichier=\"Clients\" requete=\"lecture.sql\" procedure=\"PS_CLIENTS\"/>"
                      "</import></modules></projet>");
    projet = std::make_unique<TProjet>(dossier.Windows("projet.xml"));
    module = projet->Modules.at(0).get();
  }
  testing_support::TempFolder dossier{"dabrel_fb"};
  ScopedEnv ini{"DABREL_INI", dossier.Native("Dabrel.ini")};
  std::unique_ptr<TProjet> projet;
  TModule* module = nullptr;
};

// Through the package as the tool loads it: connect with `parametres`, run the treatment.
void Importer(ProjetFirebird& p, const std::vector<std::pair<const char*, std::string>>& parametres) {
  TPaquet paquet(TRM_DABREL_PATH);
  std::unique_ptr<TdmPHA> dm = paquet.CreerDataModule("TdmMIFirebirdPHA", nullptr, p.module);
  p.module->DataModule = dm.get();
  std::unique_ptr<TfrModule> frame = paquet.CreerFrame("TfrMIFirebird", nullptr, p.module);
  ASSERT_NE(dynamic_cast<IAccesBD*>(dm.get()), nullptr);
  for (const auto& [cle, valeur] : parametres) dm->ParametresConnexion.SetValue(cle, valeur);
  frame->Connecter();
  ASSERT_TRUE(frame->FConnecte);
  TTraitementBD& traitement = *p.module->Traitements.at(0);
  frame->TraiterDonnee(&traitement);
  EXPECT_THAT(p.projet->Console.Lignes(), ElementsAre());
  AttendreLignes(dm->AppelsPS);
  EXPECT_EQ(traitement.Succes(), 3);
  EXPECT_TRUE(traitement.Fait());
  frame->Deconnecter();
}

TEST(FirebirdTest, TheBuiltInEngineImportsAFileOfTheProjectFolder) {
  ProjetFirebird p;
  testing_support::Isql(Schema(p.dossier.Native("source.fdb"), "x"));
  // A bare name, and a server that the built-in engine ignores.
  Importer(p, {{"connexion_locale", "1"}, {"serveur", "192.0.2.1"}, {"bd", "source.fdb"}});
  char courant[4096];
  ASSERT_NE(getcwd(courant, sizeof courant), nullptr);
  EXPECT_EQ(std::string(courant), p.dossier.Path());
}

TEST(FirebirdTest, TheAccessInterface) {
  ProjetFirebird p;
  testing_support::Isql(Schema(p.dossier.Native("source.fdb"), "x"));
  TdmMIFirebirdPHA dm(nullptr, p.module);
  dm.DataModuleCreate();
  EXPECT_EQ(dmMIFirebirdPHA, &dm);
  EXPECT_EQ(dm.ZConnection1.User, "SYSDBA");
  dm.ParametresConnexion.SetValue("connexion_locale", "1");
  dm.ParametresConnexion.SetValue("serveur", "127.0.0.1");
  dm.ParametresConnexion.SetValue("bd", "source.fdb");
  dm.ConnexionBD();
  EXPECT_EQ(dm.ZConnection1.HostName, "");
  EXPECT_EQ(dm.RenvoyerChaineConnexion(), p.dossier.Native("source.fdb"));
  IAccesBD& acces = dm;
  EXPECT_EQ(acces.RenvoyerDataSet(), &dm.ZQuery1);
  EXPECT_THAT(acces.RenvoyerTables()->Lignes(), ElementsAre("CLIENTS", "VIDE"));

  // Without a transaction, loading starts one.
  EXPECT_FALSE(dm.ZConnection1.InTransaction());
  acces.ChargerDataSet(&dm.ZQuery1, "SELECT id FROM clients ORDER BY id");
  EXPECT_TRUE(dm.ZConnection1.InTransaction());
  ASSERT_TRUE(dm.ZQuery1.Active());
  EXPECT_EQ(dm.ZQuery1.Field(0), Valeur(int64_t{1}));
  EXPECT_EQ(acces.RenvoyerLignesAffectees(&dm.ZQuery1), 0);
  // With one open, the dataset is reloaded in it.
  acces.ChargerDataSet(&dm.ZQuery1, "SELECT nom FROM clients WHERE id = 2");
  EXPECT_EQ(dm.ZQuery1.Field(0), Valeur(std::string("Zoë"_w1252)));
  TClientDataSet autre;
  EXPECT_THROW(acces.ChargerDataSet(&autre, "SELECT 1 FROM rdb$database"), EDatabaseError);

  // Releasing asks what to do with the open transaction: 2 keeps it and the dataset.
  std::vector<int> reponses = {2, 1, 3};
  size_t question = 0;
  TActionTransaction avant = SetActionTransaction([&](const std::string&) { return reponses.at(question++); });
  EXPECT_FALSE(acces.LibererDataSet(&dm.ZQuery1));
  EXPECT_TRUE(dm.ZQuery1.Active());
  EXPECT_TRUE(dm.ZConnection1.InTransaction());
  EXPECT_TRUE(acces.LibererDataSet(&dm.ZQuery1));   // 1: commit
  EXPECT_FALSE(dm.ZQuery1.Active());
  EXPECT_FALSE(dm.ZConnection1.InTransaction());
  acces.ChargerDataSet(&dm.ZQuery1, "SELECT id FROM clients");
  EXPECT_TRUE(acces.LibererDataSet(&dm.ZQuery1));   // 3: rollback
  EXPECT_FALSE(dm.ZQuery1.Active());
  EXPECT_FALSE(dm.ZConnection1.InTransaction());
  EXPECT_TRUE(acces.LibererDataSet(&dm.ZQuery1));   // no transaction: no question
  EXPECT_EQ(question, 3u);
  SetActionTransaction(avant);

  // No script: a message, no error.
  std::vector<std::string> messages;
  auto puits = platform::SetMessageBoxSink([&](std::string_view, std::string_view texte, uint32_t) {
    messages.emplace_back(texte);
    return platform::kIdOk;
  });
  acces.ChargerDataSet(&dm.ZQuery1, "SELECT id FROM clients");
  acces.ExecuterScript(TStringList{"DELETE FROM clients"});
  platform::SetMessageBoxSink(puits);
  EXPECT_THAT(messages, ElementsAre("Fonctionnalité non prise en charge "_w1252));
  EXPECT_FALSE(dm.ZQuery1.Active());
  acces.Commit();

  // A blob comes whole up to the bound, and not beyond it.
  auto blob = [](int doublements) {
    return "EXECUTE BLOCK RETURNS (b BLOB SUB_TYPE TEXT) AS DECLARE i INTEGER = 0; BEGIN b = 'x'; "
           "WHILE (i < " + std::to_string(doublements) + ") DO BEGIN b = b || b; i = i + 1; END SUSPEND; END";
  };
  acces.ChargerDataSet(&dm.ZQuery1, blob(10));
  EXPECT_EQ(dm.ZQuery1.Field(0), Valeur(std::string(1024, 'x')));
  try {
    acces.ChargerDataSet(&dm.ZQuery1, blob(25));
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_THAT(e.Message(), ::testing::HasSubstr("Champ trop long"));
  }
  acces.Rollback();

  // A driver error becomes a database error with its message.
  try {
    acces.ChargerDataSet(&dm.ZQuery1, "SELECT * FROM absente");
    ADD_FAILURE() << "no error";
  } catch (...) {
    std::exception_ptr e = acces.GererExceptionDataSet(std::current_exception());
    try {
      std::rethrow_exception(e);
    } catch (const EDatabaseError& erreur) {
      EXPECT_THAT(erreur.Message(), ::testing::HasSubstr("ABSENTE"));
    }
  }
  dm.DeconnexionBD();
  EXPECT_FALSE(dm.ZConnection1.Connected());
}

TEST(FirebirdTest, AServerOnALoopbackPort) {
  const std::string motDePasse = testing_support::RandomHexPassword();
  testing_support::FirebirdServer serveur(motDePasse);
  ProjetFirebird p(motDePasse);
  const std::string base = serveur.Bases() + "/source.fdb";
  testing_support::Isql(Schema(serveur.Serveur() + ":" + base, motDePasse));
  Importer(p, {{"connexion_locale", "0"}, {"serveur", serveur.Serveur()}, {"bd", base},
               {"utilisateur", "ignore"}, {"mot_de_passe", "ignore"}});
  // The frame's login is not the connection's: a wrong setting fails.
  ProjetFirebird mauvais("faux");
  TdmMIFirebirdPHA dm(nullptr, mauvais.module);
  dm.DataModuleCreate();
  dm.ParametresConnexion.SetValue("connexion_locale", "0");
  dm.ParametresConnexion.SetValue("serveur", serveur.Serveur());
  dm.ParametresConnexion.SetValue("bd", base);
  EXPECT_THROW(dm.ConnexionBD(), EDatabaseError);
}

}  // namespace
}  // namespace dabrel

// The client library keeps a character-set converter per attachment and
// its login's big numbers (libtommath) for the life of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libfbclient.so\nleak:libtommath.so\n"; }

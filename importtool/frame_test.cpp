/*
 * Tests the frames, project documents, forms and missing-files dataset with GoogleTest. The frame
 * tests share a fixture that writes a small project to a temporary folder and feeds five in-memory
 * rows to a data module that records its calls. The other tests build what they need themselves,
 * several of them with files in their own folder. Handlers installed in process-wide slots have to
 * be put back before a test ends.
 */
#include "importtool/frame.h"

#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "importtool/errors.h"
#include "testing/temp_folder.h"

namespace importtool {
namespace {
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Construction order matters: the document is written before TProjet reads it, and the data module
// is linked before the frame copies that pointer. Members are destroyed in reverse order, so the
// frame goes before the data module, and the folder outlives the project. `module` is a plain
// pointer owned by `projet`.
struct Fixture {
  Fixture() {
    chemin = dossier.Write("projet.xml", "<projet><modules><import nom=\"m\" description=\"Import\">"
                                         "<traitement fichier=\"Clients\" requete=\"c.sql\" procedure=\"PS\"/>"
                                         "</import></modules></projet>");
    projet = std::make_unique<TProjet>(chemin);
    module = projet->Modules.at(0).get();
    dm = std::make_unique<TdmVarnelPHA>(nullptr, module);
    module->DataModule = dm.get();
    frame = std::make_unique<TfrVarnel>(nullptr, module);
    std::vector<std::vector<Valeur>> lignes;
    // The rows are (1, "l1") to (5, "l5"); the int64_t counter makes the first value an integer
    // Valeur.
    for (int64_t i = 1; i <= 5; ++i) lignes.push_back({i, std::string("l") + std::to_string(i)});
    dataset.Remplir({"id", "texte"}, std::move(lignes));
  }
  testing_support::TempFolder dossier{"importtool"};
  std::string chemin;
  std::unique_ptr<TProjet> projet;
  TModule* module;
  std::unique_ptr<TdmVarnelPHA> dm;
  std::unique_ptr<TfrVarnel> frame;
  TClientDataSet dataset;
};

TEST(FrameTest, TheRowsOfADatasetGoToExecuterPSOneCallEach) {
  Fixture f;
  TTraitementBD& t = *f.module->Traitements.at(0);
  // The two-argument overload is the base's, visible on TfrVarnel through its using-declaration.
  f.frame->TraiterDonnee(&t, f.dataset);
  ASSERT_EQ(f.dm->AppelsPS.size(), 5u);
  EXPECT_EQ(f.dm->AppelsPS[4].Fichier, "Clients");
  EXPECT_EQ(f.dm->AppelsPS[4].Procedure, "PS");
  EXPECT_THAT(f.dm->AppelsPS[4].Valeurs, ElementsAre(Valeur(int64_t{5}), Valeur(std::string("l5"))));
  EXPECT_EQ(t.Succes(), 5);
  EXPECT_TRUE(t.Fait());
  // Five rows stay below the 20000-row step, so the one recorded call is the closing one.
  EXPECT_THAT(f.dm->AppelsDePreparer, ElementsAre(std::pair<int64_t, bool>{5, true}));
}

TEST(FrameTest, AnAnswerWithoutACounterEndsTheTreatmentOnTheConsole) {
  Fixture f;
  // Rows 1 and 2 count as rejects; the answer to row 3 has no counter, so EAbort ends the loop and
  // rows 4 and 5 are not sent.
  f.dm->ReponsePS = [](int64_t n, const AppelPS&) { return n == 3 ? rcdErreurSysteme : rcdRejete; };
  TTraitementBD& t = *f.module->Traitements.at(0);
  f.frame->TraiterDonnee(&t, f.dataset);
  EXPECT_EQ(t.Rejets(), 2);
  EXPECT_FALSE(t.Fait());
  EXPECT_THAT(f.projet->Console.Lignes(), ElementsAre("Clients : Operation aborted"));
  EXPECT_THAT(f.dm->AppelsDePreparer, ElementsAre(std::pair<int64_t, bool>{3, false}));
}

TEST(FrameTest, ConnectingAsksTheHandlerFirst) {
  Fixture f;
  bool autorise = false;
  // `autorise` is captured by reference, so the same handler first refuses and later allows.
  f.frame->FSurAvantConnecter = [&](TfrModule*, bool& a) { a = autorise; };
  f.frame->Connecter();
  EXPECT_FALSE(f.frame->FConnecte);
  autorise = true;
  EXPECT_THROW(f.frame->Connecter(), EAbstractError);   // the stand-in's data module cannot connect
  EXPECT_FALSE(f.frame->FConnecte);
}

TEST(ProjetTest, ADocumentThatDoesNotParseRaisesEProjetAndStaysAsItIs) {
  testing_support::TempFolder dossier("importtool");
  const std::string casse = "<projet><modules>";
  std::string chemin = dossier.Write("projet.xml", casse);
  try {
    TProjet projet(chemin);
    // Reached only if the constructor did not throw.
    ADD_FAILURE();
  } catch (const EProjet& e) {
    EXPECT_THAT(e.Message(), HasSubstr("projet.xml est illisible"));
  }
  std::string bon = dossier.Write("bon.xml", "<projet/>");
  // The project document is valid here, so the error has to come from the parameters document.
  EXPECT_THROW(TProjet(bon, dossier.Write("parametres.xml", "pas du xml <")), EProjet);
  EXPECT_THROW(TProjet(dossier.Windows("absent.xml")), EProjet);
  std::ifstream fichier(dossier.Native("projet.xml"));
  // Comparing the bytes shows that the failed load did not rewrite the document.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fichier), {}), casse);
}

TEST(ProjetTest, AWrittenDocumentIsOwnerOnlyAndKeepsItsTexts) {
  testing_support::TempFolder dossier("importtool");
  ::umask(022);
  TProjet projet(dossier.Write("projet.xml", "<projet repertoire=\"C:\\Données\"/>"));
  // The literal is split because a hex escape takes every hex digit that follows, and the "e" of
  // "es" is one.
  EXPECT_EQ(projet.RepertoireProjet, "C:\\Donn\xE9" "es");
  // Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so it shows
  // which conversion is applied.
  EcrireAttribut(projet.FichierProjet.DocumentElement(), "note", "\x80 \xE9");
  projet.FichierProjet.Enregistrer();
  struct stat etat {};
  ASSERT_EQ(::stat(dossier.Native("projet.xml").c_str(), &etat), 0);
  // Under umask 022 a file created with mode 0666 would be 0644, so 0600 has to be set by the save
  // itself.
  EXPECT_EQ(etat.st_mode & 0777, 0600u);
  TProjet relu(dossier.Windows("projet.xml"));
  EXPECT_EQ(LireAttribut(relu.FichierProjet.DocumentElement(), "note"), "\x80 \xE9");
}

TEST(FormsTest, WithoutADriverAFormAnswersCancelAndTransactionsStayOpen) {
  TfrmConnexionServeur dialogue(nullptr);
  TStringList parametres{"serveur=s", "connexion_locale=1"};
  EXPECT_EQ(dialogue.ShowModal(parametres), mrCancel);
  // The empty edits are written back too, yet add no lines for `bd` or `utilisateur`.
  EXPECT_THAT(parametres.Lignes(), ElementsAre("serveur=s", "connexion_locale=1"));
  EXPECT_EQ(ActionTransaction("Import"), 2);
  std::string question;
  TActionTransaction precedent = SetActionTransaction([&](const std::string& d) {
    question = d;
    return 3;
  });
  EXPECT_EQ(ActionTransaction("Import"), 3);
  EXPECT_EQ(question, "Import");
  // The slot outlives this test, and its handler refers to the local `question`.
  SetActionTransaction(precedent);
}

TEST(MissingFilesTest, ReopeningReadsTheFolderAgain) {
  testing_support::TempFolder dossier("importtool");
  TFichiersManquants manquants;
  manquants.Params.SetValue("AREPERTOIRE", dossier.Path() + "\\");
  manquants.Open();
  EXPECT_TRUE(manquants.Eof());
  dossier.Write("PATIENT.DB", "");
  manquants.Close();
  // The file was written after the first reading, so finding it proves that opening lists the
  // folder again.
  manquants.Open();
  ASSERT_FALSE(manquants.Eof());
  EXPECT_EQ(manquants.FieldName(0), "AFICHIER");
  EXPECT_EQ(manquants.Field(0), Valeur(std::string("PATIENT.DB")));
}

}  // namespace
}  // namespace importtool

// The BDE connector over Paradox tables that pxlib writes here: integers,
// numbers, dates and accented text, imported through TfrMIBDE.
extern "C" {
#include <paradox.h>
}

#include <cstring>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/paradox.h"
#include "importtool/errors.h"
#include "platform/text_literal.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace dabrel {
namespace {
using namespace importtool;
using namespace platform::literals;
using ::testing::ElementsAre;

// One column of a table to create. The length is in bytes and has to suit the type: the tables
// below give 4 to pxfLong and pxfDate, 2 to pxfShort, 8 to pxfNumber and the text's capacity to
// pxfAlpha.
struct Champ {
  const char* nom;
  char type;
  int longueur, decimales;
};

// One value to write: null, an integer, a double, or bytes (text, BCD text, blob).
struct Ecrit {
  // The defaults let a row stop at the member it needs: {true} is a null, {false, 3} an integer,
  // {false, 0, 12.5} a double and {false, 0, 0, "x"} bytes.
  bool nul = false;
  long entier = 0;
  double reel = 0;
  std::string octets = {};
};

// Each row of `lignes` needs one entry per column, in the order of `champs`, since entries are
// indexed without a check. A failed ASSERT returns from this function only, so the caller goes on
// without a complete table.
void EcrireTable(const std::string& chemin, const std::vector<Champ>& champs,
                 const std::vector<std::vector<Ecrit>>& lignes, const std::string& blobs = {}) {
  PX_boot();
  pxdoc_t* px = PX_new();
  std::vector<pxfield_t> definitions(champs.size());
  for (size_t i = 0; i < champs.size(); ++i) {
    // The name comes from the document's own allocator and nothing here frees it; the extra byte
    // holds the zero that strcpy writes.
    definitions[i].px_fname = static_cast<char*>(px->malloc(px, std::strlen(champs[i].nom) + 1, "test"));
    std::strcpy(definitions[i].px_fname, champs[i].nom);
    definitions[i].px_ftype = champs[i].type;
    definitions[i].px_flen = champs[i].longueur;
    definitions[i].px_fdc = champs[i].decimales;
  }
  // The definitions vector dies at the return, so pxlib gets a copy in its own memory. The copy is
  // flat: both arrays point to the same names.
  pxfield_t* f = static_cast<pxfield_t*>(px->malloc(px, sizeof(pxfield_t) * champs.size(), "test"));
  std::memcpy(f, definitions.data(), sizeof(pxfield_t) * champs.size());
  ASSERT_GE(PX_create_file(px, f, static_cast<int>(champs.size()), chemin.c_str(), pxfFileTypNonIndexDB), 0);
  if (!blobs.empty()) {
    ASSERT_GE(PX_set_blob_file(px, blobs.c_str()), 0);
  }
  for (const auto& ligne : lignes) {
    // All three vectors get their full size before any address is taken. The record points into
    // valeurs, and text values point into textes, so growing either one would leave dangling
    // pointers for PX_insert_record.
    std::vector<pxval_t> valeurs(champs.size());
    std::vector<pxval_t*> pointeurs(champs.size());
    std::vector<std::string> textes(champs.size());
    for (size_t i = 0; i < champs.size(); ++i) {
      pxval_t& v = valeurs[i];
      v.isnull = ligne[i].nul;
      v.type = champs[i].type;
      // The value is a union: the integer is written first for every type, then a double or a byte
      // string replaces it where the type calls for one. Reversing the order would spoil doubles
      // and texts.
      v.value.lval = ligne[i].entier;
      if (champs[i].type == pxfNumber || champs[i].type == pxfCurrency) v.value.dval = ligne[i].reel;
      if (champs[i].type == pxfAlpha || champs[i].type == pxfBCD || champs[i].type == pxfBLOb ||
          champs[i].type == pxfMemoBLOb) {
        // pxlib takes a mutable pointer while the row is const, hence the copy. The length counts
        // bytes and leaves out the terminating zero.
        textes[i] = ligne[i].octets;
        v.value.str.val = textes[i].data();
        v.value.str.len = static_cast<int>(textes[i].size());
      }
      pointeurs[i] = &v;
    }
    ASSERT_GE(PX_insert_record(px, pointeurs.data()), 0);
  }
  PX_close(px);
  PX_delete(px);
}

// Paradox day number of a date, with 1 January of year 1 as day 1. For 29 February 1980 the serial
// day 2444299 minus 1721425 gives 722874.
long Jours(int a, int m, int j) { return PX_GregorianToSdn(a, m, j) - 1721425; }

// Everything an import needs: a BDE folder under a temporary ProgramFiles, two Paradox tables, an
// SQL script and a project whose single treatment runs it. Recharger can rebuild the project side
// with another acces_base element while the tables stay.
struct BancBDE {
  BancBDE() {
    // Has to exist before Recharger runs, because DataModuleCreate throws EProjet when it finds no
    // BDE folder.
    std::filesystem::create_directories(pf.Native("Common Files/Borland Shared/BDE"));
    // The first row fills every column, with an accented text and a leap day; the second leaves
    // name, birth date and children null, to show that nulls survive the import.
    EcrireTable(donnees.Native("CLIENTS.DB"),
                {{"NUMERO", pxfLong, 4, 0}, {"NOM", pxfAlpha, 30, 0}, {"SOLDE", pxfNumber, 8, 0},
                 {"NAISSANCE", pxfDate, 4, 0}, {"ENFANTS", pxfShort, 2, 0}},
                {{{false, 1}, {false, 0, 0, "Hélène Lefèvre"_w1252}, {false, 0, 12.5}, {false, Jours(1980, 2, 29)},
                  {false, 3}},
                 {{false, 2}, {true}, {false, 0, -0.25}, {true}, {true}}});
    // A table with no record and a lower-case extension: it must still load and be listed.
    EcrireTable(donnees.Native("vide.db"), {{"X", pxfShort, 2, 0}}, {});
    // The ORDER BY fixes which row becomes the first procedure call, and the tests index the calls
    // by position.
    dossier.Write("clients.sql", "SELECT NUMERO, NOM, SOLDE, NAISSANCE, ENFANTS FROM \"CLIENTS.DB\" ORDER BY NUMERO");
    Recharger("<acces_base bd=\"" + donnees.Path() + "\"/>");
  }
  void Recharger(const std::string& acces) {
    // The frame and the data module were built on a module that the old project owns, so they go
    // before that project is replaced.
    frame.reset();
    dm.reset();
    projet = std::make_unique<TProjet>(dossier.Write(
        "projet.xml", "<projet repertoire=\"" + dossier.Path() + "\"><modules><import nom=\"BDE\" ressources=\"" +
                          dossier.Path() + "\">" + acces +
                          "<traitement fichier=\"Clients\" requete=\"clients.sql\" procedure=\"PS_CLIENTS\"/>"
                          "</import></modules></projet>"));
    module = projet->Modules.at(0).get();
    dm = std::make_unique<TdmMIBDEPHA>(nullptr, module);
    dm->DataModuleCreate();
    module->DataModule = dm.get();
    frame = std::make_unique<TfrMIBDE>(nullptr, module);
    frame->RenvoyerParametresConnexion();
  }
  // Members are destroyed in reverse order: frame, data module and project go first, then the
  // environment guards, and the folders last, once no object above still uses their files.
  testing_support::TempFolder dossier{"dabrel_bde"}, donnees{"dabrel_px"}, pf{"dabrel_pf"};
  testing_support::ScopedEnv env{"ProgramFiles", pf.Path()};
  testing_support::ScopedEnv env86{"ProgramFiles(x86)", nullptr};
  std::unique_ptr<TProjet> projet;
  TModule* module = nullptr;
  std::unique_ptr<TdmMIBDEPHA> dm;
  std::unique_ptr<TfrMIBDE> frame;
};

// Follows one import from end to end: menu state, connection, table list, treatment, then direct
// reading through the access interface and disconnection.
TEST(BDEImportTest, ParadoxTablesThroughTheFrame) {
  BancBDE b;
  EXPECT_EQ(dmMIBDEPHA, b.dm.get());
  EXPECT_TRUE(b.frame->xpbAccesBD.Visible);
  ASSERT_EQ(b.frame->xpbAccesBD.Items.size(), 4u);
  EXPECT_EQ(b.frame->xpbAccesBD.Items[0].Action, &b.frame->actAccesBDConnexion);
  EXPECT_FALSE(b.frame->xpbAccesBD.Items[0].Enabled);
  EXPECT_EQ(b.frame->xpbAccesBD.Items[1].Action, &b.frame->actAccesBDDeconnexion);
  // A disabled entry with a blank caption separates the connection pair from the parameters.
  EXPECT_EQ(b.frame->xpbAccesBD.Items[2].Caption, " ");
  EXPECT_FALSE(b.frame->xpbAccesBD.Items[2].Enabled);
  EXPECT_EQ(b.frame->xpbAccesBD.Items[3].Action, &b.frame->actAccesBDParametres);

  b.frame->Connecter();
  ASSERT_TRUE(b.frame->FConnecte);
  for (const TPageAssistant& page : b.frame->Pages) {
    EXPECT_TRUE(page.SousTitreVisible);
    EXPECT_EQ(page.SousTitre, "Connecté à "_w1252 + b.donnees.Path());
  }
  EXPECT_FALSE(b.frame->actAccesBDConnexion.Enabled);
  EXPECT_TRUE(b.frame->actAccesBDDeconnexion.Enabled);
  EXPECT_THAT(b.dm->RenvoyerTables()->Lignes(), ElementsAre("CLIENTS.DB", "vide.db"));

  TTraitementBD& traitement = *b.module->Traitements.at(0);
  b.frame->TraiterDonnee(&traitement);
  EXPECT_THAT(b.projet->Console.Lignes(), ElementsAre());
  // One procedure call per row read; the assertion also protects the two indexed accesses below.
  ASSERT_EQ(b.dm->AppelsPS.size(), 2u);
  // Values keep the order of the SELECT. Both integer widths arrive as int64_t, and the date comes
  // back as a DateHeure although SQLite holds it as text.
  EXPECT_THAT(b.dm->AppelsPS[0].Valeurs,
              ElementsAre(Valeur(int64_t{1}), Valeur(std::string("Hélène Lefèvre"_w1252)), Valeur(12.5),
                          Valeur(DateHeure{1980, 2, 29}), Valeur(int64_t{3})));
  // Null text, date and short each give an empty Valeur, not "" or 0.
  EXPECT_THAT(b.dm->AppelsPS[1].Valeurs, ElementsAre(Valeur(int64_t{2}), Valeur(), Valeur(-0.25), Valeur(), Valeur()));
  EXPECT_TRUE(traitement.Fait());

  // The access interface reads the same tables by their BDE names.
  TDataSet* ds = b.dm->RenvoyerDataSet();
  // The result lands in the data module's own dataset although null is passed. The bare CLIENTS.DB
  // is translated while the literal 'x.DB' is kept, and the count is 1, not 2: the second row's
  // NOM is null, so its comparison is not true.
  b.dm->ChargerDataSet(nullptr, "SELECT count(*) FROM CLIENTS.DB WHERE NOM <> 'x.DB'");
  EXPECT_EQ(ds->Field(0), Valeur(int64_t{1}));
  EXPECT_FALSE(b.dm->LibererDataSet(ds));
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(b.dm->RenvoyerLignesAffectees(ds), -1);

  b.frame->Deconnecter();
  EXPECT_TRUE(b.frame->actAccesBDConnexion.Enabled);
  EXPECT_FALSE(b.frame->actAccesBDDeconnexion.Enabled);
}

TEST(BDEImportTest, ADocumentWithoutBdIsRefusedAndTheStoredFolderIsConnected) {
  BancBDE b;
  b.Recharger("");
  EXPECT_EQ(b.dm->ParametresConnexion.Value("bd"), b.dossier.Path());   // the project's folder by default
  // The default folder visible in the parameters does not make a connection: the frame stays
  // disconnected and the database closed.
  b.frame->Connecter();
  EXPECT_FALSE(b.frame->FConnecte);
  EXPECT_FALSE(b.dm->dbBDE.Connected());
  for (const TPageAssistant& page : b.frame->Pages) EXPECT_FALSE(page.SousTitreVisible);
  // The dialog's OK stores the edited folder: that is the one connected to.
  auto precedent = SetPiloteModal([&](TForm& form) {
    // Plays the user in the modal dialog: types the folder, then answers OK.
    static_cast<TfrmBDEConnexionServeur&>(form).edtCheminBD.Text = b.donnees.Path();
    return mrOk;
  });
  b.frame->actAccesBDParametresExecute(nullptr);
  // The callback captures `b` by reference, so it must not stay installed after this test ends.
  SetPiloteModal(precedent);
  b.frame->Connecter();
  EXPECT_TRUE(b.frame->FConnecte);
  EXPECT_EQ(b.frame->Pages[0].SousTitre, "Connecté à "_w1252 + b.donnees.Path());
}

TEST(BDEImportTest, TheBDEFolderChecksAndTheTranslation) {
  {
    testing_support::TempFolder pf("dabrel_pf");
    testing_support::ScopedEnv env("ProgramFiles", pf.Path());
    testing_support::ScopedEnv env86("ProgramFiles(x86)", nullptr);
    TProjet projet(pf.Write("projet.xml", "<projet/>"));
    TModule module(&projet);
    TdmMIBDEPHA dm(nullptr, &module);
    try {
      dm.DataModuleCreate();
      // Reached only when no exception was thrown.
      ADD_FAILURE();
    } catch (const EProjet& e) {
      EXPECT_EQ(e.Message(), "Attention : le répertoire BDE n'a pas été trouvé, pour lancer l'import il faut "
                             "d'abord installer setup_bde.exe"_w1252);
    }
    // The French folder name is accepted as well, and the same data module can be created after
    // its first attempt failed.
    std::filesystem::create_directories(pf.Native("Fichiers communs/Borland Shared/BDE"));
    dm.DataModuleCreate();
  }
  // Covers a quoted name with an inner doubled quote and a lower-case extension, a bare name that
  // gains quotes, aliases left alone and a string literal left alone.
  EXPECT_EQ(TraduireSQLBDE("select * from \"Cli\"\"ents.db\" c join ORDO.DB o on 'A.DB' = x"),
            "select * from \"Cli\"\"ents\" c join \"ORDO\" o on 'A.DB' = x");
  EXPECT_EQ(IdentifiantSQLite("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace dabrel

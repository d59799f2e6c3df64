#pragma once
// The restore dialog: turns the other vendor's PostgreSQL dump (gzip or
// plain SQL) into a new database of the local server. It checks that the
// output drive has more than 20 times the dump's size free (else offers
// another drive), writes the dump as SQL beside it, offers to drop an
// existing database of the same name, then creates the roles and the
// database and loads the SQL with the server's own programs, each run
// directly (no shell) with the login in PGHOST/PGPORT/PGPASSWORD only. The
// database name is one argument and names the output file: one that starts
// with "-" or holds a separator or ".." is refused. A failed createdb or
// psql is logged and shown, and a database this run created is dropped.
#include <cstdint>
#include <string>
#include <vector>

#include "connectors/postgres_client.h"
#include "connectors/postgres_console.h"
#include "importtool/forms.h"
#include "platform/device_context.h"

namespace dabrel {

using importtool::TControle;
using importtool::TForm;
using importtool::TLabel;
using importtool::TMemo;

// The message the dialog posts to itself to start once shown.
inline constexpr uint32_t kWmDemarrer = 1124;

struct TComboBox : TControle {
  std::vector<std::string> Items;
  std::string Text;
};
struct TGauge : TControle {
  int Progress = 0;
};
struct TStringGrid : TControle {
  std::vector<int> ColWidths;
  std::vector<std::vector<std::string>> Cells;   // by row, 4 columns
};

// A byte count as the grid shows it ("512 bytes", "1,5 KB", ... "2,0 TB").
std::string TexteOctets(int64_t octets);
// Draws a free-space cell: the bar (red below 16 %, orange below 50 %, else
// green) and the rounded percentage "N %" centred over it.
void DessinerEspaceLibre(platform::DeviceContext& dc, const platform::Rect& cellule, int64_t libre, int64_t taille);

struct tInputFile {
  std::string fDriveOut;   // the root of the drive that receives the SQL file
  std::string fPath;       // the dump's folder below the drive holding it, without a leading separator
};

struct tDrive {
  std::string fLetter;   // the root
  int64_t fSize = -1, fFree = -1, fOldFree = -1;
};

class tDrives {
 public:
  explicit tDrives(TStringGrid& grille) : grille_(grille) {}
  // Lists the fixed drives, one grid row each.
  void Lister();
  // Reads the free space again; true when a drive's rounded free percentage changed.
  bool Relire();
  bool RelireDisque(const std::string& racine);
  const tDrive* Trouver(const std::string& racine) const;
  const std::vector<tDrive>& Disques() const { return disques_; }
  void Dessiner(platform::DeviceContext& dc) const;

 private:
  bool Lire(size_t index);
  void Ecrire(size_t index);
  TStringGrid& grille_;
  std::vector<tDrive> disques_;
};

class TfDriveChoice : public TForm {
 public:
  TfDriveChoice();
  TLabel lblPasAssez, lblChoisissez, lblUtiliser;
  TComboBox cbDrives;
};

class TfDumpAllCut : public TForm {
 public:
  TfDumpAllCut();
  ~TfDumpAllCut() override;

  // Shows the dialog; with autostart it posts kWmDemarrer to itself, whose
  // handler runs `start`; the dialog closes at the end of the run.
  int ShowModal();
  void start();

  std::string gzIn, folder, DB, user, password, sPgBinPath, sEncoding;
  bool autostart = true;
  std::string sqlOut;
  int64_t iFileSize = -1;
  tInputFile pInputFile;
  TStringGrid sgDrives;
  TGauge pb1;
  TLabel sLabel1;
  TMemo Memo1;
  TPgConnexion ZConnection1;
  tDrives pDrives{sgDrives};
  // The result of the last run: true when the database was restored without an error line.
  bool Restauree = false;

  // The steps, for the tests.
  int EspaceEtSortie();
  bool BaseExiste();
  void SupprimerBase();
  bool Restaurer();
  void Log(const std::string& ligne);

 private:
  CommandeConsole Commande(const std::string& programme, std::vector<std::string> arguments) const;
  int Executer(const CommandeConsole& commande, bool journal);
  void Fermer() { ferme_ = true; }
  uint32_t fenetre_ = 0;
  bool ferme_ = false;
  bool erreursSQL_ = false;
  uint64_t dernierRafraichissement_ = 0;
};

// The database name is one argument and names a file: non-empty, no leading
// "-", no "/", "\" or "..".
bool NomBaseValide(const std::string& nom);

}  // namespace dabrel

#pragma once
// The PostgreSQL connection dialog: the common edits, the status of the
// local server (found through the service table, or installed), the
// warning when the database already exists on it, and the restore of a
// dump into it. The dump encoding comes from the current module's name.
#include <functional>
#include <string>

#include "connectors/postgres_client.h"
#include "importtool/forms.h"
#include "platform/device_context.h"

namespace dabrel {

// Administrator rights are root's; tests install another answer (empty: root's).
bool ProcessusAdministrateur();
std::function<bool()> SetProcessusAdministrateur(std::function<bool()> reponse);

// A status line: its text and its style.
struct TStatut : importtool::TLabel {
  platform::ColorRef Couleur = platform::Rgb(0, 0, 0);
  bool Gras = false, Italique = false;
};
struct TButton : importtool::TControle {
  std::string Caption;
};
struct TProgressBar : importtool::TControle {
  int64_t Max = 100, Position = 0;
};

class TfrmPostgreSQLConnexionServeur : public importtool::TfrmConnexionServeur {
 public:
  explicit TfrmPostgreSQLConnexionServeur(importtool::TModule* module);
  int ShowModal(importtool::TStringList& parametres) override;

  // Looks for the local server; on success sBinPath is its programs' folder.
  bool SetPGPath();
  void edtBDChange();
  void edtDumpSQLChange();
  void btExtractClick();
  // Installs the local server (see postgres_install.h), then looks for it again.
  void btnInstallPgClick();

  importtool::TLabel lblPostgreSQL;
  TStatut pgVersion, lStatusDB;
  TButton btnInstallPg, btExtract, btnOk;
  TProgressBar pgDownload;
  importtool::TLabel lblDump, lblDumpSQL;
  importtool::TFileEdit edtDumpSQL;
  TPgConnexion ZConnection1;
  std::string sBinPath, sModule, sEncoding;

 private:
  void Statut(const std::string& texte, platform::ColorRef couleur, bool gras, bool italique);
};

// The encoding of a module's dumps ("LGO2": WIN1252, "SMARTRX": UTF-8), by the module's name in upper case; empty otherwise.
std::string EncodageDump(const std::string& moduleMajuscules);

}  // namespace dabrel

#pragma once
// The Firebird connector: a .fdb or .gdb read on a named server (parameter
// serveur, "host" or "host/port", when connexion_locale is "0") or through
// the built-in engine (any other connexion_locale: an empty host). The
// login is SYSDBA with the package's Firebird password setting, whatever
// the frame's utilisateur and mot_de_passe. Connecting makes the project's
// folder the current one; for the built-in engine the connection's
// database is bd as a native path, a relative bd naming a file of that folder.
#include "connectors/acces_bd.h"
#include "connectors/firebird_client.h"
#include "importtool/data_module.h"

namespace dabrel {

class TdmMIFirebirdPHA : public importtool::TdmVarnelPHA, public IAccesBD {
 public:
  using TdmVarnelPHA::TdmVarnelPHA;
  ~TdmMIFirebirdPHA() override;

  void DataModuleCreate() override;
  void ConnexionBD() override;
  std::string RenvoyerChaineConnexion() override { return ZConnection1.Database; }
  void DeconnexionBD() override;

  importtool::TDataSet* RenvoyerDataSet() override { return &ZQuery1; }
  std::unique_ptr<importtool::TStringList> RenvoyerTables() override;
  // Works on `dataset` (one of this connector's queries).
  void ChargerDataSet(importtool::TDataSet* dataset, const std::string& sql) override;
  int32_t RenvoyerLignesAffectees(importtool::TDataSet*) override { return 0; }
  void ExecuterScript(const importtool::TStringList& lignes) override;
  void Commit() override { ZConnection1.Commit(); }
  void Rollback() override { ZConnection1.Rollback(); }
  std::exception_ptr GererExceptionDataSet(std::exception_ptr erreur) override;
  bool LibererDataSet(importtool::TDataSet* dataset) override;

  ConnexionFirebird ZConnection1;
  RequeteFirebird ZQuery1{&ZConnection1};
};

extern TdmMIFirebirdPHA* dmMIFirebirdPHA;

}  // namespace dabrel

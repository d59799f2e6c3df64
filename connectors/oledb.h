#pragma once
// The OLE DB family: an ADO connection behind the generic route.
// - TdmMIOLEDBPHA: connects on the OLE DB string of parameter bd (the
//   tool's string in the original); reads through adoDataset, ADO
//   transactions, and the question on an open transaction asked with bd.
// - TdmMIHyperFilePHA: a HyperFileSQL data folder through the HFSQL provider.
// - TdmMIASAPHA: a SQL Anywhere 5 database file through the ODBC bridge,
//   after installing the engine's ODBC driver and restarting the engine.
#include <string>

#include "connectors/ado.h"
#include "connectors/odbc.h"
#include "connectors/frames.h"

namespace dabrel {

class TdmMIOLEDBPHA : public TdmMIODBCPHA {
 public:
  using TdmMIODBCPHA::TdmMIODBCPHA;
  ~TdmMIOLEDBPHA() override;
  void DataModuleCreate() override;
  void ConnexionBD() override;
  void DeconnexionBD() override;

  importtool::TDataSet* RenvoyerDataSet() override;
  std::unique_ptr<importtool::TStringList> RenvoyerTables() override;
  void ChargerDataSet(importtool::TDataSet* dataset, const std::string& sql) override;
  int32_t RenvoyerLignesAffectees(importtool::TDataSet* dataset) override;
  void ExecuterScript(const importtool::TStringList& lignes) override;
  void Commit() override;
  void Rollback() override;
  std::exception_ptr GererExceptionDataSet(std::exception_ptr erreur) override;
  bool LibererDataSet(importtool::TDataSet* dataset) override;

  TADOConnection dbOLEDB;
  TADOQuery qryOLEDB{dbOLEDB};
  TADOQuery adoDataset{dbOLEDB};
};

class TdmMIHyperFilePHA : public TdmMIOLEDBPHA {
 public:
  using TdmMIOLEDBPHA::TdmMIOLEDBPHA;
  ~TdmMIHyperFilePHA() override;
  // EProjet when the provider is not installed.
  void DataModuleCreate() override;
  void ConnexionBD() override;
  std::string RenvoyerChaineConnexion() override;
};

class TdmMIASAPHA : public TdmMIOLEDBPHA {
 public:
  using TdmMIOLEDBPHA::TdmMIOLEDBPHA;
  ~TdmMIASAPHA() override;
  void DataModuleCreate() override;
  void ConnexionBD() override;
  std::string FichierBD;
};

extern TdmMIOLEDBPHA* dmMIOLEDBPHA;
extern TdmMIHyperFilePHA* dmMIHyperFilePHA;
extern TdmMIASAPHA* dmMIASAPHA;

// A new database error with the message of `erreur`.
std::exception_ptr NouvelleErreurBD(std::exception_ptr erreur);

// The first of the folders "<ProgramFiles>\<sous-dossier>" then
// "<ProgramFiles(x86)>\<sous-dossier>" (each sub-folder in order) that
// exists; empty when none does. `defini` tells whether either variable is set.
std::string DossierProgrammeTrouve(std::initializer_list<const char*> sousDossiers, bool& defini);

}  // namespace dabrel

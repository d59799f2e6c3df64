#pragma once
// The PostgreSQL connector's data module: the connection dbPostgreSQL
// (host serveur, database bd, login utilisateur and mot_de_passe; the port
// is the setting PostgreSQLPort, 5432 by default), the query qryPostgreSQL
// that the frame loads with the treatments' scripts, the dataset the tool
// reads and the script processor.
#include "connectors/acces_bd.h"
#include "connectors/postgres_client.h"
#include "importtool/data_module.h"

namespace dabrel {

// The port of the PostgreSQL servers: the setting PostgreSQLPort (5432 when absent or not a port).
int PortPostgreSQL();

class TdmMIPostgreSQLPHA : public importtool::TdmVarnelPHA, public IAccesBD {
 public:
  using TdmVarnelPHA::TdmVarnelPHA;
  ~TdmMIPostgreSQLPHA() override;

  void DataModuleCreate() override;
  void ConnexionBD() override;
  std::string RenvoyerChaineConnexion() override;
  void DeconnexionBD() override;

  importtool::TDataSet* RenvoyerDataSet() override { return &dataset; }
  std::unique_ptr<importtool::TStringList> RenvoyerTables() override;
  void ChargerDataSet(importtool::TDataSet* dataset, const std::string& sql) override;
  int32_t RenvoyerLignesAffectees(importtool::TDataSet* dataset) override;
  void ExecuterScript(const importtool::TStringList& lignes) override;
  void Commit() override;
  void Rollback() override;
  std::exception_ptr GererExceptionDataSet(std::exception_ptr erreur) override { return erreur; }
  bool LibererDataSet(importtool::TDataSet* dataset) override;

  // The queries are declared after the connection they use, so they go first.
  TPgConnexion dbPostgreSQL;
  TPgRequete qryPostgreSQL, dataset;
  TPgScript script;
};

extern TdmMIPostgreSQLPHA* dmMIPostgreSQLPHA;

}  // namespace dabrel

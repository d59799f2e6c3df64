#pragma once
// The generic dataset route: the data module hands the tool a client
// dataset filled from a query of the tool maker's dataset package, and the
// frame can import the rows of the main query itself, one stored-procedure
// call per row, releasing the tool's preparation every 20000 records and
// once at the end.
#include <memory>

#include "connectors/acces_bd.h"
#include "importtool/data_module.h"
#include "importtool/frame.h"
#include "importtool/kj_dataset.h"

namespace dabrel {

class TdmMIKJPHA : public importtool::TdmVarnelPHA, public IAccesBD {
 public:
  using TdmVarnelPHA::TdmVarnelPHA;
  ~TdmMIKJPHA() override;

  void DataModuleCreate() override;
  importtool::TKJRequete* qryKJ() override { return FqryKJ.get(); }
  importtool::TKJConnexion* dbKJ() { return FdbKJ.get(); }

  importtool::TDataSet* RenvoyerDataSet() override;
  std::unique_ptr<importtool::TStringList> RenvoyerTables() override;
  void ChargerDataSet(importtool::TDataSet* dataset, const std::string& sql) override;
  int32_t RenvoyerLignesAffectees(importtool::TDataSet* dataset) override;
  void ExecuterScript(const importtool::TStringList& lignes) override;
  void Commit() override;
  void Rollback() override;
  std::exception_ptr GererExceptionDataSet(std::exception_ptr erreur) override;
  bool LibererDataSet(importtool::TDataSet* dataset) override;

  importtool::TClientDataSet dataset;
  std::unique_ptr<importtool::TKJRequete> Fqry;

 protected:
  // The queries go before the connection they use.
  void LibererRequetes();
  std::unique_ptr<importtool::TKJConnexion> FdbKJ;
  std::unique_ptr<importtool::TKJRequete> FqryKJ;
};

// The unit global: the generic data module created last (null once it is gone).
extern TdmMIKJPHA* dmMIKJPHA;

class TfrMIKJ : public importtool::TfrVarnel {
 public:
  using TfrVarnel::TfrVarnel;
  using TfrVarnel::TraiterDonnee;
  void TraiterDonnee(importtool::TTraitementBD* traitement) override;
  virtual importtool::TResultatCreationDonnees FaireTraitementDonnees(const importtool::TKJChamps& champs);

 private:
  std::vector<importtool::Valeur> valeurs_;   // reused from row to row
};

}  // namespace dabrel

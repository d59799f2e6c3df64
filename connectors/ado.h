#pragma once
// ADO-like connection and query over ODBC. The connection's OLE DB string
// is mapped to an ODBC string (oledb_chaine.h) and opened without a login
// prompt by its driver ("Pilote": unixODBC by default; tests put a
// recording one in its place). ADO's rules: auto-commit until BeginTrans;
// CommitTrans and RollbackTrans end the transaction (SQLEndTran) and return
// to auto-commit; Close rolls back a transaction still open. A query reads
// forward only, with its bound values and its command time-out in seconds
// (0: none).
#include <memory>
#include <string>
#include <vector>

#include "importtool/dataset.h"
#include "importtool/kj_dataset.h"
#include "importtool/string_list.h"
#include "importtool/valeur.h"

namespace dabrel {

class PiloteSQL {
 public:
  virtual ~PiloteSQL() = default;
  virtual void Connecter(const std::string& chaineODBC) = 0;
  virtual void Deconnecter() = 0;
  virtual void SetAutoCommit(bool actif) = 0;
  virtual void FinTransaction(bool valider) = 0;
  virtual importtool::TStringList Tables() = 0;
  // A query on the connection, not yet open.
  virtual std::unique_ptr<importtool::TKJRequete> Requete(const std::string& sql,
                                                           const std::vector<importtool::Valeur>& valeurs,
                                                           unsigned delai) = 0;
};

// The unixODBC driver manager.
std::unique_ptr<PiloteSQL> NouveauPiloteODBC();
// True when unixODBC knows a driver of that name (without regard to case).
bool PiloteODBCInstalle(const std::string& nom);

class TADOConnection {
 public:
  TADOConnection() : Pilote(NouveauPiloteODBC()) {}
  ~TADOConnection();

  std::string ConnectionString;
  unsigned CommandTimeout = 30;
  std::unique_ptr<PiloteSQL> Pilote;

  bool Connected() const { return connecte_; }
  void Open();
  void Close();
  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  bool InTransaction() const { return transaction_; }
  // Runs a statement that returns no rows, with CommandTimeout.
  void Execute(const std::string& sql, const std::vector<importtool::Valeur>& valeurs = {});
  importtool::TStringList Tables();

 private:
  bool connecte_ = false, transaction_ = false;
};

class TADOQuery : public importtool::TDataSet {
 public:
  explicit TADOQuery(TADOConnection& connexion) : Connection(connexion) {}
  TADOConnection& Connection;
  unsigned CommandTimeout = 30;
  std::vector<importtool::Valeur> Parameters;

  void Open() override;
  void Close() override { requete_.reset(); }
  bool Active() const override { return requete_ != nullptr; }
  bool Eof() const override { return !requete_ || requete_->Eof(); }
  void Next() override;
  int FieldCount() const override;
  const std::string& FieldName(int index) const override;
  const importtool::Valeur& Field(int index) const override;

 private:
  std::unique_ptr<importtool::TKJRequete> requete_;
};

// A field's value as an integer (texts and numbers); a database error otherwise.
int64_t EnEntier(const importtool::Valeur& valeur);

}  // namespace dabrel

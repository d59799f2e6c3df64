#pragma once
// The PostgreSQL client objects of the connector, over libpq: a connection
// (host, port, database, login; no password prompt, the password goes to
// libpq only), a read-only query that the tool reads as a dataset (values
// bound as $1, $2, ...), and the script processor (statements separated by
// ";" outside quotes and comments). Texts cross as UTF-8 and come back as
// Windows-1252 (a character outside it becomes "?"). Errors are
// EDatabaseError with the server's message.
#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "importtool/dataset.h"
#include "importtool/string_list.h"

namespace dabrel {

class TPgConnexion {
 public:
  ~TPgConnexion() { Disconnect(); }
  std::string HostName = "127.0.0.1", Database, User, Password;
  int Port = 5432;

  void Connect();   // a connected connection connects again
  void Disconnect();
  bool Connected() const { return conn_ != nullptr; }
  PGconn* Handle() const { return conn_; }
  // Runs one statement; throws EDatabaseError when it fails.
  void Executer(const std::string& sql);

 private:
  PGconn* conn_ = nullptr;
};

class TPgRequete : public importtool::TDataSet {
 public:
  ~TPgRequete() override { Close(); }
  TPgConnexion* Connection = nullptr;
  std::vector<std::string> Params;   // $1, $2, ... (Windows-1252 texts)

  void Open() override;
  void Close() override;
  bool Active() const override { return res_ != nullptr; }
  bool Eof() const override { return !res_ || ligne_ >= PQntuples(res_); }
  void Next() override;
  int FieldCount() const override { return static_cast<int>(noms_.size()); }
  const std::string& FieldName(int index) const override { return noms_.at(static_cast<size_t>(index)); }
  const importtool::Valeur& Field(int index) const override { return valeurs_.at(static_cast<size_t>(index)); }
  int64_t RowsAffected() const override { return affectees_; }
  int RecordCount() const { return res_ ? PQntuples(res_) : 0; }

 private:
  void LireLigne();
  PGresult* res_ = nullptr;
  int ligne_ = 0;
  int64_t affectees_ = -1;
  std::vector<std::string> noms_;
  std::vector<importtool::Valeur> valeurs_;
};

class TPgScript {
 public:
  TPgConnexion* Connection = nullptr;
  importtool::TStringList Script;
  void Execute();
  // The statements of `texte` split at ";" outside quotes, dollar quotes and comments; blanks dropped.
  static std::vector<std::string> Instructions(const std::string& texte);
};

// The value of a libpq text field of type `oid`.
importtool::Valeur ValeurPg(Oid oid, const char* texte, int longueur);

}  // namespace dabrel

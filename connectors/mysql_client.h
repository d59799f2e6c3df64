#pragma once
// MySQL through MariaDB Connector/C, as the connector's connection and
// read-only query. The connection's character set is latin1 (MySQL's
// Windows-1252); "localhost" goes through `Socket`, another host through
// TCP. A query reads its rows as they come (one at a time, not stored), so
// a statement run on the connection closes the query still reading;
// with `TraductionOEM` its texts are taken from that OEM code page into
// Windows-1252. A value over kTailleMaxChampMySQL bytes is an error. Driver
// errors raise EDatabaseError with the client's message.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "importtool/dataset.h"
#include "importtool/string_list.h"

namespace dabrel {

inline constexpr size_t kTailleMaxChampMySQL = 16 * 1024 * 1024;

// An identifier between backticks, a backtick doubled.
std::string IdentifiantMySQL(std::string_view nom);

class ConnexionMySQL {
 public:
  ConnexionMySQL();
  ~ConnexionMySQL();
  ConnexionMySQL(const ConnexionMySQL&) = delete;
  ConnexionMySQL& operator=(const ConnexionMySQL&) = delete;

  std::string HostName, User, Password, Database, Socket;
  int Port = 0;   // 0: the client's default (MYSQL_TCP_PORT, else 3306), read at each connection

  void Connect();
  void Disconnect();
  bool Connected() const { return mysql_ != nullptr; }
  // Runs statements that return no rows (several, separated by ";").
  void Executer(const std::string& sql);
  // The first column of every row of `sql`.
  std::vector<std::string> Colonne(const std::string& sql);
  void* Handle() { return mysql_; }
  // The query reading its rows, closed before another statement.
  void SetLecture(class RequeteMySQL* requete) { lecture_ = requete; }
  RequeteMySQL* Lecture() const { return lecture_; }

 private:
  void Liberer();
  void* mysql_ = nullptr;
  RequeteMySQL* lecture_ = nullptr;
};

class RequeteMySQL : public importtool::TDataSet {
 public:
  explicit RequeteMySQL(ConnexionMySQL* connexion);
  ~RequeteMySQL() override;

  // The OEM code page of the texts (0: none).
  int TraductionOEM = 0;

  void Open() override;
  void Close() override;
  bool Active() const override { return resultat_ != nullptr; }
  bool Eof() const override { return eof_; }
  void Next() override;
  int FieldCount() const override { return static_cast<int>(noms_.size()); }
  const std::string& FieldName(int index) const override { return noms_.at(index); }
  const importtool::Valeur& Field(int index) const override { return valeurs_.at(index); }
  // Rows of a statement, rows read so far of a query.
  int64_t RowsAffected() const override { return lignes_; }

 private:
  ConnexionMySQL* connexion_;
  void* resultat_ = nullptr;
  bool eof_ = true;
  int64_t lignes_ = -1;
  std::vector<std::string> noms_;
  std::vector<int> types_;
  std::vector<bool> textes_;
  std::vector<importtool::Valeur> valeurs_;
  struct Traduction;
  std::unique_ptr<Traduction> traduction_;
};

}  // namespace dabrel

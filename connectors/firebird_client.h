#pragma once
// The Firebird client (fbclient's C API) as the connector's connection and
// query. A connection holds at most one transaction; a query opened
// without one starts it. The connection is made with character set NONE,
// so each column's text comes as stored and is read by its own encoding:
// NONE, OCTETS, ASCII and WIN1252 byte for byte as Windows-1252, the
// Unicode sets and the usual single-byte ones converted (unmappable: '?').
// A blob over kTailleMaxChamp bytes is an error, as is a column of a type
// or character set that is not read. Driver errors raise
// EDatabaseError with the client's message.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "importtool/dataset.h"
#include "importtool/string_list.h"

namespace dabrel {

inline constexpr size_t kTailleMaxChamp = 16 * 1024 * 1024;

class ConnexionFirebird {
 public:
  ConnexionFirebird() = default;
  ~ConnexionFirebird();
  ConnexionFirebird(const ConnexionFirebird&) = delete;
  ConnexionFirebird& operator=(const ConnexionFirebird&) = delete;

  // The attachment's target: `HostName` empty for the built-in engine,
  // "host" or "host/port" for a server; `Database` the file's path.
  std::string HostName, Database, User, Password;
  int Port = 3050;

  void Connect();
  void Disconnect();
  bool Connected() const { return base_ != 0; }

  bool InTransaction() const { return transaction_ != 0; }
  void StartTransaction();
  void Commit();
  void Rollback();

  // The names of the user tables and views, sorted.
  importtool::TStringList TableNames();

  // The client's handles (for the queries).
  uint32_t* Base() { return &base_; }
  uint32_t* Transaction() { return &transaction_; }

 private:
  uint32_t base_ = 0, transaction_ = 0;
};

class RequeteFirebird : public importtool::TDataSet {
 public:
  explicit RequeteFirebird(ConnexionFirebird* connexion);
  ~RequeteFirebird() override;

  ConnexionFirebird* Connection() const { return connexion_; }
  // The SQL lines (the text is set from them on Open).
  importtool::TStringList& Lignes() {
    if (Active()) Close();
    return lignes_;
  }

  void Open() override;
  void Close() override;
  bool Active() const override { return statement_ != 0; }
  bool Eof() const override { return eof_; }
  void Next() override;
  int FieldCount() const override { return static_cast<int>(noms_.size()); }
  const std::string& FieldName(int index) const override { return noms_.at(index); }
  const importtool::Valeur& Field(int index) const override { return valeurs_.at(index); }

 private:
  struct Colonnes;
  void Lire();

  ConnexionFirebird* connexion_;
  importtool::TStringList lignes_;
  uint32_t statement_ = 0;
  bool eof_ = true;
  std::vector<std::string> noms_;
  std::vector<importtool::Valeur> valeurs_;
  std::unique_ptr<Colonnes> colonnes_;
};

}  // namespace dabrel

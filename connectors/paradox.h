#pragma once
// The BDE/Paradox connector. The BDE database is read through pxlib into an
// in-memory SQLite database when it opens: each .DB table of the folder in
// parameter PATH becomes the table of its base name; BCD numbers become
// doubles, dates "YYYY-MM-DD" (the empty date NULL), times "HH:MM:SS". A
// table with blob fields and a .MB file is refused (pxlib's .MB reader is
// not safe on every file); blob data kept in the record is read. Queries run in SQLite's dialect after the BDE's table
// names are translated: a name ending in ".DB" (bare, or between double
// quotes) becomes the table of its base name, quoted as a SQLite identifier.
// Texts stay in the tables' own code page (Windows-1252 for the sources
// read here).
#include <memory>
#include <string>
#include <vector>

#include "connectors/acces_bd.h"
#include "connectors/frames.h"
#include "importtool/data_module.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dabrel {

// `nom` as one SQLite identifier (between double quotes, inner ones doubled).
std::string IdentifiantSQLite(const std::string& nom);
// The BDE's "NAME.DB" table names of `sql` as SQLite identifiers (string literals stay).
std::string TraduireSQLBDE(const std::string& sql);

class TBDEDatabase {
 public:
  TBDEDatabase();
  ~TBDEDatabase();
  TBDEDatabase(const TBDEDatabase&) = delete;
  TBDEDatabase& operator=(const TBDEDatabase&) = delete;

  std::string DatabaseName = "BDE", DriverName = "STANDARD";
  bool LoginPrompt = false;
  importtool::TStringList Params;

  bool Connected() const { return db_ != nullptr; }
  // Loads the tables; a table pxlib cannot read is a database error naming its file.
  void Open();
  void Close();
  // The .DB files of the folder.
  importtool::TStringList TableNames() const { return fichiers_; }
  sqlite3* Handle() const { return db_; }

 private:
  void Charger(const std::string& dossier, const std::string& fichier);
  sqlite3* db_ = nullptr;
  importtool::TStringList fichiers_;
};

class TBDEQuery : public importtool::TDataSet {
 public:
  explicit TBDEQuery(TBDEDatabase& database) : Database(database) {}
  ~TBDEQuery() override;
  TBDEDatabase& Database;
  void Open() override;
  void Close() override;
  bool Active() const override { return stmt_ != nullptr; }
  bool Eof() const override { return eof_; }
  void Next() override;
  int FieldCount() const override { return static_cast<int>(noms_.size()); }
  const std::string& FieldName(int index) const override { return noms_.at(index); }
  const importtool::Valeur& Field(int index) const override;

 private:
  void Lire();
  sqlite3_stmt* stmt_ = nullptr;
  bool eof_ = true;
  std::vector<std::string> noms_, types_;
  std::vector<importtool::Valeur> valeurs_;
};

class TdmMIBDEPHA : public importtool::TdmVarnelPHA, public IAccesBD {
 public:
  using TdmVarnelPHA::TdmVarnelPHA;
  ~TdmMIBDEPHA() override;
  // EProjet when the BDE is not installed.
  void DataModuleCreate() override;
  void ConnexionBD() override;
  void DeconnexionBD() override {}

  importtool::TDataSet* RenvoyerDataSet() override { return &dataset; }
  std::unique_ptr<importtool::TStringList> RenvoyerTables() override;
  void ChargerDataSet(importtool::TDataSet* dataset, const std::string& sql) override;
  int32_t RenvoyerLignesAffectees(importtool::TDataSet*) override { return -1; }
  void ExecuterScript(const importtool::TStringList& lignes) override;
  void Commit() override;
  void Rollback() override;
  std::exception_ptr GererExceptionDataSet(std::exception_ptr erreur) override;
  bool LibererDataSet(importtool::TDataSet* dataset) override;

  TBDEDatabase dbBDE;
  TBDEQuery qryBDE{dbBDE};
  TBDEQuery dataset{dbBDE};
};

extern TdmMIBDEPHA* dmMIBDEPHA;

}  // namespace dabrel

#pragma once
// The dataset the tool reads (every connector's own dataset answers this one
// interface): a forward reading of rows after Open, field values by index.
// Setting the SQL text of an open dataset closes it first. `RowsAffected` is
// -1 where a dataset does not know it.
#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"
#include "importtool/valeur.h"

namespace importtool {

class TRM_EXPORT TDataSet {
 public:
  virtual ~TDataSet();

  const std::string& SQL() const { return sql_; }
  void SetSQL(std::string text) {
    if (Active()) Close();
    sql_ = std::move(text);
  }

  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Active() const = 0;
  virtual bool Eof() const = 0;
  virtual void Next() = 0;
  virtual int FieldCount() const = 0;
  virtual const std::string& FieldName(int index) const = 0;
  virtual const Valeur& Field(int index) const = 0;
  virtual int64_t RowsAffected() const { return -1; }

 private:
  std::string sql_;
};

// The in-memory client dataset: rows copied into it, then read from memory.
class TRM_EXPORT TClientDataSet : public TDataSet {
 public:
  // Replaces the content (the dataset is closed).
  void Remplir(std::vector<std::string> noms, std::vector<std::vector<Valeur>> lignes);
  int RecordCount() const { return static_cast<int>(lignes_.size()); }

  void Open() override;
  void Close() override { actif_ = false; }
  bool Active() const override { return actif_; }
  bool Eof() const override { return !actif_ || courante_ >= lignes_.size(); }
  void Next() override;
  int FieldCount() const override { return static_cast<int>(noms_.size()); }
  const std::string& FieldName(int index) const override { return noms_.at(index); }
  const Valeur& Field(int index) const override;

 private:
  std::vector<std::string> noms_;
  std::vector<std::vector<Valeur>> lignes_;
  size_t courante_ = 0;
  bool actif_ = false;
};

}  // namespace importtool

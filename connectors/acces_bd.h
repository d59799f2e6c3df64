#pragma once
// The access interface through which the import tool reads a source
// database. Datasets it returns stay owned by the data module; the list of
// RenvoyerTables belongs to the caller. The data module's owner frees it:
// the interface is never deleted through.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "base/export.h"
#include "importtool/dataset.h"
#include "importtool/string_list.h"

namespace dabrel {

// {ED1846AE-61DE-47AE-B120-E438341D3859}
inline constexpr const char* kIID_IAccesBD = "{ED1846AE-61DE-47AE-B120-E438341D3859}";

class TRM_EXPORT IAccesBD {
 public:
  virtual importtool::TDataSet* RenvoyerDataSet() = 0;
  virtual std::unique_ptr<importtool::TStringList> RenvoyerTables() = 0;
  virtual void ChargerDataSet(importtool::TDataSet* dataset, const std::string& sql) = 0;
  virtual int32_t RenvoyerLignesAffectees(importtool::TDataSet* dataset) = 0;
  virtual void ExecuterScript(const importtool::TStringList& lignes) = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // The exception the tool raises in place of a driver error.
  virtual std::exception_ptr GererExceptionDataSet(std::exception_ptr erreur) = 0;
  virtual bool LibererDataSet(importtool::TDataSet* dataset) = 0;

 protected:
  ~IAccesBD() = default;
};

}  // namespace dabrel

#pragma once
// The tool maker's dataset package: a connection and a forward-only query
// whose current record's fields are read by index, and which can copy its
// whole result into a client dataset. `EnregNo` counts the records from 1
// (0 before the first and on an empty result).
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "importtool/dataset.h"
#include "importtool/string_list.h"
#include "importtool/valeur.h"

namespace importtool {

struct TRM_EXPORT TKJChamp {
  std::string Nom;
  ::importtool::Valeur valeur;
  const ::importtool::Valeur& Valeur() const { return valeur; }
};

class TRM_EXPORT TKJChamps {
 public:
  int Count() const { return static_cast<int>(champs_.size()); }
  const TKJChamp& operator[](int index) const { return champs_.at(index); }
  std::vector<TKJChamp>& Elements() { return champs_; }

 private:
  std::vector<TKJChamp> champs_;
};

class TRM_EXPORT TKJConnexion {
 public:
  virtual ~TKJConnexion();
  // The names of the source's tables.
  virtual TStringList Tables() = 0;
  virtual bool Connected() const = 0;
  virtual void Close() = 0;
};

class TRM_EXPORT TKJRequete {
 public:
  virtual ~TKJRequete();
  // A new query of the same class (the package's virtual constructor).
  virtual std::unique_ptr<TKJRequete> NouvelleDuMemeType() const = 0;

  void SetKJConnexion(TKJConnexion* connexion) { connexion_ = connexion; }
  void SetDataSet(TClientDataSet* dataset) { dataset_ = dataset; }
  // The SQL lines, for reading or change: an open query is closed first.
  TStringList& SQL() {
    if (Ouvert()) Fermer();
    return sql_;
  }

  virtual void Ouvrir() = 0;
  virtual void Suivant() = 0;
  virtual void Fermer() = 0;
  virtual bool Ouvert() const = 0;
  virtual bool Eof() const = 0;   // the package's EOF (a C macro here)
  int EnregNo() const { return enreg_no_; }
  const TKJChamps& Champs() const { return champs_; }

  // Opens the query, reads every row into the bound client dataset (closed
  // afterwards) and closes the query.
  void CopierVersDataSet();

 protected:
  TKJConnexion* connexion_ = nullptr;
  TClientDataSet* dataset_ = nullptr;
  TStringList sql_;
  TKJChamps champs_;
  int enreg_no_ = 0;
};

}  // namespace importtool

// The package's classes by name, for the tool's factory: the only symbol
// the package exports.
#include <cstring>

#include "connectors/firebird.h"
#include "connectors/frames.h"
#include "connectors/kj.h"
#include "connectors/mysql.h"
#include "connectors/odbc.h"
#include "connectors/oledb.h"
#include "connectors/paradox.h"
#include "connectors/postgres.h"
#include "connectors/sqlserveur.h"
#include "importtool/package.h"

namespace dabrel {
namespace {
using namespace importtool;

// Builds a data module in two steps: the constructor, then DataModuleCreate, which therefore runs
// on a fully built object. The caller owns the result.
template <class T>
TdmPHA* NouveauDataModule(void* owner, TModule* module) {
  auto* dm = new T(owner, module);
  // If the second step throws, nobody else holds the object yet, so it is deleted here and the
  // same exception goes on to the caller.
  try {
    dm->DataModuleCreate();
  } catch (...) {
    delete dm;
    throw;
  }
  return dm;
}

// Frames have no second step; the constructor does all the work.
template <class T>
TfrModule* NouveauFrame(void* owner, TModule* module) {
  return new T(owner, module);
}

// One row of the factory table. Exactly one of the two pointers is set, and that tells a data
// module from a frame.
struct Classe {
  const char* nom;
  TdmPHA* (*dataModule)(void*, TModule*);
  TfrModule* (*frame)(void*, TModule*);
};

// Lookup is by exact name, so the order of rows is free, but names must stay unique: the first
// match wins.
constexpr Classe kClasses[] = {
    {"TdmMIODBCPHA", NouveauDataModule<TdmMIODBCPHA>, nullptr},
    {"TdmMIOLEDBPHA", NouveauDataModule<TdmMIOLEDBPHA>, nullptr},
    {"TdmMIHyperFilePHA", NouveauDataModule<TdmMIHyperFilePHA>, nullptr},
    {"TdmMISQLServeurPHA", NouveauDataModule<TdmMISQLServeurPHA>, nullptr},
    {"TdmMIASAPHA", NouveauDataModule<TdmMIASAPHA>, nullptr},
    {"TdmMIBDEPHA", NouveauDataModule<TdmMIBDEPHA>, nullptr},
    {"TfrMIKJ", nullptr, NouveauFrame<TfrMIKJ>},
    {"TdmMIFirebirdPHA", NouveauDataModule<TdmMIFirebirdPHA>, nullptr},
    {"TfrMIFirebird", nullptr, NouveauFrame<TfrMIFirebird>},
    {"TfrMIOLEDB", nullptr, NouveauFrame<TfrMIOLEDB>},
    {"TfrMIHyperFile", nullptr, NouveauFrame<TfrMIHyperFile>},
    {"TfrMISQLServeur", nullptr, NouveauFrame<TfrMISQLServeur>},
    {"TdmMIMySQLPHA", NouveauDataModule<TdmMIMySQLPHA>, nullptr},
    {"TfrMIMySQL", nullptr, NouveauFrame<TfrMIMySQL>},
    {"TfrMIBDE", nullptr, NouveauFrame<TfrMIBDE>},
    {"TfrMIPostgreSQL", nullptr, NouveauFrame<TfrMIPostgreSQL>},
    {"TdmMIPostgreSQLPHA", NouveauDataModule<TdmMIPostgreSQLPHA>, nullptr},
};

// Case-sensitive comparison; nom must not be null, as strcmp reads it. An unknown name gives
// nullptr.
const Classe* Trouver(const char* nom) {
  for (const Classe& c : kClasses)
    if (std::strcmp(c.nom, nom) == 0) return &c;
  return nullptr;
}

// A name of the wrong kind is treated like an unknown one: "TfrMIMySQL" is found, but its
// dataModule is null, so the result is nullptr.
TdmPHA* CreerDataModule(const char* classe, void* owner, TModule* module) {
  const Classe* c = Trouver(classe);
  return c && c->dataModule ? c->dataModule(owner, module) : nullptr;
}

TfrModule* CreerFrame(const char* classe, void* owner, TModule* module) {
  const Classe* c = Trouver(classe);
  return c && c->frame ? c->frame(owner, module) : nullptr;
}

constexpr ClassesPaquet kPaquet = {CreerDataModule, CreerFrame};

}  // namespace
}  // namespace dabrel

// C linkage keeps the symbol's name unmangled, so it can be looked up as plain text. The table is
// static data of the package: the caller must not free it, nor use it once the package is
// unloaded.
extern "C" TRM_EXPORT const importtool::ClassesPaquet* ClassesPaquet() { return &dabrel::kPaquet; }

#pragma once
// A connector package loaded at run time (dlopen). The package exports one
// C function, "ClassesPaquet", that gives its two factories: a data module
// or a frame by class name, or null for a name it does not know. A data
// module comes back with its creation event run. Objects are freed before
// the package is unloaded (the TPaquet outlives them).
#include <memory>
#include <string>

#include "base/export.h"
#include "importtool/data_module.h"
#include "importtool/frame.h"

namespace importtool {

struct ClassesPaquet {
  TdmPHA* (*CreerDataModule)(const char* classe, void* owner, TModule* module);
  TfrModule* (*CreerFrame)(const char* classe, void* owner, TModule* module);
};
using FonctionClassesPaquet = const ClassesPaquet* (*)();
inline constexpr const char* kSymboleClassesPaquet = "ClassesPaquet";

class TRM_EXPORT TPaquet {
 public:
  // Loads the package at the native path; EProjet when it cannot.
  explicit TPaquet(const std::string& chemin);
  ~TPaquet();
  TPaquet(const TPaquet&) = delete;
  TPaquet& operator=(const TPaquet&) = delete;

  // EProjet for an unknown class.
  std::unique_ptr<TdmPHA> CreerDataModule(const std::string& classe, void* owner, TModule* module) const;
  std::unique_ptr<TfrModule> CreerFrame(const std::string& classe, void* owner, TModule* module) const;

 private:
  void* handle_ = nullptr;
  const ClassesPaquet* classes_ = nullptr;
};

}  // namespace importtool

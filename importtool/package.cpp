/*
 * Loads a shared library, asks its one exported function for a factory table, and turns class
 * names into owned objects. The table and the objects' code live in the library, so both are
 * usable only while the TPaquet exists.
 */
#include "importtool/package.h"

#include <dlfcn.h>

#include "importtool/errors.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace importtool {

TPaquet::TPaquet(const std::string& chemin) {
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
  handle_ = dlopen(chemin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw EProjet("Impossible de charger le paquet " + chemin + " : " + dlerror());
  auto fonction = reinterpret_cast<FonctionClassesPaquet>(dlsym(handle_, kSymboleClassesPaquet));
  if (!fonction || !(classes_ = fonction())) {
    // Closed by hand, since a throwing constructor never runs the destructor.
    dlclose(handle_);
    throw EProjet("Le paquet " + chemin + " n'exporte pas ses classes");
  }
}

TPaquet::~TPaquet() { dlclose(handle_); }

std::unique_ptr<TdmPHA> TPaquet::CreerDataModule(const std::string& classe, void* owner, TModule* module) const {
  std::unique_ptr<TdmPHA> dm(classes_->CreerDataModule(classe.c_str(), owner, module));
  if (!dm) throw EProjet("Classe de module de données inconnue : "_w1252 + std::string() + classe);
  return dm;
}

std::unique_ptr<TfrModule> TPaquet::CreerFrame(const std::string& classe, void* owner, TModule* module) const {
  std::unique_ptr<TfrModule> frame(classes_->CreerFrame(classe.c_str(), owner, module));
  if (!frame) throw EProjet("Classe de cadre inconnue : " + classe);
  return frame;
}

}  // namespace importtool

/*
 * Finds the ini file anew on each call and reads one key from it, giving the caller's default when
 * no file name can be determined.
 */
#include "connectors/settings.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/paths.h"
#include "platform/profile.h"

namespace dabrel {
namespace {

std::string FichierReglages() {
  if (const char* chemin = std::getenv("DABREL_INI"); chemin && *chemin) return platform::FromNativePath(chemin);
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&FichierReglages), &info) == 0 || !info.dli_fname) return {};
  std::string module = info.dli_fname;
  // "/opt/x/lib.so" gives "/opt/x/Dabrel.ini"; without a slash, npos + 1 wraps to 0 and the bare
  // file name remains.
  return platform::FromNativePath(module.substr(0, module.find_last_of('/') + 1) + "Dabrel.ini");
}

}  // namespace

std::string Reglage(std::string_view cle, std::string_view defaut) {
  std::string fichier = FichierReglages();
  if (fichier.empty()) return std::string(defaut);
  return platform::ReadProfileString(fichier, "Defauts", cle, defaut);
}

}  // namespace dabrel

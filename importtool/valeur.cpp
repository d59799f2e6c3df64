#include "importtool/valeur.h"

#include <cstdio>

namespace importtool {

std::string TexteValeur(const Valeur& valeur) {
  struct Visiteur {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      char text[32];
      std::snprintf(text, sizeof text, "%.15g", v);
      return text;
    }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const DateHeure& d) const {
      char text[64];
      std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", d.annee, d.mois, d.jour,
                    d.heure, d.minute, d.seconde);
      return text;
    }
  };
  return std::visit(Visiteur{}, valeur);
}

}  // namespace importtool

#pragma once
// A field value as the datasets hand it to the tool: null, an integer, a
// floating-point number (numerics and decimals included), a text in
// Windows-1252, or a date and time.
#include <cstdint>
#include <string>
#include <variant>

#include "base/export.h"

namespace importtool {

struct TRM_EXPORT DateHeure {
  int16_t annee = 0;
  uint16_t mois = 0, jour = 0, heure = 0, minute = 0, seconde = 0;
  auto operator<=>(const DateHeure&) const = default;
};

using Valeur = std::variant<std::monostate, int64_t, double, std::string, DateHeure>;

// The value as text for a listing: "NULL", the number, the text, or
// "YYYY-MM-DD HH:MM:SS".
TRM_EXPORT std::string TexteValeur(const Valeur& valeur);

}  // namespace importtool

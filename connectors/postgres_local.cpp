/*
 * Reads values out of text that other programs wrote: a service's command line, psql's version
 * output, a listing line. The search for the server joins the first of these to the service table:
 * it asks for the folder of a candidate's command and then whether the service runs. Finding
 * nothing is an ordinary result here, given as an empty string, nullopt or a fixed value.
 */
#include "connectors/postgres_local.h"

#include <cctype>

namespace dabrel {
namespace {
bool Chiffre(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string DossierPgCtl(const std::string& commande) {
  size_t debut = commande.find_first_not_of(" \t");
  if (debut == std::string::npos) return {};
  std::string programme;
  if (commande[debut] == '"') {
    size_t fin = commande.find('"', debut + 1);
    if (fin == std::string::npos) return {};
    programme = commande.substr(debut + 1, fin - debut - 1);
  } else {
    size_t fin = commande.find_first_of(" \t", debut);
    programme = commande.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
  }
  size_t barre = programme.find_last_of("\\/");
  std::string nom = barre == std::string::npos ? programme : programme.substr(barre + 1);
  std::string minuscule;
  for (char c : nom) minuscule += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (minuscule != "pg_ctl" && minuscule != "pg_ctl.exe") return {};
  // A bare "pg_ctl" without a folder also gives an empty result, so the search below passes over
  // it.
  return barre == std::string::npos ? std::string() : programme.substr(0, barre + 1);
}

std::optional<std::string> ServeurPostgreSQLLocal(const std::vector<platform::ServiceEntry>& services) {
  for (const auto& s : services) {
    if (s.displayName.find("postgresql") == std::string::npos) continue;
    std::string dossier = DossierPgCtl(s.command);
    if (!dossier.empty() && platform::IsServiceRunning(s)) return dossier;
  }
  return std::nullopt;
}

std::string VersionPsql(const std::string& sortie) {
  for (size_t i = 0; i < sortie.size(); ++i) {
    if (!Chiffre(sortie[i])) continue;
    // The leftmost match: one or two digits, a dot, one or two digits.
    for (size_t n = 1; n <= 2 && i + n < sortie.size() && Chiffre(sortie[i + n - 1]); ++n) {
      // In "123.4" neither "1" nor "12" is followed by a dot, so the scan moves on and returns
      // "23.4".
      size_t point = i + n;
      if (sortie[point] == '.' && point + 1 < sortie.size() && Chiffre(sortie[point + 1])) {
        size_t fin = point + 2;
        if (fin < sortie.size() && Chiffre(sortie[fin])) ++fin;
        return sortie.substr(i, fin - i);
      }
    }
  }
  return "N/A";
}

int32_t TailleListage(const std::string& ligne) {
  constexpr int64_t kMax = 2147483647;
  for (size_t i = 0; i < ligne.size();) {
    size_t fin = i;
    while (fin < ligne.size() && Chiffre(ligne[fin])) ++fin;
    if (fin - i >= 5) {
      int64_t v = 0;
      // Stops once v passes kMax, so a run of twenty digits cannot overflow 64 bits.
      for (size_t j = i; j < fin && v <= kMax; ++j) v = v * 10 + (ligne[j] - '0');
      return static_cast<int32_t>(v > kMax ? kMax : v);
    }
    i = fin == i ? i + 1 : fin;
  }
  return static_cast<int32_t>(kMax);
}

}  // namespace dabrel

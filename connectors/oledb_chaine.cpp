/*
 * Quotes values for OLE DB and ODBC connection strings, parses an OLE DB string into pairs, and
 * rewrites it as the ODBC string of its provider. ChaineODBCPourOLEDB drives the conversion:
 * LireChaineOLEDB splits and unquotes, ValeurDe looks keys up, and Ajouter writes each ODBC pair
 * with its own quoting. The quoting and parsing halves must stay in step, since a value written by
 * ValeurOLEDB has to read back unchanged. The functions share no state of their own; driver names
 * come from the settings.
 */
#include "connectors/oledb_chaine.h"

#include <algorithm>
#include <cctype>

#include "connectors/settings.h"
#include "importtool/errors.h"
#include "platform/text_literal.h"

namespace dabrel {
using namespace platform::literals;
namespace {

// Sizes are compared first because std::equal walks b for the length of a. The casts matter:
// tolower is undefined for a negative char, which accented bytes can be.
bool MemeTexte(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns a view into the caller's text, which must outlive it.
std::string_view SansBlancs(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

// With c = '}', x}y{ becomes x}}y{: only the closing character is doubled.
std::string Doubler(std::string_view valeur, char c) {
  std::string resultat;
  for (char x : valeur) {
    resultat += x;
    if (x == c) resultat += c;
  }
  return resultat;
}

[[noreturn]] void ChaineInvalide(const char* raison) {
  throw importtool::EDatabaseError(std::string("Chaîne de connexion OLE DB invalide : "_w1252) + raison);
}

// "SQLOLEDB.1" -> "SQLOLEDB"; "PCSoft.HFSQL" stays.
std::string SansVersion(std::string fournisseur) {
  // The suffix must be non-empty and all digits. Without the size test, all_of over an empty range
  // would be true and "X." would lose its dot.
  size_t point = fournisseur.find_last_of('.');
  if (point != std::string::npos && point + 1 < fournisseur.size() &&
      std::all_of(fournisseur.begin() + point + 1, fournisseur.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    fournisseur.resize(point);
  return fournisseur;
}

void Ajouter(std::string& odbc, std::string_view cle, std::string_view valeur) {
  // An empty value drops the key too: "User ID=" produces no UID at all.
  if (valeur.empty()) return;
  if (!odbc.empty()) odbc += ';';
  odbc += cle;
  odbc += '=';
  odbc += ValeurODBC(valeur);
}

}  // namespace

std::string ValeurOLEDB(std::string_view valeur) {
  // A leading single quote forces quoting because the parser would take it for an opening quote.
  // An = needs none: the parser splits at the first one after the key.
  bool guillemets = valeur.find_first_of(";\"") != std::string_view::npos ||
                    (!valeur.empty() && (valeur.front() == ' ' || valeur.front() == '\'' || valeur.back() == ' '));
  if (!guillemets) return std::string(valeur);
  return ValeurOLEDBEntreGuillemets(valeur);
}

std::string ValeurOLEDBEntreGuillemets(std::string_view valeur) { return '"' + Doubler(valeur, '"') + '"'; }

std::string ValeurODBC(std::string_view valeur) {
  bool braces = valeur.find_first_of(";{}") != std::string_view::npos ||
                (!valeur.empty() && (valeur.front() == ' ' || valeur.back() == ' '));
  return braces ? '{' + Doubler(valeur, '}') + '}' : std::string(valeur);
}

PairesChaine LireChaineOLEDB(std::string_view chaine) {
  PairesChaine paires;
  size_t i = 0;
  while (i < chaine.size()) {
    size_t egal = chaine.find('=', i);
    size_t finCle = chaine.find(';', i);
    // A semicolon before the next = closes a segment without a value. A blank segment, as in
    // "A=1;;B=2", is skipped; one with text is an error.
    if (finCle != std::string_view::npos && (egal == std::string_view::npos || finCle < egal)) {
      if (!SansBlancs(chaine.substr(i, finCle - i)).empty()) ChaineInvalide("une clé sans valeur");
      i = finCle + 1;
      continue;
    }
    if (egal == std::string_view::npos) {
      if (!SansBlancs(chaine.substr(i)).empty()) ChaineInvalide("une clé sans valeur");
      break;
    }
    std::string cle(SansBlancs(chaine.substr(i, egal - i)));
    if (cle.empty()) ChaineInvalide("une valeur sans clé");
    i = egal + 1;
    while (i < chaine.size() && (chaine[i] == ' ' || chaine[i] == '\t')) ++i;
    std::string valeur;
    if (i < chaine.size() && (chaine[i] == '"' || chaine[i] == '\'')) {
      const char guillemet = chaine[i++];
      // Only the quote that opened the value can end it, and a doubled one stands for itself:
      // 'it''s;' gives it's; with the semicolon kept.
      while (true) {
        if (i >= chaine.size()) ChaineInvalide("un guillemet sans fin");
        if (chaine[i] == guillemet) {
          if (i + 1 < chaine.size() && chaine[i + 1] == guillemet) {
            valeur += guillemet;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        valeur += chaine[i++];
      }
      // After the closing quote only blanks may precede the next semicolon.
      size_t fin = chaine.find(';', i);
      if (!SansBlancs(chaine.substr(i, fin == std::string_view::npos ? std::string_view::npos : fin - i)).empty())
        ChaineInvalide("du texte après un guillemet");
      i = fin == std::string_view::npos ? chaine.size() : fin + 1;
    } else {
      size_t fin = chaine.find(';', i);
      // An unquoted value runs to the semicolon, so it may contain =: "A=b=c" gives b=c.
      valeur = SansBlancs(chaine.substr(i, fin == std::string_view::npos ? std::string_view::npos : fin - i));
      i = fin == std::string_view::npos ? chaine.size() : fin + 1;
    }
    paires.emplace_back(std::move(cle), std::move(valeur));
  }
  return paires;
}

std::string ValeurDe(const PairesChaine& paires, std::string_view cle) {
  // The first matching key wins when one is repeated.
  for (const auto& [k, v] : paires)
    if (MemeTexte(k, cle)) return v;
  return {};
}

std::string ChaineODBCPourOLEDB(std::string_view chaineOLEDB) {
  const PairesChaine paires = LireChaineOLEDB(chaineOLEDB);
  const std::string fournisseur = SansVersion(ValeurDe(paires, "Provider"));
  if (MemeTexte(fournisseur, "MSDASQL")) return ValeurDe(paires, "Extended Properties");
  std::string odbc;
  if (MemeTexte(fournisseur, "SQLOLEDB") || MemeTexte(fournisseur, "SQLNCLI")) {
    Ajouter(odbc, "DRIVER", Reglage("PiloteSQLServer", "FreeTDS"));
    std::string source = ValeurDe(paires, "Data Source");
    size_t virgule = source.find(',');
    Ajouter(odbc, "Server", source.substr(0, virgule));
    if (virgule != std::string::npos) Ajouter(odbc, "Port", source.substr(virgule + 1));
    Ajouter(odbc, "Database", ValeurDe(paires, "Initial Catalog"));
    // With SSPI, any User ID and Password in the string are left out.
    if (MemeTexte(ValeurDe(paires, "Integrated Security"), "SSPI")) {
      Ajouter(odbc, "Trusted_Connection", "Yes");
    } else {
      Ajouter(odbc, "UID", ValeurDe(paires, "User ID"));
      Ajouter(odbc, "PWD", ValeurDe(paires, "Password"));
    }
    Ajouter(odbc, "AttachDbFilename", ValeurDe(paires, "Initial File Name"));
    return odbc;
  }
  if (MemeTexte(fournisseur, "PCSoft.HFSQL")) {
    Ajouter(odbc, "DRIVER", Reglage("PiloteHFSQL", "HFSQL"));
    Ajouter(odbc, "Database", ValeurDe(paires, "Initial Catalog"));
    std::string etendues = ValeurDe(paires, "Extended Properties");
    // Appended as it stands because it is already a list of pairs; ValeurODBC would wrap a list
    // holding semicolons in braces, as one value.
    if (!etendues.empty()) odbc += ';' + etendues;
    return odbc;
  }
  throw importtool::EDatabaseError("Fournisseur OLE DB non pris en charge : " + fournisseur);
}

}  // namespace dabrel

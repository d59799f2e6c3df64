/*
 * Wraps the MySQL C library in a connection and a query that reads its rows one at a time into
 * typed values. Rows are streamed rather than stored, so a connection can serve only one open
 * result; it remembers the query that is reading, and Open, Executer and Disconnect close that
 * query before they go on. Since one string may hold several statements, the results that follow
 * the first are read and freed too. Library failures surface as EDatabaseError.
 */
#include "connectors/mysql_client.h"

#include <iconv.h>
#include <mysql.h>

#include <array>
#include <charconv>
#include <cstdlib>

#include "importtool/errors.h"
#include "platform/text.h"

namespace dabrel {
namespace {
using importtool::DateHeure;
using importtool::EDatabaseError;
using importtool::Valeur;

MYSQL* Lien(void* p) { return static_cast<MYSQL*>(p); }

[[noreturn]] void Echec(MYSQL* mysql) {
  std::string message = mysql ? mysql_error(mysql) : "";
  throw EDatabaseError(message.empty() ? "Erreur MySQL" : message);
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS[.ffffff]" or "[-]HHH:MM:SS" (a time on the base date).
DateHeure LireDate(std::string_view texte, bool heureSeule) {
  // Gives 0 when the requested digits lie beyond the end of the text, so "2024-05-17" reads as
  // midnight.
  auto nombre = [&](size_t debut, size_t longueur) {
    int n = 0;
    if (debut + longueur <= texte.size()) std::from_chars(texte.data() + debut, texte.data() + debut + longueur, n);
    return n;
  };
  DateHeure d;
  if (heureSeule) {
    size_t deux = texte.find(':');
    int heures = 0;
    // The sign is skipped and the hours wrap at 24: "-100:20:30" has its colon at 4, giving 100 %
    // 24 = 4, then 20 and 30, so 04:20:30 on the base date.
    std::from_chars(texte.data() + (texte.starts_with('-') ? 1 : 0), texte.data() + deux, heures);
    d.annee = 1899, d.mois = 12, d.jour = 30;
    d.heure = static_cast<uint16_t>(heures % 24);
    d.minute = static_cast<uint16_t>(nombre(deux + 1, 2));
    d.seconde = static_cast<uint16_t>(nombre(deux + 4, 2));
    return d;
  }
  // Fixed positions: in "2024-05-17 08:30:15" the hour starts at 11, the minutes at 14 and the
  // seconds at 17. Fractions are ignored, and a zero date gives zero for year, month and day.
  d.annee = static_cast<int16_t>(nombre(0, 4));
  d.mois = static_cast<uint16_t>(nombre(5, 2));
  d.jour = static_cast<uint16_t>(nombre(8, 2));
  d.heure = static_cast<uint16_t>(nombre(11, 2));
  d.minute = static_cast<uint16_t>(nombre(14, 2));
  d.seconde = static_cast<uint16_t>(nombre(17, 2));
  return d;
}

}  // namespace

std::string IdentifiantMySQL(std::string_view nom) {
  std::string texte = "`";
  for (char c : nom) {
    // A backtick inside the name is doubled so that it does not end the identifier: a`b becomes
    // `a``b`.
    if (c == '`') texte += '`';
    texte += c;
  }
  return texte + "`";
}

// Connection.
ConnexionMySQL::ConnexionMySQL() = default;
ConnexionMySQL::~ConnexionMySQL() { Disconnect(); }

void ConnexionMySQL::Connect() {
  // Changed settings count only after a Disconnect.
  if (Connected()) return;
  MYSQL* mysql = mysql_init(nullptr);
  if (!mysql) throw EDatabaseError("Mémoire insuffisante");
  // MySQL's latin1 is in fact Windows-1252, the encoding the translated text uses as well.
  mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "latin1");
  // Only what the connector is given: no option file of the machine.
  unsigned int protocole = HostName == "localhost" ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocole);
  unsigned port = static_cast<unsigned>(Port);
  // Without a port of its own the connection takes the environment's; if that is missing too, 0
  // lets the library choose its default.
  if (port == 0)
    if (const char* env = std::getenv("MYSQL_TCP_PORT")) port = static_cast<unsigned>(std::atoi(env));
  unsigned int delai = 30;
  mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &delai);
  mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &delai);
  if (!mysql_real_connect(mysql, HostName.empty() ? nullptr : HostName.c_str(), User.c_str(), Password.c_str(),
                          Database.empty() ? nullptr : Database.c_str(), port,
                          Socket.empty() ? nullptr : Socket.c_str(), CLIENT_MULTI_STATEMENTS)) {
    // The message belongs to the handle, so it is copied before the handle is closed.
    std::string message = mysql_error(mysql);
    mysql_close(mysql);
    throw EDatabaseError(message);
  }
  mysql_ = mysql;
}

void ConnexionMySQL::Liberer() {
  if (lecture_) lecture_->Close();
}

void ConnexionMySQL::Disconnect() {
  // An open result still reads from the handle, so it has to be freed before the handle is.
  Liberer();
  if (!mysql_) return;
  mysql_close(Lien(mysql_));
  mysql_ = nullptr;
}

void ConnexionMySQL::Executer(const std::string& sql) {
  if (!Connected()) throw EDatabaseError("Base de données non connectée");
  Liberer();
  MYSQL* m = Lien(mysql_);
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) Echec(m);
  for (;;) {
    // No result is normal for a statement that returns no rows; with a non-zero field count it
    // means that fetching the rows failed.
    if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
    else if (mysql_field_count(m) != 0) Echec(m);
    // 0 announces another result, -1 the end, and a positive value an error in a later statement.
    int suite = mysql_next_result(m);
    if (suite > 0) Echec(m);
    if (suite < 0) break;
  }
}

std::vector<std::string> ConnexionMySQL::Colonne(const std::string& sql) {
  RequeteMySQL requete(this);
  requete.SetSQL(sql);
  std::vector<std::string> valeurs;
  // Only text values are kept: nulls and values read as numbers or dates are left out of the list.
  for (requete.Open(); !requete.Eof(); requete.Next())
    if (const auto* texte = std::get_if<std::string>(&requete.Field(0))) valeurs.push_back(*texte);
  return valeurs;
}

// Query.
struct RequeteMySQL::Traduction {
  std::array<char, 256> table;
};

namespace {

// Byte by byte from the OEM code page to Windows-1252 ('?' where it has no such character).
std::array<char, 256> TableOEM(int page) {
  std::array<char, 256> table;
  std::string nom = "CP" + std::to_string(page);
  iconv_t cd = iconv_open("UTF-8", nom.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) throw EDatabaseError("Page de code OEM inconnue : " + nom);
  for (int octet = 0; octet < 256; ++octet) {
    char entree = static_cast<char>(octet), sortie[8];
    char* in = &entree;
    char* out = sortie;
    size_t reste = 1, libre = sizeof sortie;
    // Resets the converter, so that a byte that failed leaves no state behind for the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // With page 850, byte 130 is é: it becomes two bytes in UTF-8, then the single byte 233 in
    // Windows-1252.
    if (iconv(cd, &in, &reste, &out, &libre) == static_cast<size_t>(-1)) table[octet] = '?';
    else table[octet] = platform::Utf8ToW1252(std::string_view(sortie, out - sortie)).at(0);
  }
  iconv_close(cd);
  return table;
}

}  // namespace

RequeteMySQL::RequeteMySQL(ConnexionMySQL* connexion) : connexion_(connexion) {}
RequeteMySQL::~RequeteMySQL() { Close(); }

void RequeteMySQL::Open() {
  if (Active()) return;
  if (!connexion_->Connected()) throw EDatabaseError("Base de données non connectée");
  // The table is built at the first Open and then kept, so TraductionOEM has to be set before
  // that.
  if (TraductionOEM != 0 && !traduction_) traduction_ = std::make_unique<Traduction>(Traduction{TableOEM(TraductionOEM)});
  if (RequeteMySQL* autre = connexion_->Lecture()) autre->Close();
  MYSQL* m = Lien(connexion_->Handle());
  const std::string& sql = SQL();
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) Echec(m);
  MYSQL_RES* r = mysql_use_result(m);
  if (!r) {
    // As in Executer, the field count separates a statement without rows from a failed read.
    if (mysql_field_count(m) != 0) Echec(m);
    // A statement: its count, no rows.
    lignes_ = static_cast<int64_t>(mysql_affected_rows(m));
    // The count was taken before this loop, so it is that of the first statement. Leftover results
    // would block the next command on the connection.
    while (mysql_next_result(m) == 0) {
      if (MYSQL_RES* autre = mysql_store_result(m)) mysql_free_result(autre);
    }
    noms_.clear();
    eof_ = true;
    return;
  }
  resultat_ = r;
  // Registered before the first row is read, so that the connection can still close this result if
  // Next throws.
  connexion_->SetLecture(this);
  unsigned n = mysql_num_fields(r);
  MYSQL_FIELD* champs = mysql_fetch_fields(r);
  noms_.clear();
  types_.clear();
  textes_.clear();
  for (unsigned i = 0; i < n; ++i) {
    noms_.emplace_back(champs[i].name, champs[i].name_length);
    types_.push_back(champs[i].type);
    // Binary columns hold raw bytes, which the OEM translation would corrupt.
    textes_.push_back(champs[i].charsetnr != 63);   // 63: binary
  }
  valeurs_.assign(n, Valeur{});
  lignes_ = 0;
  eof_ = false;
  // Open leaves the query on its first row; an empty result is at its end straight away.
  Next();
}

void RequeteMySQL::Close() {
  if (!resultat_) return;
  if (connexion_->Lecture() == this) connexion_->SetLecture(nullptr);
  MYSQL* m = Lien(connexion_->Handle());
  mysql_free_result(static_cast<MYSQL_RES*>(resultat_));   // reads what is left of the rows
  resultat_ = nullptr;
  eof_ = true;
  if (m)
    while (mysql_next_result(m) == 0) {
      if (MYSQL_RES* autre = mysql_store_result(m)) mysql_free_result(autre);
    }
}

void RequeteMySQL::Next() {
  if (!resultat_ || eof_) return;
  auto* r = static_cast<MYSQL_RES*>(resultat_);
  MYSQL_ROW ligne = mysql_fetch_row(r);
  if (!ligne) {
    MYSQL* m = Lien(connexion_->Handle());
    // A null row means either the end or a broken read; only the error number tells them apart.
    if (mysql_errno(m) != 0) Echec(m);
    eof_ = true;
    return;
  }
  ++lignes_;
  // Values may contain NUL bytes, so their size comes from here and not from a terminator.
  unsigned long* longueurs = mysql_fetch_lengths(r);
  for (size_t i = 0; i < valeurs_.size(); ++i) {
    if (!ligne[i]) {
      valeurs_[i] = Valeur{};
      continue;
    }
    if (longueurs[i] > kTailleMaxChampMySQL) throw EDatabaseError("Champ trop long : " + noms_[i]);
    std::string_view texte(ligne[i], longueurs[i]);
    switch (types_[i]) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR: {
        int64_t entier = 0;
        auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), entier);
        // The whole text must parse: 18446744073709551615 exceeds a signed 64-bit integer and
        // becomes a double, about 1.8e19, with its last digits lost.
        if (erreur == std::errc() && fin == texte.data() + texte.size()) valeurs_[i] = entier;
        else valeurs_[i] = std::stod(std::string(texte));   // beyond a signed 64-bit integer
        break;
      }
      case MYSQL_TYPE_DECIMAL:
      case MYSQL_TYPE_NEWDECIMAL:
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE: {
        double d = 0;
        // from_chars expects a point as the decimal separator whatever the locale. Decimals with
        // more digits than a double can hold are rounded.
        std::from_chars(texte.data(), texte.data() + texte.size(), d);
        valeurs_[i] = d;
        break;
      }
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_NEWDATE:
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_TIMESTAMP: valeurs_[i] = LireDate(texte, false); break;
      case MYSQL_TYPE_TIME: valeurs_[i] = LireDate(texte, true); break;
      default: {
        std::string octets(texte);
        if (traduction_ && textes_[i])
          for (char& c : octets) c = traduction_->table[static_cast<unsigned char>(c)];
        valeurs_[i] = std::move(octets);
      }
    }
  }
}

}  // namespace dabrel

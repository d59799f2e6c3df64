/*
 * Talks to PostgreSQL through libpq and turns its text results into the tool's values. Texts are
 * Windows-1252 in the program and UTF-8 on the connection, so they are converted at each crossing.
 * TPgConnexion holds the connection, which must be open before the others run; TPgRequete keeps a
 * whole result and decodes one row at a time, and TPgScript cuts a script into instructions sent
 * one by one. Failures surface as EDatabaseError.
 */
#include "connectors/postgres_client.h"

#include <cstdlib>

#include "importtool/errors.h"
#include "platform/text.h"

namespace dabrel {
using namespace importtool;

namespace {

// The type numbers of pg_type that do not read as text.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700, kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184;

// Prefers libpq's own message, without its final newline, and uses `quoi` when there is none. Both
// are taken as UTF-8.
[[noreturn]] void Erreur(PGconn* conn, const char* quoi) {
  std::string message = conn ? PQerrorMessage(conn) : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  throw EDatabaseError(platform::Utf8ToW1252(message.empty() ? quoi : message));
}

// Reads at most `chiffres` digits and moves `p` past them. It stops at the terminating zero too,
// and returns 0 when there is no digit.
int Nombre(const char*& p, int chiffres) {
  int v = 0;
  for (int i = 0; i < chiffres && *p >= '0' && *p <= '9'; ++i) v = v * 10 + (*p++ - '0');
  return v;
}

// "YYYY-MM-DD[ HH:MM:SS[.fff][+tz]]" (ISO output, the connection's DateStyle).
Valeur DateDe(const char* t) {
  const char* p = t;
  DateHeure d;
  d.annee = static_cast<int16_t>(Nombre(p, 4));
  if (*p == '-') ++p;
  d.mois = static_cast<uint16_t>(Nombre(p, 2));
  if (*p == '-') ++p;
  d.jour = static_cast<uint16_t>(Nombre(p, 2));
  if (*p == ' ') {
    ++p;
    d.heure = static_cast<uint16_t>(Nombre(p, 2));
    if (*p == ':') ++p;
    d.minute = static_cast<uint16_t>(Nombre(p, 2));
    if (*p == ':') ++p;
    // Reading ends here, so "08:30:15.25+02" gives 8, 30 and 15: the fraction and the offset are
    // dropped without any conversion of the hour.
    d.seconde = static_cast<uint16_t>(Nombre(p, 2));
  }
  // "infinity" has no digits, so its month is 0 and the text itself is returned.
  if (d.mois < 1 || d.mois > 12 || d.jour < 1 || d.jour > 31) return std::string(t);   // infinity, BC dates
  return d;
}

}  // namespace

// Expects the text format of results. A boolean becomes 1 or 0, and a numeric becomes a double,
// which keeps about 15 significant digits; types not listed stay text.
Valeur ValeurPg(Oid oid, const char* texte, int longueur) {
  switch (oid) {
    case kBool: return int64_t{texte[0] == 't'};
    case kInt2: case kInt4: case kInt8: case kOid: return static_cast<int64_t>(std::strtoll(texte, nullptr, 10));
    case kFloat4: case kFloat8: case kNumeric: return std::strtod(texte, nullptr);
    case kDate: case kTimestamp: case kTimestampTz: return DateDe(texte);
    default: return platform::Utf8ToW1252(std::string_view(texte, static_cast<size_t>(longueur)));
  }
}

void TPgConnexion::Connect() {
  // Drops any earlier connection first. conn_ is set again only at the end, so a failed attempt
  // leaves the object disconnected.
  Disconnect();
  const std::string port = std::to_string(Port);
  // Named variables, because the array below only keeps pointers into these strings until the
  // call.
  const std::string hote = platform::W1252ToUtf8(HostName), base = platform::W1252ToUtf8(Database),
                    utilisateur = platform::W1252ToUtf8(User), motDePasse = platform::W1252ToUtf8(Password);
  const char* cles[] = {"host", "port", "dbname", "user", "password", "client_encoding", "connect_timeout", nullptr};
  const char* valeurs[] = {hote.c_str(), port.c_str(), base.c_str(), utilisateur.c_str(), motDePasse.c_str(),
                           "UTF8", "30", nullptr};
  PGconn* conn = PQconnectdbParams(cles, valeurs, 0);
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    // Copied before PQfinish, which frees the message along with the connection.
    std::string message = conn ? PQerrorMessage(conn) : "";
    PQfinish(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    throw EDatabaseError(platform::Utf8ToW1252(message.empty() ? "connexion impossible" : message));
  }
  // DateDe reads year, month, day in that order, which this style guarantees whatever the server's
  // default.
  PGresult* r = PQexec(conn, "SET DateStyle = ISO");
  PQclear(r);
  conn_ = conn;
}

void TPgConnexion::Disconnect() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

void TPgConnexion::Executer(const std::string& sql) {
  if (!conn_) Erreur(nullptr, "non connecté");
  PGresult* r = PQexec(conn_, platform::W1252ToUtf8(sql).c_str());
  ExecStatusType s = PQresultStatus(r);
  PQclear(r);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK && s != PGRES_EMPTY_QUERY) Erreur(conn_, "erreur SQL");
}

void TPgRequete::Open() {
  if (Active()) return;
  if (!Connection || !Connection->Connected()) Erreur(nullptr, "non connecté");
  std::vector<std::string> params;
  std::vector<const char*> pointeurs;
  for (const auto& p : Params) params.push_back(platform::W1252ToUtf8(p));
  // A separate loop, since pointers taken while params was still growing could dangle after a
  // reallocation.
  for (const auto& p : params) pointeurs.push_back(p.c_str());
  // Parameters go as text and the server infers their types. The final 0 asks for text results,
  // which ValeurPg needs.
  PGresult* r = PQexecParams(Connection->Handle(), platform::W1252ToUtf8(SQL()).c_str(),
                             static_cast<int>(pointeurs.size()), nullptr, pointeurs.data(), nullptr, nullptr, 0);
  ExecStatusType s = PQresultStatus(r);
  if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) {
    PQclear(r);
    Erreur(Connection->Handle(), "erreur SQL");
  }
  const char* n = PQcmdTuples(r);
  // The server's count comes as text, such as "3" after an UPDATE of three rows; it is empty for
  // commands like CREATE TABLE, which then count 0.
  affectees_ = n && *n ? std::strtoll(n, nullptr, 10) : (s == PGRES_TUPLES_OK ? PQntuples(r) : 0);
  res_ = r;
  noms_.clear();
  for (int i = 0; i < PQnfields(r); ++i) noms_.push_back(platform::Utf8ToW1252(PQfname(r, i)));
  ligne_ = 0;
  LireLigne();
}

void TPgRequete::Close() {
  if (res_) PQclear(res_);
  res_ = nullptr;
  valeurs_.clear();
}

void TPgRequete::Next() {
  if (Eof()) return;
  ++ligne_;
  LireLigne();
}

void TPgRequete::LireLigne() {
  // Every value is reset first, so SQL nulls stay empty instead of becoming "", and past the last
  // row the fields are empty but still as many as the names.
  valeurs_.assign(noms_.size(), Valeur());
  if (Eof()) return;
  for (int i = 0; i < static_cast<int>(noms_.size()); ++i)
    if (!PQgetisnull(res_, ligne_, i))
      valeurs_[static_cast<size_t>(i)] =
          ValeurPg(PQftype(res_, i), PQgetvalue(res_, ligne_, i), PQgetlength(res_, ligne_, i));
}

// Cuts at semicolons outside quotes, line comments and dollar-quoted bodies. Leading blanks are
// trimmed and blank pieces dropped, so "a;; b" gives "a" and "b".
std::vector<std::string> TPgScript::Instructions(const std::string& texte) {
  std::vector<std::string> out;
  std::string courante;
  auto finir = [&] {
    size_t debut = courante.find_first_not_of(" \t\r\n");
    if (debut != std::string::npos) out.push_back(courante.substr(debut));
    courante.clear();
  };
  for (size_t i = 0; i < texte.size(); ++i) {
    char c = texte[i];
    if (c == '\'' || c == '"') {
      size_t fin = texte.find(c, i + 1);
      while (fin != std::string::npos && fin + 1 < texte.size() && texte[fin + 1] == c) fin = texte.find(c, fin + 2);
      // An unclosed quote takes the rest of the text into the current instruction.
      if (fin == std::string::npos) fin = texte.size() - 1;
      courante.append(texte, i, fin - i + 1);
      i = fin;
    } else if (c == '-' && i + 1 < texte.size() && texte[i + 1] == '-') {
      size_t fin = texte.find('\n', i);
      // Steps back one so that the loop resumes on the newline, which is kept: "1--x" followed by
      // "from" on the next line does not become "1from".
      i = fin == std::string::npos ? texte.size() : fin - 1;
    } else if (c == '$') {
      size_t ferme = texte.find('$', i + 1);
      std::string balise = ferme == std::string::npos ? "" : texte.substr(i, ferme - i + 1);
      // A tag such as $$ or $corps$ has no blank, quote or semicolon. In "$1;$2" the candidate
      // "$1;$" fails, so the dollar is copied as an ordinary character and the semicolon still
      // cuts.
      bool valide = !balise.empty() && balise.find_first_of(" \t\r\n;'\"") == std::string::npos;
      size_t fin = valide ? texte.find(balise, ferme + 1) : std::string::npos;
      if (!valide || fin == std::string::npos) {
        courante += c;
      } else {
        // The body is copied whole, so semicolons inside a function do not split it.
        courante.append(texte, i, fin + balise.size() - i);
        i = fin + balise.size() - 1;
      }
    } else if (c == ';') {
      finir();
    } else {
      courante += c;
    }
  }
  // The last instruction may lack its semicolon.
  finir();
  return out;
}

void TPgScript::Execute() {
  if (!Connection) Erreur(nullptr, "non connecté");
  // The first failure throws and leaves the following instructions unsent; those already run are
  // not undone here.
  for (const auto& instruction : Instructions(Script.Text())) Connection->Executer(instruction);
}

}  // namespace dabrel

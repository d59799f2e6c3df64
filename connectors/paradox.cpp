/*
 * Loads a directory of Paradox tables into an in-memory SQLite database and answers the import
 * tool's queries from that copy. TBDEDatabase::Open reads the .db files through pxlib, creating
 * one SQLite table per file, and TBDEQuery then runs SQL on it after TraduireSQLBDE has rewritten
 * Paradox table names. The column types declared at load time are what later let a query turn text
 * back into dates and times. TdmMIBDEPHA owns the connection and its queries, while TfrMIBDE
 * supplies the directory and the SQL scripts. The copy is a snapshot, so a file changed on disk is
 * seen only after reconnecting.
 */
#include "connectors/paradox.h"

extern "C" {
#include <paradox.h>
}
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "connectors/oledb.h"
#include "connectors/parametres.h"
#include "importtool/errors.h"
#include "importtool/projet.h"
#include "platform/paths.h"
#include "platform/text_literal.h"

namespace dabrel {
using namespace importtool;
using namespace platform::literals;

// Not an owner: DataModuleCreate points it at the module, the destructor clears it, and
// TfrMIBDE::TraiterDonnee must cope with null.
TdmMIBDEPHA* dmMIBDEPHA = nullptr;

namespace {

// Requires at least one character before the extension, in any case: "a.DB" passes, ".db" does
// not. Callers rely on this when they cut the last three characters, since the name left is never
// empty.
bool FinitParDB(const std::string& nom) {
  return nom.size() > 3 && nom[nom.size() - 3] == '.' && std::toupper(static_cast<unsigned char>(nom[nom.size() - 2])) == 'D' &&
         std::toupper(static_cast<unsigned char>(nom[nom.size() - 1])) == 'B';
}

// The text must be taken from the connection before another SQLite call replaces it, so call this
// straight after the failure.
[[noreturn]] void ErreurSQLite(sqlite3* db, const std::string& quoi) {
  throw EDatabaseError(quoi + " : " + sqlite3_errmsg(db));
}

void Executer(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // SQLite allocated the message, so it is copied and then released before the throw; nothing
    // after the throw would run.
    std::string texte = message ? message : "?";
    sqlite3_free(message);
    throw EDatabaseError("SQL : " + texte);
  }
}

// pxlib reports its errors through this handler; the last one is kept for the message.
void ErreurPxlib(pxdoc_t*, int, const char* message, void* donnees) {
  if (donnees && message) *static_cast<std::string*>(donnees) = message;
}

// Owns one pxlib document from creation to closing. The string given to the constructor receives
// the error texts, so it must outlive this object; Charger declares it first for that reason.
struct Document {
  // The comma operator makes the library start before the first document is created; the static
  // inside Demarrer limits that start to once per process.
  explicit Document(std::string& erreur) : px((Demarrer(), PX_new3(ErreurPxlib, nullptr, nullptr, nullptr, &erreur))) {}
  static void Demarrer() {
    static const bool demarre = (PX_boot(), true);
    (void)demarre;
  }
  ~Document() {
    if (px) {
      PX_close(px);
      PX_delete(px);
    }
  }
  pxdoc_t* px;
};

// Empty for the empty date (no day of the calendar).
std::string Date(long jours) {
  int a = 0, m = 0, j = 0;
  // pxlib wants a serial day number, hence the shift: day 1 becomes 1721426, which is 0001-01-01.
  // Day 0 falls before year 1, fails the test below and gives the empty string.
  PX_SdnToGregorian(jours + 1721425, &a, &m, &j);
  if (a <= 0 || m <= 0 || j <= 0) return {};
  char texte[40];
  std::snprintf(texte, sizeof texte, "%04d-%02d-%02d", a, m, j);
  return texte;
}

}  // namespace

// Doubles inner quotes so that they cannot end the name early: a"b becomes "a""b". Quoting also
// lets a table or field carry spaces or an SQL keyword as its name.
std::string IdentifiantSQLite(const std::string& nom) {
  std::string resultat = "\"";
  for (char c : nom) {
    resultat += c;
    if (c == '"') resultat += '"';
  }
  return resultat + "\"";
}

// One pass that copies the SQL and changes only names: SELECT * FROM clients.db becomes SELECT *
// FROM "clients", the name Charger gave the table. String literals go through untouched, so a
// value such as 'x.db' keeps its extension.
std::string TraduireSQLBDE(const std::string& sql) {
  std::string sortie;
  size_t i = 0;
  // The dot counts as part of a word so that clients.db is seen whole; c.nom is also one word but
  // lacks the extension and stays as it is. Bytes from 0x80 up are included to keep accented names
  // in one piece.
  auto mot = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || static_cast<unsigned char>(c) >= 0x80; };
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '\'') {   // a literal, '' inside
      // A doubled quote is skipped as a pair, so 'l''an' ends at its last quote. Without a closing
      // quote, the rest of the text is taken as the literal and the loop ends.
      size_t fin = i + 1;
      while (fin < sql.size() && !(sql[fin] == '\'' && (fin + 1 >= sql.size() || sql[fin + 1] != '\''))) fin += sql[fin] == '\'' ? 2 : 1;
      sortie.append(sql, i, fin + 1 - i);
      i = fin + 1;
    } else if (c == '"') {
      size_t fin = sql.find('"', i + 1);
      if (fin == std::string::npos) fin = sql.size();
      std::string nom = sql.substr(i + 1, fin - i - 1);
      if (FinitParDB(nom)) nom.resize(nom.size() - 3);
      sortie += IdentifiantSQLite(nom);
      i = fin + 1;
    } else if (mot(c)) {
      size_t fin = i;
      while (fin < sql.size() && mot(sql[fin])) ++fin;
      std::string nom = sql.substr(i, fin - i);
      // A word starting with a digit is left alone even if it ends in .db.
      sortie += FinitParDB(nom) && !std::isdigit(static_cast<unsigned char>(nom[0])) ? IdentifiantSQLite(nom.substr(0, nom.size() - 3)) : nom;
      i = fin;
    } else {
      sortie += c;
      ++i;
    }
  }
  return sortie;
}

TBDEDatabase::TBDEDatabase() : Params{"PATH=", "DEFAULT DRIVER=PARADOX", "ENABLE BCD=FALSE"} {}

TBDEDatabase::~TBDEDatabase() { Close(); }

void TBDEDatabase::Close() {
  // The v2 form accepts a connection that still has unfinalized statements and delays the real
  // release until they are gone.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  fichiers_.Clear();
}

// Does nothing when already open, so a new PATH takes effect only after Close. It either loads the
// whole directory or throws with the database closed again, ready for another attempt.
void TBDEDatabase::Open() {
  if (db_) return;
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // SQLite can hand back a connection even when opening fails, and it still has to be released.
    Close();
    throw EDatabaseError("Base BDE : mémoire insuffisante"_w1252);
  }
  try {
    const std::string dossier = platform::ToNativePath(Params.Value("PATH"));
    std::vector<std::string> fichiers;
    std::error_code erreur;
    for (const auto& entree : std::filesystem::directory_iterator(dossier, erreur))
      if (entree.is_regular_file(erreur) && FinitParDB(entree.path().filename().string()))
        fichiers.push_back(entree.path().filename().string());
    if (erreur) throw EDatabaseError("Dossier BDE illisible : " + Params.Value("PATH"));
    // Directory order is unspecified; sorting makes the load order and the table list repeatable.
    std::sort(fichiers.begin(), fichiers.end());
    for (const std::string& f : fichiers) Charger(dossier, f);
    // Added once every table has loaded, and with the extension, which the SQLite tables
    // themselves lack.
    for (const std::string& f : fichiers) fichiers_.Add(platform::FromNativePath(f));
  } catch (...) {
    Close();
    throw;
  }
}

// Copies one file in three steps: read the field definitions, create the table from them, then
// insert the records through a single prepared statement. Any failure throws, and Open then
// discards the whole database, which is why no rollback is done here.
void TBDEDatabase::Charger(const std::string& dossier, const std::string& fichier) {
  std::string erreurPx;
  Document doc(erreurPx);
  const std::string chemin = dossier + "/" + fichier;
  if (!doc.px || PX_open_file(doc.px, chemin.c_str()) < 0)
    throw EDatabaseError("Table Paradox illisible : " + platform::FromNativePath(fichier) + " " + erreurPx);
  const std::string base = fichier.substr(0, fichier.size() - 3);
  const int champs = PX_get_num_fields(doc.px);
  pxfield_t* definitions = PX_get_fields(doc.px);
  if (champs <= 0 || !definitions) throw EDatabaseError("Table Paradox sans champ : " + platform::FromNativePath(fichier));
  // pxlib's reader of .MB files overruns its stack on some files: their blobs are refused, not read.
  bool blobs = false;
  for (int i = 0; i < champs; ++i)
    blobs |= definitions[i].px_ftype == pxfMemoBLOb || definitions[i].px_ftype == pxfBLOb ||
             definitions[i].px_ftype == pxfFmtMemoBLOb || definitions[i].px_ftype == pxfOLE ||
             definitions[i].px_ftype == pxfGraphic;
  // The four spellings matter on file systems that distinguish case. A table with blob fields but
  // no such file beside it is still loaded.
  for (const char* extension : {".MB", ".mb", ".Mb", ".mB"})
    if (blobs && std::filesystem::exists(dossier + "/" + base + extension))
      throw EDatabaseError("Table Paradox " + platform::FromNativePath(fichier) +
                           " : les BLOB du fichier .MB ne sont pas lus");
  std::string creation = "CREATE TABLE " + IdentifiantSQLite(platform::FromNativePath(base)) + " (";
  std::string insertion = "INSERT INTO " + IdentifiantSQLite(platform::FromNativePath(base)) + " VALUES (";
  for (int i = 0; i < champs; ++i) {
    const char* type = "TEXT";
    // These names are more than storage hints: TBDEQuery::Lire compares them with "DATE" and
    // "TIME" to rebuild dates and times. Changing one here means changing it there. A timestamp is
    // kept as a plain number and comes back as a double.
    switch (definitions[i].px_ftype) {
      case pxfShort: case pxfLong: case pxfAutoInc: case pxfLogical: type = "INTEGER"; break;
      case pxfNumber: case pxfCurrency: case pxfBCD: type = "REAL"; break;
      case pxfDate: type = "DATE"; break;
      case pxfTime: type = "TIME"; break;
      case pxfTimestamp: type = "REAL"; break;
      case pxfMemoBLOb: case pxfFmtMemoBLOb: type = "TEXT"; break;
      case pxfBLOb: case pxfOLE: case pxfGraphic: case pxfBytes: type = "BLOB"; break;
      default: break;
    }
    creation += (i ? ", " : "") + IdentifiantSQLite(definitions[i].px_fname ? definitions[i].px_fname : "") + " " + type;
    insertion += i ? ", ?" : "?";
  }
  // SQLite ignores ASCII case in table names, so A.db and a.db in one directory make this fail,
  // and Open with it.
  Executer(db_, creation + ")");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, (insertion + ")").c_str(), -1, &st, nullptr) != SQLITE_OK) ErreurSQLite(db_, "SQL");
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> garde(st, sqlite3_finalize);
  // One transaction for all rows spares a commit per insert.
  Executer(db_, "BEGIN");
  const int lignes = PX_get_num_records(doc.px);
  for (int n = 0; n < lignes; ++n) {
    pxval_t** valeurs = PX_retrieve_record(doc.px, n);
    if (!valeurs) throw EDatabaseError("Table Paradox illisible : " + platform::FromNativePath(fichier) + " " + erreurPx);
    // A statement that has been stepped must be reset before new values can be bound.
    sqlite3_reset(st);
    for (int i = 0; i < champs; ++i) {
      pxval_t* v = valeurs[i];
      // SQLite numbers its parameters from 1, pxlib's fields from 0.
      const int k = i + 1;
      if (!v || v->isnull) {
        sqlite3_bind_null(st, k);
      } else {
        switch (definitions[i].px_ftype) {
          case pxfShort: case pxfLong: case pxfAutoInc: case pxfLogical: sqlite3_bind_int64(st, k, v->value.lval); break;
          case pxfNumber: case pxfCurrency: case pxfTimestamp: sqlite3_bind_double(st, k, v->value.dval); break;
          // pxlib delivers BCD as text, so it is parsed into a double and digits beyond a double's
          // precision are lost.
          case pxfBCD: sqlite3_bind_double(st, k, v->value.str.val ? std::strtod(v->value.str.val, nullptr) : 0); break;
          case pxfDate: {
            // The buffer is local to this case, hence SQLITE_TRANSIENT, which makes SQLite take
            // its own copy. An empty date is stored as NULL, not as empty text.
            const std::string date = Date(v->value.lval);
            if (date.empty()) sqlite3_bind_null(st, k);
            else sqlite3_bind_text(st, k, date.c_str(), -1, SQLITE_TRANSIENT);
            break;
          }
          case pxfTime: {
            // Milliseconds to seconds: 45296000 gives 45296, written as 12:34:56. Lire parses this
            // same layout.
            long s = v->value.lval / 1000;
            char texte[80];
            std::snprintf(texte, sizeof texte, "%02ld:%02ld:%02ld", s / 3600 % 100, s / 60 % 60, s % 60);
            sqlite3_bind_text(st, k, texte, -1, SQLITE_TRANSIENT);
            break;
          }
          case pxfBLOb: case pxfOLE: case pxfGraphic: case pxfBytes:
            sqlite3_bind_blob(st, k, v->value.str.val, std::max(v->value.str.len, 0), SQLITE_TRANSIENT);
            break;
          default:
            // A null pointer would bind NULL, so a value not flagged as null is bound as empty
            // text instead.
            sqlite3_bind_text(st, k, v->value.str.val ? v->value.str.val : "", std::max(v->value.str.len, 0), SQLITE_TRANSIENT);
        }
      }
      if (v) {
        // Only these types hold an allocated buffer. For the others the same union contains a
        // number, which must not be freed as a pointer. This runs after binding, once SQLite has
        // its copies.
        if (v->type == pxfAlpha || v->type == pxfBCD || v->type == pxfMemoBLOb || v->type == pxfBLOb ||
            v->type == pxfFmtMemoBLOb || v->type == pxfOLE || v->type == pxfGraphic || v->type == pxfBytes)
          if (v->value.str.val) doc.px->free(doc.px, v->value.str.val);
        doc.px->free(doc.px, v);
      }
    }
    doc.px->free(doc.px, valeurs);
    if (sqlite3_step(st) != SQLITE_DONE) ErreurSQLite(db_, "SQL");
  }
  Executer(db_, "COMMIT");
}

TBDEQuery::~TBDEQuery() { Close(); }

// Setting eof_ makes Next do nothing and Field throw until the next Open.
void TBDEQuery::Close() {
  if (stmt_) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  eof_ = true;
}

// Prepares the translated SQL, sizes the column arrays and reads the first row at once, so the
// caller knows right away whether the result is empty.
void TBDEQuery::Open() {
  Close();
  if (!Database.Connected()) throw EDatabaseError("Base BDE fermée"_w1252);
  const std::string sql = TraduireSQLBDE(SQL());
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(Database.Handle(), sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    ErreurSQLite(Database.Handle(), "Erreur SQL");
  }
  stmt_ = st;
  const int n = sqlite3_column_count(st);
  noms_.assign(n, {});
  types_.assign(n, {});
  valeurs_.assign(n, {});
  for (int i = 0; i < n; ++i) {
    noms_[i] = sqlite3_column_name(st, i);
    // Null for an expression, as only a direct column reference has a declared type. MAX(d) on a
    // DATE column therefore comes back as a string, not a DateHeure.
    const char* t = sqlite3_column_decltype(st, i);
    types_[i] = t ? t : "";
  }
  eof_ = false;
  Next();
}

void TBDEQuery::Next() {
  // Stepping a finished statement again could restart it from the first row; eof_ prevents that.
  if (!stmt_ || eof_) return;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) {
    eof_ = true;
    return;
  }
  if (rc != SQLITE_ROW) ErreurSQLite(Database.Handle(), "Lecture");
  Lire();
}

void TBDEQuery::Lire() {
  for (size_t i = 0; i < valeurs_.size(); ++i) {
    const int k = static_cast<int>(i);
    Valeur& v = valeurs_[i];
    // Chosen by the type of the stored value, row by row, because a SQLite column can mix types.
    // The declared type matters only for text and blobs.
    switch (sqlite3_column_type(stmt_, k)) {
      case SQLITE_NULL: v = std::monostate{}; break;
      case SQLITE_INTEGER: v = static_cast<int64_t>(sqlite3_column_int64(stmt_, k)); break;
      case SQLITE_FLOAT: v = sqlite3_column_double(stmt_, k); break;
      default: {
        // The pointer is fetched before the length, the order SQLite advises, and the explicit
        // length keeps zero bytes inside blobs. An empty blob gives a null pointer, replaced by
        // "".
        const char* texte = static_cast<const char*>(sqlite3_column_blob(stmt_, k));
        std::string s(texte ? texte : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, k)));
        int a = 0, m = 0, j = 0, h = 0, mi = 0, se = 0;
        // All three numbers must be read: "2024-03-05" gives year 2024, month 3, day 5. Text that
        // does not parse is kept as a string.
        if (types_[i] == "DATE" && std::sscanf(s.c_str(), "%d-%d-%d", &a, &m, &j) == 3) {
          v = DateHeure{static_cast<int16_t>(a), static_cast<uint16_t>(m), static_cast<uint16_t>(j)};
        } else if (types_[i] == "TIME" && std::sscanf(s.c_str(), "%d:%d:%d", &h, &mi, &se) == 3) {
          v = DateHeure{0, 0, 0, static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(se)};
        } else {
          v = std::move(s);
        }
      }
    }
  }
}

// Throws when there is no current row, and at() throws for an index outside the columns. The
// reference points into the row buffer, so the next call to Next overwrites what it shows.
const Valeur& TBDEQuery::Field(int index) const {
  if (eof_) throw EDatabaseError("Aucun enregistrement courant");
  return valeurs_.at(index);
}

// The data module.
TdmMIBDEPHA::~TdmMIBDEPHA() {
  // The test keeps a module being destroyed from clearing the pointer of another one created
  // since.
  if (dmMIBDEPHA == this) dmMIBDEPHA = nullptr;
}

void TdmMIBDEPHA::DataModuleCreate() {
  TdmVarnelPHA::DataModuleCreate();
  dmMIBDEPHA = this;
  // Filled in by the directory search; while it stays false, the search result is replaced by the
  // test on pxlib below.
  bool defini = false;
  bool trouve = !DossierProgrammeTrouve({"\\Common Files\\Borland Shared\\BDE", "\\Fichiers communs\\Borland Shared\\BDE"},
                                        defini).empty();
  // Outside Windows' folders: the library that reads the tables is there.
  if (!defini) trouve = PX_get_majorversion() > 0;
  if (!trouve)
    throw EProjet("Attention : le répertoire BDE n'a pas été trouvé, pour lancer l'import il faut d'abord installer "
                  "setup_bde.exe"_w1252);
}

void TdmMIBDEPHA::ConnexionBD() {
  // Open would return at once on a live connection, so it is closed first to reload from the
  // current directory. The two queries go before the database because their statements belong to
  // it.
  if (dbBDE.Connected()) {
    qryBDE.Close();
    dataset.Close();
    dbBDE.Close();
  }
  dbBDE.Params.SetValue("PATH", ParametresConnexion.Value("bd"));
  dbBDE.Open();
}

std::unique_ptr<TStringList> TdmMIBDEPHA::RenvoyerTables() {
  if (!dbBDE.Connected()) throw EDatabaseError("Base BDE fermée"_w1252);
  return std::make_unique<TStringList>(dbBDE.TableNames());
}

// Ignores the data set passed in and always works on the module's own, as LibererDataSet does.
void TdmMIBDEPHA::ChargerDataSet(TDataSet*, const std::string& sql) {
  dataset.SetSQL(sql);
  dataset.Open();
}

// Scripts and transactions are refused outright: SQL run here would change only the copy in
// memory, never the Paradox files.
void TdmMIBDEPHA::ExecuterScript(const TStringList&) { throw EAbstractError("Fonctionnalité non-prise en charge"_w1252); }
void TdmMIBDEPHA::Commit() { throw EAbstractError("Fonctionnalité non-prise en charge"_w1252); }
void TdmMIBDEPHA::Rollback() { throw EAbstractError("Fonctionnalité non-prise en charge"_w1252); }

std::exception_ptr TdmMIBDEPHA::GererExceptionDataSet(std::exception_ptr erreur) { return NouvelleErreurBD(erreur); }

bool TdmMIBDEPHA::LibererDataSet(TDataSet*) {
  if (dataset.Active()) dataset.Close();
  return false;
}

// The frame's own connection steps.
void TfrMIBDE::Connecter() {
  TStringList& parametres = FPHA->ParametresConnexion;
  // The entry is created if absent, then filled from the access node, or emptied when there is
  // none. This comes before the inherited connection because TdmMIBDEPHA::ConnexionBD takes its
  // directory from an entry of that name.
  if (parametres.IndexOfName("bd") < 0) parametres.Add("bd=");
  pugi::xml_node acces = AccesBase(*this, false);
  parametres.SetValue("bd", acces ? LireAttribut(acces, "bd") : std::string());
  TfrAvecParametres::Connecter();
  if (FConnecte) {
    const std::string bd = parametres.Value("bd");
    for (TPageAssistant& page : Pages) {
      page.SousTitreVisible = true;
      page.SousTitre = "Connecté à "_w1252 + bd;
    }
  }
  actAccesBDConnexion.Enabled = false;
  actAccesBDDeconnexion.Enabled = true;
}

void TfrMIBDE::Deconnecter() {
  TfrAvecParametres::Deconnecter();
  if (FConnecte) {
    for (TPageAssistant& page : Pages) {
      page.SousTitreVisible = false;
      page.SousTitre.clear();
    }
  }
  actAccesBDConnexion.Enabled = true;
  actAccesBDDeconnexion.Enabled = false;
}

// With a selection script and a live module, the script's text is placed in qryBDE and that query
// is handed to the inherited method; otherwise the inherited method works without it. The script
// may use Paradox table names, since translation happens when the query opens.
void TfrMIBDE::TraiterDonnee(TTraitementBD* traitement) {
  if (traitement->RequeteSelection.empty() || !dmMIBDEPHA) {
    TfrAvecParametres::TraiterDonnee(traitement);
    return;
  }
  TStringList script;
  script.LoadFromFile(FModule->RepertoireRessources + "\\" + traitement->RequeteSelection);
  dmMIBDEPHA->qryBDE.SetSQL(script.Text());
  TfrAvecParametres::TraiterDonnee(traitement, dmMIBDEPHA->qryBDE);
}

}  // namespace dabrel

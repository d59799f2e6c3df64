/*
 * Runs SQL through ODBC and turns the rows into integers, doubles, dates, Windows-1252 text, raw
 * bytes or nulls. The connection opens when its handle is first needed; opening a query allocates
 * a statement, binds the parameters, executes, describes the columns and loads the first row.
 * Where the driver allows it, columns are bound to buffers that may hold a block of rows, and
 * moving on is then often just an index step; other columns are fetched singly. Bound buffers are
 * known to the driver by address, so they must not move while the statement lives.
 */
#include "importtool/kj_odbc.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstring>

#include "importtool/errors.h"
#include "platform/text.h"
#include "platform/text_literal.h"

namespace importtool {
using namespace platform::literals;

namespace {

// Ptr reinterprets char16_t storage as SQLWCHAR, which needs equal sizes.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's wide characters are UTF-16");

std::u16string Large(std::string_view text) { return platform::W1252ToUtf16(text); }
// The pointer is valid only while `text` lives unchanged, so callers keep the string in a named
// variable.
SQLWCHAR* Ptr(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// The driver's diagnostics for `handle`, after `what` (never the connection string).
[[noreturn]] void Echec(SQLSMALLINT type, SQLHANDLE handle, const std::string& what) {
  std::string message = what;
  SQLWCHAR state[6];
  SQLWCHAR text[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // Diagnostic records count from 1; at most eight are joined, and a null handle leaves just
  // `what`.
  for (SQLSMALLINT i = 1; i <= 8 && handle; ++i) {
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, state, &native, text, 1024, &length))) break;
    // On truncation the driver reports the full length, so 3000 is cut to the 1023 characters that
    // fit before the terminator.
    size_t n = length < 0 ? 0 : std::min<size_t>(length, 1023);
    message += (i == 1 ? " : " : " ; ") +
               platform::Utf16ToW1252(std::u16string_view(reinterpret_cast<char16_t*>(text), n));
  }
  throw EDatabaseError(message);
}

// SQL_SUCCESS_WITH_INFO passes, but SQL_NO_DATA counts as a failure, so fetching callers test for
// it first.
void Verifier(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  if (!SQL_SUCCEEDED(rc)) Echec(type, handle, what);
}

}  // namespace

TKJODBCConnexion::TKJODBCConnexion() {
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)))
    throw EDatabaseError("ODBC : environnement indisponible");
  // ODBC requires the version to be declared before a connection handle is allocated.
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
}

TKJODBCConnexion::~TKJODBCConnexion() {
  // The environment cannot be freed while a connection handle still belongs to it.
  Close();
  SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

// Connects on first use and returns the same handle until Close. After a failed attempt the
// allocated handle is kept, and the next call tries again with it.
void* TKJODBCConnexion::Handle() {
  if (connecte_) return dbc_;
  if (!dbc_) Verifier(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_HANDLE_ENV, env_, "ODBC");
  std::u16string chaine = Large(ChaineConnexion);
  SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, Ptr(chaine), static_cast<SQLSMALLINT>(chaine.size()),
                                   nullptr, 0, nullptr,
                                   LoginPrompt ? SQL_DRIVER_COMPLETE : SQL_DRIVER_NOPROMPT);
  Verifier(rc, SQL_HANDLE_DBC, dbc_, "Connexion ODBC impossible");
  connecte_ = true;
  return dbc_;
}

// Disconnecting comes before freeing, as ODBC demands. Resetting both members makes a second call
// do nothing and lets Handle connect anew.
void TKJODBCConnexion::Close() {
  if (connecte_) SQLDisconnect(dbc_);
  connecte_ = false;
  if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = nullptr;
}

// With autocommit off, changes stay pending until FinTransaction commits or rolls them back. Going
// through Handle means this call may itself open the connection.
void TKJODBCConnexion::SetAutoCommit(bool actif) {
  SQLHDBC dbc = Handle();
  Verifier(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                             reinterpret_cast<SQLPOINTER>(actif ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
           SQL_HANDLE_DBC, dbc, "Transaction");
}

void TKJODBCConnexion::FinTransaction(bool valider) {
  SQLHDBC dbc = Handle();
  Verifier(SQLEndTran(SQL_HANDLE_DBC, dbc, valider ? SQL_COMMIT : SQL_ROLLBACK), SQL_HANDLE_DBC, dbc,
           valider ? "Validation de la transaction" : "Annulation de la transaction");
}

TStringList TKJODBCConnexion::Tables() {
  SQLHSTMT stmt = nullptr;
  SQLHDBC dbc = Handle();
  Verifier(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "ODBC");
  // Frees the statement on every way out, including the throws of Verifier below.
  std::unique_ptr<void, void (*)(void*)> guard(stmt, [](void* s) { SQLFreeHandle(SQL_HANDLE_STMT, s); });
  std::u16string type = u"TABLE";
  Verifier(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, Ptr(type), SQL_NTS), SQL_HANDLE_STMT,
           stmt, "Liste des tables");
  TStringList noms;
  SQLWCHAR nom[512];
  SQLLEN longueur = 0;
  while (true) {
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    Verifier(rc, SQL_HANDLE_STMT, stmt, "Liste des tables");
    // Column 3 of the SQLTables result is the table name.
    rc = SQLGetData(stmt, 3, SQL_C_WCHAR, nom, sizeof nom, &longueur);
    Verifier(rc, SQL_HANDLE_STMT, stmt, "Liste des tables");
    // Tested before the division, since SQL_NULL_DATA is a negative marker and not a length.
    if (longueur == SQL_NULL_DATA) continue;
    // `longueur` is in bytes: 14 bytes are 7 characters. The cap leaves out the terminator of the
    // 512-character buffer.
    size_t n = std::min<size_t>(longueur / sizeof(SQLWCHAR), 511);
    noms.Add(platform::Utf16ToW1252(std::u16string_view(reinterpret_cast<char16_t*>(nom), n)));
  }
  return noms;
}

// In a destructor the virtual call resolves to this class's Fermer; by the time the base
// destructor runs, the statement would be out of reach.
TKJODBCRequete::~TKJODBCRequete() { Fermer(); }

std::unique_ptr<TKJRequete> TKJODBCRequete::NouvelleDuMemeType() const {
  return std::make_unique<TKJODBCRequete>();
}

void TKJODBCRequete::Ouvrir() {
  // The cast gives null both for an unset connection and for one of another class, so one test
  // covers the two cases.
  auto* connexion = dynamic_cast<TKJODBCConnexion*>(connexion_);
  if (!connexion) throw EDatabaseError("Requête ODBC sans connexion ODBC"_w1252);
  Fermer();
  SQLHDBC dbc = connexion->Handle();
  Verifier(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_), SQL_HANDLE_DBC, dbc, "ODBC");
  SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
  // Zero or less leaves the driver's own timeout in force.
  if (DelaiRequete > 0)
    SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(DelaiRequete)), 0);
  try {
    // Has to come before execution, which is when the driver reads the bound values.
    LierParametres();
  } catch (...) {
    Fermer();
    throw;
  }
  std::u16string texte = Large(sql_.Text());
  SQLRETURN rc = SQLExecDirectW(stmt_, Ptr(texte), static_cast<SQLINTEGER>(texte.size()));
  // SQL_NO_DATA is the ODBC 3 answer to an UPDATE or DELETE that touched no row, so it is not an
  // error.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    try {
      // Echec reads the diagnostics from the statement, so Fermer may free it only after the
      // message is built.
      Echec(SQL_HANDLE_STMT, stmt_, "Erreur SQL");
    } catch (...) {
      Fermer();
      throw;
    }
  }
  SQLSMALLINT colonnes = 0;
  SQLNumResultCols(stmt_, &colonnes);
  auto& champs = champs_.Elements();
  champs.assign(colonnes, TKJChamp{});
  colonnes_.assign(colonnes, Colonne{});
  SQLUINTEGER extensions = 0;
  SQLGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr);
  // Mixing bound columns with SQLGetData in free order takes all three capabilities. Without them
  // nothing is bound, and Lire fetches the columns one by one from left to right.
  const bool lier = (extensions & SQL_GD_ANY_COLUMN) && (extensions & SQL_GD_ANY_ORDER) && (extensions & SQL_GD_BOUND);
  for (SQLSMALLINT i = 0; i < colonnes; ++i) {
    SQLWCHAR nom[256];
    SQLSMALLINT longueur = 0, type = 0, decimales = 0, nullable = 0;
    SQLULEN taille = 0;
    SQLDescribeColW(stmt_, i + 1, nom, 256, &longueur, &type, &taille, &decimales, &nullable);
    champs[i].Nom = platform::Utf16ToW1252(
        std::u16string_view(reinterpret_cast<char16_t*>(nom), std::clamp<int>(longueur, 0, 255)));
    // The choice fixes both the C type asked of the driver and the kind of Valeur stored. Types
    // not listed are requested as text, leaving the conversion to the driver.
    Lecture& lecture = colonnes_[i].lecture;
    switch (type) {
      case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: case SQL_BIT:
        lecture = Lecture::Entier; break;
      case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: case SQL_NUMERIC: case SQL_DECIMAL:
        lecture = Lecture::Reel; break;
      case SQL_TYPE_DATE: case SQL_DATE: lecture = Lecture::Date; break;
      case SQL_TYPE_TIME: case SQL_TIME: lecture = Lecture::Heure; break;
      case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: lecture = Lecture::Horodatage; break;
      case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: lecture = Lecture::Binaire; break;
      default: lecture = Lecture::Texte;
    }
    // Holds the declared size for now, in characters for a text column; Lier replaces it with the
    // byte width of one row.
    colonnes_[i].largeur = taille;
  }
  // A block of rows per fetch when every column can be bound.
  bloc_ = 1;
  // One binary column, or one text of unknown or large size, keeps the whole query at one row per
  // fetch.
  bool toutesLiables = lier && std::all_of(colonnes_.begin(), colonnes_.end(), [](const Colonne& c) {
    return c.lecture != Lecture::Binaire &&
           (c.lecture != Lecture::Texte || (c.largeur > 0 && c.largeur <= kLargeurLiee));
  });
  // SQL_GD_BLOCK is needed because Lire may have to reread an overlong text from inside a block.
  // If the driver refuses the array size, reading stays at one row.
  if (toutesLiables && (extensions & SQL_GD_BLOCK) && colonnes > 0 &&
      SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kLignesParBloc), 0)))
    bloc_ = kLignesParBloc;
  static_assert(sizeof(unsigned long) == sizeof(SQLULEN) && sizeof(unsigned short) == sizeof(SQLUSMALLINT));
  // Sized once here, because the driver keeps this address and writes one state per row at each
  // fetch.
  etats_.assign(bloc_, SQL_ROW_SUCCESS);
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &lignesBloc_, 0);
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, etats_.data(), 0);
  // Done after `bloc_` is settled, since each buffer is sized for that many rows.
  for (SQLSMALLINT i = 0; i < colonnes && lier; ++i) Lier(colonnes_[i], i + 1, colonnes_[i].largeur);
  // With both at zero, the first Suivant steps to 1, finds 1 >= 0 and fetches.
  lignesBloc_ = ligneBloc_ = 0;
  enreg_no_ = 0;
  // A statement without a result set, such as an INSERT, has no columns and is at its end at once.
  eof_ = colonnes == 0;
  if (!eof_) Suivant();
}

void TKJODBCRequete::LierParametres() {
  // Both vectors get their final size first: the driver keeps the addresses of their elements
  // until execution, and growth would move them.
  textesParametres_.assign(Parametres.size(), {});
  indicateursParametres_.assign(Parametres.size(), 0);
  for (size_t i = 0; i < Parametres.size(); ++i) {
    Valeur& v = Parametres[i];
    auto* indicateur = reinterpret_cast<SQLLEN*>(&indicateursParametres_[i]);
    const auto numero = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc;
    if (auto* entier = std::get_if<int64_t>(&v)) {
      // The address lies inside `Parametres` itself, so that list must not change before the
      // statement has run.
      rc = SQLBindParameter(stmt_, numero, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, entier, 0, indicateur);
    } else if (auto* reel = std::get_if<double>(&v)) {
      rc = SQLBindParameter(stmt_, numero, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, reel, 0, indicateur);
    } else if (auto* texte = std::get_if<std::string>(&v)) {
      std::u16string& large = textesParametres_[i] = Large(*texte);
      *indicateur = static_cast<SQLLEN>(large.size() * sizeof(SQLWCHAR));
      // The column size counts characters and the indicator bytes: "abc" gives 3 and 6. An empty
      // text still declares size 1, as drivers may reject a zero size.
      rc = SQLBindParameter(stmt_, numero, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                            std::max<size_t>(large.size(), 1), 0, Ptr(large), *indicateur, indicateur);
    } else if (std::holds_alternative<std::monostate>(v)) {
      *indicateur = SQL_NULL_DATA;
      // The driver looks only at the SQL_NULL_DATA indicator, so the declared VARCHAR(1) is
      // nominal.
      rc = SQLBindParameter(stmt_, numero, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, indicateur);
    } else {
      throw EDatabaseError("Paramètre de requête d'un type non pris en charge"_w1252);
    }
    Verifier(rc, SQL_HANDLE_STMT, stmt_, "Paramètre de requête"_w1252);
  }
}

void TKJODBCRequete::Suivant() {
  if (!stmt_ || eof_) return;
  // In a block of 3 rows the index goes 0, 1, 2; the next step gives 3 >= 3 and fetches again.
  if (++ligneBloc_ >= lignesBloc_) {
    // Clearing the row count first means that a fetch which delivers nothing is seen as zero rows,
    // not as the previous block.
    lignesBloc_ = ligneBloc_ = 0;
    SQLRETURN rc = SQLFetch(stmt_);
    if (rc != SQL_NO_DATA) Verifier(rc, SQL_HANDLE_STMT, stmt_, "Lecture");
    if (rc == SQL_NO_DATA || lignesBloc_ == 0) {
      eof_ = true;
      return;
    }
  }
  // A block fetch can succeed although one of its rows failed; that shows only in the row's state.
  if (etats_[ligneBloc_] == SQL_ROW_ERROR) Echec(SQL_HANDLE_STMT, stmt_, "Lecture");
  ++enreg_no_;
  Lire();
}

// Makes the current row of the block the one SQLGetData reads.
void TKJODBCRequete::Positionner() {
  if (bloc_ > 1)
    Verifier(SQLSetPos(stmt_, static_cast<SQLSETPOSIROW>(ligneBloc_ + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE),
             SQL_HANDLE_STMT, stmt_, "Lecture");
}

void TKJODBCRequete::Fermer() {
  // Freed before the columns are cleared, because the statement still holds the addresses of their
  // buffers. `champs_` is kept, so the last record's values remain after closing.
  if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  colonnes_.clear();
  stmt_ = nullptr;
  eof_ = true;
}

// Gives the column a buffer of `bloc_` slots and binds it. A column that returns early or whose
// binding is refused is read by Lire through SQLGetData instead.
void TKJODBCRequete::Lier(Colonne& colonne, int numero, size_t taille) {
  SQLSMALLINT type = SQL_C_WCHAR;
  switch (colonne.lecture) {
    case Lecture::Entier: type = SQL_C_SBIGINT; taille = sizeof(SQLBIGINT); break;
    case Lecture::Reel: type = SQL_C_DOUBLE; taille = sizeof(double); break;
    // Dates and times share the timestamp layout, so Lire decodes one structure for the three
    // kinds.
    case Lecture::Date: case Lecture::Heure: case Lecture::Horodatage:
      type = SQL_C_TYPE_TIMESTAMP; taille = sizeof(SQL_TIMESTAMP_STRUCT); break;
    case Lecture::Texte:
      if (taille == 0 || taille > kLargeurLiee) return;
      // One more character for the terminator: a declared size of 10 takes 22 bytes, and the
      // fourth row of a block starts at byte 66.
      taille = (taille + 1) * sizeof(SQLWCHAR);
      break;
    case Lecture::Binaire: return;
  }
  colonne.largeur = taille;
  colonne.tampon.assign(taille * bloc_, 0);
  colonne.indicateurs.assign(bloc_, 0);
  static_assert(sizeof(long) == sizeof(SQLLEN));
  colonne.liee = SQL_SUCCEEDED(SQLBindCol(stmt_, numero, type, colonne.tampon.data(), static_cast<SQLLEN>(taille),
                                          reinterpret_cast<SQLLEN*>(colonne.indicateurs.data())));
}

void TKJODBCRequete::Lire() {
  auto& champs = champs_.Elements();
  for (size_t i = 0; i < champs.size(); ++i) {
    Valeur& valeur = champs[i].valeur;
    Colonne& colonne = colonnes_[i];
    const int numero = static_cast<int>(i + 1);
    const char* donnees = colonne.liee ? colonne.tampon.data() + ligneBloc_ * colonne.largeur : nullptr;
    SQLLEN indicateur = colonne.liee ? colonne.indicateurs[ligneBloc_] : 0;
    // Unbound numbers and dates are read into this buffer, which lives as long as `donnees` is read.
    alignas(8) char local[sizeof(SQL_TIMESTAMP_STRUCT) + 8];
    if (!colonne.liee) {
      // SQLGetData reads the cursor's current row, which in a block has to be set explicitly.
      Positionner();
      if (colonne.lecture == Lecture::Texte || colonne.lecture == Lecture::Binaire) {
        LireTexte(numero, valeur);
        continue;
      }
      SQLSMALLINT type = colonne.lecture == Lecture::Entier ? SQL_C_SBIGINT
                         : colonne.lecture == Lecture::Reel ? SQL_C_DOUBLE : SQL_C_TYPE_TIMESTAMP;
      Verifier(SQLGetData(stmt_, numero, type, local, sizeof local, &indicateur), SQL_HANDLE_STMT, stmt_,
               "Lecture d'un champ");
      donnees = local;
    }
    if (indicateur == SQL_NULL_DATA) {
      valeur = std::monostate{};
      continue;
    }
    switch (colonne.lecture) {
      case Lecture::Entier: {
        SQLBIGINT v;
        // Copied because the byte buffer promises no alignment for the type.
        std::memcpy(&v, donnees, sizeof v);
        valeur = static_cast<int64_t>(v);
        break;
      }
      case Lecture::Reel: {
        double v;
        std::memcpy(&v, donnees, sizeof v);
        valeur = v;
        break;
      }
      case Lecture::Date: case Lecture::Heure: case Lecture::Horodatage: {
        SQL_TIMESTAMP_STRUCT t;
        std::memcpy(&t, donnees, sizeof t);
        DateHeure d;
        // ODBC fills in the current date when it converts a time to a timestamp, so the date part
        // is left out for a time column.
        if (colonne.lecture != Lecture::Heure) {
          d.annee = t.year; d.mois = t.month; d.jour = t.day;
        }
        if (colonne.lecture != Lecture::Date) {
          d.heure = t.hour; d.minute = t.minute; d.seconde = t.second;
        }
        valeur = d;
        break;
      }
      case Lecture::Texte: case Lecture::Binaire: {
        // With a width of 22 bytes, 20 hold text. An indicator of 24 means the bound copy was cut,
        // so the field is read again in full.
        const size_t place = colonne.largeur - sizeof(SQLWCHAR);
        if (indicateur == SQL_NO_TOTAL || static_cast<size_t>(indicateur) > place) {
          Positionner();
          LireTexte(numero, valeur);   // longer than its declared size: read whole
          break;
        }
        // Keeps the string of the previous row when there is one, so its storage can be reused.
        auto* texte = std::get_if<std::string>(&valeur);
        if (!texte) texte = &valeur.emplace<std::string>();
        *texte = platform::Utf16ToW1252(std::u16string_view(
            reinterpret_cast<const char16_t*>(donnees), static_cast<size_t>(indicateur) / sizeof(SQLWCHAR)));
        break;
      }
    }
  }
}

// Reads a text (or the bytes of a binary field) in pieces into the reused buffer.
void TKJODBCRequete::LireTexte(int colonne, Valeur& valeur) {
  // ODBC numbers columns from 1, the vector from 0.
  bool binaire = colonnes_[colonne - 1].lecture == Lecture::Binaire;
  const size_t unite = binaire ? 1 : sizeof(SQLWCHAR);
  const SQLSMALLINT type = binaire ? SQL_C_BINARY : SQL_C_WCHAR;
  // The buffer never shrinks here, so room gained for one long field serves the following ones.
  tampon_.resize(std::max<size_t>(tampon_.size(), 256));
  size_t lu = 0;  // bytes read so far
  while (true) {
    // In bytes. A long text first gets 512 bytes and fills 510; after doubling, the next piece
    // starts at 510, over the old terminator, with 514 bytes of room.
    size_t place = tampon_.size() * sizeof(char16_t) - lu;
    SQLLEN indicateur = 0;
    SQLRETURN rc = SQLGetData(stmt_, colonne, type, reinterpret_cast<char*>(tampon_.data()) + lu,
                              static_cast<SQLLEN>(place), &indicateur);
    // The pieces already read were the whole field.
    if (rc == SQL_NO_DATA) break;
    Verifier(rc, SQL_HANDLE_STMT, stmt_, "Lecture d'un champ");
    if (indicateur == SQL_NULL_DATA) {
      valeur = std::monostate{};
      return;
    }
    // A piece fills the room but its terminator (for texts); the last piece says its own size.
    size_t utile = binaire ? place : place - unite;
    // The indicator gives what was left before this call, so a value within the room marks the
    // last piece.
    if (rc == SQL_SUCCESS || (indicateur != SQL_NO_TOTAL && static_cast<size_t>(indicateur) <= utile)) {
      lu += static_cast<size_t>(indicateur);
      break;
    }
    lu += utile;
    // Checked before doubling, which bounds the growth of the buffer.
    if (lu > kTailleMaxChamp) throw EDatabaseError("Champ trop long (plus de 16 Mo)");
    tampon_.resize(tampon_.size() * 2);
  }
  auto* texte = std::get_if<std::string>(&valeur);
  if (!texte) texte = &valeur.emplace<std::string>();
  if (binaire) {
    // Binary data has no terminator and is kept byte for byte, without conversion.
    texte->assign(reinterpret_cast<const char*>(tampon_.data()), lu);
  } else {
    *texte = platform::Utf16ToW1252(std::u16string_view(tampon_.data(), lu / unite));
  }
}

}  // namespace importtool

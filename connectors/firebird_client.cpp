/*
 * Wraps fbclient's C calls in a connection that owns the attachment and transaction handles, and a
 * query that borrows pointers to them. Opening a query starts a transaction if needed, then
 * prepares, describes, binds buffers, executes and fetches the first row. Each fetch fills the raw
 * buffers, which are then decoded into values by column type. Status vectors are turned into
 * exceptions, and a zero handle means closed, unattached or without transaction. The connection
 * must outlive its queries, and they should be closed before it disconnects.
 */
#include "connectors/firebird_client.h"

#include <ibase.h>
#include <iconv.h>

#include <cstddef>
#include <cstring>
#include <ctime>

#include "importtool/errors.h"
#include "platform/text.h"

namespace dabrel {
namespace {
using importtool::DateHeure;
using importtool::EDatabaseError;
using importtool::Valeur;

// The class declarations hold handles as uint32_t, and their addresses go straight to the client
// as FB_API_HANDLE pointers, so the sizes must agree.
static_assert(sizeof(FB_API_HANDLE) == sizeof(uint32_t));

// The client's message for a failed call.
[[noreturn]] void Echec(const ISC_STATUS* statut) {
  std::string message;
  char ligne[1024];
  const ISC_STATUS* p = statut;
  // Each call writes one line and moves p to the next part of the status, returning zero at the
  // end. The lines are joined with newlines.
  while (fb_interpret(ligne, sizeof ligne, &p) > 0) {
    if (!message.empty()) message += "\n";
    message += ligne;
  }
  throw EDatabaseError(message.empty() ? "Erreur Firebird" : message);
}

// An error is a vector that starts with 1 followed by a non-zero code; a zero code is success.
void Verifier(const ISC_STATUS* statut) {
  if (statut[0] == 1 && statut[1] != 0) Echec(statut);
}

// A database parameter block: version then (tag, length, bytes) items.
class BlocParametres {
 public:
  BlocParametres() { octets_.push_back(isc_dpb_version1); }
  void Ajouter(char tag, const std::string& valeur) {
    // The length takes a single byte in the block, so a longer value cannot be encoded. "SYSDBA"
    // adds 8 bytes: the tag, the length 6 and the 6 letters.
    if (valeur.size() > 255) throw EDatabaseError("Paramètre de connexion trop long");
    octets_.push_back(tag);
    octets_.push_back(static_cast<char>(valeur.size()));
    octets_ += valeur;
  }
  const std::string& Octets() const { return octets_; }

 private:
  std::string octets_;
};

// How a text column's bytes become Windows-1252: as they are, from UTF-8,
// or through iconv from a single-byte set.
enum class Encodage { Brut, Utf8, Iconv };
struct JeuCaracteres {
  int id;
  Encodage encodage;
  const char* iconv;
};
constexpr JeuCaracteres kJeux[] = {
    {0, Encodage::Brut, nullptr},       {1, Encodage::Brut, nullptr},       // NONE, OCTETS
    {2, Encodage::Brut, nullptr},       {53, Encodage::Brut, nullptr},      // ASCII, WIN1252
    {3, Encodage::Utf8, nullptr},       {4, Encodage::Utf8, nullptr},       // UNICODE_FSS, UTF8
    {10, Encodage::Iconv, "CP437"},     {11, Encodage::Iconv, "CP850"},     {12, Encodage::Iconv, "CP865"},
    {16, Encodage::Iconv, "CP858"},     {21, Encodage::Iconv, "ISO-8859-1"}, {22, Encodage::Iconv, "ISO-8859-2"},
    {39, Encodage::Iconv, "ISO-8859-15"}, {51, Encodage::Iconv, "CP1250"}, {52, Encodage::Iconv, "CP1251"},
};

// An unknown set raises an error rather than passing its bytes through, which would import wrong
// text unnoticed.
const JeuCaracteres& Jeu(int id) {
  for (const JeuCaracteres& j : kJeux)
    if (j.id == id) return j;
  throw EDatabaseError("Jeu de caractères Firebird non pris en charge : " + std::to_string(id));
}

// Converts from a single-byte set, with a '?' for each byte that has no meaning in it. Four output
// bytes per input byte are more than enough, so the buffer cannot fill up.
std::string VersUtf8(const char* depuis, std::string_view octets) {
  iconv_t cd = iconv_open("UTF-8", depuis);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw EDatabaseError(std::string("Conversion impossible depuis ") + depuis);
  std::string sortie(octets.size() * 4, '\0');
  char* entree = const_cast<char*>(octets.data());
  size_t reste = octets.size(), libre = sortie.size();
  char* out = sortie.data();
  while (reste > 0) {
    // On failure iconv leaves entree on the offending byte, so stepping over one byte is enough to
    // resume with the rest.
    if (iconv(cd, &entree, &reste, &out, &libre) == static_cast<size_t>(-1)) {
      // A byte the set does not define: one replacement character.
      ++entree, --reste;
      *out++ = '?', --libre;
    }
  }
  iconv_close(cd);
  // libre counts the unused bytes. Three input bytes reserve 12; if they convert to 4, libre is 8
  // and the string is cut to 4.
  sortie.resize(sortie.size() - libre);
  return sortie;
}

// Single-byte sets go through UTF-8 on the way to Windows-1252. In CP850 an é is 0x82; it becomes
// C3 A9, then E9.
std::string Texte(std::string_view octets, int jeu) {
  const JeuCaracteres& j = Jeu(jeu);
  switch (j.encodage) {
    case Encodage::Brut: return std::string(octets);
    case Encodage::Utf8: return platform::Utf8ToW1252(octets);
    case Encodage::Iconv: return platform::Utf8ToW1252(VersUtf8(j.iconv, octets));
  }
  return {};
}

// tm counts years from 1900 and months from 0: 80 and 1 give February 1980. It has no fraction of
// a second, so a timestamp loses its own.
DateHeure DeTm(const std::tm& t) {
  return DateHeure{static_cast<int16_t>(t.tm_year + 1900), static_cast<uint16_t>(t.tm_mon + 1),
                   static_cast<uint16_t>(t.tm_mday), static_cast<uint16_t>(t.tm_hour),
                   static_cast<uint16_t>(t.tm_min), static_cast<uint16_t>(t.tm_sec)};
}

// Firebird stores a NUMERIC as an integer with a negative scale: 12.50 in a NUMERIC(10,2) is 1250
// with scale -2, divided by 10 twice to give 12.5.
double Echelle(int64_t valeur, int echelle) {
  double v = static_cast<double>(valeur);
  for (int i = 0; i < -echelle; ++i) v /= 10;
  return v;
}

}  // namespace

// Connection.
ConnexionFirebird::~ConnexionFirebird() {
  try {
    Disconnect();
  } catch (...) {
    // Leaving: the server ends what is left of the attachment.
  }
}

// Does nothing when already attached; call Disconnect first to apply new settings.
void ConnexionFirebird::Connect() {
  if (Connected()) return;
  // "hote/3051" and "/bases/a.fdb" give "hote/3051:/bases/a.fdb"; without a host the path stands
  // alone.
  std::string cible = HostName.empty() ? Database : HostName + ":" + Database;
  BlocParametres dpb;
  dpb.Ajouter(isc_dpb_user_name, User);
  dpb.Ajouter(isc_dpb_password, Password);
  dpb.Ajouter(isc_dpb_lc_ctype, "NONE");
  ISC_STATUS_ARRAY statut;
  FB_API_HANDLE base = 0;
  // The length is passed as a short, whose largest value is 32767.
  if (cible.size() > 32767) throw EDatabaseError("Chemin de base de données trop long");
  isc_attach_database(statut, static_cast<short>(cible.size()), cible.c_str(), &base,
                      static_cast<short>(dpb.Octets().size()), dpb.Octets().data());
  Verifier(statut);
  // Stored only after the check, so a failed attachment leaves Connected() false.
  base_ = base;
}

// Rolls back whatever has not been committed. The handles are cleared before the status is
// checked, so the object counts as disconnected even when the detach reports an error.
void ConnexionFirebird::Disconnect() {
  if (!Connected()) return;
  ISC_STATUS_ARRAY statut;
  if (InTransaction()) isc_rollback_transaction(statut, &transaction_);
  transaction_ = 0;
  isc_detach_database(statut, &base_);
  base_ = 0;
  Verifier(statut);
}

void ConnexionFirebird::StartTransaction() {
  if (!Connected()) throw EDatabaseError("Base de données non connectée");
  if (InTransaction()) return;
  // Read-only and read committed: each query sees the latest committed version of a row, even
  // while another transaction is changing it. With nowait, a lock conflict is an error at once
  // instead of a wait.
  static const char tpb[] = {isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait,
                             isc_tpb_read};
  ISC_STATUS_ARRAY statut;
  isc_start_transaction(statut, &transaction_, 1, &base_, static_cast<unsigned short>(sizeof tpb), tpb);
  Verifier(statut);
}

// The handle is cleared after the check: if the commit fails, InTransaction() stays true and a
// rollback is still possible. Rollback follows the same order.
void ConnexionFirebird::Commit() {
  if (!InTransaction()) return;
  ISC_STATUS_ARRAY statut;
  isc_commit_transaction(statut, &transaction_);
  Verifier(statut);
  transaction_ = 0;
}

void ConnexionFirebird::Rollback() {
  if (!InTransaction()) return;
  ISC_STATUS_ARRAY statut;
  isc_rollback_transaction(statut, &transaction_);
  Verifier(statut);
  transaction_ = 0;
}

importtool::TStringList ConnexionFirebird::TableNames() {
  // A transaction started for the listing ends with it.
  const bool propre = !InTransaction();
  RequeteFirebird requete(this);
  // Relation names are stored in a blank-padded column, hence the TRIM. System relations carry a
  // non-zero flag, and a null flag counts as a user's.
  requete.Lignes().SetText(
      "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
      "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY RDB$RELATION_NAME");
  importtool::TStringList noms;
  for (requete.Open(); !requete.Eof(); requete.Next()) noms.Add(std::get<std::string>(requete.Field(0)));
  // The query is closed before the transaction it reads in may end.
  requete.Close();
  if (propre) Commit();
  return noms;
}

// Query.
struct RequeteFirebird::Colonnes {
  // Room for n columns, and at least one, in units of max_align_t; the added unit covers the
  // remainder of the division. sqln tells the client how many columns fit.
  explicit Colonnes(int n) : tampon(XSQLDA_LENGTH(n > 0 ? n : 1) / sizeof(std::max_align_t) + 1) {
    Da()->version = SQLDA_VERSION1;
    Da()->sqln = static_cast<short>(n > 0 ? n : 1);
  }
  XSQLDA* Da() { return reinterpret_cast<XSQLDA*>(tampon.data()); }
  std::vector<std::max_align_t> tampon;   // the descriptor, aligned
  std::vector<std::vector<std::max_align_t>> donnees;
  std::vector<short> nuls;
};

RequeteFirebird::RequeteFirebird(ConnexionFirebird* connexion) : connexion_(connexion) {}
RequeteFirebird::~RequeteFirebird() { Close(); }

// Needs an open connection and does nothing if already active. On return the query stands on the
// first row, or at the end if there is none.
void RequeteFirebird::Open() {
  if (Active()) return;
  if (!connexion_->Connected()) throw EDatabaseError("Base de données non connectée");
  connexion_->StartTransaction();
  ISC_STATUS_ARRAY statut;
  FB_API_HANDLE statement = 0;
  isc_dsql_allocate_statement(statut, connexion_->Base(), &statement);
  Verifier(statut);
  // Set before the try block, because Close acts only on a non-zero handle: from here on, a
  // failure frees the statement.
  statement_ = statement;
  try {
    std::string sql = lignes_.Text();
    // The length is passed as an unsigned short, so a longer text would be cut silently by the
    // cast.
    if (sql.size() > 65535) throw EDatabaseError("Requête trop longue");
    auto colonnes = std::make_unique<Colonnes>(1);
    isc_dsql_prepare(statut, connexion_->Transaction(), &statement_, static_cast<unsigned short>(sql.size()),
                     sql.c_str(), SQL_DIALECT_V6, colonnes->Da());
    Verifier(statut);
    int n = colonnes->Da()->sqld;
    // The first descriptor has room for one column, yet sqld reports how many there are. With 7
    // columns it is rebuilt for 7 and described again.
    if (n > colonnes->Da()->sqln) {
      colonnes = std::make_unique<Colonnes>(n);
      isc_dsql_describe(statut, &statement_, SQLDA_VERSION1, colonnes->Da());
      Verifier(statut);
    }
    colonnes->donnees.resize(n);
    colonnes->nuls.assign(n, 0);
    noms_.clear();
    for (int i = 0; i < n; ++i) {
      XSQLVAR& v = colonnes->Da()->sqlvar[i];
      // A VARCHAR's data starts with a two-byte length that sqllen leaves out: VARCHAR(40) in a
      // single-byte set needs 42 bytes.
      size_t taille = v.sqllen + ((v.sqltype & ~1) == SQL_VARYING ? sizeof(short) : 0);
      colonnes->donnees[i].resize(taille / sizeof(std::max_align_t) + 1);
      // The client keeps writing to these addresses at each fetch, so donnees and nuls must not be
      // resized after this loop. Moving the owning pointer to colonnes_ does not move them.
      v.sqldata = reinterpret_cast<char*>(colonnes->donnees[i].data());
      v.sqlind = &colonnes->nuls[i];
      v.sqltype |= 1;   // always ask for the null indicator
      noms_.emplace_back(v.aliasname, v.aliasname_length);
    }
    isc_dsql_execute(statut, connexion_->Transaction(), &statement_, SQLDA_VERSION1, nullptr);
    Verifier(statut);
    colonnes_ = std::move(colonnes);
    valeurs_.assign(n, Valeur{});
    // Cleared before Next, which returns at once while eof_ is set.
    eof_ = false;
    Next();
  } catch (...) {
    Close();
    throw;
  }
}

// Frees the statement and its buffers but leaves the transaction open. Field names and the last
// values remain readable.
void RequeteFirebird::Close() {
  if (!Active()) return;
  ISC_STATUS_ARRAY statut;
  isc_dsql_free_statement(statut, &statement_, DSQL_drop);   // a failure here leaves nothing to undo
  statement_ = 0;
  eof_ = true;
  colonnes_.reset();
}

void RequeteFirebird::Next() {
  if (!Active() || eof_) return;
  ISC_STATUS_ARRAY statut;
  ISC_STATUS fin = isc_dsql_fetch(statut, &statement_, SQLDA_VERSION1, colonnes_->Da());
  // 100 is the client's code for no more rows. A statement without output columns also ends here,
  // before the status is checked, as it has nothing to fetch.
  if (fin == 100 || colonnes_->Da()->sqld == 0) {
    eof_ = true;
    return;
  }
  Verifier(statut);
  Lire();
}

// Decodes the fetched row into valeurs_. A column that cannot be read raises an error, naming the
// column when its type or size is the cause.
void RequeteFirebird::Lire() {
  XSQLDA* da = colonnes_->Da();
  for (int i = 0; i < da->sqld; ++i) {
    const XSQLVAR& v = da->sqlvar[i];
    Valeur& sortie = valeurs_[i];
    // A negative indicator means NULL, and the buffer then holds nothing to decode; the default
    // Valeur stands for it.
    if (*v.sqlind < 0) {
      sortie = Valeur{};
      continue;
    }
    const char* d = v.sqldata;
    // Copies the bytes instead of casting the pointer, so neither alignment nor aliasing matters.
    auto lire = [d]<class T>(T) {
      T x;
      std::memcpy(&x, d, sizeof x);
      return x;
    };
    switch (v.sqltype & ~1) {
      // The low byte of the subtype is the character set and the high byte the collation: 0x0135
      // gives 0x35, set 53. A CHAR keeps the blanks that pad it to its length.
      case SQL_TEXT: sortie = Texte(std::string_view(d, v.sqllen), v.sqlsubtype & 0xFF); break;
      case SQL_VARYING: {
        // Read as unsigned so that a length above 32767 does not turn negative; it is then capped
        // at the column's size to stay inside the buffer.
        auto longueur = static_cast<unsigned short>(lire(short{}));
        sortie = Texte(std::string_view(d + sizeof(short), std::min<size_t>(longueur, v.sqllen)),
                       v.sqlsubtype & 0xFF);
        break;
      }
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64: {
        int64_t entier = (v.sqltype & ~1) == SQL_SHORT  ? lire(int16_t{})
                         : (v.sqltype & ~1) == SQL_LONG ? lire(int32_t{})
                                                        : lire(int64_t{});
        // An integer without scale stays an integer; with one it becomes a double.
        if (v.sqlscale < 0) sortie = Echelle(entier, v.sqlscale);
        else sortie = entier;
        break;
      }
      case SQL_FLOAT: sortie = static_cast<double>(lire(float{})); break;
      case SQL_DOUBLE:
      case SQL_D_FLOAT: sortie = lire(double{}); break;
      // Booleans come out as the integers 0 and 1.
      case SQL_BOOLEAN: sortie = int64_t{*reinterpret_cast<const unsigned char*>(d) != 0}; break;
      case SQL_TYPE_DATE: {
        std::tm t{};
        ISC_DATE date = lire(ISC_DATE{});
        isc_decode_sql_date(&date, &t);
        sortie = DeTm(t);
        break;
      }
      case SQL_TYPE_TIME: {
        std::tm t{};
        ISC_TIME heure = lire(ISC_TIME{});
        isc_decode_sql_time(&heure, &t);
        DateHeure h = DeTm(t);
        h.annee = 1899, h.mois = 12, h.jour = 30;   // a time alone sits on the base date
        sortie = h;
        break;
      }
      case SQL_TIMESTAMP: {
        std::tm t{};
        ISC_TIMESTAMP ts = lire(ISC_TIMESTAMP{});
        isc_decode_timestamp(&ts, &t);
        sortie = DeTm(t);
        break;
      }
      case SQL_BLOB: {
        // The row holds only the blob's id; its content is read here, within the same transaction.
        ISC_QUAD id = lire(ISC_QUAD{});
        ISC_STATUS_ARRAY statut;
        FB_API_HANDLE blob = 0;
        isc_open_blob2(statut, connexion_->Base(), connexion_->Transaction(), &blob, &id, 0, nullptr);
        Verifier(statut);
        std::string octets;
        char segment[32768];
        unsigned short lu = 0;
        for (;;) {
          ISC_STATUS r = isc_get_segment(statut, &blob, &lu, sizeof segment, segment);
          // isc_segment means the segment was larger than the buffer and continues: 40000 bytes
          // arrive as 32768, then 7232. Any other non-zero result ends the loop, whether end of
          // blob or error.
          if (r != 0 && r != isc_segment) break;
          octets.append(segment, lu);
          // Checked after each piece, so memory stays bounded without knowing the size beforehand.
          // Exactly kTailleMaxChamp bytes are still accepted.
          if (octets.size() > kTailleMaxChamp) {
            isc_close_blob(statut, &blob);
            throw EDatabaseError("Champ trop long : " + noms_[i]);
          }
        }
        // Tells the normal end from a failure. Closing uses its own status vector, so the read's
        // error is still there to be reported once the blob is closed.
        bool fini = statut[1] == isc_segstr_eof;
        ISC_STATUS_ARRAY fermeture;
        isc_close_blob(fermeture, &blob);
        if (!fini) Verifier(statut);
        // A text blob's character set is in the scale.
        sortie = v.sqlsubtype == 1 ? Texte(octets, v.sqlscale & 0xFF) : octets;
        break;
      }
      default: throw EDatabaseError("Type de colonne Firebird non pris en charge : " + noms_[i]);
    }
  }
}

}  // namespace dabrel

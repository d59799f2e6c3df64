/*
 * Examines a downloaded archive without unpacking it. RefusArchive finds the end record in the
 * file's tail, loads the central directory it points to and walks the member headers, passing each
 * name to RefusNom; the first objection stops the walk and is returned as text. Sha256Fichier is
 * independent of that and digests the whole file in blocks.
 */
#include "connectors/postgres_archive.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/text_literal.h"

namespace dabrel {
using namespace platform::literals;
namespace {

#pragma pack(push, 1)
// Copied byte for byte from the file, so the fields must follow the zip layout exactly and the
// host must be little-endian, as zip numbers are.
struct FinRepertoire {   // end of central directory record
  uint32_t signature;
  uint16_t disque, disqueRepertoire, entreesDisque, entrees;
  uint32_t taille, debut;
  uint16_t commentaire;
};
struct EnteteCentrale {   // central directory file header
  uint32_t signature;
  uint16_t faitPar, requis, drapeaux, methode, heure, date;
  uint32_t crc, tailleCompressee, taille;
  uint16_t longueurNom, longueurExtra, longueurCommentaire, disque, attributsInternes;
  uint32_t attributsExternes, positionLocale;
};
#pragma pack(pop)
// Without the packing, alignment would stretch the two records to 24 and 48 bytes and shift what
// is read.
static_assert(sizeof(FinRepertoire) == 22);
static_assert(sizeof(EnteteCentrale) == 46);

constexpr uint32_t kSignatureFin = 0x06054b50, kSignatureCentrale = 0x02014b50;
constexpr uint8_t kHoteUnix = 3;
constexpr uint32_t kTypeFichier = 0170000, kLienSymbolique = 0120000;
// Bounds the memory that a size field read from the file can make RefusArchive allocate.
constexpr size_t kMaxRepertoire = 16u << 20;

// Fails when fewer than sizeof(T) bytes remain. The position is compared first so that the
// subtraction cannot wrap, and memcpy copes with unaligned positions.
template <class T>
bool LireA(const std::string& octets, size_t position, T& valeur) {
  if (position > octets.size() || octets.size() - position < sizeof(T)) return false;
  std::memcpy(&valeur, octets.data() + position, sizeof(T));
  return true;
}

// Returns the reason for refusing a name, or nullopt. Whole parts between separators are compared,
// so "a/../b" is refused while "a..b/c" passes.
std::optional<std::string> RefusNom(const std::string& nom) {
  if (nom.empty()) return "un membre sans nom";
  if (nom[0] == '/' || nom[0] == '\\') return "un nom absolu : " + nom;
  if (nom.size() >= 2 && nom[1] == ':') return "une lettre de lecteur : " + nom;
  size_t debut = 0;
  for (;;) {
    size_t fin = nom.find_first_of("/\\", debut);
    if (nom.compare(debut, fin == std::string::npos ? std::string::npos : fin - debut, "..") == 0)
      return "une partie \"..\" : " + nom;
    if (fin == std::string::npos) return std::nullopt;
    debut = fin + 1;
  }
}

}  // namespace

std::string Sha256Fichier(const std::string& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  if (!f) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<char> tampon(1 << 16);
  // The last block is usually short: read() then fails but gcount() is positive, so it is still
  // digested. A file of 100000 bytes gives blocks of 65536 and 34464.
  while (f.read(tampon.data(), static_cast<std::streamsize>(tampon.size())) || f.gcount() > 0)
    EVP_DigestUpdate(ctx.get(), tampon.data(), static_cast<size_t>(f.gcount()));
  // Tells a read error from the normal end of file, which also stops the loop.
  if (f.bad()) return {};
  unsigned char empreinte[EVP_MAX_MD_SIZE];
  unsigned int longueur = 0;
  if (EVP_DigestFinal_ex(ctx.get(), empreinte, &longueur) != 1) return {};
  static constexpr char kChiffres[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < longueur; ++i) {
    hex += kChiffres[empreinte[i] >> 4];
    hex += kChiffres[empreinte[i] & 15];
  }
  return hex;
}

std::optional<std::string> RefusArchive(const std::string& chemin) {
  std::ifstream f(chemin, std::ios::binary | std::ios::ate);
  if (!f) return "archive illisible";
  const auto taille = static_cast<size_t>(f.tellg());
  // The end record sits in the last 22 + 65535 bytes (its comment).
  const size_t queue = std::min(taille, sizeof(FinRepertoire) + size_t{65535});
  std::string fin(queue, '\0');
  f.seekg(static_cast<std::streamoff>(taille - queue));
  f.read(fin.data(), static_cast<std::streamsize>(queue));
  FinRepertoire e{};
  size_t position = std::string::npos;
  // Searches backwards so that the record nearest the end wins. With a tail of 100 bytes p starts
  // at 79 and the tests run from 78 down to 0; a tail under 22 bytes runs none.
  for (size_t p = queue >= sizeof e ? queue - sizeof e + 1 : 0; p-- > 0;)
    if (LireA(fin, p, e) && e.signature == kSignatureFin) {
      position = p;
      break;
    }
  if (position == std::string::npos) return "pas une archive zip";
  // The all-ones values are zip64 markers. The sum is made in 64 bits because two 32-bit fields
  // could wrap and seem to fit.
  if (e.entrees == 0xFFFF || e.debut == 0xFFFFFFFF || e.taille > kMaxRepertoire ||
      uint64_t{e.debut} + e.taille > taille)
    return "répertoire de l'archive invalide"_w1252;
  std::string repertoire(e.taille, '\0');
  f.seekg(e.debut);
  if (!f.read(repertoire.data(), static_cast<std::streamsize>(e.taille))) return "répertoire de l'archive illisible"_w1252;
  size_t p = 0;
  for (uint32_t i = 0; i < e.entrees; ++i) {
    EnteteCentrale h{};
    if (!LireA(repertoire, p, h) || h.signature != kSignatureCentrale) return "répertoire de l'archive invalide"_w1252;
    p += sizeof h;
    // LireA has shown that the fixed header fits, so the subtraction cannot go below zero; this
    // covers the three variable parts before they are used.
    if (repertoire.size() - p < size_t{h.longueurNom} + h.longueurExtra + h.longueurCommentaire)
      return "répertoire de l'archive invalide"_w1252;
    const std::string nom = repertoire.substr(p, h.longueurNom);
    p += size_t{h.longueurNom} + h.longueurExtra + h.longueurCommentaire;
    if (auto refus = RefusNom(nom)) return refus;
    // Only for members made on Unix do the high 16 bits hold a file mode: 0xA1FF0000 gives
    // 0120777, whose type bits are 0120000, a link.
    if ((h.faitPar >> 8) == kHoteUnix && ((h.attributsExternes >> 16) & kTypeFichier) == kLienSymbolique)
      return "un lien symbolique : " + nom;
  }
  return std::nullopt;
}

}  // namespace dabrel

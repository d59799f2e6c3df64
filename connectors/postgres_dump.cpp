/*
 * Copies a PostgreSQL dump to a new file, starting at the marker when there is one. EcrireDumpSQL
 * owns both descriptors; Lecteur reads the input and hides whether it is compressed; one lambda
 * pulls the blocks, first searching for the marker and then copying. If the whole input goes by
 * without a match, it is rewound and copied from its first byte. Errors after the output exists
 * end in Echec, which deletes it.
 */
#include "connectors/postgres_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/text_literal.h"

namespace dabrel {
using namespace platform::literals;

namespace {

// sizeof counts the closing NUL, so this is 26 for the present marker.
constexpr size_t kLongueurMarque = sizeof(kMarqueDump) - 1;

// The dump's bytes, through gzip or not.
class Lecteur {
 public:
  explicit Lecteur(int fd) : fd_(fd) {
    unsigned char magie[2] = {0, 0};
    // pread leaves the offset at 0, so the plain and the gzip path both start with these two
    // bytes.
    ssize_t n = ::pread(fd, magie, 2, 0);
    if (n == 2 && magie[0] == 0x1f && magie[1] == 0x8b) {
      // gzclose closes the descriptor it holds; a duplicate leaves fd open for the caller to
      // close.
      int copie = ::dup(fd);
      gz_ = copie < 0 ? nullptr : gzdopen(copie, "rb");
      if (!gz_ && copie >= 0) ::close(copie);
      echec_ = !gz_;
    }
  }
  ~Lecteur() {
    if (gz_) gzclose(gz_);
  }
  // The bytes read (0 at the end), -1 on an error.
  ssize_t Lire(char* tampon, size_t taille) {
    if (echec_) return -1;
    if (!gz_) {
      for (;;) {
        ssize_t n = ::read(fd_, tampon, taille);
        if (n >= 0 || errno != EINTR) return n;
      }
    }
    int n = gzread(gz_, tampon, static_cast<unsigned>(taille));
    if (n < 0) return -1;
    // gzread can also give 0 on a stream cut short; gzerror tells that from a real end.
    if (n == 0) {
      int code = Z_OK;
      gzerror(gz_, &code);
      if (code != Z_OK && code != Z_STREAM_END) return -1;
    }
    return n;
  }
  // Where reading is in the dump file itself.
  int64_t Position() const { return gz_ ? gzoffset(gz_) : ::lseek(fd_, 0, SEEK_CUR); }
  bool Rembobiner() { return gz_ ? gzrewind(gz_) == 0 : ::lseek(fd_, 0, SEEK_SET) == 0; }

 private:
  int fd_;
  gzFile gz_ = nullptr;
  bool echec_ = false;
};

// write may take fewer bytes than asked, so the rest is offered again until none is left.
bool ToutEcrire(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t e = ::write(fd, p, n);
    if (e < 0 && errno == EINTR) continue;
    if (e <= 0) return false;
    p += e;
    n -= static_cast<size_t>(e);
  }
  return true;
}

ResultatDump Echec(const std::string& sortie, int fd, std::string message) {
  if (fd >= 0) ::close(fd);
  ::unlink(sortie.c_str());
  return {false, false, std::move(message)};
}

}  // namespace

ResultatDump EcrireDumpSQL(const std::string& dump, const std::string& sortie,
                           const std::function<void(int pourcent)>& progression) {
  int entree = ::open(dump.c_str(), O_RDONLY | O_CLOEXEC);
  if (entree < 0) return {false, false, "Impossible d'ouvrir le dump " + dump};
  struct stat st {};
  ::fstat(entree, &st);
  const int64_t taille = st.st_size;
  int fd = ::open(sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    ::close(entree);
    return {false, false, "Impossible de créer "_w1252 + sortie};
  }
  ResultatDump resultat;
  {
    Lecteur lecteur(entree);
    std::vector<char> bloc(kBlocDump);
    std::string reste;   // the last bytes not yet known to be before the marker
    bool trouvee = false;
    auto lireTout = [&](bool chercher) -> std::optional<std::string> {
      for (;;) {
        ssize_t n = lecteur.Lire(bloc.data(), bloc.size());
        if (n < 0) return "Lecture du dump impossible (fichier tronqué ?)"_w1252;
        if (n == 0) return std::nullopt;
        // A size of 0 would be a division by zero.
        if (progression && taille > 0)
          progression(static_cast<int>(std::lround(static_cast<double>(lecteur.Position()) * 100.0 / taille)));
        std::string_view lu(bloc.data(), static_cast<size_t>(n));
        if (!chercher || trouvee) {
          if (!ToutEcrire(fd, lu.data(), lu.size())) return "Écriture impossible dans "_w1252 + sortie;
          continue;
        }
        reste.append(lu);
        size_t p = reste.find(kMarqueDump);
        if (p != std::string::npos) {
          trouvee = true;
          if (!ToutEcrire(fd, reste.data() + p, reste.size() - p)) return "Écriture impossible dans "_w1252 + sortie;
          reste.clear();
        } else if (reste.size() >= kLongueurMarque) {
          // Keeps 25 bytes, one less than the marker: if a block ends in "SET state", those 9
          // bytes stay and match once "ment_timeout = 0;" arrives. What is dropped can't be part
          // of a match.
          reste.erase(0, reste.size() - (kLongueurMarque - 1));
        }
      }
    };
    std::optional<std::string> erreur = lireTout(true);
    if (!erreur && !trouvee) {
      // No marker: the whole dump.
      if (!lecteur.Rembobiner()) erreur = "Lecture du dump impossible"_w1252;
      else erreur = lireTout(false);
    }
    if (erreur) {
      ::close(entree);
      return Echec(sortie, fd, *erreur);
    }
    resultat.marqueTrouvee = trouvee;
  }
  ::close(entree);
  // A delayed write error can show up at close; fd is gone by then, so Echec gets -1.
  if (::close(fd) != 0) return Echec(sortie, -1, "Écriture impossible dans "_w1252 + sortie);
  resultat.ok = true;
  return resultat;
}

}  // namespace dabrel

/*
 * Installs a local PostgreSQL server and reports its progress through optional callbacks.
 * InstallerServeur takes the archive from its folder or has TelechargerArchive fetch it with curl,
 * then checks digest and members before unzip runs. CreerGrappe finishes the job in a fixed order:
 * data folder, initdb, configuration, service entry, start, roles. A failed stage sends a status
 * text and stops the rest, except the role creation, whose results are not read. What earlier
 * stages unpacked or created stays on disk, apart from the partial download and the password file.
 */
#include "connectors/postgres_install.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "connectors/postgres.h"
#include "connectors/postgres_archive.h"
#include "connectors/postgres_local.h"
#include "connectors/settings.h"
#include "platform/paths.h"
#include "platform/service_table.h"
#include "platform/text_literal.h"

namespace dabrel {
using namespace platform::literals;
namespace fs = std::filesystem;

namespace {

constexpr long kDelaiConnexionS = 30, kDelaiSansDonneesS = 60;
const char* const kRoles[] = {"postgres", "doz", "vadizira"};

void Statut(const SuiviInstallation& s, const std::string& texte) {
  if (s.statut) s.statut(texte);
}

// A host name or IPv4 address, nothing that could change the URL.
bool HoteValide(const std::string& hote) {
  if (hote.empty() || hote.size() > 253) return false;
  for (char c : hote)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
  return true;
}

// Owns one easy handle. h is null when curl can't make one, so callers test it before use. The
// global set-up runs once per process, before the first handle.
struct Curl {
  Curl() {
    static std::once_flag une;
    std::call_once(une, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    h = curl_easy_init();
  }
  ~Curl() {
    if (h) curl_easy_cleanup(h);
  }
  CURL* h;
};

void Preparer(CURL* h, const ServeurFTP& ftp, const std::string& url) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  curl_easy_setopt(h, CURLOPT_USERNAME, ftp.utilisateur.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, ftp.motDePasse.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kDelaiConnexionS);
  // Gives up when less than 1 byte per second arrives for 60 seconds. There is no limit on total
  // time, so a slow but moving download goes on.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kDelaiSansDonneesS);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
}

size_t VersTexte(char* p, size_t taille, size_t n, void* texte) {
  auto* t = static_cast<std::string*>(texte);
  if (t->size() > (1u << 20)) return 0;   // a listing of one folder: bounded
  t->append(p, taille * n);
  return taille * n;
}

struct Reception {
  int fd;
  const SuiviInstallation* suivi;
};

// Loops because write may be partial; returning 0 for a non-empty chunk makes curl fail the
// transfer, so a full disk can't pass for success.
size_t VersFichier(char* p, size_t taille, size_t n, void* r) {
  auto* reception = static_cast<Reception*>(r);
  size_t total = taille * n, ecrit = 0;
  while (ecrit < total) {
    ssize_t e = ::write(reception->fd, p + ecrit, total - ecrit);
    if (e < 0 && errno == EINTR) continue;
    if (e <= 0) return 0;
    ecrit += static_cast<size_t>(e);
  }
  return total;
}

int Progression(void* r, curl_off_t, curl_off_t recus, curl_off_t, curl_off_t) {
  auto* reception = static_cast<Reception*>(r);
  if (reception->suivi->reception) reception->suivi->reception(recus);
  // curl calls this during the transfer, also when no data comes, so messages are handled while
  // curl_easy_perform blocks. A result other than 0 would abort the transfer.
  TraiterMessages();
  return 0;
}

// initdb and pg_ctl refuse to run as root, hence the switch to r.compte; "--" keeps the program's
// options from runuser. With the account postgres, {initdb, -D, x} becomes {/usr/sbin/runuser, -u,
// postgres, --, initdb, -D, x}.
std::vector<std::string> EnTantQue(const ReglagesInstallation& r, std::vector<std::string> argv) {
  if (r.root) argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", r.compte, "--"});
  return argv;
}

int Executer(std::vector<std::string> argv, std::vector<std::string> env = {}) {
  return CaptureConsoleOutput({std::move(argv), std::move(env)}, [](std::string_view) { TraiterMessages(); });
}

bool Proprietaire(const ReglagesInstallation& r, const std::string& chemin) {
  if (!r.root) return true;
  struct passwd* compte = ::getpwnam(r.compte.c_str());
  return compte && ::chown(chemin.c_str(), compte->pw_uid, compte->pw_gid) == 0;
}

// The cluster in `dossier` (its bin below it), entered in the service table, started, with its roles.
bool CreerGrappe(const ReglagesInstallation& r, const std::string& dossier, const SuiviInstallation& suivi) {
  const std::string bin = dossier + "/bin/", data = dossier + "/data";
  std::error_code ec;
  fs::create_directories(data, ec);
  // The server rejects a data folder open to other users. This call overwrites ec, but it fails as
  // well when the folder couldn't be created.
  fs::permissions(data, fs::perms::owner_all, ec);
  if (ec || !Proprietaire(r, data)) {
    Statut(suivi, "Impossible de créer "_w1252 + data);
    return false;
  }
  // mkstemp creates the file with mode 0600, and passing its path keeps the password out of the
  // argument list. It must belong to the server's account before initdb reads it, and it is
  // removed whatever initdb returns.
  std::string motDePasse = dossier + "/pwfile.XXXXXX";
  int fd = ::mkstemp(motDePasse.data());
  bool ecrit = fd >= 0 && ::write(fd, r.motDePasse.data(), r.motDePasse.size()) ==
                              static_cast<ssize_t>(r.motDePasse.size());
  if (fd >= 0) ::close(fd);
  ecrit = ecrit && Proprietaire(r, motDePasse);
  int initdb = ecrit ? Executer(EnTantQue(r, {bin + "initdb", "-E", "UTF-8", "-D", data, "-U", "postgres",
                                             "--pwfile=" + motDePasse, "--auth=scram-sha-256"}))
                     : -1;
  ::unlink(motDePasse.c_str());
  if (initdb != 0) {
    Statut(suivi, "La création de la base du serveur a échoué"_w1252);
    return false;
  }
  {
    std::ofstream conf(data + "/postgresql.conf", std::ios::app);
    conf << "\nlisten_addresses = '127.0.0.1'\nport = " << r.port << "\nunix_socket_directories = ''\n";
    if (!conf) {
      Statut(suivi, "Configuration du serveur impossible");
      return false;
    }
  }
  platform::ServiceEntry service{kServicePostgreSQL, std::string("postgresql-") + kServicePostgreSQL,
                                 "\"" + bin + "pg_ctl\" runservice -N " + kServicePostgreSQL + " -D \"" + data +
                                     "\" -w",
                                 platform::ServiceStartMode::kAutomatic};
  if (!platform::RegisterService(service)) {
    Statut(suivi, "Enregistrement du service impossible");
    return false;
  }
  // The service's start: pg_ctl waits for the server, whose output goes to its log, not to our pipe.
  if (Executer(EnTantQue(r, {bin + "pg_ctl", "start", "-w", "-D", data, "-l", data + "/postgresql.log"})) != 0) {
    Statut(suivi, "Le serveur PostgreSQL n'a pas démarré"_w1252);
    return false;
  }
  Statut(suivi, "Create Users ......");
  const std::vector<std::string> env = {"PGHOST=127.0.0.1", "PGPORT=" + std::to_string(r.port),
                                        "PGPASSWORD=" + r.motDePasse};
  // -s makes superusers, and -w forbids a password prompt that would hang; the password travels in
  // PGPASSWORD. initdb has already made postgres, so createuser is refused for that one and the
  // loop goes on.
  for (const char* role : kRoles) Executer({bin + "createuser", "-U", "postgres", "-w", "-s", role}, env);
  return true;
}

// A program name without a folder, looked up in the absolute folders of PATH only (never the current one).
std::string DansLeChemin(const std::string& programme) {
  if (programme.find('/') != std::string::npos) return programme;
  const char* chemin = std::getenv("PATH");
  std::string dossiers = chemin ? chemin : "/usr/bin:/bin";
  // With "/usr/bin:/bin" the folders are cut at 0 to 8 and 9 to 13; debut then becomes 14, past
  // the size 13, and the loop ends. Relative and empty entries are passed over.
  for (size_t debut = 0; debut <= dossiers.size();) {
    size_t fin = dossiers.find(':', debut);
    if (fin == std::string::npos) fin = dossiers.size();
    std::string dossier = dossiers.substr(debut, fin - debut);
    if (!dossier.empty() && dossier[0] == '/' && ::access((dossier + "/" + programme).c_str(), X_OK) == 0)
      return dossier + "/" + programme;
    debut = fin + 1;
  }
  return programme;
}

}  // namespace

std::optional<ServeurFTP> ServeurMAJ(const pugi::xml_node& elementDocument) {
  pugi::xml_node n = elementDocument.child("ServeursMAJ").child("ServeurMAJ");
  if (!n) return std::nullopt;
  ServeurFTP ftp{n.attribute("serveur").value(), n.attribute("utilisateur").value(),
                 n.attribute("mot_de_passe").value()};
  std::string port = n.attribute("port").value();
  int valeur = 0;
  // The whole text must be a number: "2121" gives 2121, "21x" or nothing keeps the default 21,
  // "70000" gives no server.
  auto [fin, ec] = std::from_chars(port.data(), port.data() + port.size(), valeur);
  if (ec == std::errc() && fin == port.data() + port.size() && !port.empty()) {
    if (valeur < 0 || valeur > 65535) return std::nullopt;
    ftp.port = valeur;
  }
  return ftp;
}

ReglagesInstallation ReglagesParDefaut() {
  ReglagesInstallation r;
  std::error_code ec;
  r.dossierArchive = fs::current_path(ec).string();
  r.racine = platform::ToNativePath(Reglage("PostgreSQLRacine", "c:\\opt"));
  r.empreinte = Reglage("PostgreSQLArchiveSHA256", "");
  r.motDePasse = Reglage("PostgreSQLMotDePasse", "carobent");
  r.compte = Reglage("PostgreSQLCompte", "postgres");
  r.port = PortPostgreSQL();
  r.root = ::geteuid() == 0;
  return r;
}

bool TelechargerArchive(const ServeurFTP& ftp, const std::string& destination, const SuiviInstallation& suivi) {
  if (!HoteValide(ftp.hote)) return false;
  const std::string dossier = "ftp://" + ftp.hote + ":" + std::to_string(ftp.port) + "/pgInstall/";
  Curl liste;
  if (!liste.h) return false;
  std::string listage;
  // A URL ending in a slash makes curl list the folder. Only the first line of that listing is
  // used for the announced size.
  Preparer(liste.h, ftp, dossier);
  curl_easy_setopt(liste.h, CURLOPT_WRITEFUNCTION, VersTexte);
  curl_easy_setopt(liste.h, CURLOPT_WRITEDATA, &listage);
  if (curl_easy_perform(liste.h) != CURLE_OK) return false;
  if (suivi.debutReception) suivi.debutReception(TailleListage(listage.substr(0, listage.find('\n'))));

  ::unlink(destination.c_str());
  // The old file was just removed, and O_EXCL makes the open fail if something has taken the name
  // since.
  int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  Curl fichier;
  Reception reception{fd, &suivi};
  CURLcode rc = CURLE_FAILED_INIT;
  if (fichier.h) {
    Preparer(fichier.h, ftp, dossier + kArchivePostgreSQL);
    curl_easy_setopt(fichier.h, CURLOPT_WRITEFUNCTION, VersFichier);
    curl_easy_setopt(fichier.h, CURLOPT_WRITEDATA, &reception);
    curl_easy_setopt(fichier.h, CURLOPT_XFERINFOFUNCTION, Progression);
    curl_easy_setopt(fichier.h, CURLOPT_XFERINFODATA, &reception);
    curl_easy_setopt(fichier.h, CURLOPT_NOPROGRESS, 0L);
    rc = curl_easy_perform(fichier.h);
  }
  // close comes first so that the descriptor is closed even after a failed transfer; its own error
  // counts as a failed download.
  bool ok = ::close(fd) == 0 && rc == CURLE_OK;
  if (suivi.finReception) suivi.finReception();
  if (!ok) ::unlink(destination.c_str());
  return ok;
}

bool InstallerServeur(const ReglagesInstallation& r, const std::optional<ServeurFTP>& ftp,
                      const SuiviInstallation& suivi) {
  const std::string archive = r.dossierArchive + "/" + kArchivePostgreSQL;
  std::error_code ec;
  std::string aVerifier = archive;
  if (!fs::exists(archive, ec)) {
    Statut(suivi, "Téléchargement ......"_w1252);
    aVerifier = archive + ".part";
    if (!ftp || !TelechargerArchive(*ftp, aVerifier, suivi)) {
      Statut(suivi, "Archive postgresql.zip introuvable : installation impossible");
      return false;
    }
  }
  // A download is still under its .part name here and takes the final name only after the digest
  // matches; otherwise the next run would find it and skip the download. A mismatch deletes the
  // .part but leaves an archive that was already there.
  const std::string empreinte = r.empreinte.empty() ? std::string() : Sha256Fichier(aVerifier);
  if (r.empreinte.empty() || empreinte != r.empreinte) {
    if (aVerifier != archive) ::unlink(aVerifier.c_str());
    Statut(suivi, r.empreinte.empty() ? "Aucune empreinte de l'archive configurée : installation impossible"_w1252
                                      : "L'empreinte de l'archive ne correspond pas : installation impossible");
    return false;
  }
  if (aVerifier != archive && ::rename(aVerifier.c_str(), archive.c_str()) != 0) {
    ::unlink(aVerifier.c_str());
    Statut(suivi, "Archive postgresql.zip introuvable : installation impossible");
    return false;
  }
  if (auto refus = RefusArchive(archive)) {
    Statut(suivi, "Archive refusée : "_w1252 + *refus);
    return false;
  }
  Statut(suivi, "Décompression ......"_w1252);
  fs::create_directories(r.racine, ec);
  // -o overwrites without asking, so files of an earlier unpacking don't raise a prompt.
  if (Executer({DansLeChemin(r.programmeUnzip), "-q", "-o", archive, "-d", r.racine}) != 0) {
    Statut(suivi, "La décompression de l'archive a échoué"_w1252);
    return false;
  }
  Statut(suivi, "Installation ......");
  return CreerGrappe(r, r.racine + "/pgsql", suivi);
}

}  // namespace dabrel

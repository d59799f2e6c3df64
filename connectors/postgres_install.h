#pragma once
// The installation of a local PostgreSQL server from the vendor's archive
// "postgresql.zip": fetched by FTP from the update server of the tool's
// parameters document when it is not in the current folder (to a temporary
// name, renamed once complete and verified), checked against the SHA-256
// digest of the setting PostgreSQLArchiveSHA256 (no digest, no install),
// its members checked, unpacked with unzip -d into the setting
// PostgreSQLRacine ("c:\opt"), then a cluster is created in its pgsql
// folder with password authentication (the setting PostgreSQLMotDePasse in
// a 0600 file, scram-sha-256, 127.0.0.1 only; as the account of the setting
// PostgreSQLCompte when we are root), entered in the service table, started
// and given its roles. Every program runs as an argv array; the FTP
// password and the server's password never reach the log or an argv.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include "connectors/postgres_console.h"

namespace dabrel {

inline constexpr const char* kArchivePostgreSQL = "postgresql.zip";
inline constexpr const char* kServicePostgreSQL = "doroduruzezuzivo";

struct ServeurFTP {
  std::string hote, utilisateur, motDePasse;
  int port = 21;
};

// ServeursMAJ/ServeurMAJ under the document element: serveur, port (21 when
// not a number; nullopt outside 0..65535), utilisateur, mot_de_passe.
std::optional<ServeurFTP> ServeurMAJ(const pugi::xml_node& elementDocument);

struct SuiviInstallation {
  std::function<void(const std::string& texte)> statut;
  std::function<void(int64_t maximum)> debutReception;   // the listing's size
  std::function<void(int64_t recus)> reception;
  std::function<void()> finReception;
};

struct ReglagesInstallation {
  std::string dossierArchive;   // native folder holding postgresql.zip (the current folder)
  std::string racine;           // native folder that receives pgsql
  std::string empreinte;        // expected SHA-256, hexadecimal
  std::string motDePasse;       // of the superuser postgres
  std::string compte;           // the account the server runs as when we are root
  int port = 5432;
  std::string programmeUnzip = "unzip";   // a bare name is looked up in the absolute folders of PATH
  bool root = false;
};

// The settings with their defaults; the archive folder is the current folder.
ReglagesInstallation ReglagesParDefaut();

// Downloads /pgInstall/postgresql.zip into `destination` through a
// temporary file; true when the file is complete.
bool TelechargerArchive(const ServeurFTP& ftp, const std::string& destination, const SuiviInstallation& suivi);

// The whole installation; false with the status line saying why.
bool InstallerServeur(const ReglagesInstallation& reglages, const std::optional<ServeurFTP>& ftp,
                      const SuiviInstallation& suivi);

}  // namespace dabrel

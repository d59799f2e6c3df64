#pragma once
// The local PostgreSQL server: which service of the service table runs it
// and where its programs are, its version, and the helpers of its
// installation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_table.h"

namespace dabrel {

// The folder (with its trailing separator) of the program that the service
// command starts, when that program is pg_ctl (or pg_ctl.exe); the program
// is the quoted first word, else the first word. Empty otherwise.
std::string DossierPgCtl(const std::string& commande);

// The programs' folder of the first running service whose display name
// contains "postgresql" (letter case as written) and whose command starts
// pg_ctl; nullopt when there is none.
std::optional<std::string> ServeurPostgreSQLLocal(const std::vector<platform::ServiceEntry>& services);

// The first "d.d" (one or two digits each side) of psql's "-V" output, else "N/A".
std::string VersionPsql(const std::string& sortie);

// The first run of five digits or more in an FTP listing line, as a 32-bit
// integer; 2147483647 when there is none (or it is larger).
int32_t TailleListage(const std::string& ligne);

}  // namespace dabrel

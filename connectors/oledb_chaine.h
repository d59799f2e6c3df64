#pragma once
// OLE DB connection strings and their ODBC form. An OLE DB string is
// "key=value" pairs separated by ";"; a value holding ; or a double quote
// (or starting with a single quote, or with blanks at its ends) is written
// between double quotes, inner ones doubled; single quotes are read too. An ODBC value holding ; { } or blanks at its ends is written
// between braces, "}" doubled.
//
// The provider of an OLE DB string maps to an ODBC connection string
// through the package's settings (settings.h):
// - MSDASQL (the ODBC bridge): its Extended Properties are the ODBC string.
// - SQLOLEDB, SQLNCLI: the driver named by PiloteSQLServer (default
//   "FreeTDS"), with Data Source ("host" or "host,port"), Initial Catalog,
//   User ID and Password as Server (and Port), Database, UID and PWD;
//   Integrated Security=SSPI as Trusted_Connection=Yes, Initial File Name as
//   AttachDbFilename.
// - PCSoft.HFSQL: the driver named by PiloteHFSQL (default "HFSQL"), with
//   Initial Catalog as Database, then the Extended Properties.
// A version suffix (".1") of the provider is ignored. Another provider, or a
// string that does not parse, is a database error (naming no value).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dabrel {

std::string ValeurOLEDB(std::string_view valeur);
std::string ValeurODBC(std::string_view valeur);
// `valeur` always between double quotes, inner ones doubled (Extended Properties).
std::string ValeurOLEDBEntreGuillemets(std::string_view valeur);

using PairesChaine = std::vector<std::pair<std::string, std::string>>;
// The pairs in order, keys with their case, values unquoted.
PairesChaine LireChaineOLEDB(std::string_view chaine);
// The value of `cle` (without regard to case); empty when absent.
std::string ValeurDe(const PairesChaine& paires, std::string_view cle);

std::string ChaineODBCPourOLEDB(std::string_view chaineOLEDB);

}  // namespace dabrel

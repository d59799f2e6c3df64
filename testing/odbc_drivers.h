#pragma once
// A private unixODBC set-up for a test: an odbcinst.ini that registers the
// SQLite 3 driver ("SQLite3"), the PostgreSQL Unicode driver ("PostgreSQL Unicode"), FreeTDS
// ("FreeTDS") and the MariaDB driver ("MariaDB"), and an odbc.ini for data sources, both in a
// temporary folder (ODBCSYSINI, ODBCINI), created owner-only. Set up once
// per process, before the first ODBC call.
#include <string>

namespace testing_support {

// The folder of the two files (created on the first call).
const std::string& OdbcFolder();
// Adds a data source to odbc.ini: "[name]" then each "key=value" line.
void AddOdbcDataSource(const std::string& name, const std::string& lines);

}  // namespace testing_support

/*
 * Gives the process its own ODBC configuration in a temporary folder, made on first use and found
 * through environment variables, to which data sources are then appended.
 */
#include "testing/odbc_drivers.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testing_support {
namespace {

constexpr const char* kDrivers =
    "[SQLite3]\nDescription=SQLite 3\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n\n"
    "[PostgreSQL Unicode]\nDescription=PostgreSQL Unicode\n"
    "Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n\n"
    "[FreeTDS]\nDescription=FreeTDS\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n"
    "[MariaDB]\nDescription=MariaDB Connector/ODBC\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so\n";

}  // namespace

const std::string& OdbcFolder() {
  // Runs once, even with concurrent callers; after a throw the next call tries again.
  static const std::string folder = [] {
    std::string pattern = "/tmp/trm_odbc_XXXXXX";
    // Replaces the X's in place, so pattern holds the real path from here on.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    std::ofstream(pattern + "/odbcinst.ini") << kDrivers;
    std::ofstream(pattern + "/odbc.ini");
    ::chmod((pattern + "/odbc.ini").c_str(), 0600);
    setenv("ODBCSYSINI", pattern.c_str(), 1);
    setenv("ODBCINI", (pattern + "/odbc.ini").c_str(), 1);
    // Removed when the process ends.
    static struct Remover {
      std::string path;
      ~Remover() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which in a destructor would
        // end the process.
        std::filesystem::remove_all(path, ignored);
      }
    } remover{pattern};
    return pattern;
  }();
  return folder;
}

// Needs no earlier setup, since OdbcFolder creates the files; "A" with "Driver=SQLite3" appends
// "[A]", then that line.
void AddOdbcDataSource(const std::string& name, const std::string& lines) {
  std::ofstream(OdbcFolder() + "/odbc.ini", std::ios::app) << "[" << name << "]\n" << lines << "\n";
}

}  // namespace testing_support

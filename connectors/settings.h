#pragma once
// The package's settings: the ini file named by the environment variable
// DABREL_INI, else "Dabrel.ini" beside the package's own file; section
// [Defauts]. They hold the defaults that must not be built into the code
// (passwords, the PostgreSQL database name); each key falls back to the
// value the connectors have always offered.
#include <string>
#include <string_view>

namespace dabrel {

std::string Reglage(std::string_view cle, std::string_view defaut);

}  // namespace dabrel

#pragma once
// Writes the other vendor's PostgreSQL dump as plain SQL, without what
// comes before the first "SET statement_timeout = 0;" (the marker is found
// even when it straddles two blocks). A file that starts with the gzip
// magic is read through gzip, whatever its name; any other is copied as it
// is. Reading goes on until a read gives 0 bytes; a read error (a truncated
// gzip stream) fails and removes the output. Without the marker the whole
// dump is written and `marqueTrouvee` is false.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace dabrel {

inline constexpr size_t kBlocDump = 32768;
inline constexpr char kMarqueDump[] = "SET statement_timeout = 0;";

struct ResultatDump {
  bool ok = false;
  bool marqueTrouvee = false;
  std::string erreur;   // Windows-1252 text, when !ok
};

// Native paths. `progression` gets the position read in the dump file × 100 / its size, after each block.
ResultatDump EcrireDumpSQL(const std::string& dump, const std::string& sortie,
                           const std::function<void(int pourcent)>& progression);

}  // namespace dabrel

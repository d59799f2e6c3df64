#pragma once
// The checks on the server archive before it is used: its SHA-256 digest,
// and its members, read from the zip central directory. A member whose name
// is absolute, starts with a drive letter or has a ".." part (either
// separator), or that is a symbolic link, refuses the whole archive, as does
// a directory that does not parse (or a zip64 one: the archive is small).
#include <optional>
#include <string>

namespace dabrel {

// The lower-case hexadecimal SHA-256 of the file; empty when it cannot be read.
std::string Sha256Fichier(const std::string& chemin);

// Nullopt when every member may be unpacked below the destination folder; else why not.
std::optional<std::string> RefusArchive(const std::string& chemin);

}  // namespace dabrel

#pragma once
// Which ini configures the client: the one named after the host executable,
// or in a remote-desktop session with "TERMINALS_SHARED.INI" beside the host,
// a per-user copy of it. Paths are Windows-style path text (Windows-1252).
#include <string>
#include <string_view>

// The host executable's path with "INI" for its last three characters when
// its file name ends in a three-character extension ("X.EXE" gives "X.INI"),
// else with ".INI" appended. The case is kept.
std::string IniNameOf(std::string_view hostPath);

// The per-user ini of `ini` for `userName`, by the [Users] section of the
// shared file `sharedIni`: the key is the user name with blanks and "\"
// turned into "_"; its value names the user's folder (one trailing separator
// dropped), or without one the folder is "$" and the key's first 32
// characters beside `ini`. The folder is created (one level) when missing,
// and the per-user ini starts as a copy of `ini` when it does not exist yet.
// Returns `ini` itself for an empty user name or a folder that cannot be made.
std::string PerUserIni(const std::string& ini, const std::string& sharedIni,
                       std::string_view userName);

// The configuration ini of a host: IniNameOf, switched to PerUserIni in a
// remote session when the shared file exists, then upper-cased and cut to 259
// characters.
std::string ConfigurationIni(std::string_view hostPath);

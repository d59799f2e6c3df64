#pragma once
// The folders of the product's files, each named by one letter, and the
// folders and program paths read from the host's ini. Paths are Windows-style
// path text (Windows-1252); every folder returned ends with a separator.
#include <string>
#include <string_view>

#include "base/export.h"

// The folder of the host executable; the host's own ini (client/ini_file.h's
// IniNameOf of the host, neither upper-cased nor per-user).
std::string GetModuleDir();
std::string GetModuleIniName();

// A folder taken from an ini key: the value when it is a full path (or a
// native absolute path), else relative to the ini's folder; found is false,
// and the path the ini's folder, when the value is empty.
struct IniFolder {
  std::string path;
  bool found = false;
};
IniFolder ReadIniPath(std::string_view ini, std::string_view section, std::string_view key,
                      std::string_view defaultValue);

// The directory table, read from `ini`: row 0 [Telecom] TelecomDir
// ("Telecom"), 1 [Main] ImpWinEtiquette, 2 [Main] ImpEtiquette, 3
// [TeamViewer] TeamViewerDir ("TM"); empty for another row.
std::string GetIniDir(int32_t row, std::string_view ini);

// The folder of a letter: B (and any letter not listed) the host's folder,
// W the Windows folder, S the system folder, P the host's "PLANNING", C the
// host's "CCA" when it exists, else GALVORN_CCA when it names an existing
// folder (shorter than 260 characters), else the host's "CCA" all the same,
// A the all-users application data, Z that + "SESAM\fsv", T and M the
// directory table's rows 0 and 3, E the folder of the program named by
// [Main] ImpWinEtiquette (or ImpEtiquette), without its arguments after a
// comma.
std::string ResolveFolder(char letter);

// [NetCall] "Local Serveur" of the ini when set, else the host's folder and
// "RIVADOVO.EXE".
std::string GetServerProgramPath(std::string_view ini);

extern "C" {
// The directory table's row for the host's ini, into a buffer of 260 bytes
// (cut to 259 characters); returns the buffer.
TRM_EXPORT char* GetIniDirByIndex(int32_t row, char* buffer);
// The value "DLLPATH" of HKEY_LOCAL_MACHINE "SOFTWARE\Borland\Database Engine"
// into `buffer` (cut to size - 1 characters); true when it was read.
TRM_EXPORT bool GetBdeDllPath(char* buffer, uint32_t size);
}

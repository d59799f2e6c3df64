#pragma once
// The versions of the product's installed program files for the hosts'
// "about" screens: one line per catalogue row (client/program_catalogue.h)
// whose file exists, "name TAB version TAB last write TAB size", the version
// read from the file's own version block (client/pe_version.h) or, for the
// kit's data tables (rows 39 to 52), from the table's first bytes. Row 3,
// the local server program, shows the server's version once logged in,
// file or not. Texts are Windows-1252.
#include <cstdint>
#include <string>

#include "base/export.h"
#include "platform/window.h"

// What Start_GetFileVer fills: a module word (non-null once started) and the
// two readers of version blocks, by path text.
struct FileVersionApi {
  void* module;
  uint32_t (*getFileVersionInfoSize)(const char* path, uint32_t* handle);
  int32_t (*getFileVersionInfo)(const char* path, uint32_t handle, uint32_t size, void* data);
};

inline constexpr size_t kVersionLineSize = 144;
inline constexpr size_t kVersionTextSize = 32;

// The path of a file named relative to this library: one leading "\"
// dropped; then n leading "..\" groups climb from the library's file past
// n + 1 separators ("\" or "/") of `libraryPath`. Unchanged (but for the
// dropped "\") when the path does not begin with "." or the library's path
// has too few separators.
std::string ResolveLibraryRelativePath(std::string_view path, std::string_view libraryPath);

// The version of a kit data table: "tablebin.ssv" within the first 319
// bytes (more than 32 read), the four characters 13 after its start as
// "c0c1.c2c3"; empty otherwise.
std::string ReadKitTableVersion(const std::string& path);

// The line of a catalogue row, without lower-casing: empty for a row whose
// file is missing (row 3 excepted), and `exists` false past the catalogue.
std::string ModuleVersionLine(const FileVersionApi* api, int32_t row, bool& exists);

extern "C" {
TRM_EXPORT bool Start_GetFileVer(FileVersionApi* api);
// The file's "FileVersion" text into `out` (`size` bytes); true when it is
// not empty.
TRM_EXPORT bool GetFileVer(const FileVersionApi* api, const char* path, char* out, uint32_t size);
// With a list box, adds every line (lower-cased) to it; returns the server's
// version text either way (empty before a login).
TRM_EXPORT const char* GetModulesVersions(platform::WindowHandle listBox);
// ModuleVersionLine in a static buffer that the next call overwrites; null
// past the catalogue.
TRM_EXPORT const char* GetModuleVersionStr(const FileVersionApi* api, int32_t row);
}

/*
 * Finds the version texts of installed files and formats them into lines for a list box or for a
 * single caller. ModuleVersionLine is the centre: it resolves a catalogue row to a path, picks the
 * source of the version and prints the line. GetModulesVersions runs it over the whole catalogue,
 * GetModuleVersionStr over one row. A FileVersionApi must have been filled by Start_GetFileVer
 * before GetFileVer can read a version block through it. Both functions that return text pointers
 * keep it in static buffers, which their next call overwrites.
 */
#include "client/module_versions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "base/intl.h"
#include "base/module_info.h"
#include "base/wait_cursor.h"
#include "client/app_kind.h"
#include "client/pe_version.h"
#include "client/program_catalogue.h"
#include "platform/list_box.h"
#include "platform/message_queue.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr int32_t kFirstKitTable = 39;
constexpr int32_t kLastKitTable = 52;
constexpr size_t kKitTableHead = 319;
// More than this must have been read: a file of exactly 32 bytes yields no version.
constexpr size_t kKitTableMinimum = 32;
constexpr std::string_view kKitTableMark = "tablebin.ssv";
// A marker for the module word: the readers are this library's own.
char versionReaderModule;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Returns 0 for a null path and for a file without a version block. The handle is set to 0 because
// VersionInfo does not use it.
uint32_t VersionInfoSize(const char* path, uint32_t* handle) {
  if (handle) *handle = 0;
  if (!path) return 0;
  const auto block = ReadFileVersionBlock(platform::ToNativePath(path));
  return block ? static_cast<uint32_t>(block->size()) : 0;
}

// Reads the file again, as nothing is kept from VersionInfoSize. It copies the smaller of `size`
// and the block and reports success even if the block was cut.
int32_t VersionInfo(const char* path, uint32_t /*handle*/, uint32_t size, void* data) {
  if (!path || !data) return 0;
  const auto block = ReadFileVersionBlock(platform::ToNativePath(path));
  if (!block) return 0;
  std::memcpy(data, block->data(), std::min<size_t>(size, block->size()));
  return 1;
}

std::string ServerVersion() {
  char version[10];
  return GetServerVersion(version, sizeof version);
}

// The address of a function in this code selects the library that holds it, so the path is not
// that of the host program.
std::string LibraryPath() { return GetModuleFileNameStr(reinterpret_cast<const void*>(&GetFileVer)); }

}  // namespace

std::string ResolveLibraryRelativePath(std::string_view path, std::string_view libraryPath) {
  if (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  if (path.empty() || path.front() != '.') return std::string(path);
  std::string_view rest = path;
  size_t groups = 0;
  while (rest.size() >= 3 && rest.substr(0, 3) == "..\\") {
    rest.remove_prefix(3);
    ++groups;
  }
  // For "..\data\x.dll" and "C:\prog\bin\TRMCall.dll" there is one group and so two passes: the
  // first stops behind "C:\prog\bin\", the second behind "C:\prog\", which gives
  // "C:\prog\data\x.dll". Without a group, as in ".\x.dll", the ".\" stays in the result.
  size_t end = libraryPath.size();
  for (size_t passed = 0; passed < groups + 1; ++passed) {
    while (end > 0 && !IsSeparator(libraryPath[end - 1])) --end;
    if (end == 0) return std::string(path);
    if (passed < groups) --end;  // past this separator, on to the next
  }
  return std::string(libraryPath.substr(0, end)) + std::string(rest);
}

std::string ReadKitTableVersion(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging if the path names a pipe that nobody writes to.
  const int fd = open(platform::ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char head[kKitTableHead];
  size_t got = 0;
  // A read may deliver less than was asked for, so it is repeated; at the end of the file or on an
  // error, what has come so far is used.
  while (got < sizeof head) {
    const ssize_t n = read(fd, head + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got <= kKitTableMinimum) return {};
  const std::string_view text(head, got);
  const size_t match = text.find(kKitTableMark);
  // The mark has 12 characters, then come one of any kind and the four of the version, 17 in all.
  // "tablebin.ssvX0150" gives "01.50"; whether the four are digits is not checked.
  if (match == std::string_view::npos || match + 17 > got) return {};
  const char* v = head + match + 13;
  return std::string{v[0], v[1], '.', v[2], v[3]};
}

bool Start_GetFileVer(FileVersionApi* api) {
  if (!api) return false;
  api->module = &versionReaderModule;
  api->getFileVersionInfoSize = VersionInfoSize;
  api->getFileVersionInfo = VersionInfo;
  return true;
}

bool GetFileVer(const FileVersionApi* api, const char* path, char* out, uint32_t size) {
  if (!out || size == 0) return false;
  // Cleared before the other checks, so that a failure leaves an empty text and not the caller's
  // old one.
  out[0] = '\0';
  if (!api || !path || !api->getFileVersionInfoSize || !api->getFileVersionInfo) return false;
  const std::string resolved = ResolveLibraryRelativePath(path, LibraryPath());
  uint32_t handle = 0;
  const uint32_t infoSize = api->getFileVersionInfoSize(resolved.c_str(), &handle);
  // The size comes from the file, so it is limited before memory is allocated for it.
  if (infoSize <= 4 || infoSize > kMaxVersionBlock) return false;
  std::vector<uint8_t> block(infoSize);
  if (!api->getFileVersionInfo(resolved.c_str(), handle, infoSize, block.data())) return false;
  // The copy below has no limit of its own, so this text must fit `size` together with its
  // terminator.
  const std::string version = FindFileVersion(block, size);
  std::memcpy(out, version.c_str(), version.size() + 1);
  return !version.empty();
}

// An empty line has two meanings, which `exists` tells apart: false is a row outside the
// catalogue, true a row with nothing to show.
std::string ModuleVersionLine(const FileVersionApi* api, int32_t row, bool& exists) {
  exists = row >= 0 && row < kCatalogueRows;
  if (!exists) return {};
  CatalogueCursor cursor(row);
  CatalogueEntryInfo info{};
  bool found = false;
  const std::string path = ResolveEntry(cursor, info, found, CurrentAppKind());
  const bool server = IsServerRow(cursor);
  const std::string serverVersion = server ? ServerVersion() : std::string();
  // The server row goes on without a file; `info` then still holds its zeros for time and size.
  if (!found && !server) return {};
  std::string version;
  // The version reported by the server goes first. Before a login the row falls back to the
  // version block of its file, or to an empty text if there is no file.
  if (server && !serverVersion.empty()) {
    version = serverVersion;
  } else if (found && cursor.row >= kFirstKitTable && cursor.row <= kLastKitTable) {
    version = ReadKitTableVersion(path);
  } else if (found) {
    char text[kVersionTextSize];
    // The result can be ignored, because a failure leaves `text` empty and the line is shown
    // without a version.
    GetFileVer(api, path.c_str(), text, sizeof text);
    version = text;
  }
  // The name may fill its field without a terminator, so its length is limited to the field.
  const std::string name(info.name, strnlen(info.name, sizeof info.name));
  char line[kVersionLineSize];
  Intl::Printf(line, sizeof line, "%s\t%s\t%t\t%ld", name.c_str(), version.c_str(), info.time,
               static_cast<int32_t>(info.size));
  return line;
}

const char* GetModulesVersions(platform::WindowHandle listBox) {
  static char serverVersion[10];
  // Done before the list box is looked at, since the server's version is returned in either case.
  GetServerVersion(serverVersion, sizeof serverVersion);
  if (listBox == 0) return serverVersion;
  TWaitCursor wait;
  FileVersionApi api{};
  Start_GetFileVer(&api);
  for (int32_t row = 0; row < kCatalogueRows; ++row) {
    bool exists = false;
    const std::string line = ModuleVersionLine(&api, row, exists);
    if (line.empty()) continue;
    // Held in a variable so that the pointer in the message stays valid during the call.
    const std::string lower = platform::LowerW1252(line);
    platform::SendMessage(listBox, platform::kLbAddString, 0, reinterpret_cast<intptr_t>(lower.c_str()));
  }
  return serverVersion;
}

const char* GetModuleVersionStr(const FileVersionApi* api, int32_t row) {
  static char line[kVersionLineSize];
  line[0] = '\0';
  bool exists = false;
  const std::string text = ModuleVersionLine(api, row, exists);
  if (!exists) return nullptr;
  // A longer text is cut to the buffer, and the next line then sets the terminator that the cut
  // would have lost.
  std::memcpy(line, text.c_str(), std::min(text.size() + 1, sizeof line));
  line[sizeof line - 1] = '\0';
  return line;
}

/*
 * Starts the server program and fetches missing planning files. RunServer and GetPlanning both
 * gather the catalogue rows whose files are absent and hand them to RunModuleUpdate; RunServer
 * starts the program only once nothing is missing or the update succeeded.
 */
#include "client/program_starts.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/path_util.h"
#include "client/app_kind.h"
#include "client/file_locations.h"
#include "client/library_state.h"
#include "client/module_updater.h"
#include "client/program_catalogue.h"
#include "datamodel/db_request.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

constexpr int32_t kServerRows[] = {3, 12, 13, 1};
constexpr int32_t kFirstPlanningRow = 54, kLastRequiredRow = 56, kLastPlanningRow = 58;
constexpr uint32_t kPlanningFileRequest = 0x20040;
constexpr size_t kPlanningPayload = 34;
constexpr size_t kMaxPath = 260;

// The row's entry when its file is missing.
bool MissingEntry(int32_t row, ProgramFileEntry& entry) {
  CatalogueCursor cursor(row);
  CatalogueEntryInfo info{};
  bool found = false;
  ResolveEntry(cursor, info, found, CurrentAppKind());
  // A file that exists leaves entry untouched.
  if (found) return false;
  entry = ProgramFileEntry{};
  entry.flags = info.flags;
  entry.letter = info.letter;
  std::memcpy(entry.name, info.name, sizeof info.name);
  entry.name[sizeof info.name] = 0;
  return true;
}

bool StartHidden(const std::vector<std::string>& argv) {
  return platform::Process::Start(argv, {.quiet = true}) != nullptr;
}

}  // namespace

extern "C" {

int32_t RunServer(const char* commandPath) {
  std::vector<ProgramFileEntry> missing;
  for (const int32_t row : kServerRows) {
    ProgramFileEntry entry;
    if (MissingEntry(row, entry)) missing.push_back(entry);
  }
  if (!missing.empty() && !RunModuleUpdate(missing)) return 0;
  std::string path(commandPath ? commandPath : "");
  // Keeps 259 characters, one short of kMaxPath.
  if (path.size() > kMaxPath - 1) path.resize(kMaxPath - 1);
  // Only the folder of commandPath counts; its file name gives way to that of row 3.
  path = ExtractDirectory(path) + GetCatalogue()[3].name;
  return StartHidden({platform::ToNativePath(path)}) ? 1 : 0;
}

void RunAux() { StartHidden({platform::ToNativePath(GetServerProgramPath(szINIFILE)), "/:::RES"}); }

int32_t GetPlanning() {
  std::vector<ProgramFileEntry> list;
  int required = 0;
  for (int32_t row = kFirstPlanningRow; row <= kLastPlanningRow; ++row) {
    ProgramFileEntry entry;
    if (!MissingEntry(row, entry)) continue;
    char payload[kPlanningPayload] = {};
    payload[0] = entry.letter;
    // At most 32 characters follow the letter, so the last of the 34 bytes stays 0.
    std::memcpy(payload + 1, entry.name, strnlen(entry.name, kPlanningPayload - 2));
    // A refused request ends everything for rows 54 to 56 but merely skips rows 57 and 58.
    if (DbNetCall(kPlanningFileRequest, payload, sizeof payload, nullptr, 0) != 0) {
      if (row <= kLastRequiredRow) return -1;
      continue;
    }
    list.push_back(entry);
    if (row <= kLastRequiredRow) ++required;
  }
  // Optional files alone start no update: with just row 57 missing, the result is -1.
  if (required == 0) return -1;
  return RunModuleUpdate(list) ? 1 : 0;
}

}  // extern "C"

/*
 * Installs the kit's ini and verifies the kit's files, taking file names from fixed catalogue rows
 * and folders from one-letter codes. CheckSesamIni expands and writes the ini, collects in an
 * administrator batch what it could not do directly, and runs that batch last. CheckSesamDLLs
 * first records the size and time of each installed file; those records then decide which copies
 * in two other folders are stale. The two entry points share no state and neither calls the other.
 */
#include "client/sesam_kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/admin_batch.h"
#include "base/access_rights.h"
#include "base/elevation.h"
#include "base/file_content.h"
#include "base/file_util.h"
#include "base/strprintf.h"
#include "client/db_log.h"
#include "client/file_locations.h"
#include "client/message_boxes.h"
#include "client/program_catalogue.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

// Rows 16 to 38 belong in the Windows folder and rows 39 to 52 in the kit data folder. These are
// indexes into the catalogue, so reordering it would break them.
constexpr int32_t kFirstKitProgram = 16;
constexpr int32_t kLastKitProgram = 38;
constexpr int32_t kFirstCheckedRow = 20;
constexpr int32_t kFirstKitTable = 39;
constexpr int32_t kLastKitTable = 52;
constexpr int32_t kShippedIniRow = 53;
// Rows 20 to 52 inclusive: 52 - 20 + 1 = 33. It must change together with the row bounds.
constexpr size_t kCheckedFiles = 33;
constexpr int32_t kStaleSeconds = 7200;

const char* const kOldKitNames[] = {
    "cps_pkcs11_w32.dll", "cpsw32.dll",  "cptabw32.dll", "dico-fr.gip", "galclw32.dll", "galinw32.dll",
    "galssw32.dll",       "galsvw32.exe", "jnicpsw32.dll", "pcscw32.dll", "pssinw32.dll", "rsscfg.exe",
    "sisw32.dll",         "sscasw32.dll", "ssvw32.dll",    "tablebin.ssv",
};

std::string RowName(int32_t row) {
  const ProgramFileRow& entry = GetCatalogue()[row];
  // strnlen stops at the end of the array, so a name that fills it without a terminator is still
  // read within bounds.
  return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}

// The folder of a letter without its final separator.
std::string FolderOf(char letter) {
  std::string folder = ResolveFolder(letter);
  // The size test keeps a folder that is nothing but a separator from becoming empty.
  if (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

bool IsRegularFile(const std::string& path, struct stat& st) {
  return stat(platform::ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Creates (or empties) a file for writing; never through a link.
int CreateForWriting(const std::string& path) {
  return open(platform::ToNativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0664);
}

bool WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  // write may accept only part of the text, so each pass resumes after the bytes already taken.
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

struct KitFileRecord {
  bool found = false;
  std::string name;
  uint32_t size = 0;
  TDTime time = 0;
};

void RemoveStaleKitFiles(const std::string& folder, const std::vector<KitFileRecord>& records) {
  for (const KitFileRecord& record : records) {
    const std::string path = folder + "\\" + record.name;
    struct stat st;
    if (!IsRegularFile(path, st)) continue;
    // The difference is signed, so a copy can be too old or too new: 10800 s either way deletes
    // it, while 3600 s with an equal size keeps it.
    const int64_t apart = static_cast<int64_t>(GetFileDTime(path.c_str())) - record.time;
    if (static_cast<uint32_t>(st.st_size) == record.size && apart <= kStaleSeconds && apart >= -kStaleSeconds) continue;
    DeleteFileForce(path.c_str());
    WriteClientLine(StrPrintf("Ancien fichier SESAM API a été supprimé - %s"_w1252, path.c_str()).c_str(), nullptr,
                    true);
  }
}

}  // namespace

// Copies text up to each "%", then tests the character two places on. In "%%B\x" the first "%" is
// followed two places on by "B", so it is copied alone and the scan resumes at the second, which
// does form a placeholder.
std::string ExpandKitPlaceholders(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t percent = text.find('%', at);
    if (percent == std::string_view::npos || text.size() - percent < 3) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, percent - at));
    if (text[percent + 2] == '\\') {
      out += ResolveFolder(text[percent + 1]);
      // The "\" is consumed with the placeholder, so the separator in the result has to come from
      // ResolveFolder.
      at = percent + 3;
    } else {
      out += '%';
      at = percent + 1;
    }
  }
  return out;
}

bool CheckSesamIni() {
  const std::string iniName = RowName(kShippedIniRow);
  const std::string source = GetModuleDir() + iniName;
  struct stat st;
  if (!IsRegularFile(source, st)) return false;
  const std::string kitData = FolderOf('Z');
  if (!IsDirectory(kitData.c_str())) return false;
  char batch[260];
  CreateAdminBatch(batch, "GalvoSesam.adm");
  const std::string windows = FolderOf('W');
  const std::string target = windows + "\\" + iniName;
  struct stat targetStat;
  // The comparison is strict: a target with the same time as the source is written again.
  const bool newer = IsRegularFile(target, targetStat) && GetFileDTime(target.c_str()) > GetFileDTime(source.c_str());
  if (!newer) {
    uint32_t size = 0;
    std::unique_ptr<char[]> content(ReadWholeFile(source, &size));
    if (!content || size == 0) return false;
    const std::string expanded = ExpandKitPlaceholders(std::string_view(content.get(), size));
    // Done before opening, since a read-only target would refuse to be opened for writing.
    ClearReadOnly(target.c_str());
    int fd = CreateForWriting(target);
    if (fd < 0) {
      const std::string temporary = source + ".tmp";
      fd = CreateForWriting(temporary);
      if (fd < 0) return false;
      // The move is queued before the access command because the latter names the target, which
      // the move puts in place.
      AppendAdminCommand(batch, StrPrintf("%s|%s|%s", "MoveFile", temporary.c_str(), target.c_str()).c_str());
      AppendAdminCommand(batch, StrPrintf("%s|%s", "AllowReadAccess", target.c_str()).c_str());
    }
    const bool written = WriteAll(fd, expanded);
    close(fd);
    if (!written) return false;
  }
  for (const char* name : {"adm", "log"}) {
    const std::string folder = kitData + "\\" + name;
    if (!IsDirectory(folder.c_str()))
      ProcessAdminCommand(batch, StrPrintf("%s|%s", "CreateDirectory", folder.c_str()).c_str());
    // Checked again because the creation above may not have taken effect yet; the access command
    // is then queued to follow it in the batch.
    if (!IsDirectory(folder.c_str()))
      AppendAdminCommand(batch, StrPrintf("%s|%s", "AllowFullAccess", folder.c_str()).c_str());
    else
      AllowFullDirTreeAccess(batch, folder.c_str());
  }
  for (int32_t row = kFirstKitProgram; row <= kLastKitProgram; ++row) {
    // The last row is skipped unless a batch file already exists by this point.
    if (row == kLastKitProgram && (batch[0] == '\0' || !IsExistingFile(batch))) continue;
    AllowFullFileAccess(batch, (windows + "\\" + RowName(row)).c_str());
  }
  return RunAdminBatch(batch);
}

void CheckSesamDLLs() {
  const std::string windows = FolderOf('W');
  const std::string kitData = FolderOf('Z');
  std::vector<KitFileRecord> records(kCheckedFiles);
  std::vector<std::string> missingWindows, missingKit;
  for (size_t i = 0; i < kCheckedFiles; ++i) {
    const int32_t row = kFirstCheckedRow + static_cast<int32_t>(i);
    KitFileRecord& record = records[i];
    record.name = RowName(row);
    const bool inKit = row >= kFirstKitTable && row <= kLastKitTable;
    const std::string path = (inKit ? kitData : windows) + "\\" + record.name;
    struct stat st;
    if (!IsRegularFile(path, st)) {
      (inKit ? missingKit : missingWindows).push_back(record.name);
      continue;
    }
    record.found = true;
    record.size = static_cast<uint32_t>(st.st_size);
    record.time = GetFileDTime(path.c_str());
  }
  // Copies are removed only when the kit is complete. A missing file's record still has size 0 and
  // time 0, so otherwise even a good copy of it would be deleted.
  if (missingWindows.empty() && missingKit.empty()) {
    // These two names have no recorded size or time, so any copy that is not empty fails the size
    // test and is deleted.
    records.push_back({true, "CPSW32.DLL", 0, 0});
    records.push_back({true, "DC_DSMIP.DLL", 0, 0});
    RemoveStaleKitFiles(FolderOf('B'), records);
    RemoveStaleKitFiles(FolderOf('S'), records);
  } else {
    std::string text = "Votre kit d'installation SESAM-Vitale est incomplet.\n";
    auto list = [&text](const std::string& folder, const std::vector<std::string>& names) {
      text += StrPrintf("Le(s) fichier(s) suivants, qui doivent se trouver dans le dossier %s, y manquent : \n\n",
                        (folder + "\\").c_str());
      for (const std::string& name : names) text += name + "\n";
    };
    if (!missingWindows.empty()) list(windows, missingWindows);
    if (!missingKit.empty()) {
      if (!missingWindows.empty()) text += "\n\n";
      list(kitData, missingKit);
    }
    text += "\nRecopiez les fichiers manquant dans ce dossier ou appellez le service après-vente."_w1252;
    ShowMessageBox(text.c_str(), platform::kMbIconExclamation);
  }
  // Runs whether or not the kit is complete, and without comparing sizes or times.
  for (const std::string& folder : {FolderOf('B'), FolderOf('S')})
    for (const char* name : kOldKitNames) DeleteFileForce((folder + "\\" + name).c_str());
}

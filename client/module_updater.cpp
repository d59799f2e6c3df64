/*
 * Replaces program files of the running host and hands the rest of the work to a separate updater
 * program. Run first asks the local server to close, then downloads the modules to temporary files
 * and renames them into place, collecting instruction records for the moves that failed and the
 * programs to start again. Next it fetches the updater program, writes the records to the
 * instruction file, closes the host down and starts the updater. The records must be on disk
 * before that start, and a failure up to the writing of that file makes Run return false.
 */
#include "client/module_updater.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/host_hooks.h"
#include "base/path_text.h"
#include "base/path_util.h"
#include "base/system_time.h"
#include "base/wait_cursor.h"
#include "client/file_locations.h"
#include "client/library_state.h"
#include "client/net_work_client.h"
#include "client/netcall_bytes.h"
#include "client/self_update.h"
#include "client/workstation.h"
#include "datamodel/db_request.h"
#include "platform/code_trust.h"
#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_windows.h"
#include "platform/text.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

constexpr uint32_t kModuleFile = 0x20015;
constexpr uint32_t kUpdaterProgram = 0x20016;
constexpr uint8_t kLongForm = 0x40;
constexpr uint8_t kCodeFlags = 0x03;  // a program or a library
// Results above this value count as failures, although they are positive.
constexpr int32_t kLastGoodResult = 0x7FFFFFF9;
// Lies above kLastGoodResult, so it arrives in the failure branch and is picked out there.
constexpr int32_t kTakeAgain = 0x7FFFFFFC;
constexpr uint32_t kSendTimeoutMs = 10000;
constexpr char kUpdaterName[] = "GalvoUpdate.exe";
constexpr char kInstructionName[] = "GalvoUpdate.iii";

#pragma pack(push, 1)
// Both request forms are sent as raw bytes, so packing and field order are part of the protocol:
// 24 + 4 + 4 + 2 = 34 bytes here, 4 + 4 + 2 + 260 = 270 in the long form.
struct ModuleDownloadShort {
  char name[24];
  uint32_t transfer;
  uint32_t offset;
  uint16_t chunk;
};
struct ModuleDownloadLong {
  uint32_t transfer;
  uint32_t offset;
  uint16_t chunk;
  char name[260];
};
#pragma pack(pop)
static_assert(sizeof(ModuleDownloadShort) == 34);
static_assert(offsetof(ModuleDownloadShort, transfer) == 24);
static_assert(sizeof(ModuleDownloadLong) == 270);
static_assert(offsetof(ModuleDownloadLong, name) == 10);

// The answer to an entry's first request. Its transfer number has to be repeated in the chunk
// requests that follow.
struct ModuleFileInfo {
  unsigned char unread[16];
  FILETIME localWrite;
  uint32_t transfer;
  uint32_t unread2;
};
static_assert(sizeof(ModuleFileInfo) == 32);
static_assert(offsetof(ModuleFileInfo, transfer) == 24);

// The request bytes of one entry in its form.
std::vector<unsigned char> ModuleRequest(const ProgramFileEntry& entry, uint32_t transfer, uint32_t offset,
                                         uint16_t chunk) {
  // The folder letter is put directly before the name, with no separator.
  const std::string name = std::string(1, entry.letter) + entry.name;
  std::vector<unsigned char> bytes;
  if (entry.flags & kLongForm) {
    ModuleDownloadLong request{transfer, offset, chunk, {}};
    // The request starts zeroed and at most size - 1 bytes are copied, so the name field stays
    // terminated; the short form below has room for 23 bytes.
    std::memcpy(request.name, name.data(), std::min<size_t>(name.size(), sizeof request.name - 1));
    bytes.assign(reinterpret_cast<unsigned char*>(&request), reinterpret_cast<unsigned char*>(&request + 1));
  } else {
    ModuleDownloadShort request{{}, transfer, offset, chunk};
    std::memcpy(request.name, name.data(), std::min<size_t>(name.size(), sizeof request.name - 1));
    bytes.assign(reinterpret_cast<unsigned char*>(&request), reinterpret_cast<unsigned char*>(&request + 1));
  }
  return bytes;
}

// Reads errno, so call it directly after the failing call, before another one can change it.
void LogSystemError(int line) {
  char text[64];
  std::snprintf(text, sizeof text, "Erreur système = %d, line = %d"_w1252, platform::SystemErrorFromErrno(errno),
                line);
  AppendUpdateLog(text);
}

// A write may take only part of the data, so the rest is offered again until nothing is left. An
// interrupted call is repeated, and a write of 0 bytes is turned into ENOSPC so that the caller
// has an error to log.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// The local FILETIME of the server as universal time.
struct timespec UniversalOf(const FILETIME& local) {
  // Converting the already local time once more moves it by the zone's offset a second time, and
  // that difference is then subtracted. At two hours ahead, 14:00 becomes 16:00, the difference is
  // 2 hours, and the result is 12:00.
  FILETIME shifted{};
  FileTimeToLocalFileTime(local, shifted);
  const auto ticks = [](const FILETIME& t) { return static_cast<int64_t>(static_cast<uint64_t>(t.high) << 32 | t.low); };
  const int64_t universal = ticks(local) - (ticks(shifted) - ticks(local));
  // FILETIME counts 100 ns ticks from 1601: ten million make a second, 11644473600 seconds lead to
  // 1970, and the remaining ticks times 100 are nanoseconds.
  return {static_cast<time_t>(universal / 10000000 - 11644473600LL), static_cast<long>(universal % 10000000 * 100)};
}

// A temporary file for `target`: beside it, else in the system's temporary folder.
platform::TempBeside TempFor(const std::string& target, unsigned mode, std::string& folderTried) {
  platform::TempBeside temp = platform::CreateTempBeside(target, mode);
  if (temp.fd >= 0) return temp;
  const char* tmp = std::getenv("TMPDIR");
  // Changed only on the fallback, so the caller's error text names the folder tried last.
  folderTried = tmp && *tmp ? tmp : "/tmp";
  return platform::CreateTempBeside(folderTried + "/" + std::filesystem::path(target).filename().string(), mode);
}

}  // namespace

void AppendUpdateLog(const std::string& text) {
  const std::string path = platform::ToNativePath(SetPathExtension(HostProgramPath(), ".log"));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Logging is best effort: without a log file the line is dropped and the update goes on.
  if (fd < 0) return;
  SYSTEMTIME now{};
  GetLocalTime(now);
  char prefix[48];
  std::snprintf(prefix, sizeof prefix, "%02d.%02d.%04d %02d:%02d:%02d  ", now.wDay, now.wMonth, now.wYear, now.wHour,
                now.wMinute, now.wSecond);
  const std::string line = prefix + text + "\r\n";
  WriteAll(fd, reinterpret_cast<const unsigned char*>(line.data()), line.size());
  ::close(fd);
}

// True only when the server's window exists, answers within the 10 second limit and answers
// nonzero. Run then adds a record to start the server again, so an absent or refusing server gets
// none.
bool TModuleUpdater::CloseLocalServerWindow(const std::u16string& channel) {
  const std::string narrow = platform::Utf16ToW1252(channel);
  if (narrow.empty()) return false;
  const std::string windowClass = kServerWindowClass + narrow;
  if (!platform::FindProcessWindow(windowClass)) return false;
  const auto answer = platform::SendProcessMessage(windowClass, {kCloseServerMessage, 0, 0}, kSendTimeoutMs);
  if (!answer || *answer == 0) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(serverCloseWaitMs));
  return true;
}

// Works in two passes: first each entry is fetched into a temporary file, then, if none failed,
// the files are renamed to their targets. A failed entry does not stop the first pass, but no
// target is touched after it. Failing to create a temporary file ends the whole download at once.
bool TModuleUpdater::DownloadModules(const std::vector<ProgramFileEntry>& list, std::string& moves) {
  const NetCallFunction call = [this](uint32_t code, const void* input, uint32_t inputSize, void* output,
                                      uint32_t outputSize) { return NetCall(code, input, inputSize, output, outputSize); };
  std::vector<ModuleTransferRecord> records;
  std::vector<int> retakes(list.size(), 0);
  bool failed = false;
  // Covers finished entries only; the file in progress belongs to dropTemp, which also closes it.
  auto dropAll = [&records] {
    for (const auto& record : records) ::unlink(record.tempPath.c_str());
  };
  for (size_t index = 0; index < list.size(); ++index) {
    const ProgramFileEntry& entry = list[index];
    const std::string target = platform::ToNativePath(ResolveFolder(entry.letter) + entry.name);
    const std::string folder = std::filesystem::path(target).parent_path().string();
    ::mkdir(folder.c_str(), 0700);  // one level, as the original does
    const bool code = (entry.flags & kCodeFlags) != 0;
    std::string folderTried = folder;
    platform::TempBeside temp = TempFor(target, code ? 0700 : 0600, folderTried);
    if (temp.fd < 0) {
      char text[600];
      std::snprintf(text, sizeof text,
                    "Erreur de génération du fichier temporaire dans le dossier %s. Veuillez contacter "
                    "l'administrateur."_w1252,
                    folderTried.c_str());
      HostMessageBox(nullptr, text, "GALVO", platform::kMbIconExclamation);
      dropAll();
      return false;
    }
    auto dropTemp = [&temp] {
      ::close(temp.fd);
      ::unlink(temp.path.c_str());
    };
    ModuleFileInfo info{};
    // Transfer, offset and chunk size of 0 ask for the file's information, not its contents.
    auto request = ModuleRequest(entry, 0, 0, 0);
    if (NetCall(kModuleFile, request.data(), static_cast<uint32_t>(request.size()), &info, sizeof info) != 0) {
      dropTemp();
      failed = true;
      continue;
    }
    bool fileFailed = false, takeAgain = false;
    std::vector<unsigned char> chunk;
    // A chunk shorter than 65520 bytes ends the file. 100000 bytes come as 65520 and then 34480; a
    // file of exactly 65520 needs a second request, answered with 0 bytes.
    for (uint32_t offset = 0;;) {
      request = ModuleRequest(entry, info.transfer, offset, static_cast<uint16_t>(kChunk));
      const int32_t r = CallForBytes(call, kModuleFile, request.data(), static_cast<uint32_t>(request.size()), chunk);
      // The result is checked against the limits before it is used as a length, and against the
      // bytes actually received, so the write below cannot read past the chunk.
      if (r < 0 || r > kLastGoodResult || static_cast<uint32_t>(r) > kChunk || chunk.size() < static_cast<size_t>(r)) {
        fileFailed = true;
        takeAgain = r == kTakeAgain && retakes[index] < kMaxRetakes;
        break;
      }
      if (r > 0 && !WriteAll(temp.fd, chunk.data(), static_cast<size_t>(r))) {
        LogSystemError(297);
        fileFailed = true;
        break;
      }
      if (static_cast<uint32_t>(r) < kChunk) break;
      offset += static_cast<uint32_t>(r);
    }
    // Program code is checked through the open descriptor while it still has its temporary name,
    // so a refused file never reaches its target.
    if (!fileFailed && code) {
      const platform::TrustResult trust = platform::CheckCodeDescriptor(temp.fd, platform::SignatureRule::kWhenKeySet);
      if (trust != platform::TrustResult::kTrusted) {
        AppendUpdateLog(std::string(entry.name) + " : " + platform::TrustResultText(trust));
        fileFailed = true;
      }
    }
    if (fileFailed) {
      dropTemp();
      failed = true;
      if (takeAgain) {
        ++retakes[index];
        --index;  // the same entry again
      }
      continue;
    }
    // The server's write time is set once the contents are complete, as a later write would change
    // it again. The sync puts the data on disk before the rename.
    const struct timespec times[2] = {UniversalOf(info.localWrite), UniversalOf(info.localWrite)};
    ::futimens(temp.fd, times);
    ::fsync(temp.fd);
    ::close(temp.fd);
    records.push_back({entry.name, temp.path, target});
  }
  if (failed) {
    dropAll();
    return false;
  }
  for (const ModuleTransferRecord& record : records) {
    // The last character gives way to '$', so HOST.EXE is kept as HOST.EX$, replacing an older
    // backup. The results are not looked at, since a new file has no predecessor to keep.
    std::string backup = record.target;
    backup.back() = '$';
    ::chmod(backup.c_str(), 0600);
    ::unlink(backup.c_str());
    ::rename(record.target.c_str(), backup.c_str());
    // Creates missing parents at all levels, where the first pass made one level only.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(record.target).parent_path(), ignored);
    // A rename cannot cross file systems, so a temporary file made in the fallback folder may end
    // up here; it is kept for the updater to move.
    if (::rename(record.tempPath.c_str(), record.target.c_str()) != 0) {
      moves += 'M';
      // The size plus one includes the terminator, which separates the fields: 'M', temporary
      // path, zero, target, zero.
      moves.append(record.tempPath.c_str(), record.tempPath.size() + 1);
      moves.append(record.target.c_str(), record.target.size() + 1);
    }
  }
  return true;
}

// A program refused by the check still gives true, with trustedFd left at -1, so Run carries on to
// its end without starting it. False means that no usable answer came or that the file could not
// be placed.
bool TModuleUpdater::DownloadUpdaterProgram(const std::string& nativePath, int& trustedFd) {
  trustedFd = -1;
  const std::string prefix = "L'erreur de téléchargement du fichier GalvoUpdater.exe : "_w1252;
  const NetCallFunction call = [this](uint32_t code, const void* input, uint32_t inputSize, void* output,
                                      uint32_t outputSize) { return NetCall(code, input, inputSize, output, outputSize); };
  std::vector<unsigned char> image;
  const int32_t r = CallForBytes(call, kUpdaterProgram, nullptr, 0, image);
  if (r < 1 || image.size() < static_cast<size_t>(r)) {
    AppendUpdateLog(prefix + "L'absence de réponse du serveur");
    return false;
  }
  const platform::PlaceResult placed = platform::PlaceReceivedFile(
      nativePath, image.data(), static_cast<size_t>(r),
      {platform::PlaceCheck::kCode, platform::SignatureRule::kRequired, true});
  if (placed.placed) {
    // The caller now owns the descriptor; Run closes it on both of its remaining paths.
    trustedFd = placed.fd;
    return true;
  }
  if (placed.error == platform::kErrorInvalidData) {  // refused by the check: logged when it is not started
    AppendUpdateLog(std::string(kUpdaterName) + " : " + platform::TrustResultText(placed.trust));
    return true;
  }
  // The system's text may end in a line break, which is removed because the log adds its own.
  std::string error(platform::SystemErrorText(placed.error));
  while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
  AppendUpdateLog(prefix + error);
  return false;
}

bool TModuleUpdater::Run(const std::vector<ProgramFileEntry>& list, const std::u16string& channel,
                         platform::WindowHandle mainWindow) {
  exitRequested = false;
  const bool serverClosed = CloseLocalServerWindow(channel);
  std::string data;
  if (!DownloadModules(list, data)) return false;
  // Follows the 'M' records: 'E' and this process's own command line with its terminator, then a
  // second 'E' record if the server was closed.
  data += 'E';
  const std::string commandLine = platform::GetCommandLineA();
  data.append(commandLine.c_str(), commandLine.size() + 1);
  if (serverClosed) {
    const std::string server = GetServerProgramPath("galvo.ini") + " /:::RES";
    data += 'E';
    data.append(server.c_str(), server.size() + 1);
  }
  // Keeps the main window disabled for the rest of Run and enables it again on each return, unless
  // it was already disabled before.
  struct WindowGuard {
    platform::WindowHandle window;
    bool wasDisabled = false;
    explicit WindowGuard(platform::WindowHandle w) : window(w) {
      if (window) wasDisabled = platform::EnableWindow(window, false);
    }
    ~WindowGuard() {
      if (window && !wasDisabled) platform::EnableWindow(window, true);
    }
  } guard(mainWindow);
  std::optional<TWaitCursor> cursor;
  if (mainWindow) cursor.emplace();
  const std::string folder = platform::ToNativePath(GetModuleDir());
  const std::string updater = folder + kUpdaterName;
  int trustedFd = -1;
  if (!DownloadUpdaterProgram(updater, trustedFd)) return false;
  const std::string instructions = folder + kInstructionName;
  const int fd = ::open(instructions.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The records contain zero bytes, so the length comes from the string's size and not from a
  // terminator.
  if (fd < 0 || !WriteAll(fd, reinterpret_cast<const unsigned char*>(data.data()), data.size())) {
    LogSystemError(499);
    if (fd >= 0) ::close(fd);
    if (trustedFd >= 0) ::close(trustedFd);
    return false;
  }
  ::close(fd);
  // From here on Run returns true, whether or not the updater starts.
  FatalClose();
  bool started = false;
  if (trustedFd >= 0) {
    // The descriptor that was checked is given as the executable, so a file put under the same
    // path in the meantime is not what gets started.
    started = platform::Process::Start({updater}, {.executable = trustedFd}) != nullptr;
    ::close(trustedFd);
  }
  // Reached both for a refused program and for a failed start; the exit is requested either way.
  if (!started) AppendUpdateLog("Il est impossible d'exécuter le module "_w1252 + updater);
  exitRequested = true;
  return true;
}

void TClientModuleUpdater::FatalClose() { UpdateFatalCloseProc(); }

int32_t TClientModuleUpdater::NetCall(uint32_t code, const void* input, uint32_t inputSize, void* output,
                                      uint32_t outputSize) {
  return DbNetCall(code, input, inputSize, output, outputSize);
}

// The exit request is looked at before returning, since Run sets it only after the host has been
// closed down.
bool RunModuleUpdate(const std::vector<ProgramFileEntry>& list) {
  TClientModuleUpdater updater;
  const bool result = updater.Run(list, GetNetWorkClient()->GetChannelNameW(), GetMainWindow(0));
  if (updater.exitRequested) EndProcessForUpdate();
  return result;
}

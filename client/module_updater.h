#pragma once
// The module updater: program files missing on the workstation are fetched
// from the server (request 0x20015, in chunks of 0xFFF0 bytes) into
// temporary files beside their targets, put in place (the old file kept
// under its name with '$' as last character), then the updater program
// (request 0x20016) is fetched and started with an instruction file
// "GalvoUpdate.iii" beside the host: 'M' records (temporary path, target)
// for the moves it must finish, 'E' records for the commands that start the
// host again and, when it was asked to close, the local server. The process
// then ends with exit code 1.
//
// Trust: a program or library (catalogue flags 0x01, 0x02) needs its digest,
// and its signature when a key is set; the updater program needs its
// signature, else it is not started (logged) and the process ends all the
// same. A chunk answer over 0xFFF0 bytes, or shorter than its result,
// fails its file; the answer 0x7FFFFFFC takes a file again at most
// kMaxRetakes times; a refused first request deletes its temporary file.
// The 'M' records name native paths.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

struct ProgramFileEntry {
  uint8_t flags;  // catalogue flags; 0x40 selects the long request form
  uint32_t size;
  uint32_t time;
  char letter;
  char name[263];
};

struct ModuleTransferRecord {
  std::string name, tempPath, target;  // native paths
};

class TModuleUpdater {
 public:
  static constexpr uint32_t kChunk = 0xFFF0;
  static constexpr int kMaxRetakes = 3;
  static constexpr uint32_t kCloseServerMessage = 1522;
  static constexpr char kServerWindowClass[] = "GVHSRV1608I";

  virtual ~TModuleUpdater() = default;
  virtual void FatalClose() = 0;
  virtual int32_t NetCall(uint32_t code, const void* input, uint32_t inputSize, void* output,
                          uint32_t outputSize) = 0;

  // True once the updater program was started (or refused) and the process
  // is to end.
  bool Run(const std::vector<ProgramFileEntry>& list, const std::u16string& channel,
           platform::WindowHandle mainWindow);
  bool exitRequested = false;

  // Parts of Run, for the tests.
  bool CloseLocalServerWindow(const std::u16string& channel);
  // The 'M' records of the files that could not be moved into place.
  bool DownloadModules(const std::vector<ProgramFileEntry>& list, std::string& moves);
  // The updater program at `nativePath`; `trustedFd` its checked descriptor
  // (-1 when it was refused).
  bool DownloadUpdaterProgram(const std::string& nativePath, int& trustedFd);
  // How long a closed local server gets to end (ms).
  uint32_t serverCloseWaitMs = 2000;
};

// TModuleUpdater on the request call and the host's fatal close.
class TClientModuleUpdater : public TModuleUpdater {
 public:
  void FatalClose() override;
  int32_t NetCall(uint32_t code, const void* input, uint32_t inputSize, void* output,
                  uint32_t outputSize) override;
};

// A line of the update log (the host's path with ".log"), dated.
void AppendUpdateLog(const std::string& text);

// Returns false, or ends the process with exit code 1.
bool RunModuleUpdate(const std::vector<ProgramFileEntry>& list);

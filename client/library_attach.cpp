/*
 * Brings the process to its starting state when the library is loaded. LibraryAttach fills
 * szINIFILE before AutoRun and Debug are read from it, and runs GlobalSetUp first, so that the
 * global state is ready when the AutoRun program starts.
 */
#include "client/library_attach.h"

#include <cstring>
#include <string>

#include "base/client_log.h"
#include "base/intl.h"
#include "base/library_startup.h"
#include "base/shell_helpers.h"
#include "client/app_kind.h"
#include "client/db_log.h"
#include "client/ini_file.h"
#include "client/library_state.h"
#include "client/login_checks_setup.h"
#include "client/message_boxes.h"
#include "client/notice_queue.h"
#include "platform/message_queue.h"
#include "platform/profile.h"

namespace {

constexpr std::size_t kMaxAutoRun = 259;
constexpr uint32_t kSwMinimize = 6;

void StartAutoRun() {
  std::string command = platform::ReadProfileString(szINIFILE, "NetCall", "AutoRun", "");
  if (command.size() > kMaxAutoRun) command.resize(kMaxAutoRun);
  if (!command.empty()) WinExec1(command.data(), kSwMinimize, nullptr);
}

}  // namespace

void GlobalSetUp() {
  ResetAppKind();
  // The taken notices are thrown away, which leaves the queue empty.
  Notices().TakeAll();
  SetUpDataModelGlobals();
  InstallLoginChecks();
}

void LibraryAttach(std::string_view hostPath) {
  PinnaxInit(LibraryModule());
  Intl::LoadSettings();
  SetClientLogWriter(WriteClientLine);
  InstallErrorMessageSink();
  WM_SendEnvoyer = platform::RegisterWindowMessage("GALVORN_SEND_ENVOYER");
  SetHostProgramPath(std::string(hostPath));
  const std::string ini = ConfigurationIni(hostPath);
  std::memset(szINIFILE, 0, sizeof szINIFILE);
  // At most size - 1 bytes go over the zeroed buffer, so a terminator remains however long the
  // path is.
  std::memcpy(szINIFILE, ini.data(), std::min(ini.size(), sizeof szINIFILE - 1));
  GlobalSetUp();
  StartAutoRun();
  SetDebugFlags(static_cast<uint32_t>(platform::ReadProfileInt(szINIFILE, "NetCall", "Debug", 0)));
}

/*
 * Builds the local server's command from the ini, starts it, and decides whether a failed
 * connection is worth another try. EnsureLocalServer runs one attempt at a time under its lock: it
 * starts the program if no process is held, waits briefly, and on an early exit searches the
 * running processes for another copy. Two members carry state between attempts: the process
 * started here, and the mark that a foreign one was accepted. The last error is carried across
 * logging and the grace update, because the caller reports it.
 */
#include "client/local_server_start.h"

#include "base/file_tools.h"
#include "base/strprintf.h"
#include "client/file_locations.h"
#include "client/library_state.h"
#include "client/net_work_client.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

constexpr size_t kCommandRoom = 780;
constexpr size_t kChannelRoom = 260;
constexpr size_t kExtraRoom = 256;
constexpr uint32_t kStillRunningWaitMs = 500;

std::string ReadNetCall(const char* key, size_t room) {
  std::string value = platform::ReadProfileString(szINIFILE, "NetCall", key, "");
  // One place is left for a NUL: with a room of 260, a value of 300 characters is cut to 259.
  if (value.size() >= room) value.resize(room - 1);
  return value;
}

}  // namespace

std::optional<LocalServerCommand> BuildLocalServerCommand() {
  LocalServerCommand command;
  const std::string program = GetServerProgramPath(szINIFILE);
  const std::string channel = ReadNetCall("ChannelName", kChannelRoom);
  const std::string extra = ReadNetCall("CmdLine", kExtraRoom);
  command.text = program;
  command.argv.push_back(platform::ToNativePath(program));
  if (!channel.empty()) {
    command.text += " " + channel;
    command.argv.push_back(platform::W1252ToUtf8(channel));
  }
  if (!extra.empty()) {
    command.text += " " + extra;
    for (const std::string& word : SplitCommandLine(extra))
      command.argv.push_back(platform::W1252ToUtf8(word));
  }
  // The limit counts the unquoted text, not the converted arguments: 779 characters pass, 780 do
  // not.
  if (command.text.size() >= kCommandRoom) {
    platform::SetLastError(platform::kErrorFilenameExcedRange);
    return std::nullopt;
  }
  return command;
}

ServerProcessFinder::ServerProcessFinder(std::string_view program)
    : target(GetFullPathStr(program)) {}

bool ServerProcessFinder::OnProcess(uint32_t, std::string path) {
  if (platform::UpperW1252(GetFullPathStr(path)) == platform::UpperW1252(target)) found = true;
  return !found;
}

LocalServerStart::LocalServerStart(std::weak_ptr<NetWorkClient> client) : client_(std::move(client)) {}

std::string LocalServerStart::ProgramPath() { return GetServerProgramPath(szINIFILE); }

void LocalServerStart::Log(uint32_t bit, const std::string& line) {
  const std::shared_ptr<NetWorkClient> client = client_.lock();
  if (!client || (client->GetLogLevel() & bit) == 0) return;
  const uint32_t error = platform::LastError();  // kept for the start error's report
  client->Log(__FILE__, __LINE__, "%s", line.c_str());
  platform::SetLastError(error);
}

std::shared_ptr<platform::Process> LocalServerStart::StartLocalServer() {
  const std::optional<LocalServerCommand> command = BuildLocalServerCommand();
  // An oversized command has no text, so the log lines name the program alone.
  const std::string text = command ? command->text : ProgramPath();
  Log(NetWorkClient::kLogProgress, StrPrintf("Démarrage du serveur local (%s)"_w1252, text.c_str()));
  std::shared_ptr<platform::Process> process;
  if (command) process = platform::Process::Start(command->argv);
  if (!process) {
    Log(NetWorkClient::kLogConnectErrors,
        StrPrintf("Démarrage du serveur local échoué (%s)"_w1252, text.c_str()));
    return nullptr;
  }
  Log(NetWorkClient::kLogProgress,
      StrPrintf("Serveur local démarré ProcessID = %d"_w1252, static_cast<int>(process->Id())));
  return process;
}

bool LocalServerStart::EnsureLocalServer() {
  std::lock_guard guard(lock_);
  // The previous call accepted a foreign process. This one answers false without a start or a
  // search and clears the mark, so the call after it begins afresh.
  if (localServerSeen_) {
    localServerSeen_ = false;
    return false;
  }
  if (!localServerProcess_) {
    localServerProcess_ = StartLocalServer();
    const uint32_t error = platform::LastError();
    // The grace period moves even when the start failed.
    if (const std::shared_ptr<NetWorkClient> client = client_.lock())
      client->SetGraceDeadline(platform::Clock().Tick32() + NetWorkClient::kGracePeriodMs);
    platform::SetLastError(error);
    if (!localServerProcess_) return false;
  }
  // A time-out is the good case here: the process outlived the wait. It stays held, so the next
  // call skips the start and only waits again.
  if (platform::WaitForOne(*localServerProcess_, kStillRunningWaitMs) == platform::kWaitTimeout)
    return true;
  // Our process has ended; dropping it lets a later call start a new one.
  localServerProcess_.reset();
  ServerProcessFinder finder(ProgramPath());
  finder.Enumerate();
  if (!finder.found) return false;
  localServerSeen_ = true;
  return true;
}

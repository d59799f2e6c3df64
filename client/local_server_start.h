#pragma once
// The workstation's own server, started when a connection to a local channel
// fails: the program of [NetCall] "Local Serveur" (else "RIVADOVO.EXE" in the
// host's folder) with the raw [NetCall] ChannelName as one argument and the
// words of [NetCall] CmdLine (split as Windows does), from an argument
// vector, never through a shell. A started server is kept between attempts,
// so it is started once per control; one started by someone else is accepted
// once.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/process_tools.h"
#include "client/local_server.h"
#include "platform/process.h"

class NetWorkClient;

// The command as it is logged (program, channel and CmdLine joined by
// spaces, unquoted) and the argument vector that starts it. nullopt, with
// error 206, when the command does not fit the 780-character buffer.
struct LocalServerCommand {
  std::string text;
  std::vector<std::string> argv;
};
std::optional<LocalServerCommand> BuildLocalServerCommand();

// Looks for a running process of the given program: full paths compared
// without regard to case; the walk stops at the first match.
class ServerProcessFinder final : public TProcessEnumerator {
 public:
  explicit ServerProcessFinder(std::string_view program);
  bool OnProcess(uint32_t pid, std::string path) override;
  bool found = false;
  const std::string target;
};

class LocalServerStart final : public LocalServerControl {
 public:
  // Logs through `client` and moves its grace period at each start; a
  // client that is gone is neither logged to nor moved.
  explicit LocalServerStart(std::weak_ptr<NetWorkClient> client);
  // True when a connection is worth trying again: the server started here
  // still runs 500 ms on, or a server process of the program runs (accepted
  // once: the next call then gives false).
  bool EnsureLocalServer() override;
  std::string ProgramPath() override;
  // Starts the program; null with the last error set when it cannot be.
  std::shared_ptr<platform::Process> StartLocalServer();

 private:
  void Log(uint32_t bit, const std::string& line);
  const std::weak_ptr<NetWorkClient> client_;
  std::mutex lock_;  // one attempt at a time
  std::shared_ptr<platform::Process> localServerProcess_;
  bool localServerSeen_ = false;
};

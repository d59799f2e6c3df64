#pragma once
// What the private database servers of the tests share: a free loopback
// port, a random password, the unprivileged account the servers run as,
// and a server that runs in the foreground under a watcher process. The
// watcher stops the server (SIGTERM, then SIGKILL after 30 s) and removes
// its folder once the pipe from the test process closes, however the test
// process ends.
#include <string>
#include <vector>

namespace testing_support {

int FreeLoopbackPort();
std::string RandomHexPassword();
// `argv` run as "nobody" when we are root.
std::vector<std::string> AsUnprivileged(std::vector<std::string> argv);
// Hands `path` (and what it holds) to "nobody" when we are root.
void GiveToUnprivileged(const std::string& path);
// Writes `bytes` to `path`, owner-only (0600).
void WritePrivateFile(const std::string& path, const std::string& bytes);

class ForegroundServer {
 public:
  // Starts `argv` under the watcher, output to `log`; `folder` goes with it.
  ForegroundServer(const std::vector<std::string>& argv, const std::string& folder, const std::string& log,
                   const std::vector<std::string>& env = {});
  ~ForegroundServer();
  ForegroundServer(const ForegroundServer&) = delete;
  ForegroundServer& operator=(const ForegroundServer&) = delete;
  // Waits until 127.0.0.1:`port` accepts a connection (bounded: 60 s);
  // throws with the log's text otherwise.
  void WaitForPort(int port) const;

 private:
  std::string log_;
  int watch_fd_ = -1;
  int watcher_pid_ = -1;
};

}  // namespace testing_support

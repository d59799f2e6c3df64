#pragma once
// A private FTP server for a test (pyftpdlib, Debian's python3), on
// 127.0.0.1 and a free port, serving `root` read-only to one login. The
// password reaches it through its environment. Optionally throttled (bytes
// per second) so that a test can cut a transfer; stopped with the object.
// Throws std::runtime_error when it cannot start.
#include <string>

namespace testing_support {

class FtpServer {
 public:
  FtpServer(const std::string& root, const std::string& user, const std::string& password, int bytesPerSecond = 0);
  ~FtpServer() { Stop(); }
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  int Port() const { return port_; }
  // Kills the server at once (a transfer under way breaks).
  void Stop();

 private:
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace testing_support

#include "testing/ftp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace testing_support {
namespace {

constexpr const char* kScript = R"(
import os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
import logging
logging.disable(logging.CRITICAL)
authorizer = DummyAuthorizer()
authorizer.add_user(os.environ['FTP_USER'], os.environ['FTP_PASSWORD'], sys.argv[1], perm='elr')
handler = FTPHandler
handler.authorizer = authorizer
limit = int(sys.argv[2])
if limit:
    dtp = ThrottledDTPHandler
    dtp.read_limit = limit
    dtp.write_limit = limit  # downloads: what the server sends
    handler.dtp_handler = dtp
server = FTPServer(('127.0.0.1', 0), handler)
print(server.address[1], flush=True)
server.serve_forever()
)";

}  // namespace

FtpServer::FtpServer(const std::string& root, const std::string& user, const std::string& password,
                     int bytesPerSecond) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("FTP_USER=" + user);
  env.push_back("FTP_PASSWORD=" + password);
  std::vector<std::string> args = {"/usr/bin/python3", "-c", kScript, root, std::to_string(bytesPerSecond)};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    pid_ = -1;
    throw std::runtime_error("python3 could not start");
  }
  std::string line;
  char c;
  pollfd p{out[0], POLLIN, 0};
  while (line.size() < 16 && ::poll(&p, 1, 20'000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  port_ = line.empty() ? 0 : std::stoi(line);
  if (port_ <= 0) {
    Stop();
    throw std::runtime_error("the FTP server did not start");
  }
}

void FtpServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace testing_support

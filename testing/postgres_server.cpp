#include "testing/postgres_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/server_support.h"

extern char** environ;

namespace testing_support {
namespace {

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env(extra);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

void Check(const RunResult& result, const char* what) {
  if (result.status != 0) throw std::runtime_error(std::string(what) + " failed: " + result.output);
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<std::string> args(argv), environment = Environment(env);
  auto argp = Pointers(args), envp = Pointers(environment);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  RunResult result;
  if (rc != 0) {
    ::close(out[0]);
    result.output = "cannot start " + argv[0];
    return result;
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.output.append(buffer, n);
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

PostgresServer::PostgresServer() {
  std::string pattern = "/tmp/trm_pg_XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  try {
    if (::geteuid() == 0) {
      passwd* nobody = ::getpwnam("nobody");
      if (!nobody || ::chown(root_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        throw std::runtime_error("cannot hand the server folder to nobody");
    }
    password_ = RandomHexPassword();
    const std::string pwfile = root_ + "/pwfile";
    {
      int fd = ::open(pwfile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, password_.data(), password_.size()) != static_cast<ssize_t>(password_.size()))
        throw std::runtime_error("cannot write the password file");
      if (::geteuid() == 0) {
        passwd* nobody = ::getpwnam("nobody");
        if (::fchown(fd, nobody->pw_uid, nobody->pw_gid) != 0) throw std::runtime_error("chown failed");
      }
      ::close(fd);
    }
    Check(RunProgram(AsUnprivileged({BinDir() + "/initdb", "-D", root_ + "/data", "-U", user_,
                                   "--pwfile=" + pwfile, "--auth=scram-sha-256", "-E", "UTF8", "--no-locale"})),
          "initdb");
    std::filesystem::remove(pwfile);
    Check(RunProgram(AsUnprivileged({"/bin/mkdir", "-m", "0700", root_ + "/socket"})), "mkdir");
    RunResult start;
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = FreeLoopbackPort();
      start = RunProgram(AsUnprivileged(
          {BinDir() + "/pg_ctl", "-D", root_ + "/data", "-l", root_ + "/server.log", "-w", "-t", "60", "-o",
           "-p " + std::to_string(port_) + " -k " + root_ + "/socket -c listen_addresses=127.0.0.1", "start"}));
      if (start.status == 0) break;
    }
    Check(start, "pg_ctl start");
    // The watcher stops the server once our end of its pipe closes, however we end.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "cat >/dev/null; dir=$1; shift; \"$@\"; rm -rf -- \"$dir\"", "sh", root_};
    for (auto& a : AsUnprivileged({BinDir() + "/pg_ctl", "-D", root_ + "/data", "-m", "fast", "-w", "stop"}))
      argv.push_back(a);
    auto argp = Pointers(argv);
    pid_t pid = -1;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);   // outlives a kill of the test's process group
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    int rc = posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[0]);
    watch_fd_ = pipe_fds[1];
    if (rc != 0) {
      RunProgram(AsUnprivileged({BinDir() + "/pg_ctl", "-D", root_ + "/data", "-m", "immediate", "stop"}));
      throw std::runtime_error("cannot start the server's watcher");
    }
    watcher_pid_ = pid;
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    if (watch_fd_ >= 0) ::close(watch_fd_);
    throw;
  }
}

PostgresServer::~PostgresServer() {
  ::close(watch_fd_);
  int status = 0;
  while (::waitpid(watcher_pid_, &status, 0) < 0 && errno == EINTR) {}
}

std::vector<std::string> PostgresServer::PsqlArgv(const std::string& database) const {
  return {BinDir() + "/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
          "-p", std::to_string(port_), "-U", user_, "-d", database};
}

std::string PostgresServer::Psql(const std::string& sql, const std::string& database) const {
  std::vector<std::string> argv = PsqlArgv(database);
  argv.push_back("-c");
  argv.push_back(sql);
  RunResult result = RunProgram(argv, {PasswordEnv()});
  Check(result, "psql");
  return result.output;
}

}  // namespace testing_support

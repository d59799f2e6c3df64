#pragma once
// A private PostgreSQL 15 server for a test: initdb into a fresh temporary
// folder as an unprivileged user ("nobody" when the test runs as root),
// password authentication only (scram-sha-256, a random password for the
// superuser "postgres"), started with pg_ctl on a free port, listening on
// 127.0.0.1 only, with its socket in a private folder. It is stopped when
// the object goes, and also when the test process dies in any way: a
// watcher process stops it and removes its folder once the pipe from the
// test process closes.
// Throws std::runtime_error when the server cannot be set up.
#include <string>
#include <vector>

namespace testing_support {

class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  int Port() const { return port_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // Runs SQL through psql as the superuser on database `database`
  // (ON_ERROR_STOP); the psql output; throws when psql fails.
  std::string Psql(const std::string& sql, const std::string& database = "postgres") const;
  // The argv of psql with the connection options (the password goes through the environment).
  std::vector<std::string> PsqlArgv(const std::string& database) const;
  // The environment entry that gives psql the password.
  std::string PasswordEnv() const { return "PGPASSWORD=" + password_; }
  // The cluster's data folder (it holds postmaster.pid while the server runs).
  std::string DataDir() const { return root_ + "/data"; }

  static std::string BinDir() { return "/usr/lib/postgresql/15/bin"; }

 private:
  std::string root_;       // temporary folder: data/, socket/, pwfile
  std::string user_ = "postgres";
  std::string password_;
  int port_ = 0;
  int watch_fd_ = -1;      // write end of the watcher's pipe
  int watcher_pid_ = -1;
};

// Runs argv (no shell) with extra environment entries, standard input
// empty; its exit status and standard output (stderr merged).
struct RunResult {
  int status = -1;
  std::string output;
};
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

}  // namespace testing_support

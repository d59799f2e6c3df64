#pragma once
// A protocol-level stand-in for a SQL Server, for the connector's tests:
// FreeTDS's ODBC driver talks to it on 127.0.0.1 over TDS 7.2 to 7.4.
// - Pre-login is answered without encryption.
// - A SQL login is accepted for the one user, password and database given;
//   any other login, and a Windows (SSPI) login, fails as the server's
//   does (error 18456 or 18452, 4060 for an unknown database).
// - SQL batches run on a SQLite file; a result's columns are typed from
//   their declared SQLite types: INT... as bigint, REAL/FLOAT/DOUBLE/
//   NUMERIC/DECIMAL as float, DATE/TIME... as datetime, others as
//   nvarchar (at most 4000 characters), an expression by its first value;
//   "set" and "use" statements are
//   acknowledged and not run. A SQLite error is answered as a server error.
// - Transaction-manager requests begin, commit and roll back a SQLite
//   transaction of the session.
// Peer bytes are parsed bounded: a packet's length, a message of at most
// 1 MiB, at most 8 connections at once, 10 s of silence closes a
// connection; a malformed message closes its connection.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class TdsFakeServer {
 public:
  TdsFakeServer(std::string sqliteFile, std::string user, std::string password, std::string database);
  ~TdsFakeServer();
  TdsFakeServer(const TdsFakeServer&) = delete;
  TdsFakeServer& operator=(const TdsFakeServer&) = delete;

  int Port() const { return port_; }
  // The batches run so far, in order (UTF-8).
  std::vector<std::string> Batches() const;
  int FailedLogins() const { return failedLogins_; }

 private:
  void Accept();
  void Serve(int fd);

  std::string file_, user_, password_, database_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> failedLogins_{0};
  std::atomic<int> active_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> batches_;
  std::vector<std::thread> sessions_;
  std::thread acceptor_;
};

}  // namespace testing_support

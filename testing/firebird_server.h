#pragma once
// Firebird for the tests. The built-in engine keeps its lock and temporary
// files in a folder of the test (FIREBIRD_LOCK, FIREBIRD_TMP: set once per
// process, before the first client call: one folder per process, and each
// test runs in its own process under ctest). FirebirdServer is Debian's
// server in the foreground as an unprivileged user, on a private root
// folder (its own firebird.conf, databases.conf and security database with
// SYSDBA's password), listening on 127.0.0.1 and a free port only; it goes
// with the object or with the test process (ForegroundServer).
// Throws std::runtime_error when something cannot be set up.
#include <memory>
#include <string>

#include "testing/postgres_server.h"
#include "testing/server_support.h"

namespace testing_support {

// Points the built-in engine's lock and temporary files at this process's folder.
const std::string& UseFirebirdFolder();
// Runs the script through isql-fb (the built-in engine unless the script
// connects elsewhere) as SYSDBA; throws when it fails.
std::string Isql(const std::string& script, const std::string& password = {});

class FirebirdServer {
 public:
  explicit FirebirdServer(const std::string& password);
  ~FirebirdServer();
  int Port() const { return port_; }
  // The server's name for the connector: "127.0.0.1/PORT".
  std::string Serveur() const { return "127.0.0.1/" + std::to_string(port_); }
  // A folder the server may create and open databases in.
  const std::string& Bases() const { return bases_; }

 private:
  std::string root_, bases_;
  int port_ = 0;
  std::unique_ptr<ForegroundServer> server_;
};

}  // namespace testing_support

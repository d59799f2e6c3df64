#pragma once
// MariaDB for the tests. MySQL51Folder is the tool's folder of the local
// MySQL connector: "MySQL51/Bin" with links to Debian's programs under the
// names the connector starts (mysqld, mysql, mysqladmin) and "MySQL51/data",
// a template data folder made by mariadb-install-db with root's password,
// owned by the unprivileged account. The tool's folder has capitals in its
// name. MariaDbServer is a server of its own on a free 127.0.0.1 port as an
// unprivileged user (stopped with the object or the test process).
// Throws std::runtime_error when something cannot be set up.
#include <memory>
#include <string>

#include "testing/postgres_server.h"
#include "testing/server_support.h"
#include "testing/temp_folder.h"

namespace testing_support {

// A data folder at `data` (made), root's password `password`, owned by the unprivileged account.
void MakeMariaDbDataFolder(const std::string& data, const std::string& password);

class MySQL51Folder {
 public:
  explicit MySQL51Folder(const std::string& rootPassword);
  // The tool's folder (RepertoireApplication), holding "MySQL51".
  const std::string& Application() const { return application_.Path(); }

 private:
  TempFolder application_{"dabrel_App"};
};

class MariaDbServer {
 public:
  MariaDbServer();
  ~MariaDbServer();
  int Port() const { return port_; }
  const std::string& Password() const { return password_; }   // root's
  const std::string& Socket() const { return socket_; }
  // Runs SQL through the client as root on the socket, its texts in
  // `charset`; its output; throws when it fails.
  std::string Sql(const std::string& sql, const std::string& database = {},
                  const std::string& charset = "latin1") const;

 private:
  std::string root_, socket_, password_;
  int port_ = 0;
  std::unique_ptr<ForegroundServer> server_;
};

}  // namespace testing_support

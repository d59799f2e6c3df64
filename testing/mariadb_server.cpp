/*
 * Prepares MariaDB data folders and runs a temporary server on one of them, by starting the
 * installed programs as child processes. Both classes go through MakeMariaDbDataFolder, which
 * installs the system tables and then sets root's password in a separate bootstrap run. The folder
 * that holds the data must be handed to the unprivileged account beforehand, because under root
 * the programs run as nobody and create their files there. A non-zero exit status given to Check
 * becomes an exception carrying the program's output.
 */
#include "testing/mariadb_server.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace testing_support {
namespace {

void Check(const RunResult& r, const char* what) {
  if (r.status != 0) throw std::runtime_error(std::string(what) + " failed: " + r.output);
}

}  // namespace

void MakeMariaDbDataFolder(const std::string& data, const std::string& password) {
  std::filesystem::path parent = std::filesystem::path(data).parent_path();
  // A temporary folder of its own: installs running side by side in /tmp
  // remove each other's temporary tables.
  const std::string tmp = parent.string() + "/tmp";
  std::filesystem::create_directories(tmp);
  GiveToUnprivileged(tmp);
  const std::vector<std::string> env = {"TMPDIR=" + tmp};
  std::vector<std::string> install = {"/usr/bin/mariadb-install-db", "--no-defaults", "--datadir=" + data,
                                      "--auth-root-authentication-method=normal", "--skip-test-db"};
  if (::geteuid() == 0) install.push_back("--user=nobody");
  Check(RunProgram(install, env), "mariadb-install-db");
  // Root's password, set in the grant table before any server listens.
  const std::string sql = parent.string() + "/password.sql";
  // The password goes into a quoted SQL literal as it is, so it must hold no quote or backslash.
  WritePrivateFile(sql,
                   "UPDATE mysql.global_priv SET priv = json_set(priv, '$.plugin', 'mysql_native_password', "
                   "'$.authentication_string', PASSWORD('" + password + "')) WHERE user = 'root';\n");
  // The shell receives sql as $0 and the daemon's command line as $@. It opens the file under its
  // own account before the daemon changes user, and exec makes the exit status the daemon's.
  std::vector<std::string> bootstrap = {"/bin/sh", "-c", "exec \"$@\" < \"$0\"", sql, "/usr/sbin/mariadbd",
                                        "--no-defaults", "--bootstrap", "--datadir=" + data, "--tmpdir=" + tmp,
                                        "--log-warnings=0"};
  if (::geteuid() == 0) bootstrap.push_back("--user=nobody");
  RunResult r = RunProgram(bootstrap, env);
  // Removed before the status is checked, so that a failed bootstrap does not leave the password
  // on disk.
  std::filesystem::remove(sql);
  Check(r, "mariadbd --bootstrap");
}

MySQL51Folder::MySQL51Folder(const std::string& rootPassword) {
  const std::string base = application_.Native("MySQL51");
  std::filesystem::create_directories(base + "/Bin");
  std::filesystem::create_symlink("/usr/sbin/mariadbd", base + "/Bin/mysqld");
  std::filesystem::create_symlink("/usr/bin/mariadb", base + "/Bin/mysql");
  std::filesystem::create_symlink("/usr/bin/mariadb-admin", base + "/Bin/mysqladmin");
  GiveToUnprivileged(application_.Path());
  MakeMariaDbDataFolder(base + "/data", rootPassword);
}

MariaDbServer::MariaDbServer() {
  std::string pattern = "/tmp/trm_maria_XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  try {
    GiveToUnprivileged(root_);
    password_ = RandomHexPassword();
    MakeMariaDbDataFolder(root_ + "/data", password_);
    socket_ = root_ + "/mysql.sock";
    port_ = FreeLoopbackPort();
    std::vector<std::string> argv = {"/usr/sbin/mariadbd", "--no-defaults", "--datadir=" + root_ + "/data",
                                     "--socket=" + socket_, "--port=" + std::to_string(port_),
                                     "--bind-address=127.0.0.1", "--character-set-server=latin1",
                                     "--tmpdir=" + root_ + "/tmp",
                                     "--max-allowed-packet=64M"};
    if (::geteuid() == 0) argv.push_back("--user=nobody");
    server_ = std::make_unique<ForegroundServer>(argv, root_, root_ + "/server.log");
    server_->WaitForPort(port_);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the clean-up is done here. The
    // server goes first because it uses the folder, and removal errors are ignored so that the
    // original exception is the one passed on.
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    throw;
  }
}

MariaDbServer::~MariaDbServer() = default;

std::string MariaDbServer::Sql(const std::string& sql, const std::string& database,
                               const std::string& charset) const {
  std::vector<std::string> argv = {"/usr/bin/mariadb", "--no-defaults", "--socket=" + socket_, "-u", "root",
                                   "--batch", "--skip-column-names", "--default-character-set=" + charset, "-e", sql};
  if (!database.empty()) argv.push_back("--database=" + database);
  // The environment carries the password, which keeps it off the client's command line.
  RunResult r = RunProgram(argv, {"MYSQL_PWD=" + password_});
  Check(r, "mariadb");
  return r.output;
}

}  // namespace testing_support

// Rows per second from a source table of 200,000 rows through each
// connector into the import tool's stand-in (one ExecuterPS call per row,
// keeping nothing), beside the source server's own fastest export in the
// same run. One line per kind:
//   connector=<kind> rows=<n> connector_rows_s=<rate> native=<program> native_rows_s=<rate>
// Usage: connector_rows_bench [kind...]
//   (kinds: odbc-sqlite odbc-postgresql firebird mysql; default all)
// Each kind stops reading after a minute.
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "connectors/firebird.h"
#include "connectors/frames.h"
#include "connectors/mysql.h"
#include "connectors/odbc.h"
#include "testing/firebird_server.h"
#include "testing/mariadb_server.h"
#include "testing/odbc_drivers.h"
#include "testing/postgres_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace {
using namespace importtool;
using Clock = std::chrono::steady_clock;
using testing_support::RunProgram;

constexpr int kRows = 200000;
constexpr auto kLimit = std::chrono::seconds(60);

// The tool's data module of a kind, keeping nothing, stopping the frame at the time limit.
template <class DataModule>
class Receiver : public DataModule {
 public:
  using DataModule::DataModule;
  TResultatCreationDonnees ExecuterPS(const std::string&, const std::string&, const std::vector<Valeur>&, bool,
                                      TEndTransactionMode) override {
    if ((++rows & 4095) == 0 && Clock::now() > deadline) frame->FAnnulation = true;
    return rcdImporte;
  }
  int64_t rows = 0;
  Clock::time_point deadline;
  TfrModule* frame = nullptr;
};

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Connects `Frame` and its data module with `parametres`, then `lire` reads
// SELECT * FROM t (the treatment's script t.sql); rows and seconds.
template <class DataModule, class Frame>
std::pair<int64_t, double> ThroughTheConnector(
    const std::vector<std::pair<const char*, std::string>>& parametres,
    const std::function<void(Receiver<DataModule>&, Frame&, TTraitementBD&)>& lire) {
  testing_support::TempFolder folder("connector_rows");
  folder.Write("t.sql", "SELECT * FROM t");
  TProjet projet(folder.Write("projet.xml", "<projet repertoire=\"" + folder.Path() +
                                                "\"><modules><import nom=\"bench\" ressources=\"" + folder.Path() +
                                                "\"/></modules></projet>"));
  TModule* module = projet.Modules.at(0).get();
  Receiver<DataModule> dm(nullptr, module);
  dm.DataModuleCreate();
  module->DataModule = &dm;
  Frame frame(nullptr, module);
  dm.frame = &frame;
  for (const auto& [cle, valeur] : parametres) dm.ParametresConnexion.SetValue(cle, valeur);
  frame.Connecter();
  TTraitementBD traitement("T", "t.sql", "PS_T");
  auto start = Clock::now();
  dm.deadline = start + kLimit;
  lire(dm, frame, traitement);
  double seconds = Seconds(start);
  for (const auto& line : projet.Console.Lignes()) std::cerr << line << "\n";
  frame.Deconnecter();
  return {dm.rows, seconds};
}

// The generic route on `chaine`.
std::pair<int64_t, double> ThroughTheGenericRoute(const std::string& chaine) {
  return ThroughTheConnector<dabrel::TdmMIODBCPHA, dabrel::TfrMIKJ>(
      {{"bd", chaine}}, [](auto& dm, auto& frame, TTraitementBD& traitement) {
        dm.qryKJ()->SQL().SetText("SELECT * FROM t");
        frame.TraiterDonnee(&traitement);
      });
}

// Runs the native export; its rows (lines of output) and seconds.
std::pair<int64_t, double> Native(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  auto start = Clock::now();
  auto result = RunProgram(argv, env);
  double seconds = Seconds(start);
  if (result.status != 0) throw std::runtime_error(argv[0] + " failed: " + result.output.substr(0, 500));
  int64_t rows = 0;
  for (char c : result.output) rows += c == '\n';
  return {rows, seconds};
}

void Print(const std::string& kind, std::pair<int64_t, double> connector, const std::string& program,
           std::pair<int64_t, double> native) {
  std::printf("connector=%s rows=%lld connector_rows_s=%.0f native=%s native_rows_s=%.0f\n", kind.c_str(),
              static_cast<long long>(connector.first), connector.first / connector.second, program.c_str(),
              native.first / native.second);
  std::fflush(stdout);
}

const std::string kColumns = "id INTEGER, nom VARCHAR(40), montant NUMERIC(12,2), jour DATE";

void OdbcSqlite() {
  testing_support::TempFolder folder("connector_rows_sqlite");
  const std::string file = folder.Native("source.db");
  auto seeded = RunProgram({"/usr/bin/sqlite3", file,
                            "CREATE TABLE t (" + kColumns + ");"
                            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                                std::to_string(kRows) +
                                ") INSERT INTO t SELECT x, 'Client n° ' || x, x * 0.01, "
                                "date('2000-01-01', '+' || (x % 5000) || ' days') FROM c;"});
  if (seeded.status != 0) throw std::runtime_error("sqlite3: " + seeded.output);
  auto connector = ThroughTheGenericRoute("DRIVER={SQLite3};Database=" + file);
  auto native = Native({"/usr/bin/sqlite3", "-csv", file, "SELECT * FROM t"}, {});
  Print("odbc-sqlite", connector, "sqlite3-csv", native);
}

void OdbcPostgresql() {
  testing_support::PostgresServer server;
  server.Psql("CREATE DATABASE source");
  server.Psql("CREATE TABLE t (" + kColumns + ");"
              "INSERT INTO t SELECT x, 'Client n° ' || x, x * 0.01, DATE '2000-01-01' + (x % 5000) "
              "FROM generate_series(1, " + std::to_string(kRows) + ") AS x;", "source");
  const std::string dsn = "bench" + std::to_string(server.Port());
  testing_support::AddOdbcDataSource(dsn, "Driver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" +
                                              std::to_string(server.Port()) + "\nDatabase=source\nUsername=" +
                                              server.User() + "\nPassword=" + server.Password() + "\nUseDeclareFetch=1\nFetch=8192\n");
  auto connector = ThroughTheGenericRoute("DSN=" + dsn);
  std::vector<std::string> psql = server.PsqlArgv("source");
  psql.insert(psql.end(), {"-c", "COPY t TO STDOUT"});
  auto native = Native(psql, {server.PasswordEnv()});
  Print("odbc-postgresql", connector, "psql-copy", native);
}

// The built-in engine on a file, beside isql-fb on the same file.
void Firebird() {
  testing_support::UseFirebirdFolder();
  testing_support::TempFolder folder("connector_rows_fb");
  const std::string file = folder.Native("source.fdb");
  testing_support::Isql("CREATE DATABASE '" + file + "' USER 'SYSDBA' DEFAULT CHARACTER SET WIN1252;\n"
                        "CREATE TABLE t (" + kColumns + ");\nSET TERM ^;\n"
                        "EXECUTE BLOCK AS DECLARE x INTEGER = 1; BEGIN WHILE (x <= " + std::to_string(kRows) +
                        ") DO BEGIN INSERT INTO t VALUES (:x, 'Client ' || :x, :x * 0.01, "
                        "DATEADD(MOD(:x, 5000) DAY TO DATE '2000-01-01')); x = x + 1; END END^\nSET TERM ;^\nCOMMIT;\n");
  auto connector = ThroughTheConnector<dabrel::TdmMIFirebirdPHA, dabrel::TfrMIFirebird>(
      {{"connexion_locale", "1"}, {"bd", file}},
      [](auto&, auto& frame, TTraitementBD& traitement) { frame.TraiterDonnee(&traitement); });
  testing_support::TempFolder scripts("connector_rows_isql");
  const std::string script = scripts.Native("select.sql");
  scripts.Write("select.sql", "CONNECT '" + file + "';\nSET HEADING OFF;\nSELECT * FROM t;\n");
  auto native = Native({"/usr/bin/isql-fb", "-q", "-user", "SYSDBA", "-i", script}, {});
  Print("firebird", connector, "isql-fb", native);
}

// A server on a loopback port, beside the client's unbuffered batch output from the same server.
void MySQL() {
  testing_support::MariaDbServer server;
  const std::string password = testing_support::RandomHexPassword();
  server.Sql("CREATE DATABASE source; CREATE USER 'lecteur'@'127.0.0.1' IDENTIFIED BY '" + password +
             "'; GRANT SELECT ON source.* TO 'lecteur'@'127.0.0.1';");
  server.Sql("CREATE TABLE t (" + kColumns + ") DEFAULT CHARSET latin1; SET SESSION max_recursive_iterations = " +
             std::to_string(kRows) + "; INSERT INTO t WITH RECURSIVE c(x) AS "
             "(SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(kRows) +
             ") SELECT x, CONCAT('Client ', x), x * 0.01, DATE_ADD('2000-01-01', INTERVAL x % 5000 DAY) FROM c;",
             "source");
  testing_support::ScopedEnv port("MYSQL_TCP_PORT", std::to_string(server.Port()));
  auto connector = ThroughTheConnector<dabrel::TdmMIMySQLPHA, dabrel::TfrMIMySQL>(
      {{"connexion_locale", "0"}, {"serveur", "127.0.0.1"}, {"utilisateur", "lecteur"}, {"mot_de_passe", password},
       {"bd", "source"}},
      [](auto& dm, auto& frame, TTraitementBD& traitement) {
        dm.ChargerDataSet(nullptr, "SELECT * FROM t");
        frame.TraiterDonnee(&traitement, dm.dataset);
      });
  auto native = Native({"/usr/bin/mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", std::to_string(server.Port()),
                        "-u", "lecteur", "--batch", "--quick", "--skip-column-names", "--database=source", "-e",
                        "SELECT * FROM t"},
                       {"MYSQL_PWD=" + password});
  Print("mysql", connector, "mariadb-batch-quick", native);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::pair<std::string, std::function<void()>>> kinds = {
      {"odbc-sqlite", OdbcSqlite}, {"odbc-postgresql", OdbcPostgresql}, {"firebird", Firebird}, {"mysql", MySQL}};
  std::vector<std::string> wanted(argv + 1, argv + argc);
  testing_support::OdbcFolder();
  int status = 0;
  for (const auto& [name, run] : kinds) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) continue;
    try {
      run();
    } catch (const std::exception& e) {
      std::cerr << name << ": " << e.what() << "\n";
      status = 1;
    }
  }
  return status;
}

// Rows per second from a source table of 200,000 rows through each
// connector into the import tool's stand-in (one ExecuterPS call per row,
// keeping nothing), beside the source server's own fastest export in the
// same run. One line per kind:
//   connector=<kind> rows=<n> connector_rows_s=<rate> native=<program> native_rows_s=<rate>
// Usage: connector_rows_bench [kind...]   (kinds: odbc-sqlite odbc-postgresql postgresql; default all)
// Each kind stops reading after a minute.
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "connectors/frames.h"
#include "connectors/odbc.h"
#include "connectors/postgres.h"
#include "testing/odbc_drivers.h"
#include "testing/postgres_server.h"
#include "testing/temp_folder.h"

namespace {
using namespace importtool;
using Clock = std::chrono::steady_clock;
using testing_support::RunProgram;

constexpr int kRows = 200000;
constexpr auto kLimit = std::chrono::seconds(60);

// The tool's data module, keeping nothing, stopping the frame at the time limit.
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

// Reads SELECT * FROM t through the generic route on `chaine`; rows and seconds.
std::pair<int64_t, double> ThroughTheConnector(const std::string& chaine) {
  testing_support::TempFolder folder("connector_rows");
  TProjet projet(folder.Write("projet.xml", "<projet><modules><import nom=\"bench\"/></modules></projet>"));
  TModule* module = projet.Modules.at(0).get();
  Receiver<dabrel::TdmMIODBCPHA> dm(nullptr, module);
  dm.DataModuleCreate();
  module->DataModule = &dm;
  dabrel::TfrMIKJ frame(nullptr, module);
  dm.frame = &frame;
  dm.ParametresConnexion.SetValue("bd", chaine);
  frame.Connecter();
  dm.qryKJ()->SQL().SetText("SELECT * FROM t");
  TTraitementBD traitement("T", "t.sql", "PS_T");
  auto start = Clock::now();
  dm.deadline = start + kLimit;
  frame.TraiterDonnee(&traitement);
  double seconds = Seconds(start);
  for (const auto& line : projet.Console.Lignes()) std::cerr << line << "\n";
  return {dm.rows, seconds};
}

// Reads SELECT * FROM t through the PostgreSQL frame (its treatment's script) and data module.
std::pair<int64_t, double> ThroughPostgreSQL(const testing_support::PostgresServer& server) {
  testing_support::TempFolder folder("connector_rows_pg");
  folder.Write("t.sql", "SELECT * FROM t");
  TProjet projet(folder.Write("projet.xml", "<projet><modules><import nom=\"bench\" ressources=\"" + folder.Path() +
                                                "\"/></modules></projet>"));
  TModule* module = projet.Modules.at(0).get();
  Receiver<dabrel::TdmMIPostgreSQLPHA> dm(nullptr, module);
  dm.DataModuleCreate();
  module->DataModule = &dm;
  dabrel::TfrMIPostgreSQL frame(nullptr, module);
  dm.frame = &frame;
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"serveur", "127.0.0.1"}, {"bd", "source"}, {"utilisateur", server.User()}, {"mot_de_passe", server.Password()}})
    dm.ParametresConnexion.SetValue(key, value);
  // The connector's port setting names the bench's server.
  ::setenv("DABREL_INI",
           folder.Write("Dabrel.ini", "[Defauts]\r\nPostgreSQLPort=" + std::to_string(server.Port()) + "\r\n").c_str(), 1);
  frame.TfrModule::Connecter();
  ::unsetenv("DABREL_INI");
  TTraitementBD traitement("T", "t.sql", "PS_T");
  auto start = Clock::now();
  dm.deadline = start + kLimit;
  frame.TraiterDonnee(&traitement);
  double seconds = Seconds(start);
  for (const auto& line : projet.Console.Lignes()) std::cerr << line << "\n";
  return {dm.rows, seconds};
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
  auto connector = ThroughTheConnector("DRIVER={SQLite3};Database=" + file);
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
  auto connector = ThroughTheConnector("DSN=" + dsn);
  std::vector<std::string> psql = server.PsqlArgv("source");
  psql.insert(psql.end(), {"-c", "COPY t TO STDOUT"});
  auto native = Native(psql, {server.PasswordEnv()});
  Print("odbc-postgresql", connector, "psql-copy", native);
}

void Postgresql() {
  testing_support::PostgresServer server;
  server.Psql("CREATE DATABASE source");
  server.Psql("CREATE TABLE t (" + kColumns + ");"
              "INSERT INTO t SELECT x, 'Client n° ' || x, x * 0.01, DATE '2000-01-01' + (x % 5000) "
              "FROM generate_series(1, " + std::to_string(kRows) + ") AS x;", "source");
  auto connector = ThroughPostgreSQL(server);
  std::vector<std::string> psql = server.PsqlArgv("source");
  psql.insert(psql.end(), {"-c", "COPY t TO STDOUT"});
  auto native = Native(psql, {server.PasswordEnv()});
  Print("postgresql", connector, "psql-copy", native);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::pair<std::string, std::function<void()>>> kinds = {
      {"odbc-sqlite", OdbcSqlite}, {"odbc-postgresql", OdbcPostgresql}, {"postgresql", Postgresql}};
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

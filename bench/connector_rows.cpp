// Rows per second from a source table of 200,000 rows through each
// connector into the import tool's stand-in (one ExecuterPS call per row,
// keeping nothing), beside the source server's own fastest export in the
// same run. One line per kind:
//   connector=<kind> rows=<n> connector_rows_s=<rate> native=<program> native_rows_s=<rate>
// Usage: connector_rows_bench [kind...]
//   (kinds: odbc-sqlite odbc-postgresql postgresql oledb-sqlite paradox firebird mysql;
//   default all)
// Paradox has no server export: its native figure is a plain pxlib read loop of the same table.
// Each kind stops reading after a minute.
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "connectors/firebird.h"
#include "connectors/frames.h"
#include "connectors/mysql.h"
#include "connectors/odbc.h"
#include "connectors/postgres.h"
#include "connectors/oledb.h"
#include "connectors/paradox.h"

extern "C" {
#include <paradox.h>
}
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

using Parametres = std::vector<std::pair<std::string, std::string>>;

// Connects `Frame` and its data module with `parametres`, then reads SELECT *
// FROM t: through `lire` when given, else through the frame's main query (the
// generic route) or the treatment's script t.sql; rows and seconds.
template <class DataModule, class Frame>
std::pair<int64_t, double> ThroughTheConnector(
    const Parametres& parametres, const std::string& acces = {},
    const std::function<void(Receiver<DataModule>&, Frame&, TTraitementBD&)>& lire = {}) {
  testing_support::TempFolder folder("connector_rows");
  folder.Write("t.sql", "SELECT * FROM t");
  TProjet projet(folder.Write("projet.xml", "<projet repertoire=\"" + folder.Path() +
                                                "\"><modules><import nom=\"bench\" ressources=\"" + folder.Path() +
                                                "\">" + acces + "</import></modules></projet>"));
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
  if (lire) {
    lire(dm, frame, traitement);
  } else {
    if (dm.qryKJ()) dm.qryKJ()->SQL().SetText("SELECT * FROM t");
    frame.TraiterDonnee(&traitement);
  }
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

using ThroughODBC = std::function<std::pair<int64_t, double>(const std::string&)>;
const ThroughODBC kGenericRoute = [](const std::string& c) {
  return ThroughTheConnector<dabrel::TdmMIODBCPHA, dabrel::TfrMIKJ>({{"bd", c}});
};

// A SQLite file of kRows rows, read through `kind`'s connector on its string, beside sqlite3 -csv.
void Sqlite(const std::string& kind, ThroughODBC through, const std::function<std::string(const std::string&)>& chaine) {
  testing_support::TempFolder folder("connector_rows_sqlite");
  const std::string file = folder.Native("source.db");
  auto seeded = RunProgram({"/usr/bin/sqlite3", file,
                            "CREATE TABLE t (" + kColumns + ");"
                            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                                std::to_string(kRows) +
                                ") INSERT INTO t SELECT x, 'Client n° ' || x, x * 0.01, "
                                "date('2000-01-01', '+' || (x % 5000) || ' days') FROM c;"});
  if (seeded.status != 0) throw std::runtime_error("sqlite3: " + seeded.output);
  auto connector = through(chaine(file));
  auto native = Native({"/usr/bin/sqlite3", "-csv", file, "SELECT * FROM t"}, {});
  Print(kind, connector, "sqlite3-csv", native);
}

void OdbcSqlite() {
  Sqlite("odbc-sqlite", kGenericRoute, [](const std::string& file) { return "DRIVER={SQLite3};Database=" + file; });
}

void OledbSqlite() {
  Sqlite("oledb-sqlite", [](const std::string& c) { return ThroughTheConnector<dabrel::TdmMIOLEDBPHA, dabrel::TfrMIOLEDB>({{"bd", c}}); },
         [](const std::string& file) {
    return "Provider=MSDASQL.1;Extended Properties=\"DRIVER={SQLite3};Database=" + file + "\"";
  });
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
  auto connector = kGenericRoute("DSN=" + dsn);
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

// A Paradox table of kRows rows written with pxlib.
void EcrireParadox(const std::string& file) {
  PX_boot();
  pxdoc_t* px = PX_new();
  const char* names[] = {"ID", "NOM", "MONTANT", "JOUR"};
  const char types[] = {pxfLong, pxfAlpha, pxfNumber, pxfDate};
  const int lengths[] = {4, 40, 8, 4};
  auto* fields = static_cast<pxfield_t*>(px->malloc(px, sizeof(pxfield_t) * 4, "bench"));
  for (int i = 0; i < 4; ++i) {
    fields[i].px_fname = static_cast<char*>(px->malloc(px, std::strlen(names[i]) + 1, "bench"));
    std::strcpy(fields[i].px_fname, names[i]);
    fields[i].px_ftype = types[i];
    fields[i].px_flen = lengths[i];
    fields[i].px_fdc = 0;
  }
  if (PX_create_file(px, fields, 4, file.c_str(), pxfFileTypNonIndexDB) < 0) throw std::runtime_error("pxlib create");
  for (int x = 1; x <= kRows; ++x) {
    std::string nom = "Client " + std::to_string(x);
    pxval_t v[4] = {};
    v[0].type = pxfLong; v[0].value.lval = x;
    v[1].type = pxfAlpha; v[1].value.str.val = nom.data(); v[1].value.str.len = static_cast<int>(nom.size());
    v[2].type = pxfNumber; v[2].value.dval = x * 0.01;
    v[3].type = pxfDate; v[3].value.lval = PX_GregorianToSdn(2000, 1, 1) - 1721425 + x % 5000;
    pxval_t* row[4] = {&v[0], &v[1], &v[2], &v[3]};
    if (PX_insert_record(px, row) < 0) throw std::runtime_error("pxlib insert");
  }
  PX_close(px);
  PX_delete(px);
}

// The plain read loop: every record's values, nothing kept.
std::pair<int64_t, double> LirePxlib(const std::string& file) {
  auto start = Clock::now();
  pxdoc_t* px = PX_new();
  if (PX_open_file(px, file.c_str()) < 0) throw std::runtime_error("pxlib open");
  int64_t rows = 0;
  const int fields = PX_get_num_fields(px);
  for (int n = 0, count = PX_get_num_records(px); n < count; ++n) {
    pxval_t** values = PX_retrieve_record(px, n);
    if (!values) break;
    for (int i = 0; i < fields; ++i) {
      if (values[i]->type == pxfAlpha && values[i]->value.str.val) px->free(px, values[i]->value.str.val);
      px->free(px, values[i]);
    }
    px->free(px, values);
    ++rows;
  }
  PX_close(px);
  PX_delete(px);
  return {rows, Seconds(start)};
}

void Paradox() {
  testing_support::TempFolder folder("connector_rows_px");
  EcrireParadox(folder.Native("T.DB"));
  testing_support::TempFolder pf("connector_rows_pf");
  std::filesystem::create_directories(pf.Native("Common Files/Borland Shared/BDE"));
  setenv("ProgramFiles", pf.Path().c_str(), 1);
  auto connector = ThroughTheConnector<dabrel::TdmMIBDEPHA, dabrel::TfrMIBDE>({{"bd", folder.Path()}}, "<acces_base bd=\"" +
                                                                                                folder.Path() + "\"/>");
  unsetenv("ProgramFiles");
  Print("paradox", connector, "pxlib-loop", LirePxlib(folder.Native("T.DB")));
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
      {{"connexion_locale", "1"}, {"bd", file}});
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
      {}, [](auto& dm, auto& frame, TTraitementBD& traitement) {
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
      {"odbc-sqlite", OdbcSqlite}, {"odbc-postgresql", OdbcPostgresql}, {"postgresql", Postgresql},
      {"oledb-sqlite", OledbSqlite}, {"paradox", Paradox},   {"firebird", Firebird},
      {"mysql", MySQL}};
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

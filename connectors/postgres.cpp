/*
 * Connects the import tool to a PostgreSQL server. DataModuleCreate must run first, as it ties
 * both queries and the script to one shared connection; ConnexionBD then fills that connection
 * from the parameters and opens it. The access methods all work on the member dataset, whichever
 * dataset the caller passes, so loading a new SQL text discards the previous result.
 */
#include "connectors/postgres.h"

#include <charconv>

#include "connectors/settings.h"
#include "importtool/errors.h"
#include "platform/text_literal.h"

namespace dabrel {
using namespace importtool;
using namespace platform::literals;

TdmMIPostgreSQLPHA* dmMIPostgreSQLPHA = nullptr;

namespace {
const char* const kNonPrisEnCharge = "Fonctionnalité non prise en charge !"_w1252;
}

int PortPostgreSQL() {
  std::string texte = Reglage("PostgreSQLPort", "5432");
  int port = 0;
  auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), port);
  // The whole text must be a number within range: "5433x" stops before its end and "70000" is
  // above 65535, so both give 5432.
  return ec == std::errc() && fin == texte.data() + texte.size() && port > 0 && port <= 65535 ? port : 5432;
}

TdmMIPostgreSQLPHA::~TdmMIPostgreSQLPHA() {
  // Another data module may have registered itself since; its pointer must survive this
  // destruction.
  if (dmMIPostgreSQLPHA == this) dmMIPostgreSQLPHA = nullptr;
}

void TdmMIPostgreSQLPHA::DataModuleCreate() {
  TdmVarnelPHA::DataModuleCreate();
  qryPostgreSQL.Connection = &dbPostgreSQL;
  dataset.Connection = &dbPostgreSQL;
  script.Connection = &dbPostgreSQL;
  dmMIPostgreSQLPHA = this;
}

void TdmMIPostgreSQLPHA::ConnexionBD() {
  if (dbPostgreSQL.Connected()) DeconnexionBD();
  dbPostgreSQL.HostName = ParametresConnexion.Value("serveur");
  dbPostgreSQL.Database = ParametresConnexion.Value("bd");
  dbPostgreSQL.User = ParametresConnexion.Value("utilisateur");
  dbPostgreSQL.Password = ParametresConnexion.Value("mot_de_passe");
  dbPostgreSQL.Port = PortPostgreSQL();
  dbPostgreSQL.Connect();
}

std::string TdmMIPostgreSQLPHA::RenvoyerChaineConnexion() {
  return dbPostgreSQL.User + "@" + dbPostgreSQL.HostName + ":" + dbPostgreSQL.Database;
}

void TdmMIPostgreSQLPHA::DeconnexionBD() {
  // Results do not outlive their connection in the data module.
  qryPostgreSQL.Close();
  dataset.Close();
  dbPostgreSQL.Disconnect();
}

std::unique_ptr<TStringList> TdmMIPostgreSQLPHA::RenvoyerTables() {
  // A query of its own, so that listing the tables leaves the rows open in dataset untouched.
  TPgRequete tables;
  tables.Connection = &dbPostgreSQL;
  tables.SetSQL(
      "SELECT table_name FROM information_schema.tables WHERE table_schema NOT IN ('pg_catalog', "
      "'information_schema') ORDER BY table_name");
  tables.Open();
  auto liste = std::make_unique<TStringList>();
  // Table names arrive as text through the default case of ValeurPg; std::get would throw on
  // another type.
  for (; !tables.Eof(); tables.Next()) liste->Add(std::get<std::string>(tables.Field(0)));
  return liste;
}

void TdmMIPostgreSQLPHA::ChargerDataSet(TDataSet*, const std::string& sql) {
  // Needed because TPgRequete::Open returns at once while a result is held, which would leave the
  // old rows in place.
  if (dataset.Active()) dataset.Close();
  dataset.SetSQL(sql);
  dataset.Open();
}

int32_t TdmMIPostgreSQLPHA::RenvoyerLignesAffectees(TDataSet*) {
  return static_cast<int32_t>(dataset.RowsAffected());
}

void TdmMIPostgreSQLPHA::ExecuterScript(const TStringList& lignes) {
  script.Script.Clear();
  for (const auto& l : lignes.Lignes()) script.Script.Add(l);
  script.Execute();
}

void TdmMIPostgreSQLPHA::Commit() { throw EAbstractError(kNonPrisEnCharge); }
void TdmMIPostgreSQLPHA::Rollback() { throw EAbstractError(kNonPrisEnCharge); }

// The dataset is a member of the data module, so it is closed here and can be loaded again.
bool TdmMIPostgreSQLPHA::LibererDataSet(TDataSet*) {
  if (dataset.Active()) dataset.Close();
  return false;
}

}  // namespace dabrel

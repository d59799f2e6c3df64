/*
 * Opens the project's MySQL database and, in local mode, also runs the server behind it.
 * ConnexionBD leads: it stops an old server, starts a new one, waits for it, restores a pending
 * dump and then connects to the named database. DemarrerMySQL fills FRepertoireMySQL and
 * FMDPMySQL, which the program paths, the readiness test, the restore and the shutdown all read,
 * so it has to run before them. Datasets and scripts share the single connection dbMySQL.
 */
#include "connectors/mysql.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "connectors/processus.h"
#include "connectors/settings.h"
#include "importtool/errors.h"
#include "importtool/projet.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/text_literal.h"

namespace dabrel {
namespace {
using namespace importtool;
using namespace platform::literals;
namespace fs = std::filesystem;

std::u16string Minuscules(const std::string& chemin) {
  return platform::LowerUtf16(platform::Utf8ToUtf16(chemin));
}

// The processes whose program is `programme` (as the system shows it or as
// it was started, through a link), compared without regard to case.
std::vector<pid_t> ProcessusDe(const std::string& programme) {
  const std::u16string cherche = Minuscules(programme);
  std::vector<pid_t> trouves;
  std::error_code ec;
  for (const auto& entree : fs::directory_iterator("/proc", ec)) {
    const std::string nom = entree.path().filename();
    // Only the entries of /proc with an all-digit name are processes.
    if (nom.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignore;
    // The link can be unreadable, for instance for another user's process; exe is then empty and
    // the command line decides.
    std::string exe = fs::read_symlink(entree.path() / "exe", ignore).string();
    std::string premier;
    if (FILE* f = std::fopen((entree.path() / "cmdline").c_str(), "rb")) {
      // Arguments in cmdline are separated by NUL bytes, so reading stops at the end of the first
      // one, the program as it was started.
      for (int c; (c = std::fgetc(f)) != EOF && c != '\0' && premier.size() < 4096;) premier += static_cast<char>(c);
      std::fclose(f);
    }
    if ((!exe.empty() && Minuscules(exe) == cherche) || (!premier.empty() && Minuscules(premier) == cherche))
      trouves.push_back(static_cast<pid_t>(std::stol(nom)));
  }
  return trouves;
}

bool Vivant(pid_t pid) {
  std::error_code ec;
  return fs::exists("/proc/" + std::to_string(pid), ec);
}

}  // namespace

TdmMIMySQLPHA* dmMIMySQLPHA = nullptr;

// The client on the dump, the password in its environment.
void TRestaurationDumpMySQL::LancerExecution() {
  // The base step runs first; FParametres is then read back as the structure RestaurerDumpMySQL
  // passed by address.
  TAttente::LancerExecution();
  const auto& p = *static_cast<const TParametresRestaurationDump*>(FParametres);
  Lancement l;
  // The MySQL programs accept --no-defaults only as the first option; it keeps the machine's
  // option files from changing the restore.
  l.argv = {p.Commande, "--no-defaults", "--socket=" + p.Socket, "--default-character-set=latin1",
            "-u", "root", "--database=" + p.BD};
  // Arguments show up in process listings, so the password is kept out of argv.
  l.environnement = {"MYSQL_PWD=" + p.MDP};
  l.entree = p.Dump;
  ResultatLancement r = Executer(l);
  if (r.statut != 0)
    throw EDatabaseError("Restauration du dump impossible (code " + std::to_string(r.statut) + ") : " + r.sortie);
}

TdmMIMySQLPHA::~TdmMIMySQLPHA() {
  if (dmMIMySQLPHA == this) dmMIMySQLPHA = nullptr;
}

void TdmMIMySQLPHA::DataModuleCreate() {
  TdmVarnelPHA::DataModuleCreate();
  dmMIMySQLPHA = this;
  // A setting of "0" turns the translation off, and text that is not a number makes std::stoi
  // throw.
  dataset.TraductionOEM = std::stoi(Reglage("MySQLPageOEM", "850"));
  Pause = [](int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

std::string TdmMIMySQLPHA::Socket() const {
  // The setting wins; without it the socket lies in the project folder, so each project folder
  // gets its own.
  std::string reglage = Reglage("MySQLSocket", "");
  if (!reglage.empty()) return platform::ToNativePath(reglage);
  return platform::ToNativePath(FModule->Projet->RepertoireProjet + "\\mysql.sock");
}

std::string TdmMIMySQLPHA::Programme(const char* nom) const {
  return platform::ToNativePath(FRepertoireMySQL + "\\Bin\\" + nom);
}

void TdmMIMySQLPHA::ConnexionBD() {
  if (Locale()) {
    TfrmAttenteModale attente(this);
    attente.Caption = "Démarrage du serveur MySQL local"_w1252;
    attente.Executer([this] { DemarrerMySQL(); });
    dbMySQL.HostName = "localhost";
    dbMySQL.User = "root";
    dbMySQL.Password = FMDPMySQL;
    dbMySQL.Socket = Socket();
  } else {
    dbMySQL.HostName = ParametresConnexion.Value("serveur");
    dbMySQL.User = ParametresConnexion.Value("utilisateur");
    dbMySQL.Password = ParametresConnexion.Value("mot_de_passe");
    // A socket path left from an earlier local connection must not follow the settings of a named
    // server.
    dbMySQL.Socket.clear();
  }
  // The restore needs the server that was just started. It empties dump_sql on success, so the
  // next ConnexionBD skips it.
  if (Locale() && !ParametresConnexion.Value("dump_sql").empty()) RestaurerDumpMySQL();
  try {
    dataset.Close();
    qryMySQL.Close();
    // Connect does nothing on an open connection, and the restore leaves one open without a
    // database. Disconnecting first is what makes the new Database value take effect.
    dbMySQL.Disconnect();
    dbMySQL.Database = ParametresConnexion.Value("bd");
    dbMySQL.Connect();
  } catch (...) {
    // In local mode this also asks the server to shut down, so a failed connection does not leave
    // it running.
    DeconnexionBD();
    throw;
  }
}

std::string TdmMIMySQLPHA::RenvoyerChaineConnexion() {
  return dbMySQL.User + "@" + dbMySQL.HostName + ":" + dbMySQL.Database;
}

void TdmMIMySQLPHA::DeconnexionBD() {
  dataset.Close();
  qryMySQL.Close();
  dbMySQL.Disconnect();
  // An empty FRepertoireMySQL means DemarrerMySQL has not run, so there is no server of ours to
  // stop and no path to mysqladmin.
  if (!Locale() || FRepertoireMySQL.empty()) return;
  Lancement arret;
  arret.argv = {Programme("mysqladmin"), "--no-defaults", "--socket=" + Socket(), "-u", "root", "shutdown"};
  arret.environnement = {"MYSQL_PWD=" + FMDPMySQL};
  arret.dossier = platform::ToNativePath(FModule->Projet->RepertoireApplication);
  Demarrer(arret);
}

void TdmMIMySQLPHA::ArreterServeurDuDossier() {
  // The process ids are taken before the shutdown request, so that there is something to wait on
  // afterwards. FRepertoireMySQL and FMDPMySQL must already be set, for the search as well as for
  // the request.
  std::vector<pid_t> serveurs = ProcessusDe(Programme("mysqld"));
  if (serveurs.empty()) return;
  DeconnexionBD();
  // One deadline serves all the servers found: if the first takes 20 s to go, the second has 10 s
  // left. Past it the method returns without an error.
  const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAttenteArretMs);
  for (pid_t pid : serveurs)
    while (Vivant(pid) && std::chrono::steady_clock::now() < fin)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void TdmMIMySQLPHA::AttendrePret() {
  // A connection of its own leaves dbMySQL untouched; it closes when the method returns.
  ConnexionMySQL essai;
  essai.HostName = "localhost";
  essai.User = "root";
  essai.Password = FMDPMySQL;
  essai.Socket = Socket();
  const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAttentePretMs);
  while (std::chrono::steady_clock::now() < fin) {
    try {
      essai.Connect();
      // A refused attempt leaves essai unconnected, so the next turn really tries again, 100 ms
      // later.
      return;
    } catch (const EDatabaseError&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // The connection that follows reports what is wrong.
}

void TdmMIMySQLPHA::DemarrerMySQL() {
  if (!Locale()) return;
  const TProjet& projet = *FModule->Projet;
  FRepertoireMySQL = projet.RepertoireApplication + "\\MySQL51";
  FMDPMySQL = Reglage("MySQLMotDePasse", "fenw");
  // The old server has to release the data folder and the socket before a new one starts on them.
  ArreterServeurDuDossier();

  const std::string donnees = platform::ToNativePath(projet.RepertoireProjet + "\\data");
  std::error_code ec;
  if (!fs::exists(donnees, ec)) {
    // The template, only where the project has no data of its own.
    fs::copy(platform::ToNativePath(FRepertoireMySQL + "\\data"), donnees, fs::copy_options::recursive, ec);
    if (ec) {
      // The box shows only the error number. No server is started in this case, so the caller's
      // next connection attempt is what fails.
      platform::ShowMessageBox("", std::to_string(ec.value()), platform::kMbOk);
      return;
    }
  }
  std::vector<std::string> argv = {Programme("mysqld"), "--no-defaults",
                                   "--basedir=" + platform::ToNativePath(FRepertoireMySQL), "--datadir=" + donnees};
  // The "version" parameter is passed to the server unchanged, as one more command-line option.
  if (std::string version = ParametresConnexion.Value("version"); !version.empty()) argv.push_back(version);
  argv.push_back("--socket=" + Socket());
  argv.push_back("--port=" + Reglage("MySQLPort", "3306"));
  argv.push_back("--bind-address=127.0.0.1");
  // mysqld refuses to run as root unless --user names an account.
  if (::geteuid() == 0) {
    const std::string compte = Reglage("MySQLCompte", "mysql");
    argv.push_back("--user=" + compte);
    // The copied folder belongs to the account the server runs as.
    if (passwd* p = ::getpwnam(compte.c_str())) {
      // lchown changes a symbolic link itself rather than its target. The walk stops at the first
      // failure, and an account unknown to the system leaves the ownership as it was.
      if (::lchown(donnees.c_str(), p->pw_uid, p->pw_gid) == 0)
        for (const auto& e : fs::recursive_directory_iterator(donnees, ec))
          if (::lchown(e.path().c_str(), p->pw_uid, p->pw_gid) != 0) break;
    }
  }
  Lancement serveur;
  serveur.argv = std::move(argv);
  serveur.dossier = platform::ToNativePath(projet.RepertoireApplication);
  Demarrer(serveur);
  Pause(3000);
  AttendrePret();
}

void TdmMIMySQLPHA::RestaurerDumpMySQL() {
  const std::string db = ParametresConnexion.Value("bd");
  // The attempts name no database: the one to restore may not exist yet.
  dbMySQL.Database.clear();
  // Three attempts at most, with a pause after each failure. If none succeeds, the query for the
  // databases below raises the "non connectée" error.
  for (int essai = 0; essai < 3 && !dbMySQL.Connected(); ++essai) {
    try {
      dbMySQL.Connect();
    } catch (const EDatabaseError&) {
      Pause(1000);
    }
  }
  const std::string nom = IdentifiantMySQL(db);
  // Colonne returns a finished list, so no result is still being read when the drop runs on the
  // same connection. Names are compared without regard to case.
  for (const std::string& base : dbMySQL.Colonne("show databases"))
    if (platform::LowerW1252(base) == platform::LowerW1252(db)) {
      dbMySQL.Executer("drop database " + nom);
      break;
    }
  dbMySQL.Executer("create database " + nom);
  TParametresRestaurationDump parametres{Programme("mysql"),
                                         platform::ToNativePath(ParametresConnexion.Value("dump_sql")), db, FMDPMySQL,
                                         Socket()};
  try {
    // The parameters live in this stack frame and are passed by address, so they must stay valid
    // until the execution has ended.
    AttendreFinExecution(
        this, 0, [](void* p) { return std::make_unique<TRestaurationDumpMySQL>(p); }, &parametres,
        "Restauration dump DIRUdir", 0, 0);
  } catch (...) {
    // A half-loaded database must not pass for a restored one. The inner handler absorbs a failed
    // drop, so the final throw still carries the error of the restore.
    try {
      dbMySQL.Executer("drop database " + nom);
    } catch (const EDatabaseError&) {
      // The restore's error is the one to report.
    }
    throw;
  }
  // Emptied only after success: a later connection would otherwise drop the database and lose the
  // changes made since.
  ParametresConnexion.SetValue("dump_sql", "");
}

std::unique_ptr<TStringList> TdmMIMySQLPHA::RenvoyerTables() {
  auto liste = std::make_unique<TStringList>();
  for (std::string& nom : dbMySQL.Colonne("show tables")) liste->Add(std::move(nom));
  return liste;
}

void TdmMIMySQLPHA::ChargerDataSet(TDataSet*, const std::string& sql) {
  // Open returns at once on an active query, so without this Close the old rows would stay in
  // place under the new SQL.
  dataset.Close();
  dataset.SetSQL(sql);
  dataset.Open();
}

int32_t TdmMIMySQLPHA::RenvoyerLignesAffectees(TDataSet*) { return static_cast<int32_t>(dataset.RowsAffected()); }

void TdmMIMySQLPHA::ExecuterScript(const TStringList& lignes) {
  script.Clear();
  for (const std::string& l : lignes.Lignes()) script.Add(l);
  // The whole script goes out as one string; the connection accepts several statements at a time,
  // and Executer reads through all their results.
  dbMySQL.Executer(script.Text());
}

void TdmMIMySQLPHA::Commit() { throw EAbstractError("Fonctionnalité non prise en charge !"_w1252); }
void TdmMIMySQLPHA::Rollback() { throw EAbstractError("Fonctionnalité non prise en charge !"_w1252); }

bool TdmMIMySQLPHA::LibererDataSet(TDataSet*) {
  dataset.Close();
  return false;
}

}  // namespace dabrel

#pragma once
// The MySQL connector: a database on a named server (connexion_locale "0":
// serveur, utilisateur, mot_de_passe), or on a local server started from
// the tool's folder ("MySQL51" in RepertoireApplication) on the project's
// data folder, logged in as root with the package's root password setting,
// after restoring the dump named by dump_sql once.
//
// The local server: a server already running from the same program (full
// path compared without regard to case) is shut down and waited for (at
// most kAttenteArretMs); the template data folder is copied into the
// project only when it has none (an existing one is used as it is); the
// server listens on the socket and port settings and 127.0.0.1 only, as
// the account setting when we are root; the start waits 3 s (`Pause`),
// then until the server answers (at most kAttentePretMs).
// The restore: drop the database when present, create it, run the client
// on the dump (exit status checked); on failure the database is dropped
// and dump_sql kept. Passwords reach the programs through MYSQL_PWD.
#include <cstdint>
#include <functional>
#include <string>

#include "connectors/acces_bd.h"
#include "connectors/mysql_client.h"
#include "importtool/attente.h"
#include "importtool/data_module.h"

namespace dabrel {

inline constexpr int32_t kAttenteArretMs = 30'000;
inline constexpr int32_t kAttentePretMs = 60'000;

struct TParametresRestaurationDump {
  std::string Commande;   // the client program (native path)
  std::string Dump;       // the dump file
  std::string BD;         // the database
  std::string MDP;        // root's password
  std::string Socket;     // the local server's socket
};

class TRestaurationDumpMySQL : public importtool::TAttente {
 public:
  using TAttente::TAttente;
  // Raises EDatabaseError with the client's message when it fails.
  void LancerExecution() override;
};

class TdmMIMySQLPHA : public importtool::TdmVarnelPHA, public IAccesBD {
 public:
  using TdmVarnelPHA::TdmVarnelPHA;
  ~TdmMIMySQLPHA() override;

  void DataModuleCreate() override;
  void ConnexionBD() override;
  std::string RenvoyerChaineConnexion() override;
  void DeconnexionBD() override;

  importtool::TDataSet* RenvoyerDataSet() override { return &dataset; }
  std::unique_ptr<importtool::TStringList> RenvoyerTables() override;
  // Loads the data module's own dataset, whatever the argument.
  void ChargerDataSet(importtool::TDataSet* dataset, const std::string& sql) override;
  int32_t RenvoyerLignesAffectees(importtool::TDataSet* dataset) override;
  void ExecuterScript(const importtool::TStringList& lignes) override;
  void Commit() override;
  void Rollback() override;
  std::exception_ptr GererExceptionDataSet(std::exception_ptr erreur) override { return erreur; }
  bool LibererDataSet(importtool::TDataSet* dataset) override;

  void DemarrerMySQL();
  void RestaurerDumpMySQL();

  ConnexionMySQL dbMySQL;
  RequeteMySQL qryMySQL{&dbMySQL}, dataset{&dbMySQL};
  importtool::TStringList script;
  std::string FRepertoireMySQL, FMDPMySQL;
  // The fixed waits (3 s after the start, 1 s between the restore's attempts).
  std::function<void(int32_t ms)> Pause;

 private:
  bool Locale() const { return ParametresConnexion.Value("connexion_locale") == "1"; }
  std::string Socket() const;
  std::string Programme(const char* nom) const;
  void ArreterServeurDuDossier();
  void AttendrePret();
};

extern TdmMIMySQLPHA* dmMIMySQLPHA;

}  // namespace dabrel

#pragma once
// The SQL Server connector: the OLE DB family on provider SQLOLEDB (a named
// server) or SQLNCLI (the local one). With Windows authentication, a data
// file among the project's files and a local server running, a database of
// the same name is first set offline and detached on master; the final
// connection then attaches the data file. Values reach the server bound
// (the count, sp_detach_db) or quoted as one identifier by the server's
// rule (QUOTENAME: brackets, "]" doubled); connection-string values are
// quoted by the OLE DB string's rule.
#include <string>

#include "connectors/oledb.h"

namespace dabrel {

class TdmMISQLServeurPHA : public TdmMIOLEDBPHA {
 public:
  using TdmMIOLEDBPHA::TdmMIOLEDBPHA;
  ~TdmMISQLServeurPHA() override;
  void DataModuleCreate() override;
  void ConnexionBD() override;
  std::string RenvoyerChaineConnexion() override;
  void DeconnexionBD() override;

  const std::string& FichierData() const { return fichierData_; }
  // Keeps the path only when that file exists (else empty).
  void SetFichierData(const std::string& chemin);

  // The connection string of the Part's format, values quoted.
  std::string ChaineConnexion(const std::string& securite, const std::string& utilisateur,
                              const std::string& motDePasse, const std::string& catalogue,
                              const std::string& fichier, const std::string& source) const;

 private:
  void DetacherBase();
  std::string fichierData_;
};

extern TdmMISQLServeurPHA* dmMISQLServeurPHA;

// The frame's look-up of the data file: from the current record of the
// missing-files dataset of dmMISQLServeurPHA, the first name whose extension
// is exactly ".mdf", after the project's folder; FichierData takes it.
void ChercherFichierData(importtool::TfrModule& frame);

// `nom` as one SQL Server identifier: between brackets, "]" doubled; a
// database error beyond the 128 characters of a name.
std::string QuoteName(const std::string& nom);

}  // namespace dabrel

#pragma once
// The ODBC connector: the generic route over the package's ODBC classes.
// The connection string is the parameter bd (a DSN or "DRIVER=...;...");
// ConnexionBD builds the connection (without the login prompt) and the
// main query but does not open it: the connection opens on first use.
#include "connectors/kj.h"

namespace dabrel {

class TdmMIODBCPHA : public TdmMIKJPHA {
 public:
  using TdmMIKJPHA::TdmMIKJPHA;
  ~TdmMIODBCPHA() override;
  void DataModuleCreate() override;
  void ConnexionBD() override;
  void DeconnexionBD() override;
};

extern TdmMIODBCPHA* dmMIODBCPHA;

}  // namespace dabrel

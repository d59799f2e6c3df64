/*
 * Sets up a data module's ODBC connection and main query from its parameters, and closes the
 * queries before the connection they read from.
 */
#include "connectors/odbc.h"

#include "importtool/kj_odbc.h"

namespace dabrel {
using namespace importtool;

TdmMIODBCPHA* dmMIODBCPHA = nullptr;

TdmMIODBCPHA::~TdmMIODBCPHA() {
  // Another module may have taken the global since; only its present holder clears it.
  if (dmMIODBCPHA == this) dmMIODBCPHA = nullptr;
}

void TdmMIODBCPHA::DataModuleCreate() {
  TdmMIKJPHA::DataModuleCreate();
  dmMIODBCPHA = this;
}

void TdmMIODBCPHA::ConnexionBD() {
  // A query built by RenvoyerDataSet uses the connection too: it goes with it.
  LibererRequetes();
  FdbKJ.reset();
  auto connexion = std::make_unique<TKJODBCConnexion>();
  connexion->LoginPrompt = false;
  connexion->ChaineConnexion = ParametresConnexion.Value("bd");
  FdbKJ = std::move(connexion);
  FqryKJ = std::make_unique<TKJODBCRequete>();
  FqryKJ->SetKJConnexion(FdbKJ.get());
}

void TdmMIODBCPHA::DeconnexionBD() {
  if (FdbKJ && FdbKJ->Connected()) {
    if (Fqry) Fqry->Fermer();
    if (FqryKJ) FqryKJ->Fermer();
    FdbKJ->Close();
  }
}

}  // namespace dabrel

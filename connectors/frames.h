#pragma once
// The wizard frames and connection dialogs of every source kind: their
// connection mode, dialog, parameter table, the rule that allows a
// connection, and the dialogs' own controls. What a frame does with its own
// data module (its treatments' queries, BDE's connection) comes with its kind.
#include <memory>

#include "importtool/forms.h"
#include "connectors/parametres.h"
#include "importtool/frame.h"
#include "connectors/postgres_dialog.h"

namespace dabrel {

using importtool::TCheckBox;
using importtool::TEdit;
using importtool::TFileEdit;
using importtool::TFolderEdit;
using importtool::TfrmConnexionServeur;
using importtool::TfrVarnel;
using importtool::TLabel;
using importtool::TMemo;
using importtool::TModule;
using importtool::TStringList;

// Frames whose parameters follow a table (Part of every kind but OLE DB and the generic route).
class TfrAvecParametres : public TfrVarnel {
 public:
  using TfrVarnel::TfrVarnel;
  void RenvoyerParametresConnexion() override;
  void StockerParametresConnexion() override;

 protected:
  virtual TableParametres Table() const = 0;
};

class TfrMIFirebird : public TfrAvecParametres {
 public:
  TfrMIFirebird(void* owner, TModule* module);
  void frMIFirebird_AvantConnecter(void* Sender, bool& Autorise);
  // A treatment with a script reads its rows through ZQuery1 of dmMIFirebirdPHA.
  using TfrAvecParametres::TraiterDonnee;
  void TraiterDonnee(importtool::TTraitementBD* traitement) override;

 protected:
  TableParametres Table() const override;
};

// Loads each treatment's script into qryOLEDB of the OLE DB data module created last.
class TfrMIOLEDB : public TfrVarnel {
 public:
  using TfrVarnel::TfrVarnel;
  using TfrVarnel::TraiterDonnee;
  void TraiterDonnee(importtool::TTraitementBD* traitement) override;
};

class TfrMIHyperFile : public TfrMIOLEDB {
 public:
  TfrMIHyperFile(void* owner, TModule* module);
  void actAccesBDParametresExecute(void* Sender) override;
  void RenvoyerParametresConnexion() override;
  void StockerParametresConnexion() override;
  void frMIHyperFile_AvantConnecter(void* Sender, bool& Autorise);
};

class TfrMISQLServeur : public TfrMIOLEDB {
 public:
  TfrMISQLServeur(void* owner, TModule* module);
  void RenvoyerParametresConnexion() override;
  void StockerParametresConnexion() override;
  void frMIServeurSQL_AvantConnecter(void* Sender, bool& Autorise);
};

class TfrMIMySQL : public TfrAvecParametres {
 public:
  TfrMIMySQL(void* owner, TModule* module);
  void Connecter() override;
  void frMIMySQL_AvantConnecter(void* Sender, bool& Autorise);

 protected:
  TableParametres Table() const override;
};

class TfrMIBDE : public TfrAvecParametres {
 public:
  TfrMIBDE(void* owner, TModule* module);
  void actAccesBDParametresExecute(void* Sender) override;
  void Connecter() override;
  void Deconnecter() override;
  using TfrAvecParametres::TraiterDonnee;
  void TraiterDonnee(importtool::TTraitementBD* traitement) override;
  void frMIBDE_AvantConnecter(void* Sender, bool& Autorise);

 protected:
  TableParametres Table() const override;
};

class TfrMIPostgreSQL : public TfrAvecParametres {
 public:
  TfrMIPostgreSQL(void* owner, TModule* module);
  // The parameters need administrator rights; without them a message says so.
  void actAccesBDParametresExecute(void* Sender) override;
  using TfrAvecParametres::TraiterDonnee;
  // A treatment's script goes into qryPostgreSQL of the data module created last.
  void TraiterDonnee(importtool::TTraitementBD* traitement) override;
  void Connecter() override;
  void frMIPostgreSQL_AvantConnecter(void* Sender, bool& Autorise);

 protected:
  TableParametres Table() const override;
};

// Dialogs. Each loads its own controls, runs the base's ShowModal and
// writes its controls back whatever the result.
class TfrmFirebirdConnexionServeur : public TfrmConnexionServeur {
 public:
  explicit TfrmFirebirdConnexionServeur(TModule* module);
  int ShowModal(TStringList& parametres) override;
  TFileEdit edtCheminBD;
};

class TfrmHyperFileConnexionServeur : public TfrmConnexionServeur {
 public:
  explicit TfrmHyperFileConnexionServeur(TModule* module);
  int ShowModal(TStringList& parametres) override;
  TFolderEdit edtCheminBD;
  TFileEdit edtAnalyse;
  TLabel lblAnalyse;
};

class TfrmSQLServeurConnexionServeur : public TfrmConnexionServeur {
 public:
  explicit TfrmSQLServeurConnexionServeur(TModule* module);
  int ShowModal(TStringList& parametres) override;
  TCheckBox chkAuthWindows;
};

class TfrmMySQLConnexionServeur : public TfrmConnexionServeur {
 public:
  explicit TfrmMySQLConnexionServeur(TModule* module);
  int ShowModal(TStringList& parametres) override;
  TLabel lblOptions, lblDumpSQL;
  TMemo mmOptions;
  TFileEdit edtDumpSQL;
};

class TfrmBDEConnexionServeur : public TfrmConnexionServeur {
 public:
  explicit TfrmBDEConnexionServeur(TModule* module);
  int ShowModal(TStringList& parametres) override;
  TFolderEdit edtCheminBD;
};

// No frame creates it; its close handler does nothing.
class TfrmOracleConnexionServeur : public TfrmConnexionServeur {
 public:
  explicit TfrmOracleConnexionServeur(TModule* module);
};

}  // namespace dabrel

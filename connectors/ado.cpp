/*
 * Gives ADO-style connections and queries on top of a replaceable driver object. TADOConnection
 * tracks whether it is open and in a transaction, and refuses calls that do not suit that state
 * before they reach the driver. TADOQuery borrows the connection, which must outlive it, and gets
 * from its driver a request that it owns while open. PiloteODBC is the default driver and passes
 * the work to the importtool ODBC classes.
 */
#include "connectors/ado.h"

#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <cmath>

#include "connectors/oledb_chaine.h"
#include "importtool/errors.h"
#include "importtool/kj_odbc.h"
#include "platform/text_literal.h"

namespace dabrel {
using namespace importtool;
using namespace platform::literals;

namespace {

class PiloteODBC : public PiloteSQL {
 public:
  void Connecter(const std::string& chaineODBC) override {
    connexion_.Close();
    connexion_.LoginPrompt = false;
    connexion_.ChaineConnexion = chaineODBC;
    connexion_.Handle();
  }
  void Deconnecter() override { connexion_.Close(); }
  void SetAutoCommit(bool actif) override { connexion_.SetAutoCommit(actif); }
  void FinTransaction(bool valider) override { connexion_.FinTransaction(valider); }
  TStringList Tables() override { return connexion_.Tables(); }
  std::unique_ptr<TKJRequete> Requete(const std::string& sql, const std::vector<Valeur>& valeurs,
                                      unsigned delai) override {
    auto requete = std::make_unique<TKJODBCRequete>();
    // The request keeps the address of this driver's connection, so it must not be used after the
    // driver is destroyed.
    requete->SetKJConnexion(&connexion_);
    requete->SQL().SetText(sql);
    requete->Parametres = valeurs;
    requete->DelaiRequete = delai;
    return requete;
  }

 private:
  TKJODBCConnexion connexion_;
};

[[noreturn]] void NonConnecte() { throw EDatabaseError("Connexion ADO fermée"_w1252); }

}  // namespace

std::unique_ptr<PiloteSQL> NouveauPiloteODBC() { return std::make_unique<PiloteODBC>(); }

// A failure to allocate the ODBC environment also gives false, so "no" can mean that the driver
// manager did not answer.
bool PiloteODBCInstalle(const std::string& nom) {
  SQLHENV env = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  bool trouve = false;
  SQLCHAR description[256], attributs[1024];
  SQLSMALLINT longueur = 0, longueurAttributs = 0;
  // The first call asks for the first driver, later ones for the next, until a match or the end.
  // Attributes too long for the buffer give success with information, which SQL_SUCCEEDED accepts,
  // so the search goes on.
  for (SQLUSMALLINT sens = SQL_FETCH_FIRST;
       !trouve && SQL_SUCCEEDED(SQLDrivers(env, sens, description, sizeof description, &longueur, attributs,
                                           sizeof attributs, &longueurAttributs));
       sens = SQL_FETCH_NEXT)
    trouve = strcasecmp(reinterpret_cast<char*>(description), nom.c_str()) == 0;
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return trouve;
}

TADOConnection::~TADOConnection() {
  // A destructor must not let an exception out, since that would end the program; Close can throw
  // when the rollback fails.
  try {
    Close();
  } catch (const std::exception&) {
    // The driver already reported it; the connection goes anyway.
  }
}

void TADOConnection::Open() {
  if (connecte_) return;
  Pilote->Connecter(ChaineODBCPourOLEDB(ConnectionString));
  // Set only after the driver has connected, so a failed Open leaves the object closed and can be
  // tried again.
  connecte_ = true;
}

void TADOConnection::Close() {
  if (!connecte_) return;
  // The flags drop before the driver is called, so a rollback that fails is not attempted again by
  // a later Close, the destructor's included.
  connecte_ = false;
  if (transaction_) {
    transaction_ = false;
    Pilote->FinTransaction(false);
  }
  Pilote->Deconnecter();
}

void TADOConnection::BeginTrans() {
  if (!connecte_) NonConnecte();
  if (transaction_) throw EDatabaseError("Une transaction est déjà ouverte"_w1252);
  Pilote->SetAutoCommit(false);
  // Comes after the driver call: if auto-commit cannot be switched off, no transaction is
  // recorded.
  transaction_ = true;
}

void TADOConnection::CommitTrans() {
  if (!transaction_) throw EDatabaseError("Aucune transaction ouverte");
  // If the commit throws, transaction_ stays true and the caller can still call RollbackTrans.
  Pilote->FinTransaction(true);
  transaction_ = false;
  Pilote->SetAutoCommit(true);
}

void TADOConnection::RollbackTrans() {
  if (!transaction_) throw EDatabaseError("Aucune transaction ouverte");
  Pilote->FinTransaction(false);
  transaction_ = false;
  Pilote->SetAutoCommit(true);
}

void TADOConnection::Execute(const std::string& sql, const std::vector<Valeur>& valeurs) {
  if (!connecte_) NonConnecte();
  // The request is a temporary and is destroyed at the end of this statement.
  Pilote->Requete(sql, valeurs, CommandTimeout)->Ouvrir();
}

TStringList TADOConnection::Tables() {
  if (!connecte_) NonConnecte();
  return Pilote->Tables();
}

void TADOQuery::Open() {
  if (!Connection.Connected()) NonConnecte();
  Close();
  auto requete = Connection.Pilote->Requete(SQL(), Parameters, CommandTimeout);
  requete->Ouvrir();
  // Stored only once it has opened. The old request was dropped above, so after a failure the
  // query is inactive and does not show earlier rows.
  requete_ = std::move(requete);
}

void TADOQuery::Next() {
  if (requete_) requete_->Suivant();
}

int TADOQuery::FieldCount() const { return requete_ ? requete_->Champs().Count() : 0; }

const std::string& TADOQuery::FieldName(int index) const {
  if (!requete_) NonConnecte();
  return requete_->Champs()[index].Nom;
}

const Valeur& TADOQuery::Field(int index) const {
  // Eof is also true for a query that is not open, so this test protects the access to requete_
  // below.
  if (Eof()) throw EDatabaseError("Aucun enregistrement courant");
  return requete_->Champs()[index].Valeur();
}

int64_t EnEntier(const Valeur& valeur) {
  if (auto* entier = std::get_if<int64_t>(&valeur)) return *entier;
  // The bound lies just under the largest int64_t, about 9.22e18, so the cast cannot overflow;
  // infinities and NaN are refused. Fractions are cut toward zero: 3.9 gives 3.
  if (auto* reel = std::get_if<double>(&valeur); reel && std::isfinite(*reel) && std::fabs(*reel) < 9.2e18)
    return static_cast<int64_t>(*reel);
  if (auto* texte = std::get_if<std::string>(&valeur)) {
    try {
      size_t fin = 0;
      int64_t n = std::stoll(*texte, &fin);
      // The whole text must be a number: "12" is accepted, "12a" stops after two characters and
      // ends in the error below, as does a number out of range, whose exception is caught.
      if (fin == texte->size()) return n;
    } catch (const std::exception&) {
    }
  }
  throw EDatabaseError("Valeur entière attendue"_w1252);
}

}  // namespace dabrel

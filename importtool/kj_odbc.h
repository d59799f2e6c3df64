#pragma once
// The package's ODBC classes over unixODBC. The connection string is a DSN
// ("DSN=...") or a driver connection string ("DRIVER={...};..."), in
// Windows-1252 like every text the tool sees; the connection opens on first
// use. `LoginPrompt` false never lets the driver ask for missing login data.
// The query is forward-only; texts come from the driver in UTF-16 and reach
// the tool in Windows-1252, a character without a Windows-1252 form becoming
// "?". A field longer than kTailleMaxChamp bytes is a database error.
// Where the driver allows it, numbers, dates and texts of a declared size up
// to kLargeurLiee characters are bound, so that one fetch fills them; a
// bound text longer than its declared size is read again whole. When every
// column is bound and the driver allows it, rows are fetched kLignesParBloc
// at a time.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "importtool/kj_dataset.h"

namespace importtool {

class TRM_EXPORT TKJODBCConnexion : public TKJConnexion {
 public:
  TKJODBCConnexion();
  ~TKJODBCConnexion() override;
  TKJODBCConnexion(const TKJODBCConnexion&) = delete;
  TKJODBCConnexion& operator=(const TKJODBCConnexion&) = delete;

  std::string ChaineConnexion;
  bool LoginPrompt = true;

  TStringList Tables() override;
  bool Connected() const override { return connecte_; }
  void Close() override;
  // Connects when not yet connected; the ODBC connection handle.
  void* Handle();
  // Transactions: with auto-commit off, changes wait for FinTransaction
  // (commit when `valider`, else roll back).
  void SetAutoCommit(bool actif);
  void FinTransaction(bool valider);

 private:
  void* env_ = nullptr;
  void* dbc_ = nullptr;
  bool connecte_ = false;
};

class TRM_EXPORT TKJODBCRequete : public TKJRequete {
 public:
  static constexpr size_t kTailleMaxChamp = 16 << 20;
  static constexpr size_t kLargeurLiee = 4096;
  static constexpr size_t kLignesParBloc = 256;

  TKJODBCRequete() = default;
  ~TKJODBCRequete() override;
  TKJODBCRequete(const TKJODBCRequete&) = delete;
  TKJODBCRequete& operator=(const TKJODBCRequete&) = delete;

  std::unique_ptr<TKJRequete> NouvelleDuMemeType() const override;
  // Values bound to the text's "?" markers in order, and the time-out of
  // each execution in seconds (0: none).
  std::vector<Valeur> Parametres;
  unsigned DelaiRequete = 0;
  void Ouvrir() override;
  void Suivant() override;
  void Fermer() override;
  bool Ouvert() const override { return stmt_ != nullptr; }
  bool Eof() const override { return eof_; }

 private:
  enum class Lecture { Entier, Reel, Texte, Binaire, Date, Heure, Horodatage };
  struct Colonne {
    Lecture lecture = Lecture::Texte;
    bool liee = false;
    size_t largeur = 0;               // bytes per row of the bound buffer
    std::vector<char> tampon;         // bound buffer, one slot per row of the block
    std::vector<long> indicateurs;    // SQLLEN, one per row of the block
  };
  void Lier(Colonne& colonne, int numero, size_t taille);
  void Positionner();
  void Lire();
  void LireTexte(int numero, Valeur& valeur);

  void LierParametres();

  void* stmt_ = nullptr;
  bool eof_ = true;
  std::vector<std::u16string> textesParametres_;   // bound buffers of the text values
  std::vector<long> indicateursParametres_;         // SQLLEN per value
  std::vector<Colonne> colonnes_;
  size_t bloc_ = 1;                    // rows per fetch
  unsigned long lignesBloc_ = 0;       // SQLULEN: rows of the last fetch
  size_t ligneBloc_ = 0;               // current row in the block
  std::vector<unsigned short> etats_;  // SQLUSMALLINT row status per row of the block
  std::u16string tampon_;
};

}  // namespace importtool

#pragma once
// The tool's project: its folders, its XML documents, its console, its
// modules and their treatments. Texts are Windows-1252; the documents are
// XML in UTF-8 on disk, read and written through the attribute helpers
// below. A document that does not parse raises EProjet and is left as it
// is; a document the tool writes is readable by its owner only (0600).
//
// Invented where the tool's description is silent: the project document's
// layout, one element per import module under "modules":
//   <projet repertoire="..."><modules><import nom= description= ressources=
//      frame= data_module=><acces_base .../>
//      <traitement fichier= requete= procedure=/>...</import></modules></projet>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "base/export.h"

namespace importtool {

class TdmPHA;
class TModule;
class TProjet;

// An attribute's text in Windows-1252 ("" when missing), and its writing.
TRM_EXPORT std::string LireAttribut(const pugi::xml_node& element, const char* nom);
TRM_EXPORT void EcrireAttribut(pugi::xml_node element, const char* nom, std::string_view valeur);

// An XML document of the tool, with the file it came from (a Windows-style path).
class TRM_EXPORT TDocumentXML {
 public:
  // Parses the file; EProjet (naming the file, the fault and its offset) when it does not.
  void Charger(std::string chemin);
  // Writes the document back to its file (a new file renamed over the old one, mode 0600).
  void Enregistrer() const;
  pugi::xml_document& Document() { return document_; }
  pugi::xml_node DocumentElement() { return document_.document_element(); }
  const std::string& Chemin() const { return chemin_; }

 private:
  pugi::xml_document document_;
  std::string chemin_;
};

class TRM_EXPORT TConsole {
 public:
  void AjouterLigne(std::string ligne) { lignes_.push_back(std::move(ligne)); }
  const std::vector<std::string>& Lignes() const { return lignes_; }

 private:
  std::vector<std::string> lignes_;
};

// TTraitement: one file of the import; TTraitementBD: one read from the source database.
class TRM_EXPORT TTraitement {
 public:
  explicit TTraitement(std::string fichier) : Fichier(std::move(fichier)) {}
  virtual ~TTraitement();

  std::string Fichier;
  int Succes() const { return succes_; }
  int Avertissements() const { return avertissements_; }
  int Rejets() const { return rejets_; }
  int Erreurs() const { return erreurs_; }
  bool Fait() const { return fait_; }
  void SetSucces(int n) { succes_ = n; }
  void SetAvertissements(int n) { avertissements_ = n; }
  void SetRejets(int n) { rejets_ = n; }
  void SetErreurs(int n) { erreurs_ = n; }
  void SetFait(bool fait) { fait_ = fait; }

 private:
  int succes_ = 0, avertissements_ = 0, rejets_ = 0, erreurs_ = 0;
  bool fait_ = false;
};

class TRM_EXPORT TTraitementBD : public TTraitement {
 public:
  TTraitementBD(std::string fichier, std::string requete, std::string procedure)
      : TTraitement(std::move(fichier)), RequeteSelection(std::move(requete)),
        ProcedureCreation(std::move(procedure)) {}
  std::string RequeteSelection;   // script file name, empty for none
  std::string ProcedureCreation;
};

class TRM_EXPORT TModule {
 public:
  explicit TModule(TProjet* projet) : Projet(projet) {}
  TProjet* Projet;
  std::string NomModule;
  std::string RepertoireRessources;   // folder of the module's SQL scripts
  std::string FDescription;
  // Invented: the classes the project names, the data module the tool
  // created for the module (the frame's FPHA), and the treatments.
  std::string ClasseFrame, ClasseDataModule;
  TdmPHA* DataModule = nullptr;
  std::vector<std::unique_ptr<TTraitementBD>> Traitements;
};

class TRM_EXPORT TProjet {
 public:
  // Reads the project document and, when a path is given, the tool's
  // parameters document; the modules come from "modules/import".
  TProjet(std::string fichierProjet, std::string fichierParametres = {});

  std::string RepertoireProjet;
  std::string RepertoireApplication;
  TModule* Varnel = nullptr;
  TModule* ModuleEnCours = nullptr;
  TDocumentXML FichierProjet;
  TDocumentXML FichierParametres;
  TConsole Console;
  std::vector<std::unique_ptr<TModule>> Modules;
};

}  // namespace importtool

/*
 * Carries connection parameters between the data module's key=value list and the acces_base
 * element of the project document. AccesBase walks to that element for both directions: loading
 * only looks, storing also creates what is missing on the way.
 */
#include "connectors/parametres.h"

#include "importtool/errors.h"

namespace dabrel {
using namespace importtool;

namespace {

// A null parent is allowed: pugixml then returns a null node, so the nested calls in AccesBase
// need no check between them.
pugi::xml_node Enfant(pugi::xml_node parent, const char* nom, bool creer) {
  pugi::xml_node enfant = parent.child(nom);
  if (!enfant && creer) enfant = parent.append_child(nom);
  return enfant;
}

}  // namespace

pugi::xml_node AccesBase(TfrModule& frame, bool creer) {
  TDocumentXML& document = frame.FModule->Projet->FichierProjet;
  pugi::xml_node racine = document.DocumentElement();
  if (!racine && creer) racine = document.Document().append_child("projet");
  return Enfant(Enfant(Enfant(racine, "modules", creer), "import", creer), "acces_base", creer);
}

void ChargerParametres(TfrModule& frame, const TableParametres& table) {
  TStringList& liste = frame.FPHA->ParametresConnexion;
  // Added as a line, because SetValue with an empty value would remove the key instead.
  for (const char* cle : table.assurees)
    if (liste.IndexOfName(cle) < 0) liste.Add(std::string(cle) + "=");
  pugi::xml_node acces = AccesBase(frame, false);
  // An attribute that is present but empty counts as present, so its default is not used.
  for (const auto& p : table.chargees)
    liste.SetValue(p.cle, acces.attribute(p.cle) ? LireAttribut(acces, p.cle) : p.defaut);
}

void StockerParametres(TfrModule& frame, const TableParametres& table) {
  pugi::xml_node acces = AccesBase(frame, true);
  for (const char* cle : table.stockees) EcrireAttribut(acces, cle, Parametre(frame, cle));
}

std::string Parametre(const TfrModule& frame, const char* cle) {
  return frame.FPHA->ParametresConnexion.Value(cle);
}

std::string AvecSeparateur(std::string repertoire) {
  if (!repertoire.empty() && (repertoire.back() != '\\' && repertoire.back() != '/')) repertoire += '\\';
  return repertoire;
}

void RelireFichiersManquants(TfrModule& frame, const std::string* repertoire) {
  auto* dm = dynamic_cast<TdmVarnelPHA*>(frame.FPHA);
  if (!dm) return;
  if (repertoire) dm->FichiersManquants.Params.SetValue("AREPERTOIRE", AvecSeparateur(*repertoire));
  // An open dataset would keep the rows of the previous folder.
  dm->FichiersManquants.Close();
  dm->FichiersManquants.Open();
}

}  // namespace dabrel

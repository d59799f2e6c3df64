#pragma once
// Connection parameters between a frame's data module and the project
// document: attributes of modules/import/acces_base under the document
// element, one per key. Loading first adds "key=" for each ensured key the
// list lacks (in order), then sets each loaded key to the attribute's text
// when the element has it, else to its default (an empty value removes the
// line). Storing writes each stored key's value, creating the elements
// that are missing.
#include <initializer_list>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "importtool/frame.h"

namespace dabrel {

struct ParametreCharge {
  const char* cle;
  std::string defaut;
};

struct TableParametres {
  std::vector<const char*> assurees;
  std::vector<ParametreCharge> chargees;
  std::vector<const char*> stockees;
};

// The element "acces_base" of the frame's project; an empty node when absent and not created.
pugi::xml_node AccesBase(importtool::TfrModule& frame, bool creer);
void ChargerParametres(importtool::TfrModule& frame, const TableParametres& table);
void StockerParametres(importtool::TfrModule& frame, const TableParametres& table);
// The value of `cle` in the frame's data-module parameters.
std::string Parametre(const importtool::TfrModule& frame, const char* cle);
// `repertoire` with one trailing path separator (an empty text stays empty).
std::string AvecSeparateur(std::string repertoire);
// Sets AREPERTOIRE of the missing-files dataset to `repertoire` with a
// trailing separator (when given) and closes and reopens that dataset.
void RelireFichiersManquants(importtool::TfrModule& frame, const std::string* repertoire);

}  // namespace dabrel

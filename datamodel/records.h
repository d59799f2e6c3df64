#pragma once
// The record classes of the data model: each is a table's packed record (the
// generated struct of datamodel/schema_records.h) with member operations, and
// adds no data, so that a class is its record byte for byte.
#include <cstddef>

#include "base/export.h"
#include "datamodel/schema_records.h"

class DrProduit : public db::PRODUIT {};
class DrSystem : public db::SYSTEM {};
class DrProdPrix : public db::PRODPRIX {};
class DrFournis : public db::FOURNIS {};
class DrMutuel : public db::MUTUEL {};
class DrMutuRemb : public db::MUTUREMB {};
class DrOrder : public db::ORDERS {};
class DrCategor : public db::CATEGOR {};
class DrComGros : public db::COMGROS {};
class DrStProduit : public db::STPROD {};
class DrLPPHis : public db::LPPR_HIS {};
class DrMQ_Form : public db::MQ_FORM {};
class DrBordEnt : public db::BORDENT {};
class DrMutCli : public db::MUTCLI {};

// The site's SYSTEM record.
extern "C" TRM_EXPORT DrSystem mbrSys;

// Checked apart from the generator, against the layouts as published.
static_assert(sizeof(DrProduit) == 314);
static_assert(sizeof(DrSystem) == 578);
static_assert(sizeof(DrProdPrix) == 76);
static_assert(sizeof(DrFournis) == 406);
static_assert(sizeof(DrMutuel) == 537);
static_assert(sizeof(DrMutuRemb) == 52);
static_assert(sizeof(DrOrder) == 771);
static_assert(sizeof(DrCategor) == 110);
static_assert(sizeof(DrComGros) == 210);
static_assert(sizeof(DrStProduit) == 294);
static_assert(sizeof(DrLPPHis) == 114);
static_assert(sizeof(DrMQ_Form) == 191);
static_assert(sizeof(DrBordEnt) == 70);
static_assert(sizeof(DrMutCli) == 104);

static_assert(offsetof(DrProduit, EAN13) == 46);
static_assert(offsetof(DrProduit, Prix_Public) == 62);
static_assert(offsetof(DrProduit, Date_VerifStock) == 310);
static_assert(offsetof(DrSystem, MotDePasse) == 60);
static_assert(offsetof(DrSystem, Code_Postal) == 290);  // "Code Postal"
static_assert(offsetof(DrSystem, TauxEuro) == 444);
static_assert(offsetof(DrSystem, PrincipalEURO) == 500);
static_assert(offsetof(DrSystem, Opt6) == 562);
static_assert(offsetof(db::STVENTE, Points) == 55);
static_assert(offsetof(db::CLIENTS, No_SS) == 240);

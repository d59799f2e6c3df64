#pragma once
// The small demo pharmacy a fresh store is filled with: the SYSTEM record,
// a few dozen products with prices and VAT rates, insurers, customers,
// practitioners, and profile rows (currencies, payment types, employees,
// banks). Written through the record classes.
#include "devserver/store.h"

namespace devserver {

// Products the seed holds.
constexpr int kSeedProducts = 24;

// Fills a store that holds no SYSTEM record, in one transaction; a store
// that holds one is left as it is. False when the store could not be written.
bool SeedIfFresh(Store& store);

}  // namespace devserver

#pragma once
// Supplier prices: the PRODPRIX rows of a product, the server's latest and
// default row (request 0xF00CB), and the process-wide cache of the rows the
// price rules look up (DrProduit::GetProdPrix). The members are those of
// DrProduit, DrProdPrix and DrFournis (records.h).
//
// The cache holds kCacheEntries rows, each with a use count; a lookup it
// misses loads the row (found or not) into the first empty entry, or in
// place of the least used one (the first of equals). It is shared by every
// thread under one mutex, not held while a row is being requested.
#include <cstdint>

namespace supplier_prices {

constexpr uint32_t kLatestOrDefaultRequest = 0xF00CB;  // {product, selector, argument} -> a PRODPRIX row
constexpr uint32_t kSelectLatest = 1;
constexpr uint32_t kSelectDefault = 0;
constexpr int kCacheEntries = 10;
// The supplier of a purchase recorded without one.
constexpr const char* kDefaultSupplier = "001";

}  // namespace supplier_prices

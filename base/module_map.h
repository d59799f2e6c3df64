#pragma once
// The loader's record of the module that a module handle names: an address
// inside the module, or null for the main program. Null when no loaded
// module holds the address.
#include <link.h>

#include "base/export.h"

TRM_EXPORT const link_map* ModuleMap(const void* module);

/*
 * Hands records_ over in the constructor body, once it is built.
 */
#include "Network/server_locator_array.h"

CServerLocatorArray::CServerLocatorArray(std::weak_ptr<COperationPool> pool) : CLocatorArray(std::move(pool)) {
  SetRecordSource(records_);
}

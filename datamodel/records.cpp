/*
 * Defines the shared site record, zero-filled so its option bits start clear.
 */
#include "datamodel/records.h"

DrSystem mbrSys = {};

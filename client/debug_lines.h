#pragma once
// Debug lines of the host programs in the client log (dated): a label or a
// server-operation id with a value and a length, then ":" and the data as
// two upper-case hexadecimal digits per byte, cut so that the line's text
// stays within 255 characters (NCWriteDebug) or 279 (NCWriteDebugSpecial).
#include <cstdint>

#include "base/export.h"

extern "C" {
// "[Netcall]Debug <id in hexadecimal> <value> <length>[:<dump>]", then one
// line "NSO id=<code>h <object> <value>" (hexadecimal) per pending
// server-operation notice, newest first.
TRM_EXPORT void NCWriteDebug(uint32_t id, const void* data, int32_t length, int32_t value);
// "<label> <length>[:<dump>]"; no dump for a length of 0.
TRM_EXPORT void NCWriteDebugSpecial(const char* label, const void* data, int32_t length);
}

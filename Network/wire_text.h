#pragma once
// Wide strings on the wire: a u32 count of UTF-16 units, then the units, two
// bytes each, little-endian, without a terminator (the empty string is four
// zero bytes). Records that cross the network (addresses, peer records,
// discovery answers, the handshake) carry their texts this way.
#include <string>
#include <string_view>

#include "base/binstream.h"
#include "base/export.h"

// Writes `text` in its wire form.
TRM_EXPORT void WriteWideString(TBinaryWriter& writer, std::u16string_view text);

// Reads one wire string; a text holding a zero unit is cut there (all its
// units are consumed all the same). The count comes from the peer: memory
// grows only with the units actually read, so a count beyond the data throws
// SpecialFNs::ArchiveException after at most one bounded chunk past what is
// there, never a buffer sized by the count. After a throw the reader may
// have consumed part of the string.
TRM_EXPORT std::u16string ReadWideString(TBinaryReader& reader);

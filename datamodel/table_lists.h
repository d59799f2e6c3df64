#pragma once
// The dashboard's table list: the tables 0-109 in the order of their names
// (ignoring case), then the blob stores 111, 117, 116, 112, 114, 110, 115,
// 113, 118, 119. Names and descriptions come from the schema.
#include <cstdint>

#include "base/export.h"

namespace tablelists {

constexpr int32_t kEntries = 120;
constexpr int32_t kSystem = 9;
constexpr int32_t kProfile = 10;

}  // namespace tablelists

extern "C" {

TRM_EXPORT extern uint8_t pb_DBTabDeBord[tablelists::kEntries];

// Copies up to count ids of the list in order, leaving out SYSTEM when mode
// is non-zero and PROFILE too when mode is 2; returns the number copied.
TRM_EXPORT int32_t FillTabDeBord(uint8_t* ids, int32_t count, int32_t mode);
// The text of entry `index` of FillTabDeBord's list: a blob store
// "BLOBBIN" and its letter, a table its name; then, for a name of at least
// 2 characters with a description that fits whole, " (description)". An
// empty text for an index outside the list. Returns the text's length.
TRM_EXPORT int32_t LoadStringTabDeBord(int32_t index, char* text, int32_t size, int32_t mode);
// The host program's folder followed by "PLANNING" (260 characters at most); returns path.
TRM_EXPORT char* GetPlanningDir(char* path);

}  // extern "C"

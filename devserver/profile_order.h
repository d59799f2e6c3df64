#pragma once
// The 30 sections of the profile as the server keeps them: the row size of
// each (every row begins with its u32 row id) and the order in which a
// workstation's tables keep their rows, so that every section is sent in
// its table's order.
#include <cstdint>

namespace devserver {

constexpr int32_t kProfileSections = 30;
constexpr uint32_t kAddSystemSize = 248;  // mbrAds
constexpr uint32_t kMartCoeffSize = 66;   // mbrMar

// 0 for a section outside 0-29.
uint32_t ProfileRowSize(int32_t section);
// Negative, 0 or positive; both rows of ProfileRowSize (section) bytes.
int32_t CompareProfileRows(int32_t section, const uint8_t* a, const uint8_t* b);

}  // namespace devserver

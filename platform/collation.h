#pragma once
// The order in which the user's locale (French) sorts Windows-1252 words,
// without regard to case: the comparison of sorted lists and of every "as the
// system compares texts" in the product.
//
// Symbols come first, then digits, then letters; an accented letter sorts with
// its base letter and after it when the texts differ only in accents
// (e < é < è < ê < ë < f), "æ", "œ" and "ß" sort as "ae", "oe" and "ss", and the
// hyphen and the apostrophe are ignored except to tell otherwise equal words
// apart ("coop" < "co-op" < "cooperer"). Upper and lower case compare equal.
#include <cstdint>
#include <string_view>

#include "base/export.h"

namespace platform TRM_EXPORT {

// -1, 0 or 1 as `a` sorts before, with or after `b`. The result is 0 only for
// texts that are the same but for letter case.
int32_t CollateNoCase(std::string_view a, std::string_view b);

// The same order with case: texts that CollateNoCase ranks equal sort lower
// case first (at the first letter where they differ), then by their bytes.
// 0 only for identical texts.
int32_t Collate(std::string_view a, std::string_view b);

}  // namespace platform

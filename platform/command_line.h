#pragma once
// The process's command line as one text, as Windows hands it to a program
// (GetCommandLineA): the arguments of /proc/self/cmdline joined by blanks,
// each one quoted by the rules that split it back the same way (an empty
// argument, or one with a blank, a tab or a double quote, goes between
// double quotes; backslashes before a quote are doubled and the quote is
// escaped).
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"

namespace platform TRM_EXPORT {

std::string JoinCommandLine(const std::vector<std::string>& arguments);
std::string GetCommandLineA();

}  // namespace platform

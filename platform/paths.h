#pragma once
// Windows-style path text to native Linux paths, for every real file-system
// call. Path text keeps its Windows form everywhere else (both separators
// accepted, "\" added); only the call into the system converts.
#include <string>
#include <string_view>

#include "base/export.h"

namespace platform TRM_EXPORT {

// Narrow (Windows-1252) or wide (UTF-16) path text as a native UTF-8 path:
// each "\" becomes "/", and a leading drive "X:" is replaced by that drive's
// root ("X:\a" -> ROOT/a, "X:a" -> ROOT/a); then names are matched without
// regard to case (platform/case_paths.h).
std::string ToNativePath(std::string_view path);
std::string ToNativePath(std::u16string_view path);

// A native UTF-8 path as narrow or wide path text (the encoding changes, the
// separators stay "/").
std::string FromNativePath(std::string_view native);
std::u16string FromNativePathW(std::string_view native);

// The folder that stands for drive `letter` (either case). By default every
// drive is the file-system root "/", unless the environment variable
// TRM_DRIVE_ROOT names another folder; tests and hosts may set one per drive.
std::string DriveRoot(char letter);
void SetDriveRoot(char letter, std::string root);

}  // namespace platform

#pragma once
// The Windows version as the product's programs show and test it: a family
// flag, the release's short name and a descriptive text. The running system's
// record is the emulated one of base/system_info.h (TRM_WINDOWS_VERSION);
// the *Of functions work on a record supplied by the caller. Texts are
// Windows-1252.
#include <cstdint>
#include <string>

#include "base/export.h"
#include "base/system_info.h"

// The family flag: Windows 95/98/Me 16 for minor versions below 10, 256 from
// 10 on; NT 64 for major version 4, 512 for 5, 1 for any other; any other
// platform 2. GetOSVersionFlags gives 0 when the version cannot be read.
TRM_EXPORT uint32_t OsVersionFlagsOf(const TOsVersionInfo& record);
TRM_EXPORT uint32_t GetOSVersionFlags();

// The release's short name ("95", "98", "Me", "NT 3.51", "NT 4.0", "2000",
// "XP", "Server 2003", "Vista" / "Server 2008", "7" / "Server 2008 R2", "8" /
// "Server 8", the workstation name for product type 1), empty for another
// release, with "(x64)" appended directly under 64-bit emulation.
TRM_EXPORT std::string ShortOSVersionOf(const TOsVersionInfoEx& record, bool is64Bit);
TRM_EXPORT std::string ShortOSVersion();

// "Windows " and the short name for the NT family, with details then
// " version %d.%d %s (Build %d)" (major, minor, service text, build);
// "Microsoft Windows 95 " ("OSR2 "), "98 " ("SE "), "Me " and
// "Microsoft Win32s " for the older families, with details then
// "(Build %d)". Under 256 characters.
TRM_EXPORT std::string OsVersionTextOf(const TOsVersionInfoEx& record, bool withDetails, bool is64Bit);
// Writes that text of the running system into `buffer` (room for 256
// characters): 1, or 0 with an empty buffer when the version cannot be read.
TRM_EXPORT int32_t GetOSVersionStr(char* buffer, bool withDetails);

// True when a 32-bit process runs under the 64-bit emulation layer of
// Windows. This system runs natively: always false.
TRM_EXPORT bool Is64BitWindows();

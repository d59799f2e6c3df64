#pragma once
// Facts about the system: the computer's name, the texts of system error
// codes and the Windows version code. Narrow text is Windows-1252.
#include <cstdint>
#include <string>

#include "base/export.h"

// The computer's NetBIOS-style name: the host name's first label in upper
// case, at most 15 characters; empty when the host name cannot be read.
TRM_EXPORT std::string GetComputerNameStr();
TRM_EXPORT std::u16string GetComputerNameStrW();

// The system's message text for a Windows error code, with its own line end;
// empty when the system has no text for the code.
TRM_EXPORT std::string GetErrorText(uint32_t code);
TRM_EXPORT std::string GetErrorTextA(uint32_t code);
TRM_EXPORT std::u16string GetErrorTextW(uint32_t code);

// Platform ids of a version record.
constexpr uint32_t kPlatformWin9x = 1;
constexpr uint32_t kPlatformNt = 2;
// Product type of a workstation in the extended record.
constexpr uint8_t kProductWorkstation = 1;

// The basic version record, laid out as Windows lays it out.
struct TOsVersionInfo {
  uint32_t size;        // of the record: 148 here, 156 in the extended one
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t platformId;  // kPlatformWin9x, kPlatformNt or another platform
  char csdVersion[128]; // service pack text
};
static_assert(sizeof(TOsVersionInfo) == 148);

// The extended version record: the basic one and four more fields.
struct TOsVersionInfoEx {
  TOsVersionInfo basic;
  uint16_t servicePackMajor;
  uint16_t servicePackMinor;
  uint16_t suiteMask;
  uint8_t productType;  // kProductWorkstation, or a server kind
  uint8_t reserved;
};
static_assert(sizeof(TOsVersionInfoEx) == 156);

// Version codes are bit sets: 0x10000000 the Windows 9x family, 0x20000000 the
// NT family, each with one low bit per known release and 0x08000000 for a
// release later than those; 0x40000001 any other platform.
//
// The code of the system we run on. This system emulates the version that the
// environment variable TRM_WINDOWS_VERSION gives as "major.minor.productType"
// (the extended record) or "major.minor" (only the basic record, as when the
// extended call fails) of the NT family; unset, NT 10.0 workstation
// (0x28000000). A value of another form stands for a failed query: 0.
TRM_EXPORT uint32_t GetWindowsVersionCode();
// The code of a basic record supplied by the caller (no product type: not a workstation).
TRM_EXPORT uint32_t WindowsVersionCodeOf(const TOsVersionInfo& record);
// The code of an extended record, whose product type tells a workstation.
TRM_EXPORT uint32_t WindowsVersionCodeOfEx(const TOsVersionInfoEx& record);

// The emulated version query (TRM_WINDOWS_VERSION): false when it fails;
// `extended` tells whether the extended record (with the product type) is valid.
TRM_EXPORT bool QueryOsVersion(TOsVersionInfoEx& record, bool& extended);

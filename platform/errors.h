#pragma once
// System error codes, numbered as Windows numbers them, because callers compare
// them. errno is translated once, here, at the boundary; each thread keeps its
// last error as Windows does.
#include <cstdint>
#include <string_view>

#include "base/export.h"

namespace platform TRM_EXPORT {

enum SystemError : uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorOutOfMemory = 14,
  kErrorNotReady = 21,
  kErrorWriteFault = 29,
  kErrorReadFault = 30,
  kErrorSharingViolation = 32,
  kErrorLockViolation = 33,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorDirNotEmpty = 145,
  kErrorBusy = 170,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorWaitTimeout = 258,
  kErrorNoMoreItems = 259,
  kErrorNotOwner = 288,
  kErrorTooManyPosts = 298,
  kErrorPartialCopy = 299,
  kErrorOperationAborted = 995,
  kErrorIoIncomplete = 996,
  kErrorIoPending = 997,
  kErrorNoaccess = 998,
  kErrorPrivilegeNotHeld = 1314,
  kErrorNotAllAssigned = 1300,
  kErrorNoSuchPrivilege = 1313,
  kErrorTimeout = 1460,
  kWsaEintr = 10004,
  kWsaEbadf = 10009,
  kWsaEacces = 10013,
  kWsaEfault = 10014,
  kWsaEinval = 10022,
  kWsaEmfile = 10024,
  kWsaEwouldblock = 10035,
  kWsaEinprogress = 10036,
  kWsaEalready = 10037,
  kWsaEnotsock = 10038,
  kWsaEdestaddrreq = 10039,
  kWsaEmsgsize = 10040,
  kWsaEprototype = 10041,
  kWsaEnoprotoopt = 10042,
  kWsaEprotonosupport = 10043,
  kWsaEopnotsupp = 10045,
  kWsaEafnosupport = 10047,
  kWsaEaddrinuse = 10048,
  kWsaEaddrnotavail = 10049,
  kWsaEnetdown = 10050,
  kWsaEnetunreach = 10051,
  kWsaEnetreset = 10052,
  kWsaEconnaborted = 10053,
  kWsaEconnreset = 10054,
  kWsaEnobufs = 10055,
  kWsaEisconn = 10056,
  kWsaEnotconn = 10057,
  kWsaEshutdown = 10058,
  kWsaEtimedout = 10060,
  kWsaEconnrefused = 10061,
  kWsaEhostdown = 10064,
  kWsaEhostunreach = 10065,
};

// The Windows number for an errno value from a file, process or thread call.
uint32_t SystemErrorFromErrno(int err);
// The Winsock number for an errno value from a socket call (ECONNREFUSED -> 10061).
uint32_t SocketErrorFromErrno(int err);

// The calling thread's last error (0 at thread start).
uint32_t LastError();
void SetLastError(uint32_t code);
// Sets the last error from errno with SystemErrorFromErrno; returns the code.
uint32_t SetLastErrorFromErrno(int err);

// The system's French message text for a code, in Windows-1252, ending with
// CR LF as the system's texts do; empty when the code has no text.
std::string_view SystemErrorText(uint32_t code);

}  // namespace platform

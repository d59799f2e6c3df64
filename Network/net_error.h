#pragma once
// Network errors: an immutable object made where a failure is detected, with
// its code, the source file and line that raised it and, in two subclasses,
// the system or NetBIOS status behind it; a plain error may also carry the
// failure that led to it. Shared freely between threads; an empty reference
// means success.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/export.h"

// The library's error codes; any other value is accepted and reads "Erreur".
enum NetErrorCode : int32_t {
  kNetErrorGeneric = 0,            // a failure without a code of its own
  kNetErrorCancelled = 1,          // a wait timed out, or the parent finished first
  kNetErrorProtocol = 2,           // the peer broke the protocol
  kNetErrorProtocolTimeout = 3,    // a time limit of the protocol ran out
  kNetErrorBadUrl = 4,             // an address cannot be used
  kNetErrorConnectionClosed = 5,
  kNetErrorAlreadyListened = 6,    // the listening address is in use
  kNetErrorNotListening = 7,       // nobody listens at the address
  kNetErrorTryAgain = 8,
  kNetErrorSeveralServers = 9,     // discovery found more than one server
  kNetErrorComponentStopped = 10,  // the owner, container, parent or connection is gone
  kNetErrorPoolStopped = 11,       // the operation pool is gone or stopping
  kNetErrorConnectionRefused = 12,
};

struct TRM_EXPORT CSourceLocation {
  CSourceLocation(const char* file, int32_t line) : file(file), line(line) {}
  const char* file;
  int32_t line;
};

class CNetworkError;
using CNetworkErrorPtr = std::shared_ptr<const CNetworkError>;

class TRM_EXPORT CNetworkError {
 public:
  // `cause`: the failure behind this one; may be empty.
  CNetworkError(int32_t code, CSourceLocation location, CNetworkErrorPtr cause = nullptr)
      : code_(code), location_(location), cause_(std::move(cause)) {}
  virtual ~CNetworkError() = default;

  // "Error='%d' Desc='%s' File='%s' Line='%d'", then " Cause: " and the
  // cause's description when there is one.
  virtual std::string Describe() const;
  // The French text of the code (Windows-1252).
  virtual std::string GetDescription() const;

  int32_t GetCode() const { return code_; }
  const CSourceLocation& GetLocation() const { return location_; }
  const CNetworkErrorPtr& GetCause() const { return cause_; }

 private:
  const int32_t code_;
  const CSourceLocation location_;
  const CNetworkErrorPtr cause_;
};

// A failed system call: code 0 as a rule, and the system's error number.
class TRM_EXPORT CNetworkWinApiError : public CNetworkError {
 public:
  CNetworkWinApiError(int32_t code, CSourceLocation location, uint32_t winCode)
      : CNetworkError(code, location), winCode_(winCode) {}
  // The base form, then " WinApi='0x%08X'".
  std::string Describe() const override;
  // The system's text for the error number, trimmed of ". \t\r\n"; empty when none.
  std::string GetDescription() const override;
  uint32_t GetWinCode() const { return winCode_; }

 private:
  const uint32_t winCode_;
};

// A failed NetBIOS command: code 0 as a rule, and the command's return code.
class TRM_EXPORT CNetworkNetbiosError : public CNetworkError {
 public:
  CNetworkNetbiosError(int32_t code, CSourceLocation location, uint8_t netbiosCode)
      : CNetworkError(code, location), netbiosCode_(netbiosCode) {}
  // The base form, then " NBT='0x%02X'".
  std::string Describe() const override;
  // Always empty.
  std::string GetDescription() const override;
  uint8_t GetNetbiosCode() const { return netbiosCode_; }

 private:
  const uint8_t netbiosCode_;
};

// New errors raised at the calling line.
#define NET_ERROR(code) \
  (std::make_shared<const CNetworkError>((code), CSourceLocation(__FILE__, __LINE__)))
#define NET_ERROR_CAUSED(code, cause) \
  (std::make_shared<const CNetworkError>((code), CSourceLocation(__FILE__, __LINE__), (cause)))
#define NET_WINAPI_ERROR(code, winCode) \
  (std::make_shared<const CNetworkWinApiError>((code), CSourceLocation(__FILE__, __LINE__), (winCode)))
#define NET_NETBIOS_ERROR(code, netbiosCode)                                                 \
  (std::make_shared<const CNetworkNetbiosError>((code), CSourceLocation(__FILE__, __LINE__), \
                                                (netbiosCode)))

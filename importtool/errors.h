#pragma once
// The error classes of the tool's framework and of its run-time library, as
// C++ exceptions that keep their message (Windows-1252 text).
// Invented where the tool is silent: one common base `Exception` with
// `Message()`, and the silent abort's text "Operation aborted".
#include <stdexcept>
#include <string>

#include "base/export.h"

namespace importtool {

class TRM_EXPORT Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  ~Exception() override;
  std::string Message() const { return what(); }
};

// The tool's own error (bad project or parameters document, ...).
class TRM_EXPORT EProjet : public Exception {
 public:
  using Exception::Exception;
  ~EProjet() override;
};

// An operation a class does not support (the run-time library's abstract-method error).
class TRM_EXPORT EAbstractError : public Exception {
 public:
  using Exception::Exception;
  ~EAbstractError() override;
};

// A database or driver error.
class TRM_EXPORT EDatabaseError : public Exception {
 public:
  using Exception::Exception;
  ~EDatabaseError() override;
};

// The silent abort: ends an operation without a message box.
class TRM_EXPORT EAbort : public Exception {
 public:
  EAbort() : Exception(kTexte) {}
  ~EAbort() override;
  static constexpr const char* kTexte = "Operation aborted";
};

}  // namespace importtool

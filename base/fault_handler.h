#pragma once
// The fault handler: on a fatal signal (segmentation fault, bus error,
// arithmetic or illegal instruction) it appends a report (base/crash_dump.h)
// to a log, then lets the signal take its default course (the process ends
// as it would have, with a core file where the system makes one). It runs on
// an alternate stack of the installing thread, so that a stack overflow on
// that thread is reported too; everything it needs is prepared at
// installation.
#include <cstdint>
#include <string>

#include "base/export.h"

struct FaultHandlerSettings {
  std::string version;     // the report's version text
  std::string extra;       // the text that ends its register part
  std::string reportPath;  // native path; empty: the program's log
};

// Installs (or re-installs with new settings) the handler for SIGSEGV,
// SIGBUS, SIGFPE and SIGILL; false when a handler could not be set.
TRM_EXPORT bool InstallFaultHandler(const FaultHandlerSettings& settings);

// The Windows exception code reported for a signal and its si_code.
TRM_EXPORT uint32_t ExceptionCodeOfSignal(int signal, int code);
